#pragma once
// Registration and password reset without windows: --register and --reset-password
// with --user (the mobile number) and --password (the new password) ask the server
// for a verification code, read it from standard input, and on success hand the
// number and password to the headless login. UI thread.

#include <QCommandLineParser>
#include <functional>
#include <memory>

#include "core/module/AsyContext.h"
#include "platform/base/CString.h"
#include "ui/shell/HeadlessExitStatus.h"

class QSocketNotifier;
struct AccountAnswer;
struct ModifyPwdAnswer;
struct RegisterAnswer;

void AddAccountOptions(QCommandLineParser& parser);

class HeadlessAccount {
 public:
  explicit HeadlessAccount(const QCommandLineParser& parser);
  ~HeadlessAccount();

  bool Requested() const { return mode_ != Mode::kNone; }
  // Runs the steps; loggedInStep is called once the account is ready to log in.
  void Start(const CString& servers, std::function<void()> logInStep);

 private:
  enum class Mode { kNone, kRegister, kReset };

  void OnRegistered(AsyContext*, const AccountAnswer* answer);
  void OnCodeSent(AsyContext*, const AccountAnswer* answer);
  void OnCodeRead(const CString& code);
  void OnCodeChecked(AsyContext*, const AccountAnswer* answer);
  void OnRegisterDone(AsyContext*, const RegisterAnswer* answer);
  void OnPasswordDone(AsyContext*, const ModifyPwdAnswer* answer);
  // Prints the failure (a failed step as "register failed: why" or "reset failed: why"),
  // sets the run's exit status and ends the run.
  void Fail(const CString& why, int status = kExitAccountFailed);

  Mode mode_ = Mode::kNone;
  CString phone_;
  CString password_;
  CString name_;
  CString code_;
  std::function<void()> logIn_;
  std::unique_ptr<QSocketNotifier> stdin_;
};
