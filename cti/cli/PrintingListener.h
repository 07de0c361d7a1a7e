// Prints every acknowledgement and notification as one line: the operation, the
// sequence, the record in hex (and the entries behind a head-and-rest record).
#pragma once

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "cti/VmtCtiListener.h"

// Turns CTI callbacks into console text and records the few facts a main loop has to wait on. Each
// override hands Print its own name, a sequence number or -1, and the raw bytes of its struct;
// Print builds the line under a mutex and uses Hex for the dumps. Structs with a list are passed
// in two parts, the head without its pointer and the entries behind it. The login and link-lost
// callbacks also set public atomic fields, which another thread can poll without taking the mutex.
class PrintingListener : public WY::VmtCtiListener {
 public:
  void OnLoginAck(const char* user, const WY::LoginAck& ack) override {
    // A login answer has no sequence number, so -1 keeps the seq field out of the line. For user
    // anna and result 0 the extra text is " user=anna result=0", placed between the name and the
    // record.
    Print("OnLoginAck", -1, &ack, sizeof(ack), nullptr, 0, std::string(" user=") + user + " result=" + std::to_string(ack.result));
    // The result has to be stored before loggedIn is set: a thread that sees loggedIn true then
    // also sees this answer's result and not the initial -1.
    loginResult = ack.result;
    // Set for a refused login too, as it only says that an answer came; success is read from
    // loginResult.
    loggedIn = true;
  }
  void OnLinkLost(const char* user, const char* reason) override {
    // There is no struct to dump, so the null record leaves out the record field. Both user and
    // reason must be non-null, because they are appended to a std::string.
    Print("OnLinkLost", -1, nullptr, 0, nullptr, 0, std::string(" user=") + user + " reason=\"" + reason + "\"");
    // Set after printing, so the reason is already written and flushed when a polling thread sees
    // the flag and starts to shut down.
    linkLost = true;
  }
  void OnGetDbPwdAck(const unsigned short& seq, const WY::GetDbPwdAck& ack) override {
    // ack is a reference, so sizeof(ack) is the size of the whole struct, padding included, and
    // not that of a pointer. seq widens from unsigned short to int without turning negative, so
    // even 65535 can't be mistaken for the -1 marker.
    Print("OnGetDbPwdAck", seq, &ack, sizeof(ack), nullptr, 0, "");
  }
  void OnBindPhoneAck(const unsigned short& seq, const WY::BindPhoneAck& ack) override {
    Print("OnBindPhoneAck", seq, &ack, sizeof(ack), nullptr, 0, "");
  }
  void OnMakeCallAck(const unsigned short& seq, const WY::MakeCallAck& ack) override {
    Print("OnMakeCallAck", seq, &ack, sizeof(ack), nullptr, 0, "");
  }
  void OnEndCallAck(const unsigned short& seq, const WY::SimpleAck& ack) override {
    // Many replies share SimpleAck, so their records can look alike; the name literal is what
    // tells them apart in the output. It is typed by hand, so a copied override needs its literal
    // changed along with its method name.
    Print("OnEndCallAck", seq, &ack, sizeof(ack), nullptr, 0, "");
  }
  void OnReferCall1Ack(const unsigned short& seq, const WY::SimpleAck& ack) override {
    Print("OnReferCall1Ack", seq, &ack, sizeof(ack), nullptr, 0, "");
  }
  void OnReferCall2Ack(const unsigned short& seq, const WY::SimpleAck& ack) override {
    Print("OnReferCall2Ack", seq, &ack, sizeof(ack), nullptr, 0, "");
  }
  void OnGetCurrentCallStatusAck(const unsigned short& seq, const WY::CurrentCallStatusAck& ack) override {
    // One pointer size is cut off on the assumption that entries is the last member; its address
    // would say nothing about the reply. With 8-byte pointers, a 16-byte ack passes its first 8
    // bytes as the head. The list length is in bytes: a count of 3 with 12-byte entries passes 36.
    // Moving entries, or adding a member behind it, breaks this split.
    Print("OnGetCurrentCallStatusAck", seq, &ack, sizeof(ack) - sizeof(void*), ack.entries, ack.count * sizeof(WY::CallStatusEntry), "");
  }
  void OnCallExtFuncAck(const unsigned short& seq, const WY::SimpleAck& ack) override {
    Print("OnCallExtFuncAck", seq, &ack, sizeof(ack), nullptr, 0, "");
  }
  void OnHoldCallAck(const unsigned short& seq, const WY::SimpleAck& ack) override {
    Print("OnHoldCallAck", seq, &ack, sizeof(ack), nullptr, 0, "");
  }
  void OnSendDtmfAck(const unsigned short& seq, const WY::SimpleAck& ack) override {
    Print("OnSendDtmfAck", seq, &ack, sizeof(ack), nullptr, 0, "");
  }
  void OnChangeUserStatusAck(const unsigned short& seq, const WY::SimpleAck& ack) override {
    Print("OnChangeUserStatusAck", seq, &ack, sizeof(ack), nullptr, 0, "");
  }
  void OnModifyUserPropertyAck(const unsigned short& seq, const WY::SimpleAck& ack) override {
    Print("OnModifyUserPropertyAck", seq, &ack, sizeof(ack), nullptr, 0, "");
  }
  void OnGetUserPropertyAck(const unsigned short& seq, const WY::GetUserPropertyAck& ack) override {
    Print("OnGetUserPropertyAck", seq, &ack, sizeof(ack), nullptr, 0, "");
  }
  void OnGetUserProperty2Ack(const unsigned short& seq, const WY::GetUserProperty2Ack& ack) override {
    Print("OnGetUserProperty2Ack", seq, &ack, sizeof(ack), nullptr, 0, "");
  }
  void OnRecordCallAck(const unsigned short& seq, const WY::SimpleAck& ack) override {
    Print("OnRecordCallAck", seq, &ack, sizeof(ack), nullptr, 0, "");
  }
  void OnModifyPasswordAck(const unsigned short& seq, const WY::SimpleAck& ack) override {
    Print("OnModifyPasswordAck", seq, &ack, sizeof(ack), nullptr, 0, "");
  }
  void OnSendMessageAck(const unsigned short& seq, const WY::SimpleAck& ack) override {
    Print("OnSendMessageAck", seq, &ack, sizeof(ack), nullptr, 0, "");
  }
  void OnUpdateCallserverAck(const unsigned short& seq, const WY::SimpleAck& ack) override {
    Print("OnUpdateCallserverAck", seq, &ack, sizeof(ack), nullptr, 0, "");
  }
  void OnSubscribeCdrAck(const unsigned short& seq, const WY::SimpleAck& ack) override {
    Print("OnSubscribeCdrAck", seq, &ack, sizeof(ack), nullptr, 0, "");
  }
  void OnMakeConferenceAck(const unsigned short& seq, const WY::MakeConferenceAck& ack) override {
    Print("OnMakeConferenceAck", seq, &ack, sizeof(ack), nullptr, 0, "");
  }
  void OnConferenceListAck(const unsigned short& seq, const WY::ConferenceListAck& ack) override {
    // The entries are read while the callback runs and Print keeps no pointer to them, so the list
    // only needs to stay valid until this call returns.
    Print("OnConferenceListAck", seq, &ack, sizeof(ack) - sizeof(void*), ack.entries, ack.count * sizeof(WY::ConferenceListEntry), "");
  }
  void OnConferencePropertyAck(const unsigned short& seq, const WY::ConferencePropertyAck& ack) override {
    // The type in sizeof must match what entries points to. Here it is ConfMemberEntry, while
    // OnConferenceMembersAck uses ConferenceMemberEntry; mixing up the two would still compile but
    // could dump the wrong number of bytes.
    Print("OnConferencePropertyAck", seq, &ack, sizeof(ack) - sizeof(void*), ack.entries, ack.count * sizeof(WY::ConfMemberEntry), "");
  }
  void OnModifyConferenceAck(const unsigned short& seq, const WY::SimpleAck& ack) override {
    Print("OnModifyConferenceAck", seq, &ack, sizeof(ack), nullptr, 0, "");
  }
  void OnDeleteConferenceAck(const unsigned short& seq, const WY::SimpleAck& ack) override {
    Print("OnDeleteConferenceAck", seq, &ack, sizeof(ack), nullptr, 0, "");
  }
  void OnConferenceMembersAck(const unsigned short& seq, const WY::ConferenceMembersAck& ack) override {
    // A count of 0 gives a length of 0, and Print then leaves out the entries field, so an empty
    // list shows only the head.
    Print("OnConferenceMembersAck", seq, &ack, sizeof(ack) - sizeof(void*), ack.entries, ack.count * sizeof(WY::ConferenceMemberEntry), "");
  }
  void OnAddConfMemberAck(const unsigned short& seq, const WY::SimpleAck& ack) override {
    Print("OnAddConfMemberAck", seq, &ack, sizeof(ack), nullptr, 0, "");
  }
  void OnDeleteConfMemberAck(const unsigned short& seq, const WY::SimpleAck& ack) override {
    Print("OnDeleteConfMemberAck", seq, &ack, sizeof(ack), nullptr, 0, "");
  }
  void OnModifyConfMemberAck(const unsigned short& seq, const WY::SimpleAck& ack) override {
    Print("OnModifyConfMemberAck", seq, &ack, sizeof(ack), nullptr, 0, "");
  }
  void OnLoginConferenceAck(const unsigned short& seq, const WY::LoginConferenceAck& ack) override {
    Print("OnLoginConferenceAck", seq, &ack, sizeof(ack), nullptr, 0, "");
  }
  void OnRaiseHandAck(const unsigned short& seq, const WY::SimpleAck& ack) override {
    Print("OnRaiseHandAck", seq, &ack, sizeof(ack), nullptr, 0, "");
  }
  void OnConfCallBackAck(const unsigned short& seq, const WY::SimpleAck& ack) override {
    Print("OnConfCallBackAck", seq, &ack, sizeof(ack), nullptr, 0, "");
  }
  void OnSetConfPropertyAck(const unsigned short& seq, const WY::SetConfPropertyAck& ack) override {
    Print("OnSetConfPropertyAck", seq, &ack, sizeof(ack), nullptr, 0, "");
  }
  void OnGetConfPropertyAck(const unsigned short& seq, const WY::GetConfPropertyAck& ack) override {
    Print("OnGetConfPropertyAck", seq, &ack, sizeof(ack), nullptr, 0, "");
  }
  void OnSetConfControlPropertyAck(const unsigned short& seq, const WY::SimpleAck& ack) override {
    Print("OnSetConfControlPropertyAck", seq, &ack, sizeof(ack), nullptr, 0, "");
  }
  void OnGetConfControlPropertyAck(const unsigned short& seq, const WY::GetConfControlPropertyAck& ack) override {
    Print("OnGetConfControlPropertyAck", seq, &ack, sizeof(ack), nullptr, 0, "");
  }
  void OnRemoveConfMembersAck(const unsigned short& seq, const WY::SimpleAck& ack) override {
    Print("OnRemoveConfMembersAck", seq, &ack, sizeof(ack), nullptr, 0, "");
  }
  void OnConfMemberBackAck(const unsigned short& seq, const WY::ConfMemberBackAck& ack) override {
    Print("OnConfMemberBackAck", seq, &ack, sizeof(ack), nullptr, 0, "");
  }
  void OnSetConfMemberAck(const unsigned short& seq, const WY::SimpleAck& ack) override {
    Print("OnSetConfMemberAck", seq, &ack, sizeof(ack), nullptr, 0, "");
  }
  void OnLoginAcdAck(const unsigned short& seq, const WY::LoginAcdAck& ack) override {
    Print("OnLoginAcdAck", seq, &ack, sizeof(ack), nullptr, 0, "");
  }
  void OnGetAcdCallAck(const unsigned short& seq, const WY::GetAcdCallAck& ack) override {
    Print("OnGetAcdCallAck", seq, &ack, sizeof(ack), nullptr, 0, "");
  }
  void OnModifyAcdPropertyAck(const unsigned short& seq, const WY::ModifyAcdPropertyAck& ack) override {
    Print("OnModifyAcdPropertyAck", seq, &ack, sizeof(ack), nullptr, 0, "");
  }
  void OnGetAcdPropertyAck(const unsigned short& seq, const WY::GetAcdPropertyAck& ack) override {
    Print("OnGetAcdPropertyAck", seq, &ack, sizeof(ack), nullptr, 0, "");
  }
  void OnAcdCallCtrlAck(const unsigned short& seq, const WY::AcdCallCtrlAck& ack) override {
    Print("OnAcdCallCtrlAck", seq, &ack, sizeof(ack), nullptr, 0, "");
  }
  void OnModifyAcdQueueAck(const unsigned short& seq, const WY::ModifyAcdQueueAck& ack) override {
    Print("OnModifyAcdQueueAck", seq, &ack, sizeof(ack), nullptr, 0, "");
  }
  void OnSubscribeMailInfoAck(const unsigned short& seq, const WY::SimpleAck& ack) override {
    Print("OnSubscribeMailInfoAck", seq, &ack, sizeof(ack), nullptr, 0, "");
  }
  void OnGetMailListAck(const unsigned short& seq, const WY::GetMailListAck& ack) override {
    // sizeof yields a size_t, so the product is worked out at that width even if count is a
    // narrower type.
    Print("OnGetMailListAck", seq, &ack, sizeof(ack) - sizeof(void*), ack.entries, ack.count * sizeof(WY::MailEntry), "");
  }
  void OnSetMailTagAck(const unsigned short& seq, const WY::SimpleAck& ack) override {
    Print("OnSetMailTagAck", seq, &ack, sizeof(ack), nullptr, 0, "");
  }
  void OnDeleteMailAck(const unsigned short& seq, const WY::SimpleAck& ack) override {
    Print("OnDeleteMailAck", seq, &ack, sizeof(ack), nullptr, 0, "");
  }
  void OnUpdateAAConfigAck(const unsigned short& seq, const WY::SimpleAck& ack) override {
    Print("OnUpdateAAConfigAck", seq, &ack, sizeof(ack), nullptr, 0, "");
  }
  void OnSubUserStatusAck(const unsigned short& seq, const WY::SubscribeUserStatusAck& ack) override {
    Print("OnSubUserStatusAck", seq, &ack, sizeof(ack), nullptr, 0, "");
  }
  void OnSubHeartBeatAck(const unsigned short& seq, const WY::SubHeartBeatAck& ack) override {
    Print("OnSubHeartBeatAck", seq, &ack, sizeof(ack), nullptr, 0, "");
  }
  void OnGetCfgFileAck(const unsigned short& seq, const WY::GetCfgFileAck& ack) override {
    Print("OnGetCfgFileAck", seq, &ack, sizeof(ack), nullptr, 0, "");
  }
  void OnGetCfgFileVerAck(const unsigned short& seq, const WY::GetCfgFileVerAck& ack) override {
    Print("OnGetCfgFileVerAck", seq, &ack, sizeof(ack), nullptr, 0, "");
  }
  void OnCtiOfflineNty(const WY::CtiOfflineNty& nty) override {
    // Notifications answer no request, so they pass -1 and their lines carry no seq field.
    Print("OnCtiOfflineNty", -1, &nty, sizeof(nty), nullptr, 0, "");
  }
  void OnConfMemberStatusNty(const WY::ConfMemberStatusNty& nty) override {
    Print("OnConfMemberStatusNty", -1, &nty, sizeof(nty), nullptr, 0, "");
  }
  void OnConfEventToEMSNty(const WY::ConfEventToEMSNty& nty) override {
    Print("OnConfEventToEMSNty", -1, &nty, sizeof(nty), nullptr, 0, "");
  }
  void OnCdrNty(const WY::CdrNty& nty) override {
    Print("OnCdrNty", -1, &nty, sizeof(nty), nullptr, 0, "");
  }
  void OnRealtimeCdrNty(const WY::RealtimeCdrNty& nty) override {
    Print("OnRealtimeCdrNty", -1, &nty, sizeof(nty), nullptr, 0, "");
  }
  void OnBindPhoneNty(const WY::BindPhoneNty& nty) override {
    Print("OnBindPhoneNty", -1, &nty, sizeof(nty), nullptr, 0, "");
  }
  void OnCallEventNty(const WY::CallEventNty& nty) override {
    Print("OnCallEventNty", -1, &nty, sizeof(nty), nullptr, 0, "");
  }
  void OnUserStatusNty(const WY::UserStatusNty& nty) override {
    // The entries run together in the hex without a separator. Each byte takes two digits, so a
    // reader splits the text every 2 * sizeof(UserStatusEntry) characters.
    Print("OnUserStatusNty", -1, &nty, sizeof(nty) - sizeof(void*), nty.entries, nty.count * sizeof(WY::UserStatusEntry), "");
  }
  void OnPhoneMessageNty(const WY::PhoneMessageNty& nty) override {
    Print("OnPhoneMessageNty", -1, &nty, sizeof(nty), nullptr, 0, "");
  }
  void OnMailInfoNty(const WY::MailInfoNty& nty) override {
    Print("OnMailInfoNty", -1, &nty, sizeof(nty), nullptr, 0, "");
  }
  void OnCfgWarningToEMSNty(const WY::CfgWarningToEMSNty& nty) override {
    Print("OnCfgWarningToEMSNty", -1, &nty, sizeof(nty), nullptr, 0, "");
  }
  void OnAcdStatusNty(const WY::AcdStatusNty& nty) override {
    // Hex trims zeros from the end of the whole list, not of each entry, so the last AcdAgentEntry
    // can look shorter than the ones before it. The count in the head tells how many there are;
    // the text length does not.
    Print("OnAcdStatusNty", -1, &nty, sizeof(nty) - sizeof(void*), nty.entries, nty.count * sizeof(WY::AcdAgentEntry), "");
  }
  void OnAcdMissedCallNty(const WY::AcdMissedCallNty& nty) override {
    Print("OnAcdMissedCallNty", -1, &nty, sizeof(nty), nullptr, 0, "");
  }
  void OnAcdPropertyChangedNty(const WY::AcdPropertyChangedNty& nty) override {
    Print("OnAcdPropertyChangedNty", -1, &nty, sizeof(nty), nullptr, 0, "");
  }
  void OnPhoneHookStatusNty(const WY::PhoneHookStatusNty& nty) override {
    Print("OnPhoneHookStatusNty", -1, &nty, sizeof(nty), nullptr, 0, "");
  }
  void OnPhoneCallStatusNty(const WY::PhoneCallStatusNty& nty) override {
    Print("OnPhoneCallStatusNty", -1, &nty, sizeof(nty), nullptr, 0, "");
  }
  void OnPhoneXferStatusNty(const WY::PhoneXferStatusNty& nty) override {
    Print("OnPhoneXferStatusNty", -1, &nty, sizeof(nty), nullptr, 0, "");
  }

  // Atomic because a callback may set it while main is polling. It is not reset here, so a
  // listener used for a second login would still show the first answer.
  std::atomic<bool> loggedIn{false};
  // Stays true once set; main uses it to cut its waits short and to skip the final logout.
  std::atomic<bool> linkLost{false};
  // Holds -1 until the first login answer, so it means something only once loggedIn is true.
  std::atomic<int> loginResult{-1};

 private:
  // Records longer than their body print their trailing zeros cut.
  void Print(const char* name, int seq, const void* rec, size_t n, const void* entries, size_t m, const std::string& extra) {
    // Held until after the flush, so lines from callbacks on different threads come out whole. The
    // mutex is not recursive: nothing called below may call Print again.
    std::lock_guard<std::mutex> lock(mutex_);
    std::string line = name;
    // Only negative values count as missing, so a real sequence of 0 is still printed.
    if (seq >= 0) line += " seq=" + std::to_string(seq);
    // A non-empty extra has to bring its own leading space, since none is added here.
    line += extra;
    if (rec) line += " record=" + Hex(rec, n);
    // Both tests matter: a null list must not be read whatever its count, and a valid pointer with
    // length 0 would leave a bare "entries=" label.
    if (entries && m) line += " entries=" + Hex(entries, m);
    // The text goes in as an argument and not as the format, so a percent sign in user or reason
    // prints as it stands.
    std::printf("%s\n", line.c_str());
    // Output to a pipe or file is normally buffered in blocks; without the flush, lines would show
    // up late or be lost if the process is killed.
    std::fflush(stdout);
  }
  // Writes two lowercase digits per byte in memory order, after dropping zero bytes from the end.
  // Bytes 05 00 2a 00 00 give 05002a: the inner zero stays. Trimming stops at one byte, so an
  // all-zero record still prints 00, while a length of 0 gives an empty string. Numbers keep the
  // host's byte order, so on a little-endian machine a 16-bit 5 is stored as 05 00.
  static std::string Hex(const void* p, size_t n) {
    // Unsigned bytes keep the shift result between 0 and 15; a negative char would index outside
    // the digit table.
    const auto* b = static_cast<const unsigned char*>(p);
    while (n > 1 && b[n - 1] == 0) --n;
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
      // High half first: 0x2a takes d[2] and then d[10], giving "2a".
      s.push_back(d[b[i] >> 4]);
      s.push_back(d[b[i] & 15]);
    }
    return s;
  }
  // Guards only the printing; the atomic fields above are read and written without it.
  std::mutex mutex_;
};
