/*
 * Logs in to the CTI server through the bridge's session, binds the soft phone and tries again
 * when the login is refused or the link is lost. LoginCti sends the request, OnLoginCtiAck takes
 * the answer and sends the bind, and OnBindPhoneAck matches the answer to that bind by its
 * sequence number. The bind notification then writes the outcome to the session record. While the
 * XMPP session is connected, a refusal or a lost link starts the timer, whose handler calls
 * LoginCti again. LoginCti returns false until Init has supplied the bridge.
 */
#include "telephony/agent/UCAgentImpl_VMT.h"

#include <cstring>

#include "core/file/FileChecks.h"
#include "core/log/Log.h"
#include "core/module/ModuleRegistry.h"
#include "org/ctrl/ICtrl_Org.h"
#include "platform/base/TextConv.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "session/usersession/IData_UserSession.h"
#include "telephony/agent/OcxImpl.h"
#include "telephony/agent/Prefix.h"
#include "telephony/agent/SessionGlobals.h"
#include "telephony/agent/VmtCtiListenerImpl.h"

namespace {
UCAgentImpl_VMT* g_vmtAgent = nullptr;
// Incremented before use, so the first bind has sequence 1; it wraps from 65535 to 0 and carries
// on across a re-created agent.
uint16_t g_bindSeq = 0;

// A field filled to its full width has no terminating null, so the length is bounded by the width.
CString FixedText(const char* field, size_t width) {
  return Utf8ToCString(std::string_view(field, strnlen(field, width)));
}

// Cuts the text so that a null remains at the end: ten characters into a field of 8 leave seven
// and a null. The width must be at least 1, or width - 1 wraps round.
void CopyField(char* dst, size_t width, const std::string& src) {
  std::memset(dst, 0, width);
  std::memcpy(dst, src.data(), std::min(src.size(), width - 1));
}
}  // namespace

UCAgentImpl_VMT* UCAgentImpl_VMT::Instance() {
  if (!g_vmtAgent) g_vmtAgent = new UCAgentImpl_VMT;
  return g_vmtAgent;
}

void UCAgentImpl_VMT::DestroyInstance() {
  delete g_vmtAgent;
  g_vmtAgent = nullptr;
}

UCAgentImpl_VMT::~UCAgentImpl_VMT() {
  if (session_)
    session_->OnDisConnect.Disconnect(MakeDelegate(this, &UCAgentImpl_VMT::OnXmppDisconnect));
  if (org_)
    org_->OnTenementChanged.Disconnect(MakeDelegate(this, &UCAgentImpl_VMT::OnTenementChanged));
}

void UCAgentImpl_VMT::Init(VmtCtiListenerImpl* bridge) {
  historyCount_ = 20;
  bridge_ = bridge;
  session_ = GetModule<ICtrl_UserSession>();
  org_ = GetModule<ICtrl_Org>();
  if (session_)
    session_->OnDisConnect.Connect(MakeDelegate(this, &UCAgentImpl_VMT::OnXmppDisconnect));
  if (org_)
    org_->OnTenementChanged.Connect(MakeDelegate(this, &UCAgentImpl_VMT::OnTenementChanged));
}

void UCAgentImpl_VMT::DropSipAccount() {
  if (!addedSipAccount_ || !bridge_ || !bridge_->SipUA()) return;
  bridge_->SipUA()->DelAccount(0);
  addedSipAccount_ = false;
}

void UCAgentImpl_VMT::OnXmppDisconnect(int) {
  OcxImpl::Instance()->StopLoop();
  Prefix::Instance().Clear();
}

void UCAgentImpl_VMT::OnTenementChanged(int32_t value) {
  if (value != 1) return;
  IData_UserSession* data = GetModule<IData_UserSession>();
  if (!data || data->GetLoginInfo().UserDir.IsEmpty()) return;
  DeleteFileLogged(data->GetLoginInfo().UserDir + u"RecordHisrtory.xml");
}

// Starts a login afresh: forgetting the pending binds keeps a late answer to an earlier bind from
// changing the new state. lastLogin_ is stored before the bridge check because both the bind
// request and the retry timer read it. A true return means the request was taken, not that the
// server agreed.
bool UCAgentImpl_VMT::LoginCti(const VmtLoginInfo& info) {
  KillRelogin();
  pendingBinds_.clear();
  bindKind_ = kBindNone;
  lastLogin_ = info;
  if (!bridge_ || !bridge_->Cti()) return false;
  bridge_->Cti()->SetRemoteAddr(CStringToUtf8(info.host), info.port);
  return bridge_->Cti()->Login(WY::VmtLoginNormal, CStringToAnsi(info.user).c_str(),
                               CStringToAnsi(info.password).c_str(), 5);
}

void UCAgentImpl_VMT::OnLoginCtiAck(const std::string& user, const WY::LoginAck& ack) {
  LogPrint(u"UCAgentImpl_VMT::OnLoginCtiAck, username:%S, login result :%d", user.c_str(),
           static_cast<int>(ack.result));
  // 255 is ignored entirely; 0 and 2 both count as a login and go on to the bind, and other
  // results are refusals.
  if (ack.result == 255) return;
  if (ack.result != 0 && ack.result != 2) {
    // A refused login is no login: no bind, and the re-login timer tries again.
    LogPrint(u"connect VMT server failed");
    ctiLoggedIn_ = false;
    if (session_ && session_->IsConnected()) StartRelogin();
    return;
  }
  if (ack.result == 2) LogPrint(u"No OPK Function");
  KillRelogin();
  ctiLoggedIn_ = true;
  GetSessionGlobals().VoiceCode = FixedText(ack.voiceCode, sizeof(ack.voiceCode));
  Prefix::Instance().Parse(FixedText(ack.prefixRule, sizeof(ack.prefixRule)));

  WY::BindPhoneReq req{};
  const std::string ctiUser = CStringToAnsi(lastLogin_.user);
  CopyField(req.user, sizeof(req.user), ctiUser);
  req.bindType = 2;
  CopyField(req.device, sizeof(req.device), "WY_RZ_PC " + ctiUser);
  const unsigned short seq = ++g_bindSeq;
  // Recorded before the request is sent, so the answer finds its entry. For a first bind by user
  // 1001 the device text is "WY_RZ_PC 1001" and the entry maps 1 to kBindSoftPhone.
  pendingBinds_[seq] = kBindSoftPhone;
  if (bridge_ && bridge_->Cti()) bridge_->Cti()->BindPhone(seq, req);
}

void UCAgentImpl_VMT::OnCtiDisconnect(const CString& reason) {
  LogPrint(u"UCAgentImpl_VMT::OnCtiDisconnect, errorInfo:%s", reason);
  DropSipAccount();
  if (session_ && session_->IsConnected()) {
    ctiLoggedIn_ = false;
    // Starting a running timer would begin its interval again, so one already waiting is left
    // alone.
    if (!IsReloginTimerRunning()) StartRelogin();
  }
  OcxImpl::Instance()->StopLoop();
}

void UCAgentImpl_VMT::StartRelogin() {
  if (!relogin_) {
    relogin_ = std::make_unique<QTimer>();
    relogin_->setSingleShot(false);
    QObject::connect(relogin_.get(), &QTimer::timeout, [this] { ReloginTimerProc(); });
  }
  relogin_->start(reloginMs_);
}

void UCAgentImpl_VMT::KillRelogin() {
  if (relogin_) relogin_->stop();
}

// When the session's server data names a CTI host, it replaces all four login fields together, so
// old and new values are not mixed. LoginCti stops the timer on each tick; a refusal or a lost
// link starts it again.
void UCAgentImpl_VMT::ReloginTimerProc() {
  VmtLoginInfo info = lastLogin_;
  if (IData_UserSession* data = GetModule<IData_UserSession>()) {
    const ServerInfo& server = data->GetServerInfo();
    if (!server.CtiHost.IsEmpty()) {
      info.user = server.CtiUser;
      info.password = server.CtiPassword;
      info.host = server.CtiHost;
      info.port = server.CtiPort;
    }
  }
  (void)LoginCti(info);
}

void UCAgentImpl_VMT::OnBindPhoneAck(unsigned short seq, const WY::BindPhoneAck& ack) {
  LogPrint(u"UCAgentImpl_VMT::OnBindPhoneAck, result = %d", static_cast<int>(ack.result));
  OnBindPhoneAckUI.Fire(ack);
  if (ack.result != 0) return;
  // Only the answer to a bind we sent moves the bind state: one repeated, or one to a
  // request never made, must not unbind the phone the user has.
  auto found = pendingBinds_.find(seq);
  if (found == pendingBinds_.end()) return;
  if (ack.flag == 0) GetSessionGlobals().BindType = 0;
  const int kind = found->second;
  pendingBinds_.erase(found);
  bindKind_ = kind;
  if (kind == kBindSoftPhone) OnBindSoftPhoneAck(ack);
}

void UCAgentImpl_VMT::OnBindSoftPhoneAck(const WY::BindPhoneAck& ack) {
  LogPrint(u"UCAgentImpl_VMTtemp::OnBindSoftPhoneAck Result = %d", static_cast<int>(ack.result));
  GetSessionGlobals().BindType = 1;
}

void UCAgentImpl_VMT::OnBindPhoneNty(const WY::BindPhoneNty& nty) {
  const CString user = FixedText(nty.user, sizeof(nty.user));
  const CString device = FixedText(nty.device, sizeof(nty.device));
  LogPrint(u"UCAgentImpl_VMT::OnBindPhoneNty, result = %d, User = %s, DeviceID = %s",
           static_cast<int>(nty.result), user, device);
  SessionGlobals& g = GetSessionGlobals();
  // A successful notification takes the kind set by the matched answer; if none was matched since
  // the login, that is kBindNone and BindType becomes 0.
  g.BindType = nty.result != 0 ? 0 : bindKind_;
  g.BindDeviceId = bindKind_ == kBindDevice ? device : CString();
  if (saveProfile) saveProfile();
  // Set before the signal, which carries no arguments, so a receiver can read it through
  // LastBindNoticeResult.
  lastNtyResult_ = nty.result;
  OnBindPhoneNtyUI.Fire();
}

void UCAgentImpl_VMT::OnCtiOfflineNty(const WY::CtiOfflineNty& nty) {
  LogPrint(u"UCAgentImpl_VMT::OnCtiOfflineNty, result = %d, User = %s",
           static_cast<int>(nty.result), FixedText(nty.user, sizeof(nty.user)));
  OnNotice.Fire(8);
  OcxImpl::Instance()->StopLoop();
}

// This handler and the ones after it only log the result; the login and bind state do not depend
// on them.
void UCAgentImpl_VMT::OnCallOutAck(const WY::MakeCallAck& ack) {
  LogPrint(u"UCAgentImpl_VMT::OnCallOutAck, result = %d, DlgId = %d", static_cast<int>(ack.result),
           static_cast<int>(ack.dlgId));
}
void UCAgentImpl_VMT::OnCallEndAck(uint8_t r) {
  LogPrint(u"UCAgentImpl_VMT::OnCallEndAck, result = %d", static_cast<int>(r));
}
void UCAgentImpl_VMT::OnCallHoldAck(uint8_t r) {
  LogPrint(u"UCAgentImpl_VMT::OnCallHoldAck, result = %d", static_cast<int>(r));
}
void UCAgentImpl_VMT::OnCallRefer1Ack(uint8_t r) {
  LogPrint(u"UCAgentImpl_VMT::OnCallRefer1Ack, result = %d", static_cast<int>(r));
}
void UCAgentImpl_VMT::OnCallRefer2Ack(uint8_t r) {
  LogPrint(u"UCAgentImpl_VMT::OnCallRefer2Ack, result = %d", static_cast<int>(r));
}
void UCAgentImpl_VMT::OnSendDtmfAck(uint8_t r) {
  LogPrint(u"UCAgentImpl_VMT::OnSendDtmfAck, result = %d", static_cast<int>(r));
}
