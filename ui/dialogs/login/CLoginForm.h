#pragma once
// The login dialog: the first window the user sees. Account and password (remembered
// per account), automatic login, a captcha after repeated wrong passwords, the
// server's installation rule before each login, the logging-in page with its cancel
// button, the session's failure codes as texts, retries after network failures of an
// automatic login, and OK once the session reports the login data prepared. Hosts
// the registration, password-reset and server settings pages. UI thread.

#include <functional>
#include <memory>

#include "platform/skin/Dialog.h"
#include "ui/shell/agents/UIAgentImpl.h"

class ICtrl_UserSession;
class IProto_AccountManage;
class CSetServerPage;
class CUserRegisterPage;
class CResetPsdPage;
class AsyContext;

class CLoginForm : public CDialog, public FormRegister {
 public:
  static constexpr UINT kTemplateId = 135;
  static constexpr char16_t kFormName[] = u"DuiLogin";
  static constexpr UINT_PTR kRetryTimer = 20004;
  static constexpr UINT kRetryMs = 2000;
  // Hidden retries of an automatic login end after this many; the window then shows
  // the network error instead of retrying unseen for ever.
  static constexpr int kMaxHiddenRetries = 15;
  static constexpr int kCaptchaGrowth = 54;

  // Runs the dialog modally: IDOK once logged in with the data prepared, IDCANCEL when
  // closed; 2 at once while another login dialog runs.
  static int ShowLoginForm(HWND parent);
  // `loginStarted` runs on the UI thread each time a login has been handed to the
  // session, while the session logs in on its own thread.
  static int ShowLoginForm(HWND parent, std::function<void()> loginStarted);
  static bool IsRunning();
  // Called once the dialog is shown, so that a test can act inside its modal loop.
  static void SetShownHook(void (*hook)(CLoginForm* form));
  // Shortens the 2 s wait before a hidden retry.
  static void SetRetryIntervalForTests(UINT ms);

  explicit CLoginForm(HWND parent = nullptr);
  ~CLoginForm() override;

  ISkinObjResBase* Element(const CString& name) const;
  CSetServerPage* ServerPage() const { return serverPage_.get(); }
  CUserRegisterPage* RegisterPage() const { return registerPageObj_.get(); }
  CResetPsdPage* ResetPage() const { return resetPageObj_.get(); }
  const CString& CaptchaText() const { return captcha_; }
  bool CaptchaShown() const { return captchaShown_; }
  int WrongPasswordCount() const { return wrongPasswords_; }
  bool AutoLoginActive() const { return autoLogin_; }
  int HiddenRetries() const { return hiddenRetries_; }

  // The texts of the session's failure codes and logout reasons.
  static CString LoginFailText(int code);
  static CString LogoutReasonText(int reason);

  void OnLoginClick();
  void OnAccountChanged();
  void OnInstallationChecked(bool forced);
  void BeginLogin();
  void MakeSecurityCode();

 protected:
  int OnCreate() override;
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  void FillAccounts();
  void ShowLoginPage();
  void ShowPage(ISkinObjResBase* page);
  void ShowIfHidden();
  bool OnAccountPage() const;
  void ReturnToLoginPage();
  // Esc on the registration or reset page: back to the login, asking first when
  // something typed would go.
  void EscapeAccountPage();
  void OpenRegisterPage();
  void OpenResetPage();
  void OnRegisterDone(int result, const CString& number, const CString& password);
  void OnResetDone(int result, const CString& number, const CString& password);
  void LoginWith(const CString& number, const CString& password);
  void ShowSecurityCode();
  void HideSecurityCode();
  void SaveLoginChoices();
  void OnLoginFail(int code);
  void OnLogout(int reason);
  void OnDataPrepared(int graph, int result);
  void OnSessionLogin();
  void OnClick(ISkinObjResBase* element);
  void SetTrayState(int state);

  ICtrl_UserSession* session_ = nullptr;
  IProto_AccountManage* accounts_ = nullptr;
  std::unique_ptr<CSetServerPage> serverPage_;
  std::unique_ptr<CUserRegisterPage> registerPageObj_;
  std::unique_ptr<CResetPsdPage> resetPageObj_;
  ISkinObjResBase* root_ = nullptr;
  ISkinObjResBase* back_ = nullptr;
  ISkinObjResBase* head_ = nullptr;
  ISkinObjResBase* min_ = nullptr;
  ISkinObjResBase* close_ = nullptr;
  ISkinObjResBase* loginPage_ = nullptr;
  ISkinObjResBase* userCombo_ = nullptr;
  ISkinObjResBase* userEdit_ = nullptr;
  ISkinObjResBase* passwordEdit_ = nullptr;
  ISkinObjResBase* codeEdit_ = nullptr;
  ISkinObjResBase* codePicture_ = nullptr;
  ISkinObjResBase* autoLoginCheck_ = nullptr;
  ISkinObjResBase* loginButton_ = nullptr;
  ISkinObjResBase* errorText_ = nullptr;
  ISkinObjResBase* registerButton_ = nullptr;
  ISkinObjResBase* resetButton_ = nullptr;
  ISkinObjResBase* serverButton_ = nullptr;
  ISkinObjResBase* loggingPage_ = nullptr;
  ISkinObjResBase* cancelButton_ = nullptr;
  ISkinObjResBase* registerPage_ = nullptr;
  ISkinObjResBase* resetPage_ = nullptr;
  ISkinObjResBase* serverPageBox_ = nullptr;

  bool autoLogin_ = false;
  bool firstPaintSeen_ = false;
  int wrongPasswords_ = 0;
  bool captchaShown_ = false;
  int hiddenRetries_ = 0;
  CString captcha_;
};
