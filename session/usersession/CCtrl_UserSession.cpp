#include "session/usersession/CCtrl_UserSession.h"

#include <cassert>
#include <utility>

#include "core/app/IApp.h"
#include "core/log/Log.h"
#include "core/module/ModuleRegistry.h"
#include "core/xml/XmlRead.h"
#include "session/proto/ProtoHelpers.h"
#include "session/proto/ProtocolConstants.h"
#include "session/proto/StanzaHeader.h"
#include "session/records/JidParts.h"
#include "session/usersession/IData_UserSession.h"
#include "session/usersession/IProto_UserSession.h"
#include "session/xmpp/IRuvClient.h"
#include "session/usersession/SessionGlobals.h"

namespace {
// gloox's ConnectionError and StreamError values.
constexpr int kConnStreamError = 1;
constexpr int kConnNoSupportedAuth = 12;
constexpr int kConnAuthenticationFailed = 16;
constexpr int kConnUserDisconnected = 17;
const std::vector<int32_t> kReconnectEvents = {10, 16, 17, 19, 20, 22, 23, 24};
const std::vector<int32_t> kLoginEvents = {10, 11, 12, 15, 16, 17, 18, 19, 20, 22, 23, 24};
}  // namespace

CCtrl_UserSession::CCtrl_UserSession() = default;
// The timer module is released before this one at exit: nothing to undo there.
CCtrl_UserSession::~CCtrl_UserSession() = default;

void CCtrl_UserSession::Init() {
  app_ = GetModule<IApp>();
  if (app_) app_->OnExit.Connect(MakeDelegate(this, &CCtrl_UserSession::OnAppExit));
  proto_ = GetModule<IProto_UserSession>();
  data_ = GetModule<IData_UserSession>();
  client_ = GetModule<IRuvClient>();
  // The XMPP client module is registered before this one in every module list.
  assert(client_);
  client_->OnConnect.Connect(MakeDelegate(this, &CCtrl_UserSession::OnXmppConnect));
  client_->OnDisConnect.Connect(MakeDelegate(this, &CCtrl_UserSession::OnXmppDisconnect));
  client_->OnMsg.Connect(MakeDelegate(this, &CCtrl_UserSession::OnXmppMsg));
  helper_ = std::make_unique<LoginHelper>(client_, proto_, data_);
  helper_->OnResult.Connect(MakeDelegate(this, &CCtrl_UserSession::OnLoginResult));
  timer_ = GetModule<ITimer>();
  loginGraph_.OnFinished.Connect(MakeDelegate(this, &CCtrl_UserSession::OnLoginGraphFinished));
  reconnectGraph_.OnFinished.Connect(
      MakeDelegate(this, &CCtrl_UserSession::OnReconnectGraphFinished));
  loginGraph_.OnEventDone.Connect(MakeDelegate(this, &CCtrl_UserSession::OnLoginGraphEvent));
  reconnectGraph_.OnEventDone.Connect(
      MakeDelegate(this, &CCtrl_UserSession::OnReconnectGraphEvent));
  reconnectGraph_.AddJob(JobDelegate(), kReconnectEvents, 0);
  loginGraph_.AddJob(JobDelegate(), kLoginEvents, 0);
}

int32_t CCtrl_UserSession::AddJob(int graph, const std::vector<int32_t>& prerequisites,
                                  const JobDelegate& callback, int32_t argument) {
  return Graph(graph).AddJob(callback, prerequisites, argument);
}

void CCtrl_UserSession::RemoveJobs(int graph, int32_t jobId) { Graph(graph).RemoveJob(jobId); }

int CCtrl_UserSession::RegLoadData(int set, int id) {
  LogText(CString::Formatted(u"RegLoadData => %d %d", set, id));
  if (set == 1) return dataItems1_.insert(id).second ? 1 : 0;
  if (set == 2) return dataItems2_.insert(id).second ? 1 : 0;
  return 0;
}

void CCtrl_UserSession::DataPrePared(int32_t event) {
  LogText(CString::Formatted(u"DataPrePared => %d", event));
  if (loginGraph_.IsRunning()) loginGraph_.EventDone(event);
  else if (reconnectGraph_.IsRunning()) reconnectGraph_.EventDone(event);
}

void CCtrl_UserSession::Login(const CString& userName, const CString& password) {
  assert(helper_);  // Init ran
  if (state_ != kLoggedOut) return;
  userLogin_ = true;
  LoginAgentStateRef() = kLoginAgentStarting;
  helper_->StartLogin(userName, password);
}

void CCtrl_UserSession::Logout(int reason) {
  assert(!watchdogId_ || timer_);  // only the timer module hands out a watchdog id
  if (watchdogId_) timer_->KillTimer(watchdogId_);
  watchdogId_ = 0;
  logoutReason_ = reason;
  if (state_ == kLoggedIn) {
    helper_->ClearCredentials();
    if (client_->IsConnected()) {
      logoutPending_ = true;
      client_->Logout();
    } else {
      state_ = kLoggedOut;
      OnLogout.Fire(reason);
      if (app_) app_->ReleaseAccountFolder();  // the stores have closed
    }
  } else if (helper_->IsBusy()) {
    client_->Logout();
    helper_->ClearCredentials();
  }
}

void CCtrl_UserSession::ReConnect() {
  if (state_ == kLoggedIn && !client_->IsConnected()) helper_->StartXmppLogin();
}

int CCtrl_UserSession::Disconnect(int reason) {
  if (!client_->IsConnected()) return 0;
  requestedReason_ = reason;
  return client_->Logout();
}

int CCtrl_UserSession::IsConnected() { return client_->IsConnected(); }
int CCtrl_UserSession::GetStreamError() { return client_->GetStreamError(); }
int CCtrl_UserSession::IsEncrypted() { return client_->IsEncrypted(); }

void CCtrl_UserSession::OnLoginResult(int code) {
  if (state_ != kLoggedOut) return;  // a reconnection's result reports nothing
  if (code != kLoginOk) {
    if (app_) app_->ReleaseAccountFolder();  // the folder the attempt expected
    OnLoginFail.Fire(code);
    return;
  }
  // A completed login stores its data and arms the data watchdog.
  assert(data_ && timer_);
  CString folder = helper_->BareJid();
  folder.Replace(u'@', u'#');
  const CString userDir = (app_ ? app_->GetPaths()[kPathAccounts] : CString()) + folder + u"/";
  // Before any of the account's files is opened: another instance using the same folder
  // (its data folder, or only the account's, reached through a link) keeps it.
  if (app_ && !app_->ClaimAccountFolder(userDir)) {
    LogPrint(u"Login Error: another instance has the account folder %s", userDir);
    accountRefused_ = true;
    helper_->ClearCredentials();
    client_->Logout();
    OnLoginFail.Fire(kLoginAccountInUse);
    return;
  }
  LoginInfo& info = data_->GetLoginInfo();
  info.Password = helper_->Password();
  info.BareJid = helper_->BareJid();
  info.Resource = helper_->Resource();
  info.FullJid = info.BareJid + u"/" + info.Resource;
  info.UserDir = userDir;
  info.UserName = helper_->User();
  info.Domain = helper_->Domain();
  state_ = kLoggedIn;
  LoginAgentStateRef() = kLoginAgentLoggedIn;
  SessionGlobals& globals = GetSessionGlobals();
  globals.UserName = info.UserName;
  globals.Password = info.Password;
  globals.UserDir = info.UserDir;
  globals.Domain = info.Domain;
  globals.Resource = info.Resource;
  globals.BareJid = info.BareJid;
  // Every login prepares its data from scratch: events of an earlier attempt's
  // graph must not complete this one.
  loginGraph_.Cancel();
  loginGraph_.Begin();
  OnLogin.Fire();
  watchdogId_ = timer_->SetTimer(watchdogMs_, MakeDelegate(this, &CCtrl_UserSession::OnWatchdog), 1,
                                 nullptr);
  loginGraph_.End();
}

void CCtrl_UserSession::OnXmppConnect(CString jid) {
  helper_->OnConnected(jid);
  if (std::exchange(accountRefused_, false)) return;  // nothing of it is used
  const bool reconnection = !userLogin_;
  if (reconnection) reconnectGraph_.Begin();
  LogPrint(u"Connect Success: %s", jid);
  OnConnect.Fire();
  if (reconnection) reconnectGraph_.End();
}

// Only what needs the user (a conflict, an authentication failure, an account change,
// the user's own disconnection) is not retried: any other loss of the connection (the
// server's socket closing or crashing, unreadable data, a restart) is reason 2, which
// the windows and the headless program reconnect after their wait.
int CCtrl_UserSession::DisconnectReason(int code) {
  if (requestedReason_) {
    const int reason = requestedReason_;
    requestedReason_ = 0;
    return reason;
  }
  switch (code) {
    case kConnStreamError:
      if (status_ == u"lock") return 5;
      if (status_ == u"dimission") return 6;
      if (status_ == u"delete") return 7;
      switch (client_->GetStreamError()) {
        // The same account logged in elsewhere (the server replaced this session):
        // told as such, and never tried again.
        case kStreamErrorConflict: return 4;
        case kStreamErrorPolicyViolation: return 3;
        case kStreamErrorNotAuthorized:
          return 1;
        // Anything else (a server restart, an idle time-out, a broken stream) only lost
        // the connection.
        default: return 2;
      }
    case kConnNoSupportedAuth:
    case kConnAuthenticationFailed:
      return 1;
    case kConnUserDisconnected:
      return 0;
    default:
      return 2;
  }
}

void CCtrl_UserSession::OnXmppDisconnect(int code) {
  lastDisconnectCode_ = code;
  // A failed attempt inside a login leaves the flag: only a connection lost after a
  // completed login makes the next connection a reconnection.
  if (state_ == kLoggedIn) userLogin_ = false;
  helper_->OnDisconnected(code);
  if (state_ == kLoggedOut) return;
  LogPrint(u"Disconnect : %d", code);
  OnDisConnect.Fire(DisconnectReason(code));
  if (logoutPending_) {
    assert(state_ == kLoggedIn);  // a logout is only left pending by a logged-in session
    logoutPending_ = false;
    state_ = kLoggedOut;
    LoginAgentStateRef() = kLoginAgentLoggedOut;
    OnLogout.Fire(logoutReason_);
    if (app_) app_->ReleaseAccountFolder();  // the stores have closed
    if (logoutReason_ == kLogoutProgramExit && app_) app_->EventDone(10);
  }
}

void CCtrl_UserSession::OnXmppMsg(const StanzaHeader* header, const TiXmlElement* stanza,
                                  const CString*) {
  assert(header && stanza);  // the client fires only parsed stanzas
  if (header->Type != u"normal" || header->Namespace != kNsOrganization) return;
  const TiXmlElement* event = FindWyEventChildByName(stanza, "userStatusChanged");
  if (!event) return;
  // Only the server may change the account's status; a user could forge the push.
  if (!IsFromOwnService(header->From, data_->GetLoginInfo().Domain, kServiceOrganization, true)) {
    LogPrint(u"Ignored userStatusChanged from %s", header->From);
    return;
  }
  CString oldStatus, newStatus;
  GetChildText(event, "oldStatus", oldStatus);
  GetChildText(event, "newStatus", newStatus);
  status_ = newStatus;
  if (newStatus == u"lock") Disconnect(5);
  else if (newStatus == u"dimission") Disconnect(6);
  else if (newStatus == u"delete") Disconnect(7);
}

void CCtrl_UserSession::OnWatchdog(AsyContext*, const TimerInfo*) {
  watchdogId_ = 0;
  LogPrint(u"DataPrepare time out dump, leak: %s", loginGraph_.MissingEvents());
  Logout(kLogoutDataTimeout);
}

void CCtrl_UserSession::OnLoginGraphFinished() {
  LogText(u"Logoin All Data Prepared\n");
  if (watchdogId_) timer_->KillTimer(watchdogId_);
  watchdogId_ = 0;
  OnDataPrepared.Fire(kLoginGraph, 1);
}

void CCtrl_UserSession::OnReconnectGraphFinished() { OnDataPrepared.Fire(kReconnectGraph, 1); }

void CCtrl_UserSession::OnLoginGraphEvent(int32_t event) { OnDataPrepared.Fire(kLoginGraph, event); }

void CCtrl_UserSession::OnReconnectGraphEvent(int32_t event) {
  OnDataPrepared.Fire(kReconnectGraph, event);
}

void CCtrl_UserSession::OnAppExit() {
  // A connection whose login was refused is already being ended: nothing to wait for.
  if (state_ == kLoggedIn && client_->IsConnected()) {
    Logout(kLogoutProgramExit);
  } else if (app_) {
    app_->EventDone(10);
  }
}
