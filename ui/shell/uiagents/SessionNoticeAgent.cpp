#include "ui/shell/uiagents/SessionNoticeAgent.h"

#include "core/app/IApp.h"
#include "core/module/ModuleRegistry.h"
#include "filetransfer/ctrl/ICtrl_FileTransfer.h"
#include "im/cmnconv/ICtrl_CmnConversation.h"
#include "im/ctrl/ICtrl_Im.h"
#include "org/ctrl/ICtrl_Org.h"
#include "org/publicaccount/ICtrl_PublicAccount.h"
#include "org/subscribe/ICtrl_Subscribe.h"
#include "platform/base/MessageWindow.h"
#include "session/bgtask/IBGTask.h"
#include "session/records/TenementInfo.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "session/usersession/IData_UserSession.h"
#include "session/xmpp/IRuvClient.h"
#include "ui/shell/common/MessageBoxForm.h"
#include "ui/shell/settings/StringResource.h"
#include "ui/shell/tray/TrayIcon.h"

namespace {
uint32_t g_reconnectMs = SessionNoticeAgent::kReconnectMs;
bool g_exiting = false;

struct ExitWatch {
  void OnExit() { g_exiting = true; }
};
ExitWatch g_exitWatch;

template <class Iface>
bool Registered() {
  return ModuleRegistry::Find(typeid(Iface)) != nullptr;
}
}  // namespace

void SessionNoticeAgent::SetReconnectDelayForTests(uint32_t ms) { g_reconnectMs = ms; }

SessionNoticeAgent::SessionNoticeAgent(HWND owner) : owner_(owner) {
  session_ = GetModule<ICtrl_UserSession>();
  if (IApp* app = GetModule<IApp>()) app->OnExit.Connect(MakeDelegate(&g_exitWatch, &ExitWatch::OnExit));
  if (!session_) return;
  session_->OnDisConnect.Connect(MakeDelegate(this, &SessionNoticeAgent::OnDisconnect));
  session_->OnConnect.Connect(MakeDelegate(this, &SessionNoticeAgent::OnConnect));
  session_->OnDataPrepared.Connect(MakeDelegate(this, &SessionNoticeAgent::OnDataPrepared));
}

SessionNoticeAgent::~SessionNoticeAgent() {
  CancelReconnect();
  if (!session_) return;
  session_->OnDisConnect.Disconnect(MakeDelegate(this, &SessionNoticeAgent::OnDisconnect));
  session_->OnConnect.Disconnect(MakeDelegate(this, &SessionNoticeAgent::OnConnect));
  session_->OnDataPrepared.Disconnect(MakeDelegate(this, &SessionNoticeAgent::OnDataPrepared));
}

void SessionNoticeAgent::SetTray(int state) {
  TrayIcon* tray = TrayIcon::Existing();
  if (!tray) return;
  tray->SetState(state);
  if (state == TrayIcon::kConnecting) {
    if (!tray->IsFlashing()) tray->StartFlashing();
  } else if (tray->Senders().empty()) {
    tray->StopFlashing();
    tray->Update();
  }
}

// Events of the login graph that no module of this build reports are done at every
// connection, so that a login and a reconnection finish their preparation.
void SessionNoticeAgent::OnConnect() {
  std::vector<int32_t> events;
  if (!Registered<ICtrl_CmnConversation>()) events.push_back(kDataCommonConversations);
  if (!Registered<ICtrl_PublicAccount>()) events.push_back(kDataPublicAccounts);
  if (!Registered<ICtrl_Org>()) {
    events.insert(events.end(), {kDataDirectoryUpdated, kDataDirectoryLoaded, kDataTenement});
  }
  if (!Registered<ICtrl_Im>()) events.insert(events.end(), {kDataOfflineMessages, kDataMessageUpdate});
  if (!Registered<IBGTask>()) events.push_back(kDataServerTime);
  if (!Registered<ICtrl_FileTransfer>()) events.push_back(kDataFileTransfers);
  for (int32_t e : events) session_->DataPrePared(e);
  if (!Registered<ICtrl_Subscribe>()) {
    if (IRuvClient* client = GetModule<IRuvClient>()) client->SendPresence(u"<presence><show>chat</show></presence>");
    session_->DataPrePared(kDataSubscriptions);
  }
}

void SessionNoticeAgent::OnDataPrepared(int graph, int result) {
  if (graph == kReconnectGraph && result == 1) SetTray(TrayIcon::kOnline);
}

void SessionNoticeAgent::CancelReconnect() {
  if (!reconnectTimer_) return;
  if (ITimer* timer = GetModule<ITimer>()) timer->KillTimer(reconnectTimer_);
  reconnectTimer_ = 0;
}

void SessionNoticeAgent::OnReconnectTimer(AsyContext*, const TimerInfo*) {
  reconnectTimer_ = 0;
  Reconnect();
}

void SessionNoticeAgent::Reconnect() {
  if (!session_ || !session_->IsLogin() || session_->IsConnected()) return;
  SetTray(TrayIcon::kConnecting);
  session_->ReConnect();
}

void SessionNoticeAgent::OnDisconnect(int reason) {
  if (g_exiting) return;
  SetTray(TrayIcon::kOffline);
  if (reason == 2) {
    CancelReconnect();
    if (ITimer* timer = GetModule<ITimer>()) {
      reconnectTimer_ = timer->SetTimer(g_reconnectMs,
                                        MakeDelegate(this, &SessionNoticeAgent::OnReconnectTimer), 1, nullptr);
    }
    return;
  }
  if (reason == 0 || reason == 1) return;  // asked for by the user or the login itself
  const HWND owner = owner_;
  // Logged in elsewhere: OK and Cancel, OK connects again; the other notices have
  // one button and end in a logout.
  if (reason == 4) {
    if (ShowMessageBox(owner, NoticeText(4), 1, 1) == IDOK && IsWindow(owner)) Reconnect();
    return;
  }
  ShowMessageBox(owner, NoticeText(reason), 0, 1);
  if (IsWindow(owner) && session_) session_->Logout(0);
}

CString SessionNoticeAgent::NoticeText(int reason) {
  TenementInfo tenant;
  if (IData_UserSession* data = GetModule<IData_UserSession>()) tenant = data->GetTenementInfo();
  switch (reason) {
    case 3: return u"您的账号信息已经被修改，请重新登录";
    case 4: {
      const CString text = StringTable::QuitNoticeForm::NoticeLoginInOther;
      return text.IsEmpty() ? CString(u"您的账号已在其他地方登录") : text;
    }
    case 5: return u"您的账号已被锁定，如有疑问，请联系管理员";
    case 6: return u"您的账号已被停用，如有疑问，请联系管理员";
    case 7: return u"您的账号被删除，如有疑问，请联系管理员";
    case 8:
      return CString::Formatted(u"您被%s管理员加入了%s企业中，重新登录后您就可以和企业的小伙伴们尽情沟通交流啦",
                                tenant.AdminName, tenant.Name);
    case 9: return CString::Formatted(u"您被管理员移出了%s企业", tenant.Name);
    case 10: {
      CString text = u"您";
      if (tenant.OldRole == u"tenementAdmin") text += u"的管理权限已被取消，";
      if (tenant.OldRole == u"tenementSuperAdmin") text += u"的超级管理权限已被取消，";
      if (tenant.NewRole == u"tenementAdmin") text += u"被授予管理权限，";
      if (tenant.NewRole == u"tenementSuperAdmin") text += u"被授予超级管理权限，";
      return text + u"请重新登录";
    }
    default: return u"未知错误，请重新登录!";
  }
}
