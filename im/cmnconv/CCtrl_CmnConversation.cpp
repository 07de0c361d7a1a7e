/*
 * Keeps the sorted list of top contacts and chat rooms. The user's add and delete requests go to
 * the protocol module and only report their code; the list itself changes through the load query,
 * server pushes, and name or membership events. Adding takes two steps: contacts are named from
 * the directory at once, rooms only when the group module answers, and the sort follows that
 * second step.
 */
#include "im/cmnconv/CCtrl_CmnConversation.h"

#include <algorithm>
#include <cassert>

#include "core/log/Log.h"
#include "core/module/ModuleRegistry.h"
#include "core/pinyin/GetPinyinInitials.h"
#include "im/cmnconv/IProto_CmnConversation.h"
#include "im/cmnconv/NameLess.h"
#include "org/ctrl/ICtrl_Org.h"
#include "org/group/ChatRoomRecords.h"
#include "org/group/ICtrl_Group.h"
#include "session/usersession/ICtrl_UserSession.h"

void CCtrl_CmnConversation::Init() {
  // Any of the four modules may be absent. Its pointer then stays null, its signals are not
  // connected, and the methods below check before using it.
  proto_ = GetModule<IProto_CmnConversation>();
  org_ = GetModule<ICtrl_Org>();
  if (org_)
    org_->OnMemberUpdated.Connect(MakeDelegate(this, &CCtrl_CmnConversation::OnMemberUpdated));
  groups_ = GetModule<ICtrl_Group>();
  if (groups_) {
    groups_->OnUpdateChatRoom.Connect(MakeDelegate(this, &CCtrl_CmnConversation::OnUpdateChatRoom));
    groups_->OnExitChatRoom.Connect(MakeDelegate(this, &CCtrl_CmnConversation::OnExitChatRoom));
    groups_->OnRemoveChatRoom.Connect(MakeDelegate(this, &CCtrl_CmnConversation::OnRemoveChatRoom));
  }
  if (proto_) {
    proto_->OnTopAdded.Connect(MakeDelegate(this, &CCtrl_CmnConversation::OnTopAddedPush));
    proto_->OnTopDeleted.Connect(MakeDelegate(this, &CCtrl_CmnConversation::OnTopDeletedPush));
  }
  session_ = GetModule<ICtrl_UserSession>();
  if (session_) {
    for (int graph : {kLoginGraph, kReconnectGraph}) {
      // The job waits for the directory because AddContacts takes names from it and skips every
      // JID it cannot find there.
      session_->AddJob(graph, {kDataDirectoryUpdated},
                       MakeDelegate(this, &CCtrl_CmnConversation::OnLoadJob), 0);
    }
  }
}

void CCtrl_CmnConversation::GetTopList(std::vector<TopItem>& out) {
  out.clear();
  for (const TopEntry& e : entries_) out.push_back(TopItem{e.Id, e.Name, e.Kind});
}

// Initials are derived from the name, so a rename must build the entry anew here rather than set
// Name alone; otherwise the sort would use the old initials.
TopEntry CCtrl_CmnConversation::MakeEntry(const CString& id, const CString& name,
                                          int32_t kind) const {
  TopEntry entry{id, name, kind, 0, CString()};
  entry.HasInitials = GetPinyinInitials(name, entry.Initials) ? 1 : 0;
  return entry;
}

void CCtrl_CmnConversation::Sort() {
  // Rooms come before contacts, whatever their names; within a kind the initials decide. The
  // stable sort keeps equal entries in their former order: contact A, room B, contact C, with
  // equal initials for A and C, becomes B, A, C.
  std::stable_sort(entries_.begin(), entries_.end(), [](const TopEntry& a, const TopEntry& b) {
    if (a.Kind != b.Kind) return a.Kind == kTopChatRoom;
    return NameLess(a.Initials, b.Initials);
  });
}

// Requests.

void CCtrl_CmnConversation::Request(const CString& jid, bool add, bool chatRoom,
                                    const ResultDelegate& completion) {
  const int32_t id = nextRequest_++;
  // Stored before sending, because the protocol module may answer before its call returns, as it
  // does when the stanza cannot be sent.
  if (!requests_.Add(id, new ConvContext(id, jid), completion)) return;
  // The protocol takes both lists in one call; the list of the other kind stays empty.
  std::vector<CString> contacts, rooms;
  (chatRoom ? rooms : contacts).push_back(jid);
  if (!proto_) {
    // The completion gets a pointer to this local, so the code can be read only while Fire runs.
    int failed = -1;
    requests_.Fire(id, &failed);
    return;
  }
  // The completion stays in requests_; the context sent along carries just the number that finds
  // it again.
  const ResultDelegate answer(this, &CCtrl_CmnConversation::OnRequestAnswer);
  if (add) {
    proto_->AddTopContacts(contacts, rooms, answer, new AsyContext(id));
  } else {
    proto_->DeleteTopContacts(contacts, rooms, answer, new AsyContext(id));
  }
}

// Hands the code on without changing the list. A successful add or delete shows up in entries_
// through the push handlers.
void CCtrl_CmnConversation::OnRequestAnswer(AsyContext* context, void* answer) {
  requests_.Fire(context->value, answer);
}

void CCtrl_CmnConversation::AddTopContact(const CString& jid, const ResultDelegate& completion) {
  Request(jid, true, false, completion);
}

void CCtrl_CmnConversation::AddTopChatRoom(const CString& roomJid,
                                           const ResultDelegate& completion) {
  Request(roomJid, true, true, completion);
}

void CCtrl_CmnConversation::DeleteTopContact(const CString& jid, const ResultDelegate& completion) {
  Request(jid, false, false, completion);
}

void CCtrl_CmnConversation::DeleteTopChatRoom(const CString& roomJid,
                                              const ResultDelegate& completion) {
  Request(roomJid, false, true, completion);
}

// Loading.

void CCtrl_CmnConversation::OnLoadJob(int32_t, int32_t*) {
  if (!proto_) {
    // Nothing can be loaded, but the event must still be reported because the login waits for it.
    if (session_) session_->DataPrePared(kDataCommonConversations);
    return;
  }
  proto_->QueryTopContact(ResultDelegate(this, &CCtrl_CmnConversation::OnQueryAnswer), nullptr);
}

// Appends without sorting, so a call to AddRooms has to follow, even if there are no rooms.
void CCtrl_CmnConversation::AddContacts(const std::vector<CString>& jids) {
  for (const CString& jid : jids) {
    const OrgMember* member = nullptr;
    // A JID the directory does not know (someone who left) gives no entry.
    if (!org_ || !org_->LookupMember(jid, member) || !member) {
      LogPrint(u"Top contact not in the directory: %s", jid);
      continue;
    }
    entries_.push_back(MakeEntry(jid, member->NickName(), kTopContact));
  }
}

// Accepts null, meaning no rooms. The sort still runs then, since it also places the contacts
// appended just before.
void CCtrl_CmnConversation::AddRooms(void* groupsResult) {
  const auto* result = static_cast<GroupsResult*>(groupsResult);
  if (result) {
    for (const GroupInfo& room : result->Rooms)
      entries_.push_back(MakeEntry(room.Id, room.Subject, kTopChatRoom));
  }
  Sort();
}

void CCtrl_CmnConversation::OnQueryAnswer(AsyContext*, const TopContactsResult* answer) {
  assert(answer);  // the protocol answers every query with a result
  const TopContactsResult& result = *answer;
  if (result.Code != 0) {
    // The list stays as it was; the login must not wait for its watchdog.
    LogPrint(u"queryTopContact failed: %d", result.Code);
    if (session_) session_->DataPrePared(kDataCommonConversations);
    return;
  }
  // Cleared only after a good answer, so a reconnect replaces the list instead of adding to it.
  // Until the rooms arrive, the list holds the contacts alone, unsorted.
  entries_.clear();
  AddContacts(result.Contacts);
  if (!groups_ || result.ChatRooms.empty()) {
    // Without rooms to look up, the last step is called directly, so that sorting and reporting
    // happen on this path too.
    OnInitialRooms(nullptr, nullptr);
    return;
  }
  groups_->GetGroups(result.ChatRooms, MakeDelegate(this, &CCtrl_CmnConversation::OnInitialRooms),
                     nullptr);
}

void CCtrl_CmnConversation::OnInitialRooms(AsyContext*, void* answer) {
  AddRooms(answer);
  if (session_) session_->DataPrePared(kDataCommonConversations);
}

// Pushes.

void CCtrl_CmnConversation::OnTopAddedPush(std::vector<CString> contacts,
                                           std::vector<CString> chatRooms) {
  // Must come before the next line, which moves the contacts out of the parameter.
  AddContacts(contacts);
  auto* ids = new IdsContext(std::move(contacts), std::move(chatRooms));
  if (!groups_ || ids->ChatRooms.empty()) {
    OnPushedRooms(ids, nullptr);
    // OnPushedRooms does not free its context, so this direct call has to.
    delete ids;
    return;
  }
  groups_->GetGroups(ids->ChatRooms, MakeDelegate(this, &CCtrl_CmnConversation::OnPushedRooms),
                     ids);
}

void CCtrl_CmnConversation::OnPushedRooms(AsyContext* context, void* answer) {
  AddRooms(answer);
  const auto* ids = static_cast<IdsContext*>(context);
  // Fired after the entries are in place, so a subscriber that reads the list sees them. It
  // carries all pushed ids, including contacts that were skipped as unknown.
  OnTopAdded.Fire(ids->Contacts, ids->ChatRooms);
}

void CCtrl_CmnConversation::OnTopDeletedPush(std::vector<CString> contacts,
                                             std::vector<CString> chatRooms) {
  // Removes every entry whose Id matches, whatever its kind. The rest keep their order, so no new
  // sort is needed.
  auto drop = [this](const std::vector<CString>& jids) {
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [&](const TopEntry& e) {
                                    return std::find(jids.begin(), jids.end(), e.Id) != jids.end();
                                  }),
                   entries_.end());
  };
  drop(contacts);
  drop(chatRooms);
  OnTopDeleted.Fire(contacts, chatRooms);
}

// Directory and chat-room changes.

void CCtrl_CmnConversation::OnMemberUpdated(CString jid) {
  const OrgMember* member = org_ ? org_->GetMember(jid) : nullptr;
  if (!member) return;
  for (TopEntry& e : entries_) {
    if (e.Id != member->Id()) continue;
    // The new entry is complete before it is assigned, so passing the old entry's own Id is fine.
    // The changed name may move it, hence the sort below.
    e = MakeEntry(e.Id, member->NickName(), e.Kind);
    break;
  }
  Sort();
}

void CCtrl_CmnConversation::OnUpdateChatRoom(ChatRoomUpdateEvent* event) {
  // An event that leaves the subject as it was needs neither new initials nor a sort.
  if (!event || event->OldSubject == event->Subject) return;
  for (TopEntry& e : entries_) {
    if (e.Id != event->RoomJid) continue;
    e = MakeEntry(e.Id, event->Subject, e.Kind);
    break;
  }
  Sort();
}

// Checks the kind as well as the id, so a contact entry is never removed here.
void CCtrl_CmnConversation::RemoveFirstRoom(const CString& roomJid) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const TopEntry& e) {
    return e.Kind == kTopChatRoom && e.Id == roomJid;
  });
  if (it != entries_.end()) entries_.erase(it);
}

void CCtrl_CmnConversation::OnExitChatRoom(const ChatRoomEvent* event) {
  // Exits of other members leave the list alone; only the user's own exit removes the room.
  if (event && org_ && event->Operator == org_->GetMyJid()) RemoveFirstRoom(event->RoomJid);
}

// The room controller fires this when the user was taken out of the room; the JID
// is the operator who did it, so it is not compared with the user's own.
void CCtrl_CmnConversation::OnRemoveChatRoom(CString, CString roomJid) { RemoveFirstRoom(roomJid); }
