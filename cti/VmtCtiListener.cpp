/*
 * Supplies the do-nothing bodies behind the listener's optional operations, so a derived class
 * overrides just the answers and notifications it needs and the rest are dropped. Control arrives
 * through a virtual call: with an override the derived code runs, without one the call lands here
 * and returns at once. No body reads its arguments, keeps state or calls another operation, so an
 * override gains nothing by calling the base version. OnLoginAck and OnLinkLost have no body here
 * because the class declares them pure.
 */
#include "cti/VmtCtiListener.h"

namespace WY {

// Defaulted here rather than in the class. As the first virtual function that is neither pure nor
// inline, it decides where compilers following the Itanium C++ ABI (GCC, Clang) put the vtable, so
// the table is emitted once, with this object file. Defaulting it inside the class would pass that
// role on to OnGetDbPwdAck.
VmtCtiListener::~VmtCtiListener() = default;

// An empty body drops the answer without a trace. Code that waits for the reply to a given seq
// must therefore override the matching operation, since nothing here would ever end the wait.
void VmtCtiListener::OnGetDbPwdAck(const unsigned short& seq, const GetDbPwdAck& ack) {}
void VmtCtiListener::OnBindPhoneAck(const unsigned short& seq, const BindPhoneAck& ack) {}
void VmtCtiListener::OnMakeCallAck(const unsigned short& seq, const MakeCallAck& ack) {}
// SimpleAck serves many operations, so the record type does not tell which request was answered;
// only the operation entered does. An override that funnels several of them into one handler has
// to pass that on itself.
void VmtCtiListener::OnEndCallAck(const unsigned short& seq, const SimpleAck& ack) {}
void VmtCtiListener::OnReferCall1Ack(const unsigned short& seq, const SimpleAck& ack) {}
void VmtCtiListener::OnReferCall2Ack(const unsigned short& seq, const SimpleAck& ack) {}
void VmtCtiListener::OnGetCurrentCallStatusAck(const unsigned short& seq, const CurrentCallStatusAck& ack) {}
void VmtCtiListener::OnCallExtFuncAck(const unsigned short& seq, const SimpleAck& ack) {}
void VmtCtiListener::OnHoldCallAck(const unsigned short& seq, const SimpleAck& ack) {}
void VmtCtiListener::OnSendDtmfAck(const unsigned short& seq, const SimpleAck& ack) {}
void VmtCtiListener::OnChangeUserStatusAck(const unsigned short& seq, const SimpleAck& ack) {}
void VmtCtiListener::OnModifyUserPropertyAck(const unsigned short& seq, const SimpleAck& ack) {}
void VmtCtiListener::OnGetUserPropertyAck(const unsigned short& seq, const GetUserPropertyAck& ack) {}
void VmtCtiListener::OnGetUserProperty2Ack(const unsigned short& seq, const GetUserProperty2Ack& ack) {}
void VmtCtiListener::OnRecordCallAck(const unsigned short& seq, const SimpleAck& ack) {}
void VmtCtiListener::OnModifyPasswordAck(const unsigned short& seq, const SimpleAck& ack) {}
// Matches the name of the SendMessageReq record; the request method that takes that record is
// called SendPhoneMessage.
void VmtCtiListener::OnSendMessageAck(const unsigned short& seq, const SimpleAck& ack) {}
void VmtCtiListener::OnUpdateCallserverAck(const unsigned short& seq, const SimpleAck& ack) {}
void VmtCtiListener::OnSubscribeCdrAck(const unsigned short& seq, const SimpleAck& ack) {}
void VmtCtiListener::OnMakeConferenceAck(const unsigned short& seq, const MakeConferenceAck& ack) {}
void VmtCtiListener::OnConferenceListAck(const unsigned short& seq, const ConferenceListAck& ack) {}
void VmtCtiListener::OnConferencePropertyAck(const unsigned short& seq, const ConferencePropertyAck& ack) {}
void VmtCtiListener::OnModifyConferenceAck(const unsigned short& seq, const SimpleAck& ack) {}
void VmtCtiListener::OnDeleteConferenceAck(const unsigned short& seq, const SimpleAck& ack) {}
void VmtCtiListener::OnConferenceMembersAck(const unsigned short& seq, const ConferenceMembersAck& ack) {}
void VmtCtiListener::OnAddConfMemberAck(const unsigned short& seq, const SimpleAck& ack) {}
void VmtCtiListener::OnDeleteConfMemberAck(const unsigned short& seq, const SimpleAck& ack) {}
void VmtCtiListener::OnModifyConfMemberAck(const unsigned short& seq, const SimpleAck& ack) {}
void VmtCtiListener::OnLoginConferenceAck(const unsigned short& seq, const LoginConferenceAck& ack) {}
void VmtCtiListener::OnRaiseHandAck(const unsigned short& seq, const SimpleAck& ack) {}
void VmtCtiListener::OnConfCallBackAck(const unsigned short& seq, const SimpleAck& ack) {}
// This answer has a record type of its own, whereas OnSetConfControlPropertyAck takes a SimpleAck,
// so a handler copied from one to the other needs its parameter type changed.
void VmtCtiListener::OnSetConfPropertyAck(const unsigned short& seq, const SetConfPropertyAck& ack) {}
void VmtCtiListener::OnGetConfPropertyAck(const unsigned short& seq, const GetConfPropertyAck& ack) {}
void VmtCtiListener::OnSetConfControlPropertyAck(const unsigned short& seq, const SimpleAck& ack) {}
void VmtCtiListener::OnGetConfControlPropertyAck(const unsigned short& seq, const GetConfControlPropertyAck& ack) {}
void VmtCtiListener::OnRemoveConfMembersAck(const unsigned short& seq, const SimpleAck& ack) {}
void VmtCtiListener::OnConfMemberBackAck(const unsigned short& seq, const ConfMemberBackAck& ack) {}
void VmtCtiListener::OnSetConfMemberAck(const unsigned short& seq, const SimpleAck& ack) {}
void VmtCtiListener::OnLoginAcdAck(const unsigned short& seq, const LoginAcdAck& ack) {}
void VmtCtiListener::OnGetAcdCallAck(const unsigned short& seq, const GetAcdCallAck& ack) {}
void VmtCtiListener::OnModifyAcdPropertyAck(const unsigned short& seq, const ModifyAcdPropertyAck& ack) {}
void VmtCtiListener::OnGetAcdPropertyAck(const unsigned short& seq, const GetAcdPropertyAck& ack) {}
void VmtCtiListener::OnAcdCallCtrlAck(const unsigned short& seq, const AcdCallCtrlAck& ack) {}
void VmtCtiListener::OnModifyAcdQueueAck(const unsigned short& seq, const ModifyAcdQueueAck& ack) {}
void VmtCtiListener::OnSubscribeMailInfoAck(const unsigned short& seq, const SimpleAck& ack) {}
void VmtCtiListener::OnGetMailListAck(const unsigned short& seq, const GetMailListAck& ack) {}
void VmtCtiListener::OnSetMailTagAck(const unsigned short& seq, const SimpleAck& ack) {}
void VmtCtiListener::OnDeleteMailAck(const unsigned short& seq, const SimpleAck& ack) {}
void VmtCtiListener::OnUpdateAAConfigAck(const unsigned short& seq, const SimpleAck& ack) {}
void VmtCtiListener::OnSubUserStatusAck(const unsigned short& seq, const SubscribeUserStatusAck& ack) {}
void VmtCtiListener::OnSubHeartBeatAck(const unsigned short& seq, const SubHeartBeatAck& ack) {}
void VmtCtiListener::OnGetCfgFileAck(const unsigned short& seq, const GetCfgFileAck& ack) {}
void VmtCtiListener::OnGetCfgFileVerAck(const unsigned short& seq, const GetCfgFileVerAck& ack) {}
// From here on the operations carry no seq. An override cannot tie them to a request by number and
// has to work from the contents of the record alone.
void VmtCtiListener::OnCtiOfflineNty(const CtiOfflineNty& nty) {}
void VmtCtiListener::OnConfMemberStatusNty(const ConfMemberStatusNty& nty) {}
void VmtCtiListener::OnConfEventToEMSNty(const ConfEventToEMSNty& nty) {}
void VmtCtiListener::OnCdrNty(const CdrNty& nty) {}
void VmtCtiListener::OnRealtimeCdrNty(const RealtimeCdrNty& nty) {}
void VmtCtiListener::OnBindPhoneNty(const BindPhoneNty& nty) {}
void VmtCtiListener::OnCallEventNty(const CallEventNty& nty) {}
void VmtCtiListener::OnUserStatusNty(const UserStatusNty& nty) {}
void VmtCtiListener::OnPhoneMessageNty(const PhoneMessageNty& nty) {}
void VmtCtiListener::OnMailInfoNty(const MailInfoNty& nty) {}
void VmtCtiListener::OnCfgWarningToEMSNty(const CfgWarningToEMSNty& nty) {}
void VmtCtiListener::OnAcdStatusNty(const AcdStatusNty& nty) {}
void VmtCtiListener::OnAcdMissedCallNty(const AcdMissedCallNty& nty) {}
void VmtCtiListener::OnAcdPropertyChangedNty(const AcdPropertyChangedNty& nty) {}
void VmtCtiListener::OnPhoneHookStatusNty(const PhoneHookStatusNty& nty) {}
void VmtCtiListener::OnPhoneCallStatusNty(const PhoneCallStatusNty& nty) {}
// A new optional operation needs an empty body here as well as its declaration in the class. With
// the declaration alone the vtable refers to a function that does not exist, and linking fails.
void VmtCtiListener::OnPhoneXferStatusNty(const PhoneXferStatusNty& nty) {}

}  // namespace WY
