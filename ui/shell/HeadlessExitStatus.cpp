/*
 * Turns a login result code into the process's exit status and into the wording of the failure
 * line, both from the code alone and without touching any state.
 */
#include "ui/shell/HeadlessExitStatus.h"

#include "session/usersession/LoginHelper.h"

int LoginFailedExitStatus(int loginCode) {
  constexpr int kLoginFailedBase = 10;
  // Tested ahead of the range below, which would otherwise turn this code into 10 or 10 plus its
  // value.
  if (loginCode == kLoginAccountInUse) return kExitOtherInstance;
  // Code 7 gives 17 and code 99 gives 109, while 0, a negative code or 100 gives plain 10.
  return loginCode >= 1 && loginCode <= 99 ? kLoginFailedBase + loginCode : kLoginFailedBase;
}

CString LoginFailureText(int loginCode) {
  switch (loginCode) {
    case kLoginConnectionClosed:
      return u"the server closed the connection during the login";
    case kLoginStartFailed:
      return u"the XMPP connection could not be started";
    case kLoginNetworkError:
      return u"no server answered (network error, or no server set)";
    case kLoginNoSuchUser:
      return u"no such user";
    case kLoginLocked:
      return u"the account is locked";
    case kLoginDimission:
      return u"the account's holder has left the organisation";
    case kLoginRefused:
      return u"the server refused the connection";
    case kLoginAuthFailed:
      return u"wrong user or password";
    case kLoginTlsNotOffered:
    case kLoginTlsFailed:
      return TlsLoginFailText(loginCode);
    case kLoginAccountInUse:
      return u"another instance is running with the account's folder";
    default:
      return u"the login failed";
  }
}
