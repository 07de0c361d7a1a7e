/*
 * Takes a user from a login request to a logged-in session along one of two paths that share the
 * session record, the server list and loginState_. Login hands the name and password to the
 * session module, whose signals come back to the OnSession handlers. LoginThroughControlHost uses
 * OcxImpl instead: LoginXmppServer walks the server list, OnLoginSuccess fills the record and asks
 * for the CTI account, and OnCtiAccount passes that account to the CTI agent. Both paths start in
 * PrepareLogin and report through OnNotice1 and OnNotice2. Init has to run first, since it
 * supplies the modules and connects the signals.
 */
#include "telephony/agent/UCAgentImpl_LoginModule.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <tinyxml.h>

#include "core/containers/PendingIqTexts.h"
#include "core/log/Log.h"
#include "core/module/ModuleRegistry.h"
#include "core/xml/XmlWrite.h"
#include "platform/base/TextConv.h"
#include "platform/xpath/XPathProcessor.h"
#include "session/proto/IqResult.h"
#include "session/proto/ProtocolConstants.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "session/usersession/IData_UserSession.h"
#include "session/xmpp/IRuvClient.h"
#include "telephony/agent/OcxImpl.h"
#include "telephony/agent/Prefix.h"
#include "telephony/agent/ProfileStore.h"
#include "telephony/agent/SessionGlobals.h"
#include "telephony/agent/UCAgentImpl.h"
#include "telephony/agent/UCAgentImpl_VMT.h"
#include "telephony/call/ICtrl_Call.h"

namespace {
UCAgentImpl_LoginModule* g_module = nullptr;

// The user's folder is named after the bare JID, "@" written "#" (the session's own
// folder). The user number, "#" and the domain name the same folder only where the
// number is the JID's user part; elsewhere it was a second, nearly empty folder.
CString UserFolderName(const SessionGlobals& g) {
  CString folder = g.BareJid;
  folder.Replace(u'@', u'#');
  return folder.IsEmpty() ? g.LoginName + u"#" + g.Domain : folder;
}

// The control host's IQ timers.
constexpr UINT kOfflineDiscoTimeoutMs = 5000;
constexpr UINT kCtiAccountTimeoutMs = 20000;

// The first IPv4 address of the host; a failed look-up logs why and keeps the host.
CString ResolveHost(const CString& host) {
  addrinfo hints{};
  // Asking for AF_INET alone is what makes the sockaddr_in cast below valid; an IPv6 result has
  // another layout.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(CStringToUtf8(host).c_str(), nullptr, &hints, &found);
  if (rc != 0 || !found) {
    LogText(Utf8ToCString(gai_strerror(rc)));
    return host;
  }
  char text[INET_ADDRSTRLEN] = {};
  const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
  freeaddrinfo(found);
  const CString ip = Utf8ToCString(text);
  LogPrint(u"DNS analysis, get the server IP: %s", ip);
  return ip;
}

// Returns an empty string both for a missing and for an empty attribute; present tells the two
// apart, which ParseCtiAccount needs for the password.
CString Attr(const TiXmlElement* e, const char* name, bool& present) {
  const char* v = e->Attribute(name);
  present = v != nullptr;
  return Utf8ToCString(v ? v : "");
}

// Cuts the text at semicolons and keeps empty parts, so that the n-th host still meets the n-th
// port. "a; b;;c" gives a, b, an empty part and c. "a;" gives a and an empty part, because the
// loop also runs with pos equal to the length.
std::vector<CString> SplitNoBlanks(CString text) {
  text.Remove(u' ');
  text.Remove(u'\t');
  std::vector<CString> out;
  int pos = 0;
  while (pos <= text.GetLength()) {
    int end = text.Find(u';', pos);
    if (end < 0) end = text.GetLength();
    out.push_back(text.Mid(pos, end - pos));
    pos = end + 1;
  }
  return out;
}
}  // namespace

UCAgentImpl_LoginModule* UCAgentImpl_LoginModule::Instance() {
  if (!g_module) g_module = new UCAgentImpl_LoginModule;
  return g_module;
}

UCAgentImpl_LoginModule* UCAgentImpl_LoginModule::Existing() { return g_module; }

void UCAgentImpl_LoginModule::DestroyInstance() {
  delete g_module;
  g_module = nullptr;
}

// Existing is used so that tearing down does not create a host, and the listener is cleared only
// while it is still this object. The signals are disconnected because their delegates point at
// this object.
UCAgentImpl_LoginModule::~UCAgentImpl_LoginModule() {
  if (OcxImpl* host = OcxImpl::Existing(); host && host->ConnectListener() == this)
    host->SetConnectListener(nullptr);
  if (!session_) return;
  session_->OnLogin.Disconnect(MakeDelegate(this, &UCAgentImpl_LoginModule::OnSessionLogin));
  session_->OnLoginFail.Disconnect(
      MakeDelegate(this, &UCAgentImpl_LoginModule::OnSessionLoginFail));
  session_->OnDisConnect.Disconnect(
      MakeDelegate(this, &UCAgentImpl_LoginModule::OnSessionDisConnect));
}

void UCAgentImpl_LoginModule::Init(IProfileStore* profile, ICtrl_Call* call, UCAgentImpl_VMT* cti) {
  profile_ = profile;
  call_ = call;
  cti_ = cti;
  session_ = GetModule<ICtrl_UserSession>();
  OcxImpl::Instance()->SetConnectListener(this);
  if (session_) {
    session_->OnLogin.Connect(MakeDelegate(this, &UCAgentImpl_LoginModule::OnSessionLogin));
    session_->OnLoginFail.Connect(MakeDelegate(this, &UCAgentImpl_LoginModule::OnSessionLoginFail));
    session_->OnDisConnect.Connect(
        MakeDelegate(this, &UCAgentImpl_LoginModule::OnSessionDisConnect));
  }
  if (profile_) {
    profile_->LoadServerConfig();
    profile_->LoadStringResource();
  }
}

void UCAgentImpl_LoginModule::Login(const CString& user, const CString& password,
                                    const CString& servers) {
  PrepareLogin(user, password, servers);
  if (session_) session_->Login(user, password);
}

void UCAgentImpl_LoginModule::LoginThroughControlHost(const CString& user,
                                                      const CString& password,
                                                      const CString& servers) {
  // PrepareLogin comes first because it sets serverList_, parsed here, and the name and password
  // that LoginXmppServer reads from the session record.
  PrepareLogin(user, password, servers);
  xmppServers_.Clear();
  ParseHostPortList(serverList_, xmppServers_);
  nextServer_ = 0;
  LoginXmppServer();
}

// Clears what the previous login left: the call history and the CTI agent's retry timer, which
// could otherwise log in with the earlier account. State 0 makes a disconnection during the
// attempt count as a failed login in OnDisconnect.
void UCAgentImpl_LoginModule::PrepareLogin(const CString& user, const CString& password,
                                           const CString& servers) {
  if (call_) call_->ClearHistory();
  if (cti_) cti_->StopRelogin();
  flag_ = false;
  serverList_ = servers;
  SessionGlobals& g = GetSessionGlobals();
  g.UserName = user;
  g.LoginName = user;
  g.Password = password;
  loginState_ = 0;
}

bool UCAgentImpl_LoginModule::LoginXmppServer() {
  LogPrint(u"start Loging RUV");
  const std::vector<HostPort>& servers = xmppServers_.Entries();
  if (nextServer_ >= servers.size()) {
    OnNotice2.Fire(kNoticeLoginFailed);
    return false;
  }
  // The index moves on before the attempt, so a retry from OnDisconnect takes the next entry. With
  // two servers the first call uses entry 0 and leaves 1, the second uses entry 1 and leaves 2,
  // and a third would find none and report the failure.
  const HostPort& server = servers[nextServer_++];
  const CString host = ResolveHost(server.host);
  const SessionGlobals& g = GetSessionGlobals();
  if (!OcxImpl::Instance()->Login(g.UserName, g.Password, host, server.port)) {
    OnNotice2.Fire(kNoticeLoginFailed);
    return false;
  }
  return true;
}

void UCAgentImpl_LoginModule::OnDisconnect(int code) {
  LogPrint(u"Xmpp Disconnect! Errorcode: %d", code);
  if (cti_) cti_->DropSipAccount();
  OcxImpl::Instance()->StopLoop();
  if (loginState_ == 0) {
    const uint32_t notice = code == 9    ? kNoticeLoginReason7
                            : code == 16 ? kNoticeLoginReason8
                                         : kNoticeLoginFailed;
    // A refused password is refused by every server alike.
    if (code != 16 && nextServer_ < xmppServers_.Size()) {
      // LoginXmppServer sends its own notice when it fails, so none is sent here.
      LoginXmppServer();
      return;
    }
    OnNotice2.Fire(notice);
    return;
  }
  // Logged out already (our own logout's disconnection): nothing was lost.
  if (loginState_ == 7) return;
  uint32_t notice = kNoticeConnectionLost;
  if (session_) {
    if (code == 1 && session_->GetStreamError() == kStreamErrorConflict)
      notice = kNoticeStreamConflict;
    else if (!session_->IsLogin() && session_->GetDisconnectCode() == 13)
      notice = kNoticeConnectionState13;
  }
  OnNotice2.Fire(notice);
  // Logout puts the state to 7, so a further disconnection event ends at the check above and sends
  // no second notice.
  Logout();
}

void UCAgentImpl_LoginModule::SetUpUser() {
  SessionGlobals& g = GetSessionGlobals();
  if (IData_UserSession* data = GetModule<IData_UserSession>()) {
    const LoginInfo& login = data->GetLoginInfo();
    g.Domain = login.Domain;
    g.Resource = login.Resource;
    g.BareJid = login.BareJid;
  }
  const CString folder = UserFolderName(g);
  if (!profile_) return;
  profile_->InitUserDirs(folder);
  profile_->LoadUserProfile(false);
  g.UsersDir[g.LoginName] = folder;
  profile_->SaveServerConfig();
}

void UCAgentImpl_LoginModule::OnSessionLogin() {
  // The notice goes out before SetUpUser, so its receivers cannot count on the domain, the bare
  // JID or the profile being set yet.
  OnNotice1.Fire(1);
  SetUpUser();
}

void UCAgentImpl_LoginModule::OnSessionLoginFail(int reason) {
  // The session module's reasons 7 and 8 end in the same notices as the control host's codes 9 and
  // 16 in OnDisconnect.
  OnNotice2.Fire(reason == 7   ? kNoticeLoginReason7
                 : reason == 8 ? kNoticeLoginReason8
                               : kNoticeLoginFailed);
}

void UCAgentImpl_LoginModule::OnSessionDisConnect(int reason) {
  if (reason == 1) {
    if (session_ && session_->GetStreamError() == kStreamErrorConflict) OnNotice2.Fire(kNoticeStreamConflict);
    return;
  }
  OnNotice2.Fire(kNoticeConnectionLost);
}

void UCAgentImpl_LoginModule::Logout() {
  LogPrint(u"UCAgentImpl_LoginModule::Logout");
  if (cti_) cti_->StopRelogin();
  if (loginState_ == 7) return;
  // Set before Disconnect, so that a disconnection event raised by that call is taken as our own
  // and not as a lost connection.
  loginState_ = 7;
  if (session_) session_->Disconnect(0);
  Prefix::Instance().Clear();
}

void UCAgentImpl_LoginModule::OnLoginSuccess(const CString& fullJid) {
  const int slash = fullJid.Find(u'/');
  const int at = fullJid.Find(u'@');
  const CString domain =
      at < 0 ? CString() : (slash < 0 ? fullJid.Mid(at + 1) : fullJid.Mid(at + 1, slash - at - 1));
  // Flexible offline message retrieval (XEP-0013) is asked about; the answer is not used.
  const int discoId = NextRequestId();
  OcxImpl::Instance()->SendIq(
      CString::Formatted(u"<iq type='get' id='%d' to='%s'><query "
                         u"xmlns='http://jabber.org/protocol/disco#info' "
                         u"node='http://jabber.org/protocol/offline'/></iq>",
                         discoId, XmlEscape(domain)),
      discoId, kOfflineDiscoTimeoutMs);
  LogText(u"succeed Login RUV " + fullJid);
  OnNotice1.Fire(1);
  SessionGlobals& g = GetSessionGlobals();
  g.BareJid = slash < 0 ? fullJid : fullJid.Left(slash);
  g.Domain = domain;
  g.Resource = slash < 0 ? CString() : fullJid.Mid(slash + 1);
  const CString folder = UserFolderName(g);
  if (profile_) {
    profile_->InitUserDirs(folder);
    profile_->LoadUserProfile(false);
    g.UsersDir[g.LoginName] = folder;
    profile_->SaveServerConfig();
  }
  FetchCtiAccount();
}

void UCAgentImpl_LoginModule::FetchCtiAccount() {
  LogPrint(u"getting VMT Info");
  // From here on the XMPP login is done, so a disconnection is a lost connection and no longer
  // moves to the next server.
  loginState_ = 1;
  const int id = NextRequestId();
  const CString xml = CString(u"<iq type='get' id='") + CString::Formatted(u"%d", id) +
                      u"'>\t<querysipaccount xmlns='" + kNsGroupAndUser + u"'/>\t</iq>";
  // The callback is in place before the request goes out, so that an answer arriving during SendIq
  // finds it.
  UCAgentImpl::Instance()->AddPendingIq(id,
                                        [this](const IqResult& answer) { OnCtiAccount(answer); });
  StorePendingIqText(xml, id);
  if (!OcxImpl::Instance()->SendIq(xml, id, kCtiAccountTimeoutMs)) {
    CString dropped;
    TakePendingIqText(id, dropped);
    UCAgentImpl::Instance()->RemovePendingIq(id);
    OnNotice1.Fire(static_cast<int>(kNoticeCtiAccountNotSent));
  }
}

// Pairs hosts with ports by position; a host without a port gets 30002. Server "a; b" with port
// "5060" becomes "a:5060;b:30002;", and an empty host is skipped together with its port. The
// result is valid once the three required attributes are present, even if no host is left in the
// list.
CtiAccount UCAgentImpl_LoginModule::ParseCtiAccount(const IqResult& answer,
                                                    const CString& xmppPassword) {
  CtiAccount out;
  if (answer.Type != u"result" || !answer.Root) return out;
  const TiXmlElement* item = XPathElement(answer.Root, "/iq/querysipaccount/accountitem");
  if (!item) return out;
  bool hasUser = false, hasServer = false, hasPort = false, hasPassword = false;
  const CString user = Attr(item, "username", hasUser);
  const CString servers = Attr(item, "server", hasServer);
  const CString ports = Attr(item, "port", hasPort);
  const CString password = Attr(item, "password", hasPassword);
  if (!hasUser || !hasServer || !hasPort) {
    LogPrint(u"VMTUserId or server info is empty!");
    return out;
  }
  const std::vector<CString> hosts = SplitNoBlanks(servers);
  const std::vector<CString> portList = SplitNoBlanks(ports);
  CString pairs;
  for (size_t i = 0; i < hosts.size(); ++i) {
    if (hosts[i].IsEmpty()) continue;
    const CString port =
        i < portList.size() && !portList[i].IsEmpty() ? portList[i] : CString(u"30002");
    pairs += hosts[i] + u":" + port + u";";
  }
  ParseHostPortList(pairs, out.servers);
  out.userId = user;
  // An empty password in the answer is kept; only a missing one is replaced by the XMPP password.
  out.password = hasPassword ? password : xmppPassword;
  out.valid = true;
  return out;
}

void UCAgentImpl_LoginModule::OnCtiAccount(const IqResult& answer) {
  LogPrint(u"start Loging VMT");
  const CtiAccount account = ParseCtiAccount(answer, GetSessionGlobals().Password);
  if (!account.valid || !cti_) return;
  for (const HostPort& server : account.servers.Entries()) {
    VmtLoginInfo info;
    info.user = account.userId;
    info.password = account.password;
    info.host = server.host;
    info.port = server.port;
    // True means only that the request was taken; the verdict comes later in OnLoginCtiAck. A
    // refusal there leads to the retry timer and does not return to this list.
    if (cti_->LoginCti(info)) return;
    LogPrint(u"Con't connect to the current vmt server IP, try the next IP");
  }
}
