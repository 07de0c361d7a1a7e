/*
 * Takes a mobile number through registration or a password reset by a chain of server requests:
 * look-up, code request, code check, then Register or ModifyPwd. Each answer handler either stops
 * the run through Fail or leads to the next step, so at most one request is under way. The mode,
 * number, password and code stay in members because later steps need them again. After success the
 * step given to Start takes over with the login. The object must live until its last answer has
 * come, since the delegates point at it.
 */
#include "ui/shell/HeadlessAccount.h"

#include <QSocketNotifier>
#include <cassert>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "core/app/IApp.h"
#include "core/config/IConfig.h"
#include "core/config/IniFile.h"
#include "core/module/ModuleRegistry.h"
#include "platform/base/OutputLine.h"
#include "platform/base/ProcessExit.h"
#include "platform/base/TextConv.h"
#include "session/accountmanage/IProto_AccountManage.h"
#include "ui/shell/HeadlessExitStatus.h"

namespace {

CString FromQ(const QString& q) { return CString(reinterpret_cast<const char16_t*>(q.utf16())); }

void Print(const CString& line) {
  PrintLine(line);  // escaped: one event, one line
}

}  // namespace

void AddAccountOptions(QCommandLineParser& parser) {
  parser.addOption({"register",
                    "Register --user (a mobile number) with --password and --name; the "
                    "verification code is read from standard input. Then log in."});
  parser.addOption({"reset-password",
                    "Set a new --password for --user (a mobile number); the verification code "
                    "is read from standard input. Then log in."});
  parser.addOption({"name", "Display name of a new account (--register).", "name"});
}

// Reads --user and --password, which AddHeadlessOptions declares, so both functions must have set
// up the same parser. With neither mode option set the mode stays kNone and Requested() is false;
// with both set, --register wins.
HeadlessAccount::HeadlessAccount(const QCommandLineParser& parser) {
  if (parser.isSet("register")) mode_ = Mode::kRegister;
  else if (parser.isSet("reset-password")) mode_ = Mode::kReset;
  phone_ = FromQ(parser.value("user"));
  // The environment variable counts only when --password is absent; a given but empty --password
  // stays empty, and Start refuses it.
  password_ = FromQ(parser.isSet("password") ? parser.value("password")
                                             : qEnvironmentVariable("ZALVO_PASSWORD"));
  name_ = FromQ(parser.value("name"));
}

// Defined here, where QSocketNotifier is a complete type, as the unique_ptr member needs it for
// deleting.
HeadlessAccount::~HeadlessAccount() = default;

void HeadlessAccount::Fail(const CString& why, int status) {
  Print(status == kExitAccountFailed
            ? CString::Formatted(u"%s failed: %s", mode_ == Mode::kRegister ? u"register" : u"reset",
                                 why)
            : why);
  // The status is raised first, so that it is in place when the run ends.
  RaiseExitStatus(status);
  GetModule<IApp>()->RequestExit();
}

void HeadlessAccount::Start(const CString& servers, std::function<void()> logInStep) {
  logIn_ = std::move(logInStep);
  // Checked before any request goes out. An empty name passes, because OnCodeChecked puts the
  // number in its place.
  if (phone_.IsEmpty() || password_.IsEmpty()) {
    Fail(u"account: --user (mobile number) and --password are needed", kExitOptionsWrong);
    return;
  }
  if (!servers.IsEmpty()) SetXmppServerAddrOverride(servers);
  Print(CString::Formatted(u"%s: %s", mode_ == Mode::kRegister ? u"register" : u"reset password",
                           phone_));
  GetModule<IProto_AccountManage>()->IsAuthKeyRegistered(
      phone_, u"phone", ResultDelegate(this, &HeadlessAccount::OnRegistered), nullptr);
}

void HeadlessAccount::OnRegistered(AsyContext*, const AccountAnswer* answer) {
  assert(answer);  // the protocol answers every request with a result
  const AccountAnswer& a = *answer;
  // A failed look-up counts as registered for a registration, as unknown for a reset.
  const bool registered = a.Code != 0 || a.Value == 1;
  // Code 0 with Value 0 lets a registration go on and stops a reset; Code 5 makes registered true
  // and known false, which stops both.
  const bool known = a.Code == 0 && a.Value == 1;
  if (mode_ == Mode::kRegister && registered) {
    Fail(CString::Formatted(u"%s is already registered (or the server did not answer)", phone_));
    return;
  }
  if (mode_ == Mode::kReset && !known) {
    Fail(CString::Formatted(u"%s is not registered", phone_));
    return;
  }
  GetModule<IProto_AccountManage>()->ApplyAuthCode(
      phone_, u"phone", mode_ == Mode::kRegister ? u"userRegister" : u"modifyPwd", u"text",
      ResultDelegate(this, &HeadlessAccount::OnCodeSent), nullptr);
}

void HeadlessAccount::OnCodeSent(AsyContext*, const AccountAnswer* answer) {
  assert(answer);  // the protocol answers every request with a result
  const AccountAnswer& a = *answer;
  if (a.Code != 0) {
    Fail(a.Value == 602 ? CString(u"verification code: too many requests, try again tomorrow")
                        : CString::Formatted(u"verification code not sent: %d %s", a.Value,
                                             a.Message));
    return;
  }
  Print(CString::Formatted(u"verification code sent to %s; enter it:", phone_));
  stdin_ = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(stdin_.get(), &QSocketNotifier::activated, [this] {
    std::string line;
    // One byte at a time leaves whatever follows the newline unread. The loop blocks until a
    // newline, the end of input or an error; input that ends at once gives an empty code, which
    // OnCodeRead refuses.
    char c = 0;
    ssize_t n = 0;
    while ((n = ::read(STDIN_FILENO, &c, 1)) == 1 && c != '\n') line += c;
    // Input at its end stays readable, so an enabled notifier would fire again and start a second
    // check.
    stdin_->setEnabled(false);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    OnCodeRead(Utf8ToCString(line));
  });
}

void HeadlessAccount::OnCodeRead(const CString& code) {
  if (code.IsEmpty()) {
    Fail(u"verification code: none entered");
    return;
  }
  // Kept because Register and ModifyPwd must send the same code again after this check.
  code_ = code;
  GetModule<IProto_AccountManage>()->AuthCode(phone_, u"phone", code_,
                                              ResultDelegate(this, &HeadlessAccount::OnCodeChecked),
                                              nullptr);
}

void HeadlessAccount::OnCodeChecked(AsyContext*, const AccountAnswer* answer) {
  assert(answer);  // the protocol answers every request with a result
  if (answer->Code != 0) {
    Fail(u"verification code wrong");
    return;
  }
  IProto_AccountManage* account = GetModule<IProto_AccountManage>();
  if (mode_ == Mode::kRegister) {
    account->Register(phone_, name_.IsEmpty() ? phone_ : name_, code_, password_,
                      ResultDelegate(this, &HeadlessAccount::OnRegisterDone), nullptr);
  } else {
    account->ModifyPwd(phone_, code_, password_,
                       ResultDelegate(this, &HeadlessAccount::OnPasswordDone), nullptr);
  }
}

void HeadlessAccount::OnRegisterDone(AsyContext*, const RegisterAnswer* answer) {
  assert(answer);  // the protocol answers every request with a result
  const RegisterAnswer& a = *answer;
  if (a.Code != 0) {
    Fail(CString::Formatted(u"%d %s", a.Value, a.Message));
    return;
  }
  Print(CString::Formatted(u"registered: %s (%s)", a.UserId, a.Name));
  // Calling an empty function would throw. No exit is asked for here: the run goes on with the
  // login.
  if (logIn_) logIn_();
}

void HeadlessAccount::OnPasswordDone(AsyContext*, const ModifyPwdAnswer* answer) {
  assert(answer);  // the protocol answers every request with a result
  const ModifyPwdAnswer& a = *answer;
  if (a.Code != 0) {
    Fail(CString::Formatted(u"%d %s", a.Value, a.Message));
    return;
  }
  Print(CString::Formatted(u"password changed: %s", a.UserId));
  if (logIn_) logIn_();
}
