// A CTI listener that records every call it gets (name, sequence, record bytes),
// for tests. Thread-safe: callbacks arrive on the receive thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cti/VmtCtiListener.h"

// One callback flattened into a value that owns its bytes, so a test can read it after the
// callback has returned. Fields a callback has no data for keep their defaults.
struct ListenerEvent {
  std::string name;
  // Stays 0 for OnLoginAck, OnLinkLost and the notifications, whose callbacks carry no sequence; 0
  // alone therefore does not show that an ack had sequence 0.
  unsigned short seq = 0;
  std::string record;   // the record as the listener got it (head only for head-and-rest forms)
  std::string entries;  // the bytes behind the entries pointer (count x entry size)
  // Set only by the callbacks that pass an entries pointer; 0 elsewhere. When it is not 0,
  // entries.size() / count is the size of one entry.
  unsigned count = 0;
  // The user is filled by OnLoginAck and OnLinkLost, the reason by OnLinkLost alone.
  std::string user, reason;
};

// Each override builds a ListenerEvent under its own method name and hands it to Add, which stores
// it, wakes waiting tests and then runs the hook. The test thread looks events up by that name.
// Names are plain strings matched exactly, so a misspelt one is not an error: Count gives 0 and
// WaitFor runs into its timeout. A new override must pass through Add as well, or tests cannot see
// its calls.
class RecordingListener : public WY::VmtCtiListener {
 public:
  // Returns a copy taken under the lock, so the caller can walk it while further callbacks append
  // to the original.
  std::vector<ListenerEvent> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  // Counts since construction or the last Clear. It does not wait: an event still on its way is
  // missed, so wait for something that must come after it before checking for an exact number.
  size_t Count(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    // The comparison yields 0 or 1, which is added to the count.
    for (const auto& e : events_) n += e.name == name;
    return n;
  }
  // Waits until n events of this name are held in total, not n new ones. Events recorded before
  // the call count too, so it may return at once. After a second login on the same listener, a
  // test must ask for n = 2, as the first OnLoginAck is still in the list. False means the time
  // ran out with fewer than n.
  bool WaitFor(const std::string& name, size_t n = 1, int timeoutMs = 5000) {
    // A unique_lock is needed because the wait releases the mutex while it sleeps; otherwise Add
    // could not record the event being waited for.
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is checked before sleeping and again on each wake-up, so events of other names
    // and spurious wake-ups do not end the wait. It counts for itself instead of calling Count,
    // which would lock the already held, non-recursive mutex_ again.
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      size_t k = 0;
      for (const auto& e : events_) k += e.name == name;
      return k >= n;
    });
  }
  // Gives a copy of the newest event of this name. With none recorded the result is a default
  // event, so its user reads as ""; LoginTest uses that to check that no link loss was reported.
  // Use Count to tell a missing event from one with empty fields.
  ListenerEvent Last(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Walks from the back because events are stored in order of arrival: with losses for "8001"
    // and then "8002", the first match is "8002".
    for (auto it = events_.rbegin(); it != events_.rend(); ++it)
      if (it->name == name) return *it;
    return {};
  }
  // Restarts the counts for Count and WaitFor but leaves the hook in place. A callback that
  // arrives late from earlier work is counted in the new round, so let that work finish first.
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }
  // Runs inside the callback, on the receive thread.
  void SetHook(std::function<void(const ListenerEvent&)> hook) {
    // The lock orders this against Add, which copies the hook under the same mutex. A callback
    // that has already taken its copy still runs the old hook after this returns, so whatever the
    // hook captures must live until such calls are done. Passing nullptr removes the hook.
    std::lock_guard<std::mutex> lock(mutex_);
    hook_ = std::move(hook);
  }

  // The login answer is identified by user instead of a sequence. The user must be a terminated
  // string, since it is copied into a std::string.
  void OnLoginAck(const char* user, const WY::LoginAck& ack) override {
    ListenerEvent e;
    e.name = "OnLoginAck";
    e.user = user;
    // Copies the object's bytes as they stand in memory, padding included, so a test can compare
    // them with the expected record or copy them back into the same struct. A pointer inside a
    // record would be stored as its value, without the data it points to.
    e.record.assign(reinterpret_cast<const char*>(&ack), sizeof(ack));
    Add(std::move(e));
  }
  // There is no record here, only two strings, and both must be non-null. LoginTest counts these
  // events to check that each link's loss is reported once.
  void OnLinkLost(const char* user, const char* reason) override {
    ListenerEvent e;
    e.name = "OnLinkLost";
    e.user = user;
    e.reason = reason;
    Add(std::move(e));
  }
  // This is the pattern for acks with a fixed-size record: the sequence, which lets a test match
  // the ack to its request, and the whole struct. Keep the name literal equal to the method name
  // when copying the pattern, as lookups depend on it.
  void OnGetDbPwdAck(const unsigned short& seq, const WY::GetDbPwdAck& ack) override {
    ListenerEvent e;
    e.name = "OnGetDbPwdAck";
    e.seq = seq;
    e.record.assign(reinterpret_cast<const char*>(&ack), sizeof(ack));
    Add(std::move(e));
  }
  void OnBindPhoneAck(const unsigned short& seq, const WY::BindPhoneAck& ack) override {
    ListenerEvent e;
    e.name = "OnBindPhoneAck";
    e.seq = seq;
    e.record.assign(reinterpret_cast<const char*>(&ack), sizeof(ack));
    Add(std::move(e));
  }
  // The record has to be read back as the type of this callback's parameter, here MakeCallAck; the
  // event itself does not store which type it was.
  void OnMakeCallAck(const unsigned short& seq, const WY::MakeCallAck& ack) override {
    ListenerEvent e;
    e.name = "OnMakeCallAck";
    e.seq = seq;
    e.record.assign(reinterpret_cast<const char*>(&ack), sizeof(ack));
    Add(std::move(e));
  }
  // SimpleAck is shared by many callbacks, so only the event name tells which request was
  // answered. LoginTest sends this ack with sequence 5 while a login is pending, and expects it to
  // be delivered once without counting as the login's answer.
  void OnEndCallAck(const unsigned short& seq, const WY::SimpleAck& ack) override {
    ListenerEvent e;
    e.name = "OnEndCallAck";
    e.seq = seq;
    e.record.assign(reinterpret_cast<const char*>(&ack), sizeof(ack));
    Add(std::move(e));
  }
  void OnReferCall1Ack(const unsigned short& seq, const WY::SimpleAck& ack) override {
    ListenerEvent e;
    e.name = "OnReferCall1Ack";
    e.seq = seq;
    e.record.assign(reinterpret_cast<const char*>(&ack), sizeof(ack));
    Add(std::move(e));
  }
  // Recorded apart from OnReferCall1Ack although both carry a SimpleAck; a wait for one is not met
  // by the other.
  void OnReferCall2Ack(const unsigned short& seq, const WY::SimpleAck& ack) override {
    ListenerEvent e;
    e.name = "OnReferCall2Ack";
    e.seq = seq;
    e.record.assign(reinterpret_cast<const char*>(&ack), sizeof(ack));
    Add(std::move(e));
  }
  // This is the pattern for records that end in a pointer to a list. The head and the list are
  // stored separately, because the pointer's value differs from run to run and the list need not
  // outlive the callback.
  void OnGetCurrentCallStatusAck(const unsigned short& seq, const WY::CurrentCallStatusAck& ack) override {
    ListenerEvent e;
    e.name = "OnGetCurrentCallStatusAck";
    e.seq = seq;
    // Leaves out the trailing pointer so that the bytes can be compared. This holds only while
    // entries is the last member of the struct with no padding after it; a member added behind it
    // would be cut off instead.
    e.record.assign(reinterpret_cast<const char*>(&ack), sizeof(ack) - sizeof(void*));
    e.count = ack.count;
    // The length is in bytes, so the count is multiplied by the entry size: 3 entries give 3 *
    // sizeof(CallStatusEntry) bytes, the second starting at sizeof(CallStatusEntry). A count of 0
    // leaves entries empty. The pointer must cover the full count.
    e.entries.assign(reinterpret_cast<const char*>(ack.entries), ack.count * sizeof(WY::CallStatusEntry));
    Add(std::move(e));
  }
  void OnCallExtFuncAck(const unsigned short& seq, const WY::SimpleAck& ack) override {
    ListenerEvent e;
    e.name = "OnCallExtFuncAck";
    e.seq = seq;
    e.record.assign(reinterpret_cast<const char*>(&ack), sizeof(ack));
    Add(std::move(e));
  }
  void OnHoldCallAck(const unsigned short& seq, const WY::SimpleAck& ack) override {
    ListenerEvent e;
    e.name = "OnHoldCallAck";
    e.seq = seq;
    e.record.assign(reinterpret_cast<const char*>(&ack), sizeof(ack));
    Add(std::move(e));
  }
  void OnSendDtmfAck(const unsigned short& seq, const WY::SimpleAck& ack) override {
    ListenerEvent e;
    e.name = "OnSendDtmfAck";
    e.seq = seq;
    e.record.assign(reinterpret_cast<const char*>(&ack), sizeof(ack));
    Add(std::move(e));
  }
  void OnChangeUserStatusAck(const unsigned short& seq, const WY::SimpleAck& ack) override {
    ListenerEvent e;
    e.name = "OnChangeUserStatusAck";
    e.seq = seq;
    e.record.assign(reinterpret_cast<const char*>(&ack), sizeof(ack));
    Add(std::move(e));
  }
  void OnModifyUserPropertyAck(const unsigned short& seq, const WY::SimpleAck& ack) override {
    ListenerEvent e;
    e.name = "OnModifyUserPropertyAck";
    e.seq = seq;
    e.record.assign(reinterpret_cast<const char*>(&ack), sizeof(ack));
    Add(std::move(e));
  }
  void OnGetUserPropertyAck(const unsigned short& seq, const WY::GetUserPropertyAck& ack) override {
    ListenerEvent e;
    e.name = "OnGetUserPropertyAck";
    e.seq = seq;
    e.record.assign(reinterpret_cast<const char*>(&ack), sizeof(ack));
    Add(std::move(e));
  }
  // Kept under its own name and record type; an event found as OnGetUserPropertyAck must not be
  // read as a GetUserProperty2Ack.
  void OnGetUserProperty2Ack(const unsigned short& seq, const WY::GetUserProperty2Ack& ack) override {
    ListenerEvent e;
    e.name = "OnGetUserProperty2Ack";
    e.seq = seq;
    e.record.assign(reinterpret_cast<const char*>(&ack), sizeof(ack));
    Add(std::move(e));
  }
  void OnRecordCallAck(const unsigned short& seq, const WY::SimpleAck& ack) override {
    ListenerEvent e;
    e.name = "OnRecordCallAck";
    e.seq = seq;
    e.record.assign(reinterpret_cast<const char*>(&ack), sizeof(ack));
    Add(std::move(e));
  }
  void OnModifyPasswordAck(const unsigned short& seq, const WY::SimpleAck& ack) override {
    ListenerEvent e;
    e.name = "OnModifyPasswordAck";
    e.seq = seq;
    e.record.assign(reinterpret_cast<const char*>(&ack), sizeof(ack));
    Add(std::move(e));
  }
  void OnSendMessageAck(const unsigned short& seq, const WY::SimpleAck& ack) override {
    ListenerEvent e;
    e.name = "OnSendMessageAck";
    e.seq = seq;
    e.record.assign(reinterpret_cast<const char*>(&ack), sizeof(ack));
    Add(std::move(e));
  }
  void OnUpdateCallserverAck(const unsigned short& seq, const WY::SimpleAck& ack) override {
    ListenerEvent e;
    e.name = "OnUpdateCallserverAck";
    e.seq = seq;
    e.record.assign(reinterpret_cast<const char*>(&ack), sizeof(ack));
    Add(std::move(e));
  }
  void OnSubscribeCdrAck(const unsigned short& seq, const WY::SimpleAck& ack) override {
    ListenerEvent e;
    e.name = "OnSubscribeCdrAck";
    e.seq = seq;
    e.record.assign(reinterpret_cast<const char*>(&ack), sizeof(ack));
    Add(std::move(e));
  }
  void OnMakeConferenceAck(const unsigned short& seq, const WY::MakeConferenceAck& ack) override {
    ListenerEvent e;
    e.name = "OnMakeConferenceAck";
    e.seq = seq;
    e.record.assign(reinterpret_cast<const char*>(&ack), sizeof(ack));
    Add(std::move(e));
  }
  void OnConferenceListAck(const unsigned short& seq, const WY::ConferenceListAck& ack) override {
    ListenerEvent e;
    e.name = "OnConferenceListAck";
    e.seq = seq;
    e.record.assign(reinterpret_cast<const char*>(&ack), sizeof(ack) - sizeof(void*));
    e.count = ack.count;
    // The entry type in sizeof must be the one the pointer refers to. The cast to char hides a
    // mismatch from the compiler, which would then copy too few or too many bytes.
    e.entries.assign(reinterpret_cast<const char*>(ack.entries), ack.count * sizeof(WY::ConferenceListEntry));
    Add(std::move(e));
  }
  void OnConferencePropertyAck(const unsigned short& seq, const WY::ConferencePropertyAck& ack) override {
    ListenerEvent e;
    e.name = "OnConferencePropertyAck";
    e.seq = seq;
    e.record.assign(reinterpret_cast<const char*>(&ack), sizeof(ack) - sizeof(void*));
    e.count = ack.count;
    // The entries here are ConfMemberEntry, while OnConferenceMembersAck uses
    // ConferenceMemberEntry; the two names are easily swapped when editing.
    e.entries.assign(reinterpret_cast<const char*>(ack.entries), ack.count * sizeof(WY::ConfMemberEntry));
    Add(std::move(e));
  }
  void OnModifyConferenceAck(const unsigned short& seq, const WY::SimpleAck& ack) override {
    ListenerEvent e;
    e.name = "OnModifyConferenceAck";
    e.seq = seq;
    e.record.assign(reinterpret_cast<const char*>(&ack), sizeof(ack));
    Add(std::move(e));
  }
  void OnDeleteConferenceAck(const unsigned short& seq, const WY::SimpleAck& ack) override {
    ListenerEvent e;
    e.name = "OnDeleteConferenceAck";
    e.seq = seq;
    e.record.assign(reinterpret_cast<const char*>(&ack), sizeof(ack));
    Add(std::move(e));
  }
  // List form again: the head without its pointer goes to record, the members to entries.
  void OnConferenceMembersAck(const unsigned short& seq, const WY::ConferenceMembersAck& ack) override {
    ListenerEvent e;
    e.name = "OnConferenceMembersAck";
    e.seq = seq;
    e.record.assign(reinterpret_cast<const char*>(&ack), sizeof(ack) - sizeof(void*));
    e.count = ack.count;
    e.entries.assign(reinterpret_cast<const char*>(ack.entries), ack.count * sizeof(WY::ConferenceMemberEntry));
    Add(std::move(e));
  }
  void OnAddConfMemberAck(const unsigned short& seq, const WY::SimpleAck& ack) override {
    ListenerEvent e;
    e.name = "OnAddConfMemberAck";
    e.seq = seq;
    e.record.assign(reinterpret_cast<const char*>(&ack), sizeof(ack));
    Add(std::move(e));
  }
  void OnDeleteConfMemberAck(const unsigned short& seq, const WY::SimpleAck& ack) override {
    ListenerEvent e;
    e.name = "OnDeleteConfMemberAck";
    e.seq = seq;
    e.record.assign(reinterpret_cast<const char*>(&ack), sizeof(ack));
    Add(std::move(e));
  }
  void OnModifyConfMemberAck(const unsigned short& seq, const WY::SimpleAck& ack) override {
    ListenerEvent e;
    e.name = "OnModifyConfMemberAck";
    e.seq = seq;
    e.record.assign(reinterpret_cast<const char*>(&ack), sizeof(ack));
    Add(std::move(e));
  }
  void OnLoginConferenceAck(const unsigned short& seq, const WY::LoginConferenceAck& ack) override {
    ListenerEvent e;
    e.name = "OnLoginConferenceAck";
    e.seq = seq;
    e.record.assign(reinterpret_cast<const char*>(&ack), sizeof(ack));
    Add(std::move(e));
  }
  void OnRaiseHandAck(const unsigned short& seq, const WY::SimpleAck& ack) override {
    ListenerEvent e;
    e.name = "OnRaiseHandAck";
    e.seq = seq;
    e.record.assign(reinterpret_cast<const char*>(&ack), sizeof(ack));
    Add(std::move(e));
  }
  void OnConfCallBackAck(const unsigned short& seq, const WY::SimpleAck& ack) override {
    ListenerEvent e;
    e.name = "OnConfCallBackAck";
    e.seq = seq;
    e.record.assign(reinterpret_cast<const char*>(&ack), sizeof(ack));
    Add(std::move(e));
  }
  void OnSetConfPropertyAck(const unsigned short& seq, const WY::SetConfPropertyAck& ack) override {
    ListenerEvent e;
    e.name = "OnSetConfPropertyAck";
    e.seq = seq;
    e.record.assign(reinterpret_cast<const char*>(&ack), sizeof(ack));
    Add(std::move(e));
  }
  // Unlike the set request, which has its own SetConfPropertyAck, this is read back as
  // GetConfPropertyAck.
  void OnGetConfPropertyAck(const unsigned short& seq, const WY::GetConfPropertyAck& ack) override {
    ListenerEvent e;
    e.name = "OnGetConfPropertyAck";
    e.seq = seq;
    e.record.assign(reinterpret_cast<const char*>(&ack), sizeof(ack));
    Add(std::move(e));
  }
  void OnSetConfControlPropertyAck(const unsigned short& seq, const WY::SimpleAck& ack) override {
    ListenerEvent e;
    e.name = "OnSetConfControlPropertyAck";
    e.seq = seq;
    e.record.assign(reinterpret_cast<const char*>(&ack), sizeof(ack));
    Add(std::move(e));
  }
  void OnGetConfControlPropertyAck(const unsigned short& seq, const WY::GetConfControlPropertyAck& ack) override {
    ListenerEvent e;
    e.name = "OnGetConfControlPropertyAck";
    e.seq = seq;
    e.record.assign(reinterpret_cast<const char*>(&ack), sizeof(ack));
    Add(std::move(e));
  }
  void OnRemoveConfMembersAck(const unsigned short& seq, const WY::SimpleAck& ack) override {
    ListenerEvent e;
    e.name = "OnRemoveConfMembersAck";
    e.seq = seq;
    e.record.assign(reinterpret_cast<const char*>(&ack), sizeof(ack));
    Add(std::move(e));
  }
  void OnConfMemberBackAck(const unsigned short& seq, const WY::ConfMemberBackAck& ack) override {
    ListenerEvent e;
    e.name = "OnConfMemberBackAck";
    e.seq = seq;
    e.record.assign(reinterpret_cast<const char*>(&ack), sizeof(ack));
    Add(std::move(e));
  }
  void OnSetConfMemberAck(const unsigned short& seq, const WY::SimpleAck& ack) override {
    ListenerEvent e;
    e.name = "OnSetConfMemberAck";
    e.seq = seq;
    e.record.assign(reinterpret_cast<const char*>(&ack), sizeof(ack));
    Add(std::move(e));
  }
  void OnLoginAcdAck(const unsigned short& seq, const WY::LoginAcdAck& ack) override {
    ListenerEvent e;
    e.name = "OnLoginAcdAck";
    e.seq = seq;
    e.record.assign(reinterpret_cast<const char*>(&ack), sizeof(ack));
    Add(std::move(e));
  }
  void OnGetAcdCallAck(const unsigned short& seq, const WY::GetAcdCallAck& ack) override {
    ListenerEvent e;
    e.name = "OnGetAcdCallAck";
    e.seq = seq;
    e.record.assign(reinterpret_cast<const char*>(&ack), sizeof(ack));
    Add(std::move(e));
  }
  void OnModifyAcdPropertyAck(const unsigned short& seq, const WY::ModifyAcdPropertyAck& ack) override {
    ListenerEvent e;
    e.name = "OnModifyAcdPropertyAck";
    e.seq = seq;
    e.record.assign(reinterpret_cast<const char*>(&ack), sizeof(ack));
    Add(std::move(e));
  }
  void OnGetAcdPropertyAck(const unsigned short& seq, const WY::GetAcdPropertyAck& ack) override {
    ListenerEvent e;
    e.name = "OnGetAcdPropertyAck";
    e.seq = seq;
    e.record.assign(reinterpret_cast<const char*>(&ack), sizeof(ack));
    Add(std::move(e));
  }
  void OnAcdCallCtrlAck(const unsigned short& seq, const WY::AcdCallCtrlAck& ack) override {
    ListenerEvent e;
    e.name = "OnAcdCallCtrlAck";
    e.seq = seq;
    e.record.assign(reinterpret_cast<const char*>(&ack), sizeof(ack));
    Add(std::move(e));
  }
  void OnModifyAcdQueueAck(const unsigned short& seq, const WY::ModifyAcdQueueAck& ack) override {
    ListenerEvent e;
    e.name = "OnModifyAcdQueueAck";
    e.seq = seq;
    e.record.assign(reinterpret_cast<const char*>(&ack), sizeof(ack));
    Add(std::move(e));
  }
  void OnSubscribeMailInfoAck(const unsigned short& seq, const WY::SimpleAck& ack) override {
    ListenerEvent e;
    e.name = "OnSubscribeMailInfoAck";
    e.seq = seq;
    e.record.assign(reinterpret_cast<const char*>(&ack), sizeof(ack));
    Add(std::move(e));
  }
  void OnGetMailListAck(const unsigned short& seq, const WY::GetMailListAck& ack) override {
    ListenerEvent e;
    e.name = "OnGetMailListAck";
    e.seq = seq;
    e.record.assign(reinterpret_cast<const char*>(&ack), sizeof(ack) - sizeof(void*));
    e.count = ack.count;
    // Only the MailEntry structs themselves are copied, one after another, count of them.
    e.entries.assign(reinterpret_cast<const char*>(ack.entries), ack.count * sizeof(WY::MailEntry));
    Add(std::move(e));
  }
  void OnSetMailTagAck(const unsigned short& seq, const WY::SimpleAck& ack) override {
    ListenerEvent e;
    e.name = "OnSetMailTagAck";
    e.seq = seq;
    e.record.assign(reinterpret_cast<const char*>(&ack), sizeof(ack));
    Add(std::move(e));
  }
  void OnDeleteMailAck(const unsigned short& seq, const WY::SimpleAck& ack) override {
    ListenerEvent e;
    e.name = "OnDeleteMailAck";
    e.seq = seq;
    e.record.assign(reinterpret_cast<const char*>(&ack), sizeof(ack));
    Add(std::move(e));
  }
  void OnUpdateAAConfigAck(const unsigned short& seq, const WY::SimpleAck& ack) override {
    ListenerEvent e;
    e.name = "OnUpdateAAConfigAck";
    e.seq = seq;
    e.record.assign(reinterpret_cast<const char*>(&ack), sizeof(ack));
    Add(std::move(e));
  }
  void OnSubUserStatusAck(const unsigned short& seq, const WY::SubscribeUserStatusAck& ack) override {
    ListenerEvent e;
    // The name follows the method, not the record type, which is SubscribeUserStatusAck; tests
    // must look for the shorter form.
    e.name = "OnSubUserStatusAck";
    e.seq = seq;
    e.record.assign(reinterpret_cast<const char*>(&ack), sizeof(ack));
    Add(std::move(e));
  }
  void OnSubHeartBeatAck(const unsigned short& seq, const WY::SubHeartBeatAck& ack) override {
    ListenerEvent e;
    e.name = "OnSubHeartBeatAck";
    e.seq = seq;
    e.record.assign(reinterpret_cast<const char*>(&ack), sizeof(ack));
    Add(std::move(e));
  }
  void OnGetCfgFileAck(const unsigned short& seq, const WY::GetCfgFileAck& ack) override {
    ListenerEvent e;
    e.name = "OnGetCfgFileAck";
    e.seq = seq;
    e.record.assign(reinterpret_cast<const char*>(&ack), sizeof(ack));
    Add(std::move(e));
  }
  void OnGetCfgFileVerAck(const unsigned short& seq, const WY::GetCfgFileVerAck& ack) override {
    ListenerEvent e;
    e.name = "OnGetCfgFileVerAck";
    e.seq = seq;
    e.record.assign(reinterpret_cast<const char*>(&ack), sizeof(ack));
    Add(std::move(e));
  }
  // From here on come the notifications. They answer no request and have no sequence parameter, so
  // seq keeps its 0 and tests find them by name and record alone.
  void OnCtiOfflineNty(const WY::CtiOfflineNty& nty) override {
    ListenerEvent e;
    e.name = "OnCtiOfflineNty";
    e.record.assign(reinterpret_cast<const char*>(&nty), sizeof(nty));
    Add(std::move(e));
  }
  void OnConfMemberStatusNty(const WY::ConfMemberStatusNty& nty) override {
    ListenerEvent e;
    e.name = "OnConfMemberStatusNty";
    e.record.assign(reinterpret_cast<const char*>(&nty), sizeof(nty));
    Add(std::move(e));
  }
  void OnConfEventToEMSNty(const WY::ConfEventToEMSNty& nty) override {
    ListenerEvent e;
    e.name = "OnConfEventToEMSNty";
    e.record.assign(reinterpret_cast<const char*>(&nty), sizeof(nty));
    Add(std::move(e));
  }
  void OnCdrNty(const WY::CdrNty& nty) override {
    ListenerEvent e;
    e.name = "OnCdrNty";
    e.record.assign(reinterpret_cast<const char*>(&nty), sizeof(nty));
    Add(std::move(e));
  }
  // Does not add to Count("OnCdrNty"), because names are compared whole and not by their ending.
  void OnRealtimeCdrNty(const WY::RealtimeCdrNty& nty) override {
    ListenerEvent e;
    e.name = "OnRealtimeCdrNty";
    e.record.assign(reinterpret_cast<const char*>(&nty), sizeof(nty));
    Add(std::move(e));
  }
  // The notification and OnBindPhoneAck are separate events; a test that expects both has to wait
  // for each name.
  void OnBindPhoneNty(const WY::BindPhoneNty& nty) override {
    ListenerEvent e;
    e.name = "OnBindPhoneNty";
    e.record.assign(reinterpret_cast<const char*>(&nty), sizeof(nty));
    Add(std::move(e));
  }
  void OnCallEventNty(const WY::CallEventNty& nty) override {
    ListenerEvent e;
    e.name = "OnCallEventNty";
    e.record.assign(reinterpret_cast<const char*>(&nty), sizeof(nty));
    Add(std::move(e));
  }
  void OnUserStatusNty(const WY::UserStatusNty& nty) override {
    ListenerEvent e;
    e.name = "OnUserStatusNty";
    // A notification with a list follows the same split as the list acks: the head stops before
    // the pointer, which must be the last member.
    e.record.assign(reinterpret_cast<const char*>(&nty), sizeof(nty) - sizeof(void*));
    e.count = nty.count;
    e.entries.assign(reinterpret_cast<const char*>(nty.entries), nty.count * sizeof(WY::UserStatusEntry));
    Add(std::move(e));
  }
  void OnPhoneMessageNty(const WY::PhoneMessageNty& nty) override {
    ListenerEvent e;
    e.name = "OnPhoneMessageNty";
    e.record.assign(reinterpret_cast<const char*>(&nty), sizeof(nty));
    Add(std::move(e));
  }
  void OnMailInfoNty(const WY::MailInfoNty& nty) override {
    ListenerEvent e;
    e.name = "OnMailInfoNty";
    e.record.assign(reinterpret_cast<const char*>(&nty), sizeof(nty));
    Add(std::move(e));
  }
  void OnCfgWarningToEMSNty(const WY::CfgWarningToEMSNty& nty) override {
    ListenerEvent e;
    e.name = "OnCfgWarningToEMSNty";
    e.record.assign(reinterpret_cast<const char*>(&nty), sizeof(nty));
    Add(std::move(e));
  }
  void OnAcdStatusNty(const WY::AcdStatusNty& nty) override {
    ListenerEvent e;
    e.name = "OnAcdStatusNty";
    e.record.assign(reinterpret_cast<const char*>(&nty), sizeof(nty) - sizeof(void*));
    e.count = nty.count;
    // Here too the copy happens before the callback returns, so the test does not depend on how
    // long the sender keeps the agents' array.
    e.entries.assign(reinterpret_cast<const char*>(nty.entries), nty.count * sizeof(WY::AcdAgentEntry));
    Add(std::move(e));
  }
  void OnAcdMissedCallNty(const WY::AcdMissedCallNty& nty) override {
    ListenerEvent e;
    e.name = "OnAcdMissedCallNty";
    e.record.assign(reinterpret_cast<const char*>(&nty), sizeof(nty));
    Add(std::move(e));
  }
  void OnAcdPropertyChangedNty(const WY::AcdPropertyChangedNty& nty) override {
    ListenerEvent e;
    e.name = "OnAcdPropertyChangedNty";
    e.record.assign(reinterpret_cast<const char*>(&nty), sizeof(nty));
    Add(std::move(e));
  }
  void OnPhoneHookStatusNty(const WY::PhoneHookStatusNty& nty) override {
    ListenerEvent e;
    e.name = "OnPhoneHookStatusNty";
    e.record.assign(reinterpret_cast<const char*>(&nty), sizeof(nty));
    Add(std::move(e));
  }
  void OnPhoneCallStatusNty(const WY::PhoneCallStatusNty& nty) override {
    ListenerEvent e;
    e.name = "OnPhoneCallStatusNty";
    e.record.assign(reinterpret_cast<const char*>(&nty), sizeof(nty));
    Add(std::move(e));
  }
  void OnPhoneXferStatusNty(const WY::PhoneXferStatusNty& nty) override {
    ListenerEvent e;
    e.name = "OnPhoneXferStatusNty";
    e.record.assign(reinterpret_cast<const char*>(&nty), sizeof(nty));
    Add(std::move(e));
  }
 private:
  // The single way into the list, called on whichever thread delivers the callback. The event is
  // stored before the hook runs, so WaitFor can return while the hook is still busy; a test that
  // needs the hook's result must wait for that separately, as LoginTest does with its depth
  // counter.
  void Add(ListenerEvent e) {
    // Declared outside the locked block so that the copy survives the unlock and can be called
    // afterwards.
    std::function<void(const ListenerEvent&)> hook;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Stores a copy instead of moving, because the hook below still reads e. A reference into
      // events_ would not do: another thread may append or clear once the lock is gone.
      events_.push_back(e);
      hook = hook_;
    }
    // Wakes all waiters, since each may be waiting for another name or number and checks for
    // itself. Notifying after the unlock spares a woken thread from blocking on mutex_ straight
    // away.
    cv_.notify_all();
    // Called without the lock, so a hook may use Count, Last or SetHook, or cause another callback
    // on the same thread, without waiting for itself. Such a nested callback enters Add again and
    // runs the hook again, so the hook must limit its own recursion. The hook holds up the
    // delivering thread until it returns.
    if (hook) hook(e);
  }
  // Guards events_ and hook_. It is not recursive, so no method may call another locking method
  // while holding it.
  std::mutex mutex_;
  // Signalled by Add only. Clear does not need to, as removing events cannot satisfy a waiter.
  std::condition_variable cv_;
  // Kept in the order in which callbacks took the lock, which Last relies on; grows until Clear.
  std::vector<ListenerEvent> events_;
  // Empty until SetHook is called; Add tests for that, since calling an empty std::function
  // throws.
  std::function<void(const ListenerEvent&)> hook_;
};
