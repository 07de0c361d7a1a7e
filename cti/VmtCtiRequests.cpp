/*
 * Turns each typed request into a message for a named server. Apart from ChangeV480Pwd, the
 * methods pass SendRequest the server name, the caller's seq, two numbers that select the request,
 * and the body bytes with their length. The first number is the same for all requests to one
 * server, and the second differs within that server. Fixed-size requests pass the caller's record
 * as it lies in memory, while variable-length ones work out and limit the length first. No method
 * returns a result, so the caller picks the seq and uses it to recognise the answer.
 */
#include <cstring>
#include <memory>

#include "cti/VmtCti.h"
#include "cti/VmtFrame.h"

namespace WY {

// The pattern of the fixed-size requests. The record is the body, byte for byte, so the assertion
// stops the build if a changed field or added padding alters its size. The literal passed on must
// change together with the asserted one. It does not notice two fields swapped within the same
// total size.
void VmtCti::GetDbPwd(const unsigned short& seq, const GetDbPwdReq& req) {
  static_assert(sizeof(req) == 48);
  SendRequest("AppRouter", seq, 0, 3, &req, 48);
}

// An odd size such as 113 is possible only if the record's alignment is 1, because a size is
// always a multiple of the alignment. With an alignment of 4 it would be rounded up to 116 and the
// assertion would fail.
void VmtCti::BindPhone(const unsigned short& seq, const BindPhoneReq& req) {
  static_assert(sizeof(req) == 113);
  SendRequest("CallServer", seq, 1, 1, &req, 113);
}

void VmtCti::MakeCall(const unsigned short& seq, const MakeCallReq& req) {
  static_assert(sizeof(req) == 96);
  SendRequest("CallServer", seq, 1, 2, &req, 96);
}

void VmtCti::EndCall(const unsigned short& seq, const EndCallReq& req) {
  static_assert(sizeof(req) == 52);
  SendRequest("CallServer", seq, 1, 3, &req, 52);
}

// ReferCall1 and ReferCall2 are separate requests with different records, 104 and 56 bytes, so one
// cannot stand in for the other by changing the number alone.
void VmtCti::ReferCall1(const unsigned short& seq, const ReferCall1Req& req) {
  static_assert(sizeof(req) == 104);
  SendRequest("CallServer", seq, 1, 4, &req, 104);
}

void VmtCti::ReferCall2(const unsigned short& seq, const ReferCall2Req& req) {
  static_assert(sizeof(req) == 56);
  SendRequest("CallServer", seq, 1, 5, &req, 56);
}

void VmtCti::GetCurrentCallStatus(const unsigned short& seq, const CurrentCallStatusReq& req) {
  static_assert(sizeof(req) == 48);
  SendRequest("CallServer", seq, 1, 6, &req, 48);
}

void VmtCti::CallExtFunc(const unsigned short& seq, const CallExtFuncReq& req) {
  static_assert(sizeof(req) == 97);
  SendRequest("CallServer", seq, 1, 7, &req, 97);
}

void VmtCti::HoldCall(const unsigned short& seq, const HoldCallReq& req) {
  static_assert(sizeof(req) == 56);
  SendRequest("CallServer", seq, 1, 8, &req, 56);
}

void VmtCti::SendDtmf(const unsigned short& seq, const SendDtmfReq& req) {
  static_assert(sizeof(req) == 56);
  SendRequest("CallServer", seq, 1, 9, &req, 56);
}

void VmtCti::ChangeUserStatus(const unsigned short& seq, const ChangeUserStatusReq& req) {
  static_assert(sizeof(req) == 49);
  SendRequest("CallServer", seq, 1, 10, &req, 49);
}

void VmtCti::ModifyUserProperty(const unsigned short& seq, const ModifyUserPropertyReq& req) {
  static_assert(sizeof(req) == 84);
  SendRequest("CallServer", seq, 1, 11, &req, 84);
}

void VmtCti::RecordCall(const unsigned short& seq, const RecordCallReq& req) {
  static_assert(sizeof(req) == 56);
  SendRequest("CallServer", seq, 1, 12, &req, 56);
}

// The numbers are not consecutive: 12 is followed by 14 here, and later 16 by 19. A request's
// number therefore cannot be worked out from its position among the methods.
void VmtCti::ModifyPassword(const unsigned short& seq, const ModifyPasswordReq& req) {
  static_assert(sizeof(req) == 80);
  SendRequest("CallServer", seq, 1, 14, &req, 80);
}

void VmtCti::SendPhoneMessage(const unsigned short& seq, const SendMessageReq& req) {
  static_assert(sizeof(req) == 608);
  SendRequest("CallServer", seq, 1, 15, &req, 608);
}

void VmtCti::UpdateCallserver(const unsigned short& seq, const UpdateCallserverReq& req) {
  static_assert(sizeof(req) == 52);
  SendRequest("CallServer", seq, 1, 16, &req, 52);
}

void VmtCti::SubscribeCdr(const unsigned short& seq, const SubscribeCdrReq& req) {
  static_assert(sizeof(req) == 51);
  SendRequest("CallServer", seq, 1, 19, &req, 51);
}

// Differs from GetUserProperty2 in number (20 against 22) and in size (48 against 52), and each
// has its own answer operation in the listener.
void VmtCti::GetUserProperty(const unsigned short& seq, const GetUserPropertyReq& req) {
  static_assert(sizeof(req) == 48);
  SendRequest("CallServer", seq, 1, 20, &req, 48);
}

void VmtCti::GetUserProperty2(const unsigned short& seq, const GetUserProperty2Req& req) {
  static_assert(sizeof(req) == 52);
  SendRequest("CallServer", seq, 1, 22, &req, 52);
}

void VmtCti::GetConferenceList(const unsigned short& seq, const ConferenceListReq& req) {
  static_assert(sizeof(req) == 48);
  SendRequest("ConfServer", seq, 2, 2, &req, 48);
}

void VmtCti::GetConferenceProperty(const unsigned short& seq, const ConferencePropertyReq& req) {
  static_assert(sizeof(req) == 52);
  SendRequest("ConfServer", seq, 2, 3, &req, 52);
}

// By far the largest fixed record here. All 5390 bytes are passed however few fields the caller
// changed, so the whole record has to be filled in beforehand.
void VmtCti::ModifyConference(const unsigned short& seq, const ModifyConferenceReq& req) {
  static_assert(sizeof(req) == 5390);
  SendRequest("ConfServer", seq, 2, 4, &req, 5390);
}

void VmtCti::DeleteConference(const unsigned short& seq, const DeleteConferenceReq& req) {
  static_assert(sizeof(req) == 52);
  SendRequest("ConfServer", seq, 2, 5, &req, 52);
}

void VmtCti::GetConferenceMembers(const unsigned short& seq, const ConferenceMembersReq& req) {
  static_assert(sizeof(req) == 100);
  SendRequest("ConfServer", seq, 2, 6, &req, 100);
}

void VmtCti::AddConferenceMember(const unsigned short& seq, const AddConfMemberReq& req) {
  static_assert(sizeof(req) == 212);
  SendRequest("ConfServer", seq, 2, 7, &req, 212);
}

void VmtCti::DeleteConferenceMember(const unsigned short& seq, const DeleteConfMemberReq& req) {
  static_assert(sizeof(req) == 56);
  SendRequest("ConfServer", seq, 2, 8, &req, 56);
}

void VmtCti::ModifyConferenceMember(const unsigned short& seq, const ModifyConfMemberReq& req) {
  static_assert(sizeof(req) == 89);
  SendRequest("ConfServer", seq, 2, 9, &req, 89);
}

void VmtCti::LoginConference(const unsigned short& seq, const LoginConferenceReq& req) {
  static_assert(sizeof(req) == 112);
  SendRequest("ConfServer", seq, 2, 10, &req, 112);
}

void VmtCti::RaiseHand(const unsigned short& seq, const RaiseHandReq& req) {
  static_assert(sizeof(req) == 57);
  SendRequest("ConfServer", seq, 2, 12, &req, 57);
}

void VmtCti::ConfCallBack(const unsigned short& seq, const ConfCallBackReq& req) {
  static_assert(sizeof(req) == 164);
  SendRequest("ConfServer", seq, 2, 13, &req, 164);
}

// The get request has a fixed 4-byte body, while its counterpart SetConfProperty varies in length
// and is found with the other variable-length requests below.
void VmtCti::GetConfProperty(const unsigned short& seq, const GetConfPropertyReq& req) {
  static_assert(sizeof(req) == 4);
  SendRequest("ConfServer", seq, 2, 16, &req, 4);
}

void VmtCti::GetConfControlProperty(const unsigned short& seq, const GetConfControlPropertyReq& req) {
  static_assert(sizeof(req) == 4);
  SendRequest("ConfServer", seq, 2, 18, &req, 4);
}

void VmtCti::ConfMemberBack(const unsigned short& seq, const ConfMemberBackReq& req) {
  static_assert(sizeof(req) == 48);
  SendRequest("ConfServer", seq, 2, 20, &req, 48);
}

void VmtCti::SetConfMember(const unsigned short& seq, const SetConfMemberReq& req) {
  static_assert(sizeof(req) == 260);
  SendRequest("ConfServer", seq, 2, 21, &req, 260);
}

// SetMailTag and DeleteMail have bodies of the same size, 56 bytes, so the assertion cannot tell
// their records apart; the parameter type and the request number do.
void VmtCti::SetMailTag(const unsigned short& seq, const SetMailTagReq& req) {
  static_assert(sizeof(req) == 56);
  SendRequest("MailServer", seq, 3, 2, &req, 56);
}

void VmtCti::DeleteMail(const unsigned short& seq, const DeleteMailReq& req) {
  static_assert(sizeof(req) == 56);
  SendRequest("MailServer", seq, 3, 3, &req, 56);
}

void VmtCti::SubscribeMailInfo(const unsigned short& seq, const SubscribeMailInfoReq& req) {
  static_assert(sizeof(req) == 49);
  SendRequest("MailServer", seq, 3, 8, &req, 49);
}

void VmtCti::GetMailList(const unsigned short& seq, const GetMailListReq& req) {
  static_assert(sizeof(req) == 52);
  SendRequest("MailServer", seq, 3, 14, &req, 52);
}

// The body is a single byte. An empty C++ struct also has size 1, so the assertion alone does not
// prove that the record has a field.
void VmtCti::UpdateAAConfig(const unsigned short& seq, const UpdateAAConfigReq& req) {
  static_assert(sizeof(req) == 1);
  SendRequest("AA", seq, 5, 3, &req, 1);
}

void VmtCti::LoginAcd(const unsigned short& seq, const LoginAcdReq& req) {
  static_assert(sizeof(req) == 97);
  SendRequest("ACD", seq, 10, 1, &req, 97);
}

void VmtCti::GetAcdCall(const unsigned short& seq, const GetAcdCallReq& req) {
  static_assert(sizeof(req) == 160);
  SendRequest("ACD", seq, 10, 2, &req, 160);
}

void VmtCti::ModifyAcdProperty(const unsigned short& seq, const ModifyAcdPropertyReq& req) {
  static_assert(sizeof(req) == 132);
  SendRequest("ACD", seq, 10, 3, &req, 132);
}

void VmtCti::GetAcdProperty(const unsigned short& seq, const GetAcdPropertyReq& req) {
  static_assert(sizeof(req) == 100);
  SendRequest("ACD", seq, 10, 4, &req, 100);
}

void VmtCti::AcdCallCtrl(const unsigned short& seq, const AcdCallCtrlReq& req) {
  static_assert(sizeof(req) == 113);
  SendRequest("ACD", seq, 10, 5, &req, 113);
}

// Shares its server and first number with SubscribeUserStatus, which is further down because its
// body has to be assembled first.
void VmtCti::SubHeartBeat(const unsigned short& seq, const SubHeartBeatReq& req) {
  static_assert(sizeof(req) == 48);
  SendRequest("UserStateServer", seq, 15, 2, &req, 48);
}

void VmtCti::GetCfgFile(const unsigned short& seq, const GetCfgFileReq& req) {
  static_assert(sizeof(req) == 49);
  SendRequest("FtpPathServer", seq, 16, 1, &req, 49);
}

void VmtCti::GetCfgFileVer(const unsigned short& seq, const GetCfgFileVerReq& req) {
  static_assert(sizeof(req) == 49);
  SendRequest("FtpPathServer", seq, 16, 2, &req, 49);
}

// Variable-length requests: the length comes from the caller's record and is checked
// against the body limit before any byte behind the fixed part is read.

void VmtCti::MakeConference(const unsigned short& seq, const MakeConferenceReq& req) {
  // A count above the limit ends the call silently: nothing is sent, so no answer will come for
  // this seq. The limit itself is allowed. The body is 218 bytes plus 80 for each member, so 3
  // members give 218 + 240 = 458 bytes, and none gives 218.
  if (req.memberCount > kMaxConfMembers) return;
  SendRequest("ConfServer", seq, 2, 1, &req, 218 + 80u * req.memberCount);
}

void VmtCti::SetConfProperty(const unsigned short& seq, const SetConfPropertyReq& req) {
  // The payload is read straight on from the record's first 3 bytes, so the caller must place the
  // record in a block that really holds req.length bytes behind them. With a length of 10 the body
  // is 13 bytes.
  const unsigned length = 3u + req.length;
  if (length > kMaxBody) return;
  SendRequest("ConfServer", seq, 2, 15, &req, length);
}

void VmtCti::SetConfControlProperty(const unsigned short& seq, const SetConfControlPropertyReq& req) {
  // Same layout rule as SetConfProperty but with 6 bytes in front, so a length of 10 gives 16.
  const unsigned length = 6u + req.length;
  if (length > kMaxBody) return;
  SendRequest("ConfServer", seq, 2, 17, &req, length);
}

void VmtCti::RemoveConfMembers(const unsigned short& seq, const RemoveConfMembersReq& req) {
  // The count is in entries of 32 bytes, not in bytes: 4 entries give 21 + 128 = 149. All of them
  // must lie directly behind the 21 leading bytes.
  const unsigned length = 21u + 32u * req.count;
  if (length > kMaxBody) return;
  SendRequest("ConfServer", seq, 2, 19, &req, length);
}

void VmtCti::ModifyAcdQueue(const unsigned short& seq, const ModifyAcdQueueReq& req) {
  const unsigned length = 99u + req.length;
  if (length > kMaxBody) return;
  SendRequest("ACD", seq, 10, 6, &req, length);
}

void VmtCti::SubscribeUserStatus(const unsigned short& seq, const SubscribeUserStatusReq& req) {
  constexpr unsigned kFixed = 55;
  // The extra 1 is for a closing zero byte. With a length of 10 the body has 55 + 10 + 1 = 66
  // bytes: the text at offsets 55 to 64 and the zero at 65.
  const unsigned length = kFixed + req.length + 1;
  // A null data pointer is accepted only together with length 0, in which case the body is the
  // fixed part and the zero byte, 56 bytes.
  if (length > kMaxBody || (req.length && !req.data)) return;
  // Here the text sits behind a pointer, so the body has to be joined in a new block. The trailing
  // parentheses zero the block, which is what supplies the closing byte. The block is freed on
  // return, so the bytes must not be needed after SendRequest comes back.
  std::unique_ptr<char[]> block(new char[length]());
  std::memcpy(block.get(), &req, kFixed);
  // Skipped for length 0 because data may then be null, and memcpy must not be given a null
  // pointer even for zero bytes.
  if (req.length) std::memcpy(block.get() + kFixed, req.data, req.length);
  SendRequest("UserStateServer", seq, 15, 1, block.get(), length);
}

// Sent as a notification: it has no seq and bypasses SendRequest, so the two headers are built
// here and the peer comes from the record instead of a fixed server name.
void VmtCti::ChangeV480Pwd(const ChangeV480PwdNty& nty) {
  // The peer field may fill its array with no terminator, so it is copied into a buffer one byte
  // longer and closed there before being used as a string.
  char peer[sizeof(nty.peer) + 1];
  std::memcpy(peer, nty.peer, sizeof(nty.peer));
  peer[sizeof(nty.peer)] = '\0';
  VmtRouteHead route;
  InitRouteHead(route, peer);
  VmtDataHead head;
  InitDataHead(head, 0, 0, 0x83);
  // Set after InitDataHead, so that nothing the call stores in kind can replace it.
  head.kind = VmtNotify;
  _communicator.Send(route, head, reinterpret_cast<const char*>(&nty), sizeof(nty));
}

}  // namespace WY
