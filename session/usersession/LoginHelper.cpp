/*
 * Turns a typed name and password into an XMPP connection and reports the outcome through
 * OnResult. StartLogin looks the account up, checks its status, moves to the first server and
 * connects; from there OnConnected ends the run and OnDisconnected retries, changes server or ends
 * it. busy_ marks a run in progress: it blocks a second start, and connection events outside a run
 * are ignored. StartXmppLogin reconnects with the user, password and server kept from the last
 * login.
 */
#include "session/usersession/LoginHelper.h"

#include <Poco/Net/DNS.h>
#include <Poco/Net/HostEntry.h>
#include <Poco/Net/NetException.h>

#include "core/app/IApp.h"
#include "core/config/IConfig.h"
#include "core/log/Log.h"
#include "core/module/ModuleRegistry.h"
#include "platform/base/TextConv.h"
#include "session/records/JidParts.h"
#include "session/usersession/IData_UserSession.h"
#include "session/xmpp/IRuvClient.h"

namespace {

// Resolves the host; on success returns the first address as text.
bool Resolve(const CString& host, CString& address) {
  // hostByName blocks the calling thread. The two specific exceptions stand before
  // Poco::Exception, their base, or their log lines would not be reached; on failure address stays
  // as it was.
  try {
    const Poco::Net::HostEntry entry = Poco::Net::DNS::hostByName(CStringToUtf8(host));
    if (entry.addresses().empty()) return false;
    address = Utf8ToCString(entry.addresses().front().toString());
    LogPrint(u"DNS analysis result : Server Ip %s", address);
    return true;
  } catch (const Poco::Net::HostNotFoundException& e) {
    LogPrint(u"DNS analysis result : HostNotFoundException %s", Utf8ToCString(e.displayText()));
  } catch (const Poco::Net::NoAddressFoundException& e) {
    LogPrint(u"DNS analysis result : NoAddressFoundException %s", Utf8ToCString(e.displayText()));
  } catch (const Poco::Exception&) {
  }
  return false;
}

}  // namespace

const char16_t* TlsLoginFailText(int result) {
  switch (result) {
    case kLoginTlsNotOffered:
      return u"服务器未提供加密连接（STARTTLS），登录已停止，密码未发送";
    case kLoginTlsFailed:
      return u"无法建立加密连接：服务器证书未通过验证或加密握手失败，密码未发送";
    default:
      return u"";
  }
}

LoginHelper::LoginHelper(IRuvClient* client, IProto_UserSession* proto, IData_UserSession* data)
    : client_(client), proto_(proto), data_(data) {}

// busy_ drops before the signal, so a handler may start the next login from inside it.
void LoginHelper::Finish(int code) {
  busy_ = false;
  OnResult.Fire(code);
}

void LoginHelper::StartFailed() {
  LogText(u"Login Error: 启动Gloox登录失败");
  Finish(kLoginStartFailed);
}

void LoginHelper::StartLogin(const CString& typedName, const CString& password) {
  // GetAccount below lets this thread handle messages while it waits, so a second request can
  // arrive in mid-login; this drops it.
  if (busy_) return;
  busy_ = true;
  reconnecting_ = false;
  ServerInfo& server = data_->GetServerInfo();
  CString configured;
  if (IConfig* config = GetModule<IConfig>()) configured = GetXmppServerAddr(*config->GetServerConfig());
  server.ParseXmppServers(configured);
  if (IConfig* config = GetModule<IConfig>())
    server.MarkUnencryptedXmppServers(GetUnencryptedXmppServerAddr(*config->GetServerConfig()));
  typedName_ = typedName;

  AccountResult account;
  GetAccount(account);
  // An empty server list looked nothing up: that is a network failure, not a user
  // with an empty name.
  if (account.NetworkError || server.XmppServers.empty()) {
    LogText(u"Login Error: 网络错误");
    Finish(kLoginNetworkError);
    return;
  }
  if (!account.ErrorMessage.IsEmpty()) {
    LogText(u"Login Error: 获取Zalvo账号失败(用户不存在)");
    Finish(kLoginNoSuchUser);
    return;
  }
  if (account.Status == u"lock") {
    LogText(u"Login Error: 账号被锁定");
    Finish(kLoginLocked);
    return;
  }
  if (account.Status == u"dimission") {
    LogText(u"Login Error: 离职中");
    Finish(kLoginDimission);
    return;
  }
  // Connecting starts at the top of the list, whichever server answered the look-up.
  serverIndex_ = 0;
  user_ = account.UserName;
  password_ = password;
  int noMore = 0;
  NextServer(noMore);
  if (!ClaimExpectedFolder()) return;
  if (!TryLogin()) StartFailed();
}

// Runs after NextServer because it needs CurrentServerAddr as well as user_: User1 and Host give
// the folder user1#host. On false the result has already been fired, so callers must not report a
// second one.
bool LoginHelper::ClaimExpectedFolder() {
  IApp* app = GetModule<IApp>();
  const CString& domain = data_->GetServerInfo().CurrentServerAddr;
  if (!app || user_.IsEmpty() || domain.IsEmpty()) return true;
  // Names are compared as the server gives them back: in lower case.
  CString folder = user_ + u"#" + domain;
  folder.MakeLower();
  // The name comes from the look-up's answer: one that would reach outside the accounts
  // folder claims nothing here; the check after connecting, by the bound address, holds.
  for (char16_t c : folder.view())
    if (c == u'/' || c == u'\\' || c == u'\0') return true;
  if (app->ClaimAccountFolder(app->GetPaths()[kPathAccounts] + folder + u"/")) return true;
  LogPrint(u"Login Error: another instance has the account folder %s", folder);
  Finish(kLoginAccountInUse);
  return false;
}

// Stops at the first server that gives Code 0, even for a locked account. If none does, out holds
// the last server's answer: "no such user" from the first and no reply from the second end as a
// network error.
int LoginHelper::GetAccount(AccountResult& out) {
  const ServerInfo& server = data_->GetServerInfo();
  for (const ServerEntry& entry : server.XmppServers) {
    // Each server's answer stands alone: an earlier "no such user" must not stick
    // when a later server knows the account.
    out = AccountResult{};
    proto_->GetAccount(typedName_, entry, out);
    LogPrint(u"GetAccount TypedName %s Addr:%s\t\t\tbSuccess:%d State:%s Error: %s", typedName_,
             entry.Host, out.Code, out.Status, out.ErrorMessage);
    if (out.Code == 0) return 1;
  }
  return 0;
}

// A return of 0 has two causes, told apart by noMore: 1 when the list is used up, 0 when the host
// name did not resolve.
int LoginHelper::NextServer(int& noMore) {
  tries_ = 0;
  noMore = 0;
  ServerInfo& server = data_->GetServerInfo();
  if (serverIndex_ >= server.XmppServers.size()) {
    noMore = 1;
    return 0;
  }
  const ServerEntry& entry = server.XmppServers[serverIndex_];
  server.CurrentServerPort = entry.Port;
  server.CurrentServerUnencrypted = entry.Unencrypted;
  CString address;
  const bool resolved = Resolve(entry.Host, address);
  if (resolved) server.CurrentServerAddr = address;
  ++serverIndex_;
  return resolved ? 1 : 0;
}

int LoginHelper::TryLogin() {
  ++tries_;
  const ServerInfo& server = data_->GetServerInfo();
  return client_->Login(user_, password_, server.CurrentServerAddr, server.CurrentServerPort,
                        server.CurrentServerUnencrypted);
}

// Needs the credentials of an earlier StartLogin; ClearCredentials empties the password.
void LoginHelper::StartXmppLogin() {
  if (busy_) return;
  // This attempt bypasses TryLogin, so it is counted here and a reconnection also gets three.
  tries_ = 1;
  busy_ = true;
  reconnecting_ = true;
  const ServerInfo& server = data_->GetServerInfo();
  if (!client_->Login(user_, password_, server.CurrentServerAddr, server.CurrentServerPort,
                      server.CurrentServerUnencrypted))
    StartFailed();
}

void LoginHelper::OnConnected(const CString& fullJid) {
  if (!busy_) return;
  // The JID parts are stored before the signal, so its handlers can already read them.
  ParseJid(fullJid, node_, domain_, resource_);
  bareJid_ = node_ + u"@" + domain_;
  busy_ = false;
  if (!reconnecting_) LogPrint(u"Login Success: %s", fullJid);
  OnResult.Fire(kLoginOk);
}

void LoginHelper::OnDisconnected(int code) {
  if (!busy_) return;
  if (code == 17) {
    Finish(kLoginConnectionClosed);
    return;
  }
  // Another try would meet the same server or the same relay: the user must know.
  if (code == 13 || code == 14) {
    const int result = code == 14 ? kLoginTlsNotOffered : kLoginTlsFailed;
    LogPrint(u"Login Error: %s (Gloox Code %d)", CString(TlsLoginFailText(result)), code);
    Finish(result);
    return;
  }
  if (code == 16) {
    LogText(u"Login Error: Auth Fail");
    Finish(kLoginAuthFailed);
    return;
  }
  // tries_ already counts the attempt that just ended: after 1 and 2 it retries, after 3 it does
  // not. With two servers a login can make six attempts.
  if (tries_ < kTriesPerServer) {
    if (!TryLogin()) StartFailed();
    return;
  }
  // A reconnection stays with its server; only a fresh login moves down the list.
  if (!reconnecting_) {
    int noMore = 0;
    NextServer(noMore);
    if (!noMore) {
      if (ClaimExpectedFolder() && !TryLogin()) StartFailed();
      return;
    }
  }
  LogPrint(u"Login Error: Gloox Code %d", code);
  Finish(code == 9 ? kLoginRefused : kLoginNetworkError);
}
