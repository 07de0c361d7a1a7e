/*
 * Holds conferences in one map under their local key and, in a second map under the conference id,
 * the members seen so far. New and re-keyed records go through Add, which fills an ended
 * conference from its roster and then updates that roster. The searches by conference id and
 * serial number skip ended records, so the two merge methods update live ones in place and
 * otherwise add a record.
 */
#include "telephony/conf/CData_Conf.h"

#include <algorithm>

#include "core/text/Guid.h"

// The roster only grows here: a member who has left stays, and one seen again is overwritten with
// the newer data. An empty chairman number does not wipe the remembered one.
void CData_Conf::Remember(const ConfInfo& info) {
  if (info.ConferenceId.IsEmpty() || info.Members.empty()) return;
  Roster& roster = rosters_[info.ConferenceId];
  for (const auto& [callNumber, member] : info.Members) roster.members[callNumber] = member;
  if (!info.ChairmanNumber.IsEmpty()) roster.chairman = info.ChairmanNumber;
}

void CData_Conf::FillEnded(ConfInfo& info) const {
  if (!IsOver(info) || !info.Members.empty()) return;
  auto found = rosters_.find(info.ConferenceId);
  if (found == rosters_.end()) return;
  for (auto [callNumber, member] : found->second.members) {
    member.State = 1;
    info.Members.emplace(callNumber, member);
  }
  if (info.ChairmanNumber.IsEmpty()) info.ChairmanNumber = found->second.chairman;
}

void CData_Conf::Add(ConfInfo info) {
  FillEnded(info);
  Remember(info);
  if (info.Key.IsEmpty()) info.Key = NewGuidString();
  const CString key = info.Key;
  // emplace leaves an existing entry alone, so a record whose key is already taken is dropped.
  conferences_.emplace(key, std::move(info));
}

int CData_Conf::Find(const CString& key, CString& position) {
  if (!conferences_.count(key)) return 0;
  position = key;
  return 1;
}

int CData_Conf::Get(const CString& key, ConfInfo& out) {
  auto it = conferences_.find(key);
  if (it == conferences_.end()) return 0;
  out = it->second;
  return 1;
}

// The pointer allows editing in place. Map entries do not move, so it holds until that entry is
// erased by Remove, ReplaceAll or a change of key in MergeQueryResult.
ConfInfo* CData_Conf::At(const CString& key) {
  auto it = conferences_.find(key);
  return it == conferences_.end() ? nullptr : &it->second;
}

int CData_Conf::FindBySipAccount(const CString& conferenceId, CString& position) {
  for (const auto& [key, info] : conferences_) {
    if (info.ConferenceId == conferenceId && !IsOver(info)) {
      position = key;
      return 1;
    }
  }
  return 0;
}

int CData_Conf::FindBySerial(int32_t serialNumber, CString& position) {
  for (const auto& [key, info] : conferences_) {
    if (info.SerialNumber == serialNumber && !IsOver(info)) {
      position = key;
      return 1;
    }
  }
  return 0;
}

void CData_Conf::LookUpContacts(ConfInfo& info) const {
  if (!finder_) return;
  for (auto& [callNumber, member] : info.Members) {
    const CString id = finder_(member.SipAccount);
    if (!id.IsEmpty()) member.ContactId = id;
  }
}

// The serial number becomes the key. A conference first stored under its conference id and
// answered with serial 42 moves to "42"; an unknown one is built in fresh and added under "42".
void CData_Conf::MergeQueryResult(const ConfQueryResult& result) {
  CString key;
  const bool known = FindBySipAccount(result.ConferenceId, key);
  ConfInfo fresh;
  ConfInfo& info = known ? conferences_[key] : fresh;
  const CString newKey = CString::Formatted(u"%d", result.SerialNumber);
  info.SerialNumber = result.SerialNumber;
  info.ConferenceId = result.ConferenceId;
  info.Subject = result.Subject;
  info.Type = uint8_t(result.Type);
  info.ChatRoomId = result.ChatRoomId;
  info.ServerState = result.State;
  info.State = 2;
  info.Members = result.Members;
  for (const auto& [callNumber, member] : info.Members)
    if (member.Role == 2) info.ChairmanNumber = callNumber;
  LookUpContacts(info);
  Remember(info);
  if (!known) {
    info.Key = newKey;
    Add(std::move(fresh));
  } else if (key != newKey) {
    // The record moves to its new key; a record already there keeps its place.
    ConfInfo moved = std::move(info);
    conferences_.erase(key);
    moved.Key = newKey;
    Add(std::move(moved));
  }
}

// Updates the live record with this serial number under its present key. State and ServerState are
// not copied, so the stored ones stay.
void CData_Conf::MergeAttributes(ConfInfo info) {
  CString key;
  if (FindBySerial(info.SerialNumber, key)) {
    ConfInfo& stored = conferences_[key];
    info.Key = key;
    stored.SerialNumber = info.SerialNumber;
    stored.ConferenceId = info.ConferenceId;
    stored.Type = info.Type;
    stored.Subject = info.Subject;
    stored.StartTime = info.StartTime;
    stored.Duration = info.Duration;
    stored.CallType = info.CallType;
    stored.Notify = info.Notify;
    stored.ChairmanIn2Active = info.ChairmanIn2Active;
    stored.ChairmanPassword = info.ChairmanPassword;
    stored.MemberPasswordEnable = info.MemberPasswordEnable;
    stored.ParticipatorPassword = info.ParticipatorPassword;
    stored.IsRecord = info.IsRecord;
    stored.Media = info.Media;
    stored.ChatRoomId = info.ChatRoomId;
    stored.ChairmanNumber = info.ChairmanNumber;
    // Members already held keep their stored role and state; those missing from the new list leave
    // the record but not the roster.
    for (auto& [callNumber, member] : info.Members) {
      if (const ConfMember* old = stored.FindMember(callNumber)) {
        member.Role = old->Role;
        member.State = old->State;
      }
    }
    LookUpContacts(info);
    stored.Members = info.Members;
    Remember(stored);
    return;
  }
  // An ended record gets a random key, so it does not occupy the serial number key, where Add
  // would then refuse a live conference.
  info.Key = IsOver(info) ? NewGuidString() : CString::Formatted(u"%d", info.SerialNumber);
  Add(std::move(info));
}

void CData_Conf::Remove(const CString& key) { conferences_.erase(key); }

void CData_Conf::ReplaceAll(std::vector<ConfInfo> list) {
  for (ConfInfo& info : list) {
    if (IsOver(info)) continue;
    // A conference already held keeps its key: its open windows find it by that key.
    CString held;
    info.Key = FindBySipAccount(info.ConferenceId, held) ? held : info.ConferenceId;
    auto it = conferences_.find(info.Key);
    if (it == conferences_.end()) continue;
    for (auto& [callNumber, member] : info.Members)
      if (const ConfMember* old = it->second.FindMember(callNumber)) member.State = old->State;
  }
  // Must come before clear(): Add below fills ended conferences from these rosters.
  for (const auto& [key, info] : conferences_) Remember(info);
  conferences_.clear();
  for (ConfInfo& info : list) Add(std::move(info));
  // Only the conferences still listed keep what was seen of them.
  for (auto it = rosters_.begin(); it != rosters_.end();) {
    const bool listed = std::any_of(conferences_.begin(), conferences_.end(), [&](const auto& entry) {
      return entry.second.ConferenceId == it->first;
    });
    it = listed ? std::next(it) : rosters_.erase(it);
  }
}

void CData_Conf::GetAll(std::vector<ConfInfo>& out) {
  out.clear();
  for (const auto& [key, info] : conferences_) out.push_back(info);
  // Running (2) comes first, then ascending state, then the latest Begin: states 3, 1, 2 come out
  // as 2, 1, 3.
  std::stable_sort(out.begin(), out.end(), [](const ConfInfo& a, const ConfInfo& b) {
    const bool aRunning = a.State == 2, bRunning = b.State == 2;
    if (aRunning != bRunning) return aRunning;
    if (a.State != b.State) return a.State < b.State;
    return a.Begin > b.Begin;
  });
}
