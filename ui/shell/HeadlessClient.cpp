#include "ui/shell/HeadlessClient.h"

#include <QTimer>

#include "core/app/IApp.h"
#include "core/config/IConfig.h"
#include "core/module/ModuleRegistry.h"
#include "platform/base/TextConv.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "session/usersession/IData_UserSession.h"

namespace {

// Data events whose modules are not part of this build yet; the headless client
// reports them itself so a login can complete.
std::vector<int32_t> EventsWithoutModule() {
  return {kDataCommonConversations, kDataDirectoryUpdated, kDataDirectoryLoaded,
          kDataPublicAccounts,      kDataOfflineMessages,
          kDataMessageUpdate,       kDataSubscriptions,    kDataFileTransfers,
          kDataTenement};
}

}  // namespace

HeadlessClient::HeadlessClient(HeadlessOptions options) : options_(std::move(options)) {}

void HeadlessClient::Print(const CString& line) {
  std::printf("%s\n", CStringToUtf8(line).c_str());
  std::fflush(stdout);
}

void HeadlessClient::Start() {
  ICtrl_UserSession* session = GetModule<ICtrl_UserSession>();
  session->OnLogin.Connect(MakeDelegate(this, &HeadlessClient::OnLogin));
  session->OnLoginFail.Connect(MakeDelegate(this, &HeadlessClient::OnLoginFail));
  session->OnLogout.Connect(MakeDelegate(this, &HeadlessClient::OnLogout));
  session->OnConnect.Connect(MakeDelegate(this, &HeadlessClient::OnConnect));
  session->OnDisConnect.Connect(MakeDelegate(this, &HeadlessClient::OnDisConnect));
  session->OnDataPrepared.Connect(MakeDelegate(this, &HeadlessClient::OnDataPrepared));
  if (!options_.servers.IsEmpty())
    GetModule<IConfig>()->GetServerConfig()->SetString(u"XmppServer.XmppServerAddr",
                                                       options_.servers);
  Print(CString::Formatted(u"login: %s", options_.user));
  session->Login(options_.user, options_.password);
}

void HeadlessClient::OnLogin() {
  const LoginInfo& info = GetModule<IData_UserSession>()->GetLoginInfo();
  Print(CString::Formatted(u"logged in: %s", info.FullJid));
  for (int32_t e : EventsWithoutModule()) GetModule<ICtrl_UserSession>()->DataPrePared(e);
}

void HeadlessClient::OnLoginFail(int code) {
  Print(CString::Formatted(u"login failed: code %d", code));
  GetModule<IApp>()->RequestExit();
}

void HeadlessClient::OnLogout(int reason) { Print(CString::Formatted(u"logged out: reason %d", reason)); }

void HeadlessClient::OnConnect() { Print(u"connected"); }

void HeadlessClient::OnDisConnect(int reason) {
  Print(CString::Formatted(u"disconnected: reason %d", reason));
}

void HeadlessClient::OnDataPrepared(int graph, int value) {
  if (value == 1) {
    Print(CString::Formatted(u"data prepared: graph %d complete", graph));
    if (graph == kLoginGraph && options_.exitWhenReady)
      QTimer::singleShot(0, [] { GetModule<IApp>()->RequestExit(); });
  } else {
    Print(CString::Formatted(u"data prepared: graph %d event %d", graph, value));
  }
}
