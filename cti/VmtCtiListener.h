/*
 * Declares the callback class through which a CTI session hands answers and events to the
 * application. The application derives from it, must implement the login and link-loss operations,
 * and overrides whichever others it wants; those left alone do nothing. Operations ending in Ack,
 * apart from OnLoginAck, bring back a seq to match with a request, while those ending in Nty bring
 * just a record. The class holds no data, so whatever must outlast a call is kept in the derived
 * object.
 */
#pragma once
// The CTI session's one upward interface. Every operation runs on the session's
// receive thread, one at a time, in packet order (OnLinkLost also on a thread whose
// Login failed to connect). Records are valid only during the call: copy what you
// keep. The order of the operations is part of the library's interface.

#include "cti/Telvano.h"
#include "cti/VmtRecords.h"

namespace WY {

// The two pure operations make the class abstract, so it exists only as the base of a derived
// object. Mark overrides with the override keyword: a parameter that differs slightly, such as seq
// taken by value, declares a new function that hides this one, and the empty base body would go on
// being called without any warning from the language.
class TELVANO_API VmtCtiListener {
 public:
  // Declaring the copy constructor suppresses the implicit default constructor, so it has to be
  // asked for explicitly. The declared copies and destructor likewise suppress implicit moves, so
  // moving a listener base falls back to copying, which costs nothing as there are no data
  // members.
  VmtCtiListener() = default;
  VmtCtiListener(const VmtCtiListener&) = default;
  VmtCtiListener& operator=(const VmtCtiListener&) = default;
  // Virtual, so deleting a derived listener through a VmtCtiListener pointer runs the derived
  // destructor too.
  virtual ~VmtCtiListener();

  // Pure, so each concrete listener has to decide how it handles the login result. It is
  // identified by the user text instead of a seq, which lets one listener tell several users
  // apart.
  virtual void OnLoginAck(const char* user, const LoginAck& ack) = 0;
  // Since this can run on a thread that called Login, state it touches cannot be treated as
  // belonging to the receive thread alone. The two texts are plain pointers; copy the characters,
  // not the pointers, if they are needed later.
  virtual void OnLinkLost(const char* user, const char* reason) = 0;
  // The seq is an unsigned short, 16 bits on the usual platforms: a caller that counts upwards
  // gets 0 again after 65535, so a number should not be reused while its earlier request is still
  // pending. It arrives by reference; store its value, not its address.
  virtual void OnGetDbPwdAck(const unsigned short& seq, const GetDbPwdAck& ack);
  virtual void OnBindPhoneAck(const unsigned short& seq, const BindPhoneAck& ack);
  virtual void OnMakeCallAck(const unsigned short& seq, const MakeCallAck& ack);
  virtual void OnEndCallAck(const unsigned short& seq, const SimpleAck& ack);
  virtual void OnReferCall1Ack(const unsigned short& seq, const SimpleAck& ack);
  virtual void OnReferCall2Ack(const unsigned short& seq, const SimpleAck& ack);
  virtual void OnGetCurrentCallStatusAck(const unsigned short& seq, const CurrentCallStatusAck& ack);
  virtual void OnCallExtFuncAck(const unsigned short& seq, const SimpleAck& ack);
  virtual void OnHoldCallAck(const unsigned short& seq, const SimpleAck& ack);
  virtual void OnSendDtmfAck(const unsigned short& seq, const SimpleAck& ack);
  virtual void OnChangeUserStatusAck(const unsigned short& seq, const SimpleAck& ack);
  virtual void OnModifyUserPropertyAck(const unsigned short& seq, const SimpleAck& ack);
  virtual void OnGetUserPropertyAck(const unsigned short& seq, const GetUserPropertyAck& ack);
  virtual void OnGetUserProperty2Ack(const unsigned short& seq, const GetUserProperty2Ack& ack);
  virtual void OnRecordCallAck(const unsigned short& seq, const SimpleAck& ack);
  virtual void OnModifyPasswordAck(const unsigned short& seq, const SimpleAck& ack);
  virtual void OnSendMessageAck(const unsigned short& seq, const SimpleAck& ack);
  virtual void OnUpdateCallserverAck(const unsigned short& seq, const SimpleAck& ack);
  virtual void OnSubscribeCdrAck(const unsigned short& seq, const SimpleAck& ack);
  virtual void OnMakeConferenceAck(const unsigned short& seq, const MakeConferenceAck& ack);
  virtual void OnConferenceListAck(const unsigned short& seq, const ConferenceListAck& ack);
  virtual void OnConferencePropertyAck(const unsigned short& seq, const ConferencePropertyAck& ack);
  virtual void OnModifyConferenceAck(const unsigned short& seq, const SimpleAck& ack);
  virtual void OnDeleteConferenceAck(const unsigned short& seq, const SimpleAck& ack);
  virtual void OnConferenceMembersAck(const unsigned short& seq, const ConferenceMembersAck& ack);
  virtual void OnAddConfMemberAck(const unsigned short& seq, const SimpleAck& ack);
  virtual void OnDeleteConfMemberAck(const unsigned short& seq, const SimpleAck& ack);
  virtual void OnModifyConfMemberAck(const unsigned short& seq, const SimpleAck& ack);
  virtual void OnLoginConferenceAck(const unsigned short& seq, const LoginConferenceAck& ack);
  virtual void OnRaiseHandAck(const unsigned short& seq, const SimpleAck& ack);
  virtual void OnConfCallBackAck(const unsigned short& seq, const SimpleAck& ack);
  virtual void OnSetConfPropertyAck(const unsigned short& seq, const SetConfPropertyAck& ack);
  virtual void OnGetConfPropertyAck(const unsigned short& seq, const GetConfPropertyAck& ack);
  virtual void OnSetConfControlPropertyAck(const unsigned short& seq, const SimpleAck& ack);
  virtual void OnGetConfControlPropertyAck(const unsigned short& seq, const GetConfControlPropertyAck& ack);
  virtual void OnRemoveConfMembersAck(const unsigned short& seq, const SimpleAck& ack);
  virtual void OnConfMemberBackAck(const unsigned short& seq, const ConfMemberBackAck& ack);
  virtual void OnSetConfMemberAck(const unsigned short& seq, const SimpleAck& ack);
  virtual void OnLoginAcdAck(const unsigned short& seq, const LoginAcdAck& ack);
  virtual void OnGetAcdCallAck(const unsigned short& seq, const GetAcdCallAck& ack);
  virtual void OnModifyAcdPropertyAck(const unsigned short& seq, const ModifyAcdPropertyAck& ack);
  virtual void OnGetAcdPropertyAck(const unsigned short& seq, const GetAcdPropertyAck& ack);
  virtual void OnAcdCallCtrlAck(const unsigned short& seq, const AcdCallCtrlAck& ack);
  virtual void OnModifyAcdQueueAck(const unsigned short& seq, const ModifyAcdQueueAck& ack);
  virtual void OnSubscribeMailInfoAck(const unsigned short& seq, const SimpleAck& ack);
  virtual void OnGetMailListAck(const unsigned short& seq, const GetMailListAck& ack);
  virtual void OnSetMailTagAck(const unsigned short& seq, const SimpleAck& ack);
  virtual void OnDeleteMailAck(const unsigned short& seq, const SimpleAck& ack);
  virtual void OnUpdateAAConfigAck(const unsigned short& seq, const SimpleAck& ack);
  virtual void OnSubUserStatusAck(const unsigned short& seq, const SubscribeUserStatusAck& ack);
  virtual void OnSubHeartBeatAck(const unsigned short& seq, const SubHeartBeatAck& ack);
  virtual void OnGetCfgFileAck(const unsigned short& seq, const GetCfgFileAck& ack);
  virtual void OnGetCfgFileVerAck(const unsigned short& seq, const GetCfgFileVerAck& ack);
  // Operations with one parameter start here. As virtual functions are laid out in declaration
  // order, inserting one among them moves the slots of all later ones, and listeners built against
  // the earlier header would be entered at the wrong operation.
  virtual void OnCtiOfflineNty(const CtiOfflineNty& nty);
  virtual void OnConfMemberStatusNty(const ConfMemberStatusNty& nty);
  virtual void OnConfEventToEMSNty(const ConfEventToEMSNty& nty);
  virtual void OnCdrNty(const CdrNty& nty);
  virtual void OnRealtimeCdrNty(const RealtimeCdrNty& nty);
  virtual void OnBindPhoneNty(const BindPhoneNty& nty);
  virtual void OnCallEventNty(const CallEventNty& nty);
  virtual void OnUserStatusNty(const UserStatusNty& nty);
  virtual void OnPhoneMessageNty(const PhoneMessageNty& nty);
  virtual void OnMailInfoNty(const MailInfoNty& nty);
  virtual void OnCfgWarningToEMSNty(const CfgWarningToEMSNty& nty);
  virtual void OnAcdStatusNty(const AcdStatusNty& nty);
  virtual void OnAcdMissedCallNty(const AcdMissedCallNty& nty);
  virtual void OnAcdPropertyChangedNty(const AcdPropertyChangedNty& nty);
  virtual void OnPhoneHookStatusNty(const PhoneHookStatusNty& nty);
  virtual void OnPhoneCallStatusNty(const PhoneCallStatusNty& nty);
  // The last slot in the table. A new operation goes after this one, which leaves the positions of
  // the existing slots unchanged.
  virtual void OnPhoneXferStatusNty(const PhoneXferStatusNty& nty);
};

}  // namespace WY
