#pragma once
// The step machine that turns a typed user name and password into an XMPP
// connection: account look-up over the server list, DNS, up to three attempts per
// server, one result code. A member of the user session; UI thread.

#include "core/module/Signal.h"
#include "platform/base/CString.h"
#include "session/usersession/IProto_UserSession.h"

class IRuvClient;
class IData_UserSession;

enum LoginResult {
  kLoginOk = 0,
  kLoginConnectionClosed = 1,  // XMPP code 17 during the attempt
  kLoginStartFailed = 2,
  kLoginNetworkError = 3,
  kLoginNoSuchUser = 4,
  kLoginLocked = 5,
  kLoginDimission = 6,
  kLoginRefused = 7,           // XMPP code 9
  kLoginAuthFailed = 8,        // XMPP code 16
  kLoginTlsNotOffered = 9,     // XMPP code 14: no STARTTLS offered
  kLoginTlsFailed = 10,        // XMPP code 13: handshake or certificate failed
  // Another instance of the program has the account's folder (reached through a link
  // from another home's data folder): this one does not use it.
  kLoginAccountInUse = 11,
};

// What a login ended by the TLS rule tells the user (the login dialog, the headless
// output, the log); empty for other results.
const char16_t* TlsLoginFailText(int result);

class LoginHelper {
 public:
  static constexpr int kTriesPerServer = 3;

  Signal<int> OnResult;

  LoginHelper(IRuvClient* client, IProto_UserSession* proto, IData_UserSession* data);

  void StartLogin(const CString& typedName, const CString& password);
  void StartXmppLogin();
  void OnConnected(const CString& fullJid);
  void OnDisconnected(int code);
  int NextServer(int& noMore);
  int TryLogin();
  int GetAccount(AccountResult& out);

  bool IsBusy() const { return busy_; }
  void ClearCredentials() {
    typedName_.Empty();
    password_.Empty();
  }
  const CString& User() const { return user_; }
  const CString& Password() const { return password_; }
  const CString& BareJid() const { return bareJid_; }
  const CString& Node() const { return node_; }
  const CString& Domain() const { return domain_; }
  const CString& Resource() const { return resource_; }

 private:
  void Finish(int code);
  void StartFailed();
  // The account's folder as the server will name it (user#domain, the domain being the
  // server's address this login gives): claimed before connecting, since another
  // instance that has it would lose its session to this one's. False when it does.
  bool ClaimExpectedFolder();

  IRuvClient* client_;
  IProto_UserSession* proto_;
  IData_UserSession* data_;
  int tries_ = 0;
  size_t serverIndex_ = 0;
  bool busy_ = false;
  bool reconnecting_ = false;
  CString typedName_, user_, password_;
  CString bareJid_, node_, domain_, resource_;
};
