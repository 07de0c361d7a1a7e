/*
 * Turns packets into typed callbacks on the registered listener. Two static tables, one for
 * answers and one for notifications, map main and sub code to a member function and are filled
 * once at load time. Answer functions pass on the packet's sequence with the record, notification
 * functions the record alone. Fixed records are handed over as a view of the packet body, while
 * records with a trailing list go through DecodeWithEntries, which trims the count first. Either
 * way the data still lies in the packet, so a listener that needs it after the callback has to
 * copy it.
 */
#include <cstring>

#include "cti/VmtCti.h"
#include "cti/VmtFrame.h"

namespace WY {

namespace {
// Head-and-rest records: the head is copied out of the body (zeros past a short
// body) and the entry count is cut to the entries the body really holds, so a
// listener that walks `count` entries never reads past the packet.
template <class Record, class Entry, class Count>
Record DecodeWithEntries(const VmtDecodeBuffer& packet, unsigned headSize, Count Record::*count) {
  // Fields behind the head, such as the entries pointer, are not on the wire. Clearing the whole
  // record first gives them a defined value, and headSize must not exceed sizeof(Record) or the
  // copy would run over the local.
  Record record;
  std::memset(&record, 0, sizeof(record));
  std::memcpy(&record, packet.Body(), headSize);
  const unsigned body = packet.BodyLen();
  // Integer division drops a partial last entry. With an 8-byte head, 20-byte entries and a
  // 50-byte body, (50 - 8) / 20 gives 2, so a count of 5 becomes 2 while a count of 1 stays 1. The
  // test before the subtraction matters because the lengths are unsigned: a 4-byte body would
  // otherwise wrap to a huge number instead of giving 0.
  const unsigned present = body > headSize ? (body - headSize) / sizeof(Entry) : 0;
  // The count is only ever lowered. For an unsigned Count the cast loses nothing, since present is
  // smaller than a value that type already held.
  if (record.*count > present) record.*count = static_cast<Count>(present);
  // The entries are not copied; the pointer leads into the packet body and is valid only as long
  // as the packet. Entry must have exactly the wire layout, because its size is also the step from
  // one entry to the next.
  record.entries = reinterpret_cast<const Entry*>(packet.Body() + headSize);
  return record;
}
}  // namespace

// Has a table slot like the other answers but drops the packet, so this answer reaches no listener
// callback.
void VmtCti::ack_0x00_0x02(const VmtDecodeBuffer&) {}

void VmtCti::ack_0x00_0x03(const VmtDecodeBuffer& packet) {
  // The atomic pointer is loaded once into a local. Reading _listener again for the call could
  // yield null if RegisterListener(nullptr) ran after the test. The other callbacks below follow
  // the same pattern, and the listener object must live until its callback returns.
  VmtCtiListener* l = _listener;
  // With no listener registered the packet is dropped; nothing is kept for one that registers
  // later.
  if (!l) return;
  // The sequence is the one the caller gave with its request, and it is the listener's means of
  // matching this answer to it.
  const unsigned short seq = packet.Seq();
  // The body is viewed as the record without any field-by-field conversion, so the struct must
  // match the wire layout byte for byte, packing included.
  l->OnGetDbPwdAck(seq, *reinterpret_cast<const GetDbPwdAck*>(packet.Body()));
}

void VmtCti::ack_0x01_0x01(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  const unsigned short seq = packet.Seq();
  l->OnBindPhoneAck(seq, *reinterpret_cast<const BindPhoneAck*>(packet.Body()));
}

// Also receives the answer to the call TripartiteConfAgent places as its last step, under the
// agent's own sequence number.
void VmtCti::ack_0x01_0x02(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  const unsigned short seq = packet.Seq();
  l->OnMakeCallAck(seq, *reinterpret_cast<const MakeCallAck*>(packet.Body()));
}

// SimpleAck serves many different requests. The record does not say which one was answered; only
// the choice of callback does, so a wrong table entry would compile and report the wrong
// operation.
void VmtCti::ack_0x01_0x03(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  const unsigned short seq = packet.Seq();
  l->OnEndCallAck(seq, *reinterpret_cast<const SimpleAck*>(packet.Body()));
}

// TripartiteConfAgent sends this request too, once for each side, and reads the first body byte as
// the result, with zero meaning success. A listener should therefore expect sequences it did not
// issue itself.
void VmtCti::ack_0x01_0x04(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  const unsigned short seq = packet.Seq();
  l->OnReferCall1Ack(seq, *reinterpret_cast<const SimpleAck*>(packet.Body()));
}

// Separate from the 1/4 answer although both carry a SimpleAck; the agent's Convert accepts 1/4
// alone, so this one never advances it.
void VmtCti::ack_0x01_0x05(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  const unsigned short seq = packet.Seq();
  l->OnReferCall2Ack(seq, *reinterpret_cast<const SimpleAck*>(packet.Body()));
}

// The record here is a local built by DecodeWithEntries, so the reference the listener gets ends
// with the callback, and the entries it points to end with the packet.
void VmtCti::ack_0x01_0x06(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  const unsigned short seq = packet.Seq();
  const auto r = DecodeWithEntries<CurrentCallStatusAck, CallStatusEntry>(packet, kCurrentCallStatusHead, &CurrentCallStatusAck::count);
  l->OnGetCurrentCallStatusAck(seq, r);
}

void VmtCti::ack_0x01_0x07(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  const unsigned short seq = packet.Seq();
  l->OnCallExtFuncAck(seq, *reinterpret_cast<const SimpleAck*>(packet.Body()));
}

void VmtCti::ack_0x01_0x08(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  const unsigned short seq = packet.Seq();
  l->OnHoldCallAck(seq, *reinterpret_cast<const SimpleAck*>(packet.Body()));
}

void VmtCti::ack_0x01_0x09(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  const unsigned short seq = packet.Seq();
  l->OnSendDtmfAck(seq, *reinterpret_cast<const SimpleAck*>(packet.Body()));
}

void VmtCti::ack_0x01_0x0a(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  const unsigned short seq = packet.Seq();
  l->OnChangeUserStatusAck(seq, *reinterpret_cast<const SimpleAck*>(packet.Body()));
}

void VmtCti::ack_0x01_0x0b(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  const unsigned short seq = packet.Seq();
  l->OnModifyUserPropertyAck(seq, *reinterpret_cast<const SimpleAck*>(packet.Body()));
}

// This answer and 1/22 below have different record types. Exchanging their two table entries would
// compile, since the signatures are equal, but would read the body with the wrong layout.
void VmtCti::ack_0x01_0x14(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  const unsigned short seq = packet.Seq();
  l->OnGetUserPropertyAck(seq, *reinterpret_cast<const GetUserPropertyAck*>(packet.Body()));
}

void VmtCti::ack_0x01_0x16(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  const unsigned short seq = packet.Seq();
  l->OnGetUserProperty2Ack(seq, *reinterpret_cast<const GetUserProperty2Ack*>(packet.Body()));
}

void VmtCti::ack_0x01_0x0c(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  const unsigned short seq = packet.Seq();
  l->OnRecordCallAck(seq, *reinterpret_cast<const SimpleAck*>(packet.Body()));
}

void VmtCti::ack_0x01_0x0e(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  const unsigned short seq = packet.Seq();
  l->OnModifyPasswordAck(seq, *reinterpret_cast<const SimpleAck*>(packet.Body()));
}

void VmtCti::ack_0x01_0x0f(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  const unsigned short seq = packet.Seq();
  l->OnSendMessageAck(seq, *reinterpret_cast<const SimpleAck*>(packet.Body()));
}

void VmtCti::ack_0x01_0x10(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  const unsigned short seq = packet.Seq();
  l->OnUpdateCallserverAck(seq, *reinterpret_cast<const SimpleAck*>(packet.Body()));
}

void VmtCti::ack_0x01_0x13(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  const unsigned short seq = packet.Seq();
  l->OnSubscribeCdrAck(seq, *reinterpret_cast<const SimpleAck*>(packet.Body()));
}

// The same record TripartiteConfAgent reads in HandleCreateRoomAck, where it takes the conference
// id and the 48-byte reference needed for the room login. A layout change affects both readers.
void VmtCti::ack_0x02_0x01(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  const unsigned short seq = packet.Seq();
  l->OnMakeConferenceAck(seq, *reinterpret_cast<const MakeConferenceAck*>(packet.Body()));
}

void VmtCti::ack_0x02_0x02(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  const unsigned short seq = packet.Seq();
  // The three template choices belong together: the record, its entry type and its head size. The
  // entry type appears only in the explicit arguments, so a mismatch with the record's entries
  // pointer is a compile error, but a wrong head constant is not and would shift the first entry.
  const auto r = DecodeWithEntries<ConferenceListAck, ConferenceListEntry>(packet, kConferenceListHead, &ConferenceListAck::count);
  l->OnConferenceListAck(seq, r);
}

void VmtCti::ack_0x02_0x03(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  const unsigned short seq = packet.Seq();
  // The members listed here are ConfMemberEntry, whereas answer 2/6 carries ConferenceMemberEntry.
  // The names are close, but the trimmed count depends on the size of the right one.
  const auto r = DecodeWithEntries<ConferencePropertyAck, ConfMemberEntry>(packet, kConferencePropertyHead, &ConferencePropertyAck::count);
  l->OnConferencePropertyAck(seq, r);
}

void VmtCti::ack_0x02_0x04(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  const unsigned short seq = packet.Seq();
  l->OnModifyConferenceAck(seq, *reinterpret_cast<const SimpleAck*>(packet.Body()));
}

void VmtCti::ack_0x02_0x05(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  const unsigned short seq = packet.Seq();
  l->OnDeleteConferenceAck(seq, *reinterpret_cast<const SimpleAck*>(packet.Body()));
}

void VmtCti::ack_0x02_0x06(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  const unsigned short seq = packet.Seq();
  // The count limit is worked out from sizeof(ConferenceMemberEntry), so a field added to that
  // struct changes how many entries are accepted from the same body.
  const auto r = DecodeWithEntries<ConferenceMembersAck, ConferenceMemberEntry>(packet, kConferenceMembersHead, &ConferenceMembersAck::count);
  l->OnConferenceMembersAck(seq, r);
}

void VmtCti::ack_0x02_0x07(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  const unsigned short seq = packet.Seq();
  l->OnAddConfMemberAck(seq, *reinterpret_cast<const SimpleAck*>(packet.Body()));
}

void VmtCti::ack_0x02_0x08(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  const unsigned short seq = packet.Seq();
  l->OnDeleteConfMemberAck(seq, *reinterpret_cast<const SimpleAck*>(packet.Body()));
}

void VmtCti::ack_0x02_0x09(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  const unsigned short seq = packet.Seq();
  l->OnModifyConfMemberAck(seq, *reinterpret_cast<const SimpleAck*>(packet.Body()));
}

// TripartiteConfAgent uses the same answer in HandleVerifyAck: it takes the SIP account from it
// and refers both calls there. Main code 2 with sub code 10 is what its Convert checks.
void VmtCti::ack_0x02_0x0a(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  const unsigned short seq = packet.Seq();
  l->OnLoginConferenceAck(seq, *reinterpret_cast<const LoginConferenceAck*>(packet.Body()));
}

void VmtCti::ack_0x02_0x0c(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  const unsigned short seq = packet.Seq();
  l->OnRaiseHandAck(seq, *reinterpret_cast<const SimpleAck*>(packet.Body()));
}

void VmtCti::ack_0x02_0x0d(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  const unsigned short seq = packet.Seq();
  l->OnConfCallBackAck(seq, *reinterpret_cast<const SimpleAck*>(packet.Body()));
}

// Setting conference properties is answered with a record of its own, unlike setting the control
// properties (2/17), which gets a SimpleAck.
void VmtCti::ack_0x02_0x0f(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  const unsigned short seq = packet.Seq();
  l->OnSetConfPropertyAck(seq, *reinterpret_cast<const SetConfPropertyAck*>(packet.Body()));
}

void VmtCti::ack_0x02_0x10(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  const unsigned short seq = packet.Seq();
  l->OnGetConfPropertyAck(seq, *reinterpret_cast<const GetConfPropertyAck*>(packet.Body()));
}

void VmtCti::ack_0x02_0x11(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  const unsigned short seq = packet.Seq();
  l->OnSetConfControlPropertyAck(seq, *reinterpret_cast<const SimpleAck*>(packet.Body()));
}

// The read counterpart of 2/17 carries the values themselves, hence a full record here and a
// SimpleAck there.
void VmtCti::ack_0x02_0x12(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  const unsigned short seq = packet.Seq();
  l->OnGetConfControlPropertyAck(seq, *reinterpret_cast<const GetConfControlPropertyAck*>(packet.Body()));
}

void VmtCti::ack_0x02_0x13(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  const unsigned short seq = packet.Seq();
  l->OnRemoveConfMembersAck(seq, *reinterpret_cast<const SimpleAck*>(packet.Body()));
}

// The answers on either side, 2/19 and 2/21, use SimpleAck; this one has its own record type and
// must not be folded into them.
void VmtCti::ack_0x02_0x14(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  const unsigned short seq = packet.Seq();
  l->OnConfMemberBackAck(seq, *reinterpret_cast<const ConfMemberBackAck*>(packet.Body()));
}

void VmtCti::ack_0x02_0x15(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  const unsigned short seq = packet.Seq();
  l->OnSetConfMemberAck(seq, *reinterpret_cast<const SimpleAck*>(packet.Body()));
}

// Sub codes 1 to 6 of main code 10 each have their own acknowledgement record, so none of these
// functions can share a SimpleAck view.
void VmtCti::ack_0x0a_0x01(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  const unsigned short seq = packet.Seq();
  l->OnLoginAcdAck(seq, *reinterpret_cast<const LoginAcdAck*>(packet.Body()));
}

void VmtCti::ack_0x0a_0x02(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  const unsigned short seq = packet.Seq();
  l->OnGetAcdCallAck(seq, *reinterpret_cast<const GetAcdCallAck*>(packet.Body()));
}

void VmtCti::ack_0x0a_0x03(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  const unsigned short seq = packet.Seq();
  l->OnModifyAcdPropertyAck(seq, *reinterpret_cast<const ModifyAcdPropertyAck*>(packet.Body()));
}

void VmtCti::ack_0x0a_0x04(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  const unsigned short seq = packet.Seq();
  l->OnGetAcdPropertyAck(seq, *reinterpret_cast<const GetAcdPropertyAck*>(packet.Body()));
}

void VmtCti::ack_0x0a_0x05(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  const unsigned short seq = packet.Seq();
  l->OnAcdCallCtrlAck(seq, *reinterpret_cast<const AcdCallCtrlAck*>(packet.Body()));
}

void VmtCti::ack_0x0a_0x06(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  const unsigned short seq = packet.Seq();
  l->OnModifyAcdQueueAck(seq, *reinterpret_cast<const ModifyAcdQueueAck*>(packet.Body()));
}

void VmtCti::ack_0x03_0x08(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  const unsigned short seq = packet.Seq();
  l->OnSubscribeMailInfoAck(seq, *reinterpret_cast<const SimpleAck*>(packet.Body()));
}

void VmtCti::ack_0x03_0x0e(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  const unsigned short seq = packet.Seq();
  // An empty mailbox needs no special case: a body no longer than the head yields a count of 0,
  // and the listener is still called, so its request is seen to be answered.
  const auto r = DecodeWithEntries<GetMailListAck, MailEntry>(packet, kGetMailListHead, &GetMailListAck::count);
  l->OnGetMailListAck(seq, r);
}

void VmtCti::ack_0x03_0x02(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  const unsigned short seq = packet.Seq();
  l->OnSetMailTagAck(seq, *reinterpret_cast<const SimpleAck*>(packet.Body()));
}

void VmtCti::ack_0x03_0x03(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  const unsigned short seq = packet.Seq();
  l->OnDeleteMailAck(seq, *reinterpret_cast<const SimpleAck*>(packet.Body()));
}

void VmtCti::ack_0x05_0x03(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  const unsigned short seq = packet.Seq();
  l->OnUpdateAAConfigAck(seq, *reinterpret_cast<const SimpleAck*>(packet.Body()));
}

// Acknowledges the subscription only. The statuses themselves come as notification 15/0x80, which
// carries no sequence to tie it back to this request.
void VmtCti::ack_0x0f_0x01(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  const unsigned short seq = packet.Seq();
  l->OnSubUserStatusAck(seq, *reinterpret_cast<const SubscribeUserStatusAck*>(packet.Body()));
}

void VmtCti::ack_0x0f_0x02(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  const unsigned short seq = packet.Seq();
  l->OnSubHeartBeatAck(seq, *reinterpret_cast<const SubHeartBeatAck*>(packet.Body()));
}

// A fixed record without an entry list, so nothing here compares the body length with the record
// before the callback.
void VmtCti::ack_0x10_0x01(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  const unsigned short seq = packet.Seq();
  l->OnGetCfgFileAck(seq, *reinterpret_cast<const GetCfgFileAck*>(packet.Body()));
}

void VmtCti::ack_0x10_0x02(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  const unsigned short seq = packet.Seq();
  l->OnGetCfgFileVerAck(seq, *reinterpret_cast<const GetCfgFileVerAck*>(packet.Body()));
}

// Notifications answer no request, so from here on no sequence is read or passed to the listener.
void VmtCti::nty_0x00_0x80(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  l->OnCtiOfflineNty(*reinterpret_cast<const CtiOfflineNty*>(packet.Body()));
}

void VmtCti::nty_0x02_0x80(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  l->OnConfMemberStatusNty(*reinterpret_cast<const ConfMemberStatusNty*>(packet.Body()));
}

void VmtCti::nty_0x02_0x83(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  l->OnConfEventToEMSNty(*reinterpret_cast<const ConfEventToEMSNty*>(packet.Body()));
}

void VmtCti::nty_0x01_0x83(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  l->OnCdrNty(*reinterpret_cast<const CdrNty*>(packet.Body()));
}

void VmtCti::nty_0x01_0x86(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  l->OnRealtimeCdrNty(*reinterpret_cast<const RealtimeCdrNty*>(packet.Body()));
}

void VmtCti::nty_0x01_0x81(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  l->OnBindPhoneNty(*reinterpret_cast<const BindPhoneNty*>(packet.Body()));
}

void VmtCti::nty_0x01_0x80(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  l->OnCallEventNty(*reinterpret_cast<const CallEventNty*>(packet.Body()));
}

void VmtCti::nty_0x0f_0x80(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  // One notification can carry several users' statuses. A listener has to walk the trimmed count,
  // which may be 0, rather than expect exactly one entry.
  const auto r = DecodeWithEntries<UserStatusNty, UserStatusEntry>(packet, kUserStatusHead, &UserStatusNty::count);
  l->OnUserStatusNty(r);
}

void VmtCti::nty_0x01_0x89(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  l->OnPhoneMessageNty(*reinterpret_cast<const PhoneMessageNty*>(packet.Body()));
}

void VmtCti::nty_0x03_0x81(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  l->OnMailInfoNty(*reinterpret_cast<const MailInfoNty*>(packet.Body()));
}

void VmtCti::nty_0x09_0x83(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  l->OnCfgWarningToEMSNty(*reinterpret_cast<const CfgWarningToEMSNty*>(packet.Body()));
}

void VmtCti::nty_0x0a_0x80(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  // AcdAgentEntry sets the step through the list. The count in r may be lower than the one in the
  // packet if the body was cut short.
  const auto r = DecodeWithEntries<AcdStatusNty, AcdAgentEntry>(packet, kAcdStatusHead, &AcdStatusNty::count);
  l->OnAcdStatusNty(r);
}

void VmtCti::nty_0x0a_0x82(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  l->OnAcdMissedCallNty(*reinterpret_cast<const AcdMissedCallNty*>(packet.Body()));
}

void VmtCti::nty_0x0a_0x83(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  l->OnAcdPropertyChangedNty(*reinterpret_cast<const AcdPropertyChangedNty*>(packet.Body()));
}

void VmtCti::nty_0x11_0x80(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  l->OnPhoneHookStatusNty(*reinterpret_cast<const PhoneHookStatusNty*>(packet.Body()));
}

void VmtCti::nty_0x11_0x81(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  l->OnPhoneCallStatusNty(*reinterpret_cast<const PhoneCallStatusNty*>(packet.Body()));
}

void VmtCti::nty_0x11_0x82(const VmtDecodeBuffer& packet) {
  VmtCtiListener* l = _listener;
  if (!l) return;
  l->OnPhoneXferStatusNty(*reinterpret_cast<const PhoneXferStatusNty*>(packet.Body()));
}

// Known to the table but ignored: the packet ends here without a listener callback.
void VmtCti::nty_0x01_0x82(const VmtDecodeBuffer&) {}

// The empty initializers make both tables all null before any constructor runs, so the entries
// written by kDecoderTables below are not wiped afterwards. Pairs without a decoder stay null, and
// a lookup has to test for that before calling.
VmtCti::PacketDecoder VmtCti::_ackCallBack[kVmtMainCodes][kVmtAckSubCodes] = {};
VmtCti::PacketDecoder VmtCti::_ntyCallBack[kVmtMainCodes][kVmtNtySubCodes] = {};

// Fills the tables once, at load time.
struct VmtCti::DecoderTables {
  // Answer slots are indexed by the codes themselves, in decimal here and in hexadecimal in the
  // function names: ack_0x01_0x14 sits at [1][20]. A new decoder needs its declaration in the
  // class, its definition and a line here; without the line it is never reached through the table.
  DecoderTables() {
    VmtCti::_ackCallBack[0][1] = &VmtCti::ack_0x00_0x01;
    VmtCti::_ackCallBack[0][2] = &VmtCti::ack_0x00_0x02;
    VmtCti::_ackCallBack[0][3] = &VmtCti::ack_0x00_0x03;
    VmtCti::_ackCallBack[1][1] = &VmtCti::ack_0x01_0x01;
    VmtCti::_ackCallBack[1][2] = &VmtCti::ack_0x01_0x02;
    VmtCti::_ackCallBack[1][3] = &VmtCti::ack_0x01_0x03;
    VmtCti::_ackCallBack[1][4] = &VmtCti::ack_0x01_0x04;
    VmtCti::_ackCallBack[1][5] = &VmtCti::ack_0x01_0x05;
    VmtCti::_ackCallBack[1][6] = &VmtCti::ack_0x01_0x06;
    VmtCti::_ackCallBack[1][7] = &VmtCti::ack_0x01_0x07;
    VmtCti::_ackCallBack[1][8] = &VmtCti::ack_0x01_0x08;
    VmtCti::_ackCallBack[1][9] = &VmtCti::ack_0x01_0x09;
    VmtCti::_ackCallBack[1][10] = &VmtCti::ack_0x01_0x0a;
    VmtCti::_ackCallBack[1][11] = &VmtCti::ack_0x01_0x0b;
    VmtCti::_ackCallBack[1][20] = &VmtCti::ack_0x01_0x14;
    // Sub code 22 is the last that fits, as kVmtAckSubCodes is 23. A higher answer code needs that
    // constant raised first, or the write would land outside its row.
    VmtCti::_ackCallBack[1][22] = &VmtCti::ack_0x01_0x16;
    VmtCti::_ackCallBack[1][12] = &VmtCti::ack_0x01_0x0c;
    VmtCti::_ackCallBack[1][14] = &VmtCti::ack_0x01_0x0e;
    VmtCti::_ackCallBack[1][15] = &VmtCti::ack_0x01_0x0f;
    VmtCti::_ackCallBack[1][16] = &VmtCti::ack_0x01_0x10;
    VmtCti::_ackCallBack[1][19] = &VmtCti::ack_0x01_0x13;
    VmtCti::_ackCallBack[2][1] = &VmtCti::ack_0x02_0x01;
    VmtCti::_ackCallBack[2][2] = &VmtCti::ack_0x02_0x02;
    VmtCti::_ackCallBack[2][3] = &VmtCti::ack_0x02_0x03;
    VmtCti::_ackCallBack[2][4] = &VmtCti::ack_0x02_0x04;
    VmtCti::_ackCallBack[2][5] = &VmtCti::ack_0x02_0x05;
    VmtCti::_ackCallBack[2][6] = &VmtCti::ack_0x02_0x06;
    VmtCti::_ackCallBack[2][7] = &VmtCti::ack_0x02_0x07;
    VmtCti::_ackCallBack[2][8] = &VmtCti::ack_0x02_0x08;
    VmtCti::_ackCallBack[2][9] = &VmtCti::ack_0x02_0x09;
    VmtCti::_ackCallBack[2][10] = &VmtCti::ack_0x02_0x0a;
    VmtCti::_ackCallBack[2][12] = &VmtCti::ack_0x02_0x0c;
    VmtCti::_ackCallBack[2][13] = &VmtCti::ack_0x02_0x0d;
    VmtCti::_ackCallBack[2][15] = &VmtCti::ack_0x02_0x0f;
    VmtCti::_ackCallBack[2][16] = &VmtCti::ack_0x02_0x10;
    VmtCti::_ackCallBack[2][17] = &VmtCti::ack_0x02_0x11;
    VmtCti::_ackCallBack[2][18] = &VmtCti::ack_0x02_0x12;
    VmtCti::_ackCallBack[2][19] = &VmtCti::ack_0x02_0x13;
    VmtCti::_ackCallBack[2][20] = &VmtCti::ack_0x02_0x14;
    VmtCti::_ackCallBack[2][21] = &VmtCti::ack_0x02_0x15;
    // Main code 0x0a is row 10. The rows need not be in order, since each assignment stands alone,
    // but a pair written twice would silently keep the later function.
    VmtCti::_ackCallBack[10][1] = &VmtCti::ack_0x0a_0x01;
    VmtCti::_ackCallBack[10][2] = &VmtCti::ack_0x0a_0x02;
    VmtCti::_ackCallBack[10][3] = &VmtCti::ack_0x0a_0x03;
    VmtCti::_ackCallBack[10][4] = &VmtCti::ack_0x0a_0x04;
    VmtCti::_ackCallBack[10][5] = &VmtCti::ack_0x0a_0x05;
    VmtCti::_ackCallBack[10][6] = &VmtCti::ack_0x0a_0x06;
    VmtCti::_ackCallBack[3][8] = &VmtCti::ack_0x03_0x08;
    VmtCti::_ackCallBack[3][14] = &VmtCti::ack_0x03_0x0e;
    VmtCti::_ackCallBack[3][2] = &VmtCti::ack_0x03_0x02;
    VmtCti::_ackCallBack[3][3] = &VmtCti::ack_0x03_0x03;
    VmtCti::_ackCallBack[5][3] = &VmtCti::ack_0x05_0x03;
    VmtCti::_ackCallBack[15][1] = &VmtCti::ack_0x0f_0x01;
    VmtCti::_ackCallBack[15][2] = &VmtCti::ack_0x0f_0x02;
    VmtCti::_ackCallBack[16][1] = &VmtCti::ack_0x10_0x01;
    VmtCti::_ackCallBack[16][2] = &VmtCti::ack_0x10_0x02;
    // Notification slots are indexed by sub code minus 0x80, so 0x80 lands in column 0 and
    // nty_0x0a_0x83 at [10][3]. Using the raw code here would put the function in a column that
    // does not follow the others.
    VmtCti::_ntyCallBack[0][0] = &VmtCti::nty_0x00_0x80;
    VmtCti::_ntyCallBack[2][0] = &VmtCti::nty_0x02_0x80;
    VmtCti::_ntyCallBack[2][3] = &VmtCti::nty_0x02_0x83;
    VmtCti::_ntyCallBack[1][3] = &VmtCti::nty_0x01_0x83;
    VmtCti::_ntyCallBack[1][6] = &VmtCti::nty_0x01_0x86;
    VmtCti::_ntyCallBack[1][1] = &VmtCti::nty_0x01_0x81;
    VmtCti::_ntyCallBack[1][0] = &VmtCti::nty_0x01_0x80;
    VmtCti::_ntyCallBack[15][0] = &VmtCti::nty_0x0f_0x80;
    VmtCti::_ntyCallBack[1][9] = &VmtCti::nty_0x01_0x89;
    VmtCti::_ntyCallBack[3][1] = &VmtCti::nty_0x03_0x81;
    VmtCti::_ntyCallBack[9][3] = &VmtCti::nty_0x09_0x83;
    VmtCti::_ntyCallBack[10][0] = &VmtCti::nty_0x0a_0x80;
    VmtCti::_ntyCallBack[10][2] = &VmtCti::nty_0x0a_0x82;
    VmtCti::_ntyCallBack[10][3] = &VmtCti::nty_0x0a_0x83;
    // Main code 0x11 is row 17, the highest in use; kVmtMainCodes is 20, so rows up to 19 exist.
    VmtCti::_ntyCallBack[17][0] = &VmtCti::nty_0x11_0x80;
    VmtCti::_ntyCallBack[17][1] = &VmtCti::nty_0x11_0x81;
    VmtCti::_ntyCallBack[17][2] = &VmtCti::nty_0x11_0x82;
    VmtCti::_ntyCallBack[1][2] = &VmtCti::nty_0x01_0x82;
  }
};
namespace {
// Constructing this object is what fills the tables; it holds no data and nothing refers to it. It
// has to stay in this file below the table definitions, and its type is a public member of VmtCti
// so that it can be named here.
const VmtCti::DecoderTables kDecoderTables;
}  // namespace

}  // namespace WY
