/*
 * Runs the login window from its first showing to the moment the session's data is ready. A login
 * passes through four stages: OnLoginClick checks the input, OnInstallationChecked takes the
 * server's answer, BeginLogin hands the account to the session after a short timer, and the
 * session's signals come back to OnLoginFail, OnLogout, OnSessionLogin and OnDataPrepared. An
 * automatic login takes the same path with the window hidden, and network failures restart it from
 * BeginLogin through a timer. The account's values come from the shared session globals, so the
 * account must be loaded before its password or check box is read. Delayed callbacks keep a window
 * handle and look the dialog up again, because the dialog may have closed meanwhile.
 */
#include "ui/dialogs/login/CLoginForm.h"

#include <QBuffer>
#include <QFont>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <cstdlib>
#include <ctime>

#include "core/config/IConfig.h"
#include "core/log/InstallRoot.h"
#include "core/log/Log.h"
#include "core/module/ModuleRegistry.h"
#include "core/util/PhoneNumber.h"
#include "platform/skin/SkinHelpers.h"
#include "session/accountmanage/IProto_AccountManage.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "session/usersession/IData_UserSession.h"
#include "session/usersession/LoginHelper.h"
#include "telephony/agent/SessionGlobals.h"
#include "telephony/agent/UCAgentImpl_LoginModule.h"
#include "ui/dialogs/login/CAccountPages.h"
#include "ui/dialogs/login/CSetServerPage.h"
#include "ui/dialogs/update/CUpdateForm.h"
#include "ui/shell/agents/AgentBundle.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/MessageBoxForm.h"
#include "ui/shell/settings/DataModule_IniConfig.h"
#include "ui/shell/settings/LoginChoices.h"
#include "ui/shell/settings/StringResource.h"
#include "ui/shell/tray/TrayIcon.h"

namespace {

// Held true from before the dialog is built until after it is destroyed, so a nested call of
// ShowLoginForm is turned away for that whole time.
bool g_loginRunning = false;
// The wait before every hidden retry, whether a failed login or a timed-out one caused it.
UINT g_retryMs = CLoginForm::kRetryMs;
void (*g_loginShownHook)(CLoginForm*) = nullptr;
std::function<void()> g_loginStarted;

// The installation answer may come after the dialog is gone: it finds the dialog by
// its window handle.
struct WindowContext : AsyContext {
  explicit WindowContext(HWND hwnd) : hwnd(hwnd) {}
  HWND hwnd;
};

// Lives at namespace scope, so the answer has a valid receiver even when the form that asked for
// it has been destroyed.
struct InstallationSink {
  void OnAnswer(WindowContext* window, const bool* result) {
    if (!window || !IsWindow(window->hwnd)) return;
    auto* form = dynamic_cast<CLoginForm*>(CDialog::FromHandle(window->hwnd));
    if (!form) return;
    // A missing result counts as not forced, so the login goes on when the query brings no answer.
    const bool forced = result && *result;
    form->OnInstallationChecked(forced);
  }
};
InstallationSink g_installationSink;

// Turns an account address into the name of its folder: "user@host" becomes "user#host".
// JidOfFolder reverses this, which is exact as long as the address itself contains no '#'.
CString FolderOfJid(const CString& bareJid) {
  CString folder = bareJid;
  folder.Replace(u'@', u'#');
  return folder;
}

CString JidOfFolder(const CString& folder) {
  CString jid = folder;
  jid.Replace(u'#', u'@');
  return jid;
}

// The login through the agent bundle's login module; without one (tests, a build
// without telephony) the session's login directly, as the module would start it.
void StartSessionLogin(AgentBundle* bundle, const CString& number, const CString& password,
                       const CString& servers) {
  SessionGlobals& g = GetSessionGlobals();
  // The server list is put into the globals and the configuration before either login path starts.
  g.XmppServerAddr = servers;
  if (IConfig* config = GetModule<IConfig>()) {
    config->GetServerConfig()->SetString(u"XmppServer.XmppServerAddr", servers);
  }
  // The module is given number, password and servers as arguments. Only the direct path below has
  // to fill UserName and Password in the globals itself.
  if (bundle && bundle->loginModule) {
    bundle->loginModule->Login(number, password, servers);
    return;
  }
  g.UserName = number;
  g.Password = password;
  if (ICtrl_UserSession* session = GetModule<ICtrl_UserSession>()) session->Login(number, password);
}

}  // namespace

int CLoginForm::ShowLoginForm(HWND parent) { return ShowLoginForm(parent, nullptr); }

int CLoginForm::ShowLoginForm(HWND parent, std::function<void()> loginStarted) {
  // In the Windows API IDCANCEL is also 2, so a caller that only tests for IDOK treats a refused
  // second dialog like a cancelled one.
  if (g_loginRunning) return 2;
  g_loginRunning = true;
  g_loginStarted = std::move(loginStarted);
  // The inner block destroys the form before the running flag and the callback are cleared; a
  // login started from the form can therefore still find g_loginStarted.
  int result = IDCANCEL;
  {
    CLoginForm form(parent);
    // The bundle has to be set before DoModal, because an automatic login already starts during
    // the dialog's initialisation.
    if (UIAgentImpl* ui = UIAgentImpl::Existing()) form.SetAgentBundle(ui->GetAgentBundle());
    result = form.DoModal();
    // The registered form is compared by address, so that a different form registered under the
    // same key is left alone.
    if (UIAgentImpl* ui = UIAgentImpl::Existing(); ui && ui->GetForm(kFormLogin) == &form) {
      ui->UnregisterForm(kFormLogin);
    }
  }
  g_loginRunning = false;
  g_loginStarted = nullptr;
  return result;
}

bool CLoginForm::IsRunning() { return g_loginRunning; }
void CLoginForm::SetShownHook(void (*hook)(CLoginForm*)) { g_loginShownHook = hook; }
void CLoginForm::SetRetryIntervalForTests(UINT ms) { g_retryMs = ms; }

CLoginForm::CLoginForm(HWND parent) : CDialog(kTemplateId, parent) {
  SetStyle(kTopMost | kToolWindow);
  session_ = GetModule<ICtrl_UserSession>();
  accounts_ = GetModule<IProto_AccountManage>();
  // The server page hides nothing itself: this callback hides its box, and ShowLoginPage, which
  // only switches the login and logging-in pages, brings the login back.
  serverPage_ = std::make_unique<CSetServerPage>(this, [this] {
    DuiSetVisible(serverPageBox_, false);
    ShowLoginPage();
  });
  registerPageObj_ = std::make_unique<CUserRegisterPage>(this);
  registerPageObj_->SetCompletion([this](int result, const CString& number, const CString& password) {
    OnRegisterDone(result, number, password);
  });
  resetPageObj_ = std::make_unique<CResetPsdPage>(this);
  resetPageObj_->SetCompletion([this](int result, const CString& number, const CString& password) {
    OnResetDone(result, number, password);
  });
  // Each delegate connected here is disconnected in the destructor with the same object and
  // method; one added to only one of the two lists would leave the session calling a destroyed
  // form.
  if (session_) {
    session_->OnLoginFail.Connect(MakeDelegate(this, &CLoginForm::OnLoginFail));
    session_->OnLogout.Connect(MakeDelegate(this, &CLoginForm::OnLogout));
    session_->OnDataPrepared.Connect(MakeDelegate(this, &CLoginForm::OnDataPrepared));
    session_->OnLogin.Connect(MakeDelegate(this, &CLoginForm::OnSessionLogin));
  }
  RegisterForm(kFormLogin, this);
}

// The signals are cut first, so the session cannot call into a form being torn down. DestroyWindow
// runs in this body and not later, because WindowProc passes messages to the page objects, which
// are members and still exist here.
CLoginForm::~CLoginForm() {
  if (session_) {
    session_->OnLoginFail.Disconnect(MakeDelegate(this, &CLoginForm::OnLoginFail));
    session_->OnLogout.Disconnect(MakeDelegate(this, &CLoginForm::OnLogout));
    session_->OnDataPrepared.Disconnect(MakeDelegate(this, &CLoginForm::OnDataPrepared));
    session_->OnLogin.Disconnect(MakeDelegate(this, &CLoginForm::OnSessionLogin));
  }
  DestroyWindow();
  if (UIAgentImpl* ui = UIAgentImpl::Existing(); ui && ui->GetForm(kFormLogin) == this) {
    ui->UnregisterForm(kFormLogin);
  }
}

ISkinObjResBase* CLoginForm::Element(const CString& name) const {
  return DuiFindChild(root_, name, true);
}

int CLoginForm::OnCreate() {
  root_ = DuiCreateForm(kFormName, GetSafeHwnd(), CurrentSkin());
  // Without the skin form there are no elements to work with, so -1 makes the window's creation
  // fail.
  if (!root_) return -1;
  back_ = DuiFindChild(root_, u"UifBack", false);
  ISkinObjResBase* title = DuiFindChild(back_, u"UifTitle", false);
  head_ = DuiFindChild(title, u"LoginHeadCircle", false);
  min_ = DuiFindChild(title, u"BtnMin", false);
  close_ = DuiFindChild(title, u"BtnClose", false);
  loginPage_ = DuiFindChild(back_, u"UifLogin", true);
  userCombo_ = DuiFindChild(loginPage_, u"CmbUserNo", false);
  userEdit_ = DuiFindChild(loginPage_, u"EdtUserNo", false);
  passwordEdit_ = DuiFindChild(loginPage_, u"EdtUserPsd", false);
  codeEdit_ = DuiFindChild(loginPage_, u"EdtSecurityCode", false);
  codePicture_ = DuiFindChild(loginPage_, u"LgoSecurityCode", false);
  autoLoginCheck_ = DuiFindChild(loginPage_, u"CkBAutoLogin", false);
  loginButton_ = DuiFindChild(loginPage_, u"BtnLogin", false);
  errorText_ = DuiFindChild(loginPage_, u"StaErrorCode", false);
  registerButton_ = DuiFindChild(loginPage_, u"BtnUserRegister", false);
  resetButton_ = DuiFindChild(loginPage_, u"BtnResetPsd", false);
  serverButton_ = DuiFindChild(loginPage_, u"BtnSetServer", false);
  loggingPage_ = DuiFindChild(back_, u"UifLogining", true);
  cancelButton_ = DuiFindChild(loggingPage_, u"BtnCancel", false);
  registerPage_ = DuiFindChild(back_, u"UifUserRegister", true);
  resetPage_ = DuiFindChild(back_, u"UifResetPsd", true);
  serverPageBox_ = DuiFindChild(back_, u"UifSetServer", true);
  // The page objects were made in the constructor, but can only be bound to their containers now
  // that these have been looked up.
  serverPage_->Init(serverPageBox_);
  registerPageObj_->Init(registerPage_);
  resetPageObj_->Init(resetPage_);
  // The password edit offers no copy or cut: it shows dots and keeps its text.
  DuiSetPassword(passwordEdit_, true);
  return 0;
}

BOOL CLoginForm::OnInitDialog() {
  SetIconFromSkin(u"app_icon");
  const CString caption = StringTable::DovraDlg::Caption;
  SetWindowText((caption.IsEmpty() ? CString(u"Zalvo") : caption) + u" 登录");
  // The order matters: FillAccounts puts the recent account, its remembered password and its check
  // box on the page, and the next statement decides from these whether the login runs by itself.
  FillAccounts();
  autoLogin_ = !DuiGetText(userEdit_).IsEmpty() && !DuiGetText(passwordEdit_).IsEmpty() &&
               DuiGetCheckState(autoLoginCheck_) == 1;
  ShowLoginPage();
  CenterWindow(true);
  SetTopMost(true);
  // The handle is captured instead of `this`: the timer may fire after the dialog has gone, and
  // the look-up then finds no form.
  const HWND self = GetSafeHwnd();
  // The first paint of an automatic login is never seen: the window hides at once and
  // comes back only with a failure text or at the user's request.
  QTimer::singleShot(0, [self] {
    auto* form = dynamic_cast<CLoginForm*>(CDialog::FromHandle(self));
    if (!form) return;
    form->firstPaintSeen_ = true;
    if (form->autoLogin_) form->ShowWindow(SW_HIDE);
    if (g_loginShownHook) g_loginShownHook(form);
  });
  // This only starts the checks. The login itself follows from a later timer, once the message
  // loop runs.
  if (autoLogin_) OnLoginClick();
  return TRUE;
}

void CLoginForm::FillAccounts() {
  // Filled once: the dialog is made anew for every login.
  SessionGlobals& g = GetSessionGlobals();
  for (const auto& [account, folder] : g.UsersDir) DuiAddComboItem(userCombo_, account);
  // Setting the recent user is followed by an explicit OnAccountChanged, so password, portrait and
  // check box match the account from the start.
  DuiSetText(userEdit_, g.RecentUser);
  OnAccountChanged();
}

// Brings the rest of the page in line with the number in the edit. It runs on each edit change as
// well as on a combo choice, so while a number is being typed it usually takes the unknown-account
// branch.
void CLoginForm::OnAccountChanged() {
  const CString number = DuiGetText(userEdit_);
  SessionGlobals& g = GetSessionGlobals();
  auto it = g.UsersDir.find(number);
  // An unknown account must not inherit the previous one's password or automatic login, so the
  // globals are reset and both fields cleared.
  if (it == g.UsersDir.end()) {
    DuiSetImageFile(head_, GetInstallRoot() + u"/accounts/login_portrait.png");
    ResetSessionGlobals();
    DuiSetCheckState(autoLoginCheck_, 0);
    DuiSetText(passwordEdit_, u"");
    return;
  }
  // The profile is loaded first because RememberPsd, Password and AutoLogin are read from the
  // globals just below.
  LoadUserProfile(it->second);
  DuiSetText(passwordEdit_, g.RememberPsd ? g.Password : CString());
  const CString jid = JidOfFolder(it->second);
  if (!SetAvatarFromData(head_, jid)) {
    DuiSetImageFile(head_, GetInstallRoot() + u"/accounts/login_portrait.png");
  }
  DuiSetCheckState(autoLoginCheck_, g.AutoLogin == 1 ? 1 : 0);
}

void CLoginForm::ShowPage(ISkinObjResBase* page) {
  // Exactly the page passed in becomes visible and the other four are hidden. Focus is left alone,
  // which is why callers returning to the login follow with ShowLoginPage.
  for (ISkinObjResBase* p : {loginPage_, loggingPage_, registerPage_, resetPage_, serverPageBox_}) {
    DuiSetVisible(p, p == page);
  }
}

void CLoginForm::ShowLoginPage() {
  DuiSetVisible(loggingPage_, false);
  DuiSetVisible(loginPage_, true);
  // The cursor goes to the field most likely to be needed next: the number if it is missing,
  // otherwise the password. Callers that clear the password do so before coming here.
  DuiSetFocus(DuiGetText(userEdit_).IsEmpty() ? userEdit_ : passwordEdit_);
}

void CLoginForm::ShowIfHidden() {
  if (!IsWindowVisible()) ShowWindow(SW_SHOW);
  // Any showing of the window ends the automatic mode.
  if (firstPaintSeen_) autoLogin_ = false;
  hiddenRetries_ = 0;
}

// Checks the input from cheapest to dearest and asks the server last. Each refusal returns with
// the login page still in place, and the password is not trimmed, since spaces may belong to it.
void CLoginForm::OnLoginClick() {
  const CString number = DuiGetText(userEdit_).Trim();
  const CString password = DuiGetText(passwordEdit_);
  if (number.IsEmpty() || password.IsEmpty()) {
    ShowMessageBox(GetSafeHwnd(), StringTable::LoginForm::UserOrPasswordNotNull.IsEmpty()
                                      ? CString(u"用户名或密码不能为空")
                                      : StringTable::LoginForm::UserOrPasswordNotNull,
                   1, 0);
    return;
  }
  if (!IsMobileNumber(number)) {
    DuiSetText(errorText_, u"您输入的手机号无效，请重新输入");
    return;
  }
  if (captchaShown_) {
    const CString typed = DuiGetText(codeEdit_);
    if (typed.IsEmpty()) {
      ShowMessageBox(GetSafeHwnd(), u"验证码不能为空", 1, 0);
      return;
    }
    // A wrong code is replaced at once, so each picture allows one wrong attempt; an empty field
    // above keeps the present picture.
    if (typed != captcha_) {
      MakeSecurityCode();
      DuiSetText(errorText_, u"验证码错误，请重新输入");
      return;
    }
  }
  DuiSetText(errorText_, u"");
  if (accounts_) {
    // The answer is addressed to the namespace-level sink with the window handle as context, never
    // to this form, since it may arrive after the dialog has closed.
    accounts_->QueryInstallation(ResultDelegate(&g_installationSink, &InstallationSink::OnAnswer),
                                 new WindowContext(GetSafeHwnd()));
  } else {
    // With no account service there is nobody to ask, and the login continues as if no update were
    // required.
    OnInstallationChecked(false);
  }
}

void CLoginForm::OnInstallationChecked(bool forced) {
  // The window can be gone by the time the answer arrives.
  if (!IsWindow(GetSafeHwnd())) return;
  if (forced) {
    // The update dialog takes over; declining it shows this dialog again.
    DuiSetText(errorText_, u"当前版本过低，请更新到最新版本后登录");
    ShowWindow(SW_HIDE);
    CUpdateForm::ShowUpdateForm(GetSafeHwnd(), 1);
    return;
  }
  DuiSetVisible(loginPage_, false);
  DuiSetVisible(loggingPage_, true);
  // The logging-in page paints before the login's blocking look-up starts.
  const HWND self = GetSafeHwnd();
  // A delay of 30 ms returns control to the message loop, which can then paint the page switched
  // on above. The form is looked up again when the timer fires.
  QTimer::singleShot(30, [self] {
    if (auto* form = dynamic_cast<CLoginForm*>(CDialog::FromHandle(self))) form->BeginLogin();
  });
}

void CLoginForm::SetTrayState(int state) {
  TrayIcon* tray = TrayIcon::Existing();
  if (!tray) return;
  tray->SetState(state);
  if (state == TrayIcon::kConnecting) {
    // Retries set the connecting state again and again; the check keeps them from restarting a
    // flash already running.
    if (!tray->IsFlashing()) tray->StartFlashing();
    return;
  }
  // The flash also serves waiting senders, so it ends here only when there are none.
  if (tray->Senders().empty()) {
    tray->StopFlashing();
    tray->Update();
  }
}

// Starts one attempt, either after the installation check or from the retry timer. A retry
// therefore skips the input and installation checks, but reads number, password and server list
// afresh and runs g_loginStarted again.
void CLoginForm::BeginLogin() {
  SetTrayState(TrayIcon::kConnecting);
  StartSessionLogin(bundle_, DuiGetText(userEdit_).Trim(), DuiGetText(passwordEdit_),
                    GetSessionGlobals().XmppServerAddr);
  if (g_loginStarted) g_loginStarted();
}

void CLoginForm::OnSessionLogin() {
  // The account joins the saved accounts once the session is logged in.
  SessionGlobals& g = GetSessionGlobals();
  const CString number = DuiGetText(userEdit_).Trim();
  if (IData_UserSession* data = GetModule<IData_UserSession>()) {
    const CString folder = FolderOfJid(data->GetLoginInfo().BareJid);
    // Both halves are needed for a usable entry: the number is the key OnAccountChanged searches
    // by, and the folder is what it loads the profile from.
    if (!number.IsEmpty() && !folder.IsEmpty()) {
      g.UsersDir[number] = folder;
      if (DataModule_IniConfig* store = DataModule_IniConfig::Instance()) store->InitUserDirs(folder);
    }
  }
}

// Codes 2 and 3 share a text just as they share the hidden retry in OnLoginFail. Code 1 gives an
// empty text, and unknown codes fall to a general one, so a new code still shows something.
CString CLoginForm::LoginFailText(int code) {
  switch (code) {
    case 1: return u"";
    case 2:
    case 3: return u"网络出错，请重新尝试";
    case 4: return u"获取用户信息出错，请重新尝试";
    case 5: return u"您的账号已被锁定，请联系管理员";
    case 6: return u"您的账号已被停用，请联系管理员";
    case 7: return u"服务器拒绝链接，请重新尝试";
    case 8: return u"密码错误，请重新输入";
    case kLoginTlsNotOffered:
    case kLoginTlsFailed: return TlsLoginFailText(code);
    case kLoginAccountInUse: return u"该账号已在本机的另一个程序中登录";
    default: return u"登录出错，请重新尝试";
  }
}

CString CLoginForm::LogoutReasonText(int reason) {
  switch (reason) {
    case 0: return u"";
    case 1: return u"该账号的密码被修改，请重新输入";
    case 2: return u"登录超时，请重新尝试";
    default: return u"登录出错，请重新尝试";
  }
}

void CLoginForm::OnLoginFail(int code) {
  SetTrayState(TrayIcon::kOffline);
  if (code == kLoginAccountInUse) {
    // The instance that has the account's folder was brought to the front: this one
    // ends, as a second start does.
    OnClick(close_);
    return;
  }
  // Only network failures of an automatic login are retried unseen. With a limit of 15, failures 1
  // to 15 each schedule another attempt, and the sixteenth in a row falls through and shows the
  // window.
  if ((code == 2 || code == 3) && autoLogin_ && hiddenRetries_ < kMaxHiddenRetries) {
    ++hiddenRetries_;
    SetTimer(kRetryTimer, g_retryMs);
    return;
  }
  if (code == 8) {
    DuiSetText(passwordEdit_, u"");
    // The counter is raised before the comparison: the first and second wrong password give 1 and
    // 2 and show no code, the third gives 3 and does. Each later one draws a new code, until a
    // finished login resets the counter.
    if (++wrongPasswords_ > 2) ShowSecurityCode();
  }
  DuiSetText(errorText_, LoginFailText(code));
  ShowLoginPage();
  // Comes last, so a hidden window appears with its text and page already right.
  ShowIfHidden();
}

void CLoginForm::OnLogout(int reason) {
  SetTrayState(TrayIcon::kOffline);
  // Reason 1 means the stored password no longer fits, so it is cleared before ShowLoginPage
  // places the focus.
  if (reason == 1) DuiSetText(passwordEdit_, u"");
  // A timeout draws on the same retry counter as the network failures in OnLoginFail, so mixed
  // failures still end after kMaxHiddenRetries.
  if (reason == 2 && autoLogin_ && hiddenRetries_ < kMaxHiddenRetries) {
    ++hiddenRetries_;
    SetTimer(kRetryTimer, g_retryMs);
    return;
  }
  DuiSetText(errorText_, LogoutReasonText(reason));
  ShowLoginPage();
  ShowIfHidden();
}

void CLoginForm::OnDataPrepared(int graph, int result) {
  // Other graphs and unsuccessful results are ignored; only the login graph with result 1 may
  // close the dialog.
  if (graph != kLoginGraph || result != 1) return;
  SetTrayState(TrayIcon::kOnline);
  // The choices are read from the edits and the window handle, so they are saved before OnOK ends
  // the dialog.
  SaveLoginChoices();
  if (captchaShown_) HideSecurityCode();
  wrongPasswords_ = 0;
  OnOK();
  if (UIAgentImpl* ui = UIAgentImpl::Existing(); ui && ui->GetForm(kFormLogin) == this) {
    ui->UnregisterForm(kFormLogin);
  }
}

void CLoginForm::SaveLoginChoices() {
  LoginRecord record;
  record.owner = GetSafeHwnd();
  record.account = DuiGetText(userEdit_).Trim();
  record.password = DuiGetText(passwordEdit_);
  // One check box decides both remembering the password and logging in automatically; the two
  // saved values cannot differ.
  const int checked = DuiGetCheckState(autoLoginCheck_) == 1 ? 1 : 0;
  record.rememberPassword = static_cast<uint8_t>(checked);
  record.autoLogin = checked;
  record.autoRun = GetSessionGlobals().AutoRun;
  record.userState = 1;
  ApplyFontStyle(record);
}

void CLoginForm::ShowSecurityCode() {
  DuiSetVisible(codeEdit_, true);
  DuiSetVisible(codePicture_, true);
  const CString before = captcha_;
  MakeSecurityCode();
  // Without a picture no code is demanded: if the first drawing fails, captcha_ is still empty and
  // captchaShown_ stays false, so OnLoginClick does not ask for something the user cannot read.
  if (captcha_.IsEmpty() || (captcha_ == before && !before.IsEmpty() && captchaShown_)) return;
  // The window grows only on the change from hidden to shown. Later calls just renew the code and
  // must not add the height again.
  if (!captchaShown_) {
    const RECT r = GetWindowRect();
    MoveWindow(r.left, r.top, r.Width(), r.Height() + kCaptchaGrowth, false);
  }
  captchaShown_ = true;
}

void CLoginForm::HideSecurityCode() {
  DuiSetText(codeEdit_, u"");
  DuiSetVisible(codeEdit_, false);
  DuiSetVisible(codePicture_, false);
  // Shrinks only what ShowSecurityCode has added, so calling this with no code on show leaves the
  // size as it is.
  if (captchaShown_) {
    const RECT r = GetWindowRect();
    MoveWindow(r.left, r.top, r.Width(), r.Height() - kCaptchaGrowth, false);
  }
  captchaShown_ = false;
}

// Draws four characters on coloured blocks and puts the picture on the page. captcha_ is assigned
// at the very end, so after a failure the old code stays valid together with the old picture.
void CLoginForm::MakeSecurityCode() {
  DuiSetText(codeEdit_, u"");
  static const char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  CString text;
  for (int i = 0; i < 4; ++i) text += static_cast<char16_t>(kAlphabet[std::rand() % 36]);

  QImage image(101, 38, QImage::Format_ARGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  // Integer division gives 25 pixels per character; the blocks start at 2, 27, 52 and 77 and the
  // last one ends at 100, inside the width of 101.
  const int cell = 101 / 4;
  QFont font(QStringLiteral("新宋体"));
  if (!QFontDatabase::families().contains(QStringLiteral("新宋体"))) font = QFont();
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(cell);
  painter.setFont(font);
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  // Moves each colour channel away from the background while staying within 0 to 255: 50 becomes
  // 150, 100 becomes 175 and 200 becomes 100.
  auto contrast = [](int c) { return c < 85 ? c + 100 : (c < 165 ? c + 75 : c - 100); };
  for (int i = 0; i < 4; ++i) {
    const int red = std::rand() & 0xFF;
    const int green = std::rand() & 0xFF;
    const int blue = std::rand() & 0xFF;
    painter.fillRect(cell * i + 2, 0, 23, 38, QColor(red, green, blue));
    painter.setPen(QColor(contrast(red), contrast(green), contrast(blue)));
    painter.drawText(QRect(cell * i, 0, cell, 38), Qt::AlignCenter,
                     QString(QChar(static_cast<char16_t>(text[i]))));
  }
  // The painter must be finished before the image it draws on is saved.
  painter.end();
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG") ||
      !DuiSetImageData(codePicture_, std::vector<unsigned char>(png.begin(), png.end()))) {
    LogText(u"生成验证码出错！");
    return;
  }
  captcha_ = text;
}

void CLoginForm::OnClick(ISkinObjResBase* element) {
  if (element == close_) {
    OnCancel();
    if (UIAgentImpl* ui = UIAgentImpl::Existing(); ui && ui->GetForm(kFormLogin) == this) {
      ui->UnregisterForm(kFormLogin);
    }
  } else if (element == min_) {
    // The window is hidden, not minimised, and the dialog with any login in progress keeps
    // running.
    ShowWindow(SW_HIDE);
  } else if (element == loginButton_) {
    OnLoginClick();
  } else if (element == codePicture_) {
    MakeSecurityCode();
  } else if (element == cancelButton_) {
    // A pending hidden retry is stopped first; otherwise its timer would begin a new login after
    // the user had cancelled.
    KillTimer(kRetryTimer);
    if (session_) session_->Logout(0);
    // A login still looking for its server ends without a logout of its own.
    if (session_ && !session_->IsLogin()) {
      SetTrayState(TrayIcon::kOffline);
      DuiSetText(errorText_, u"");
      ShowLoginPage();
    }
  } else if (element == serverButton_) {
    ShowPage(serverPageBox_);
    serverPage_->Show();
  } else if (element == registerButton_) {
    OpenRegisterPage();
  } else if (element == resetButton_) {
    OpenResetPage();
  } else if (OnAccountPage() && DuiGetName(element) == u"BtnReturnLogin") {
    // The server page has a button of the same name, but its own handler takes that click before
    // OnClick is reached. This branch serves the two account pages.
    ReturnToLoginPage();
  }
}

// The registration and password-reset pages are left with "返回登录" or Escape, never
// a dead end.
bool CLoginForm::OnAccountPage() const { return DuiIsVisible(registerPage_) || DuiIsVisible(resetPage_); }

void CLoginForm::ReturnToLoginPage() {
  // The height is taken back only when the register page reports that it had made the window
  // taller.
  if (registerPageObj_->TakeGrowth()) {
    const RECT r = GetWindowRect();
    MoveWindow(r.left, r.top, r.Width(), r.Height() - CUserRegisterPage::kInfoGrowth, false);
  }
  ShowPage(loginPage_);
  ShowLoginPage();
}

void CLoginForm::EscapeAccountPage() {
  // A stray Esc must not throw away what was typed; "返回登录" is the deliberate way.
  const CAccountPage* page = DuiIsVisible(registerPage_)
                                 ? static_cast<CAccountPage*>(registerPageObj_.get())
                                 : static_cast<CAccountPage*>(resetPageObj_.get());
  constexpr char16_t kDropTyped[] = u"所填内容尚未提交，返回登录将不保留。确定返回吗？";
  // A page with nothing typed is left without a question; otherwise any answer but OK stays on it.
  if (page && page->HasTyped() && ShowMessageBox(GetSafeHwnd(), kDropTyped, 1, 1) != IDOK) return;
  ReturnToLoginPage();
}

void CLoginForm::OpenRegisterPage() {
  ShowPage(registerPage_);
  registerPageObj_->Show();
}

void CLoginForm::OpenResetPage() {
  ShowPage(resetPage_);
  resetPageObj_->Show();
}

// The password is set after OnAccountChanged, which would overwrite it with the remembered one or
// clear it. Hiding the code also clears captchaShown_, so OnLoginClick goes ahead without asking
// for one.
void CLoginForm::LoginWith(const CString& number, const CString& password) {
  DuiSetText(userEdit_, number);
  OnAccountChanged();
  DuiSetText(passwordEdit_, password);
  HideSecurityCode();
  OnLoginClick();
}

void CLoginForm::OnResetDone(int result, const CString& number, const CString& password) {
  ShowPage(loginPage_);
  ShowLoginPage();
  // Any result but 0 ends on the login page with its fields untouched.
  if (result != 0) return;
  LoginWith(number, password);
}

void CLoginForm::OnRegisterDone(int result, const CString& number, const CString& password) {
  // The last registration step had made the window taller.
  if (registerPageObj_->TakeGrowth()) {
    const RECT r = GetWindowRect();
    MoveWindow(r.left, r.top, r.Width(), r.Height() - CUserRegisterPage::kInfoGrowth, false);
  }
  ShowPage(loginPage_);
  ShowLoginPage();
  // Result 2 leads on to the password reset, result 0 logs in with the new account, and other
  // results stay on the login page.
  if (result == 2) {
    OpenResetPage();
    return;
  }
  if (result != 0) return;
  LoginWith(number, password);
}

BOOL CLoginForm::PreTranslateMessage(MSG* msg) {
  // The hosted pages see a key first; the server page is asked only while its box is visible. What
  // they leave is handled below for the login page.
  if (registerPageObj_ && registerPageObj_->PreTranslate(*msg)) return TRUE;
  if (resetPageObj_ && resetPageObj_->PreTranslate(*msg)) return TRUE;
  if (serverPage_ && DuiIsVisible(serverPageBox_) && serverPage_->PreTranslate(*msg)) return TRUE;
  if (msg->message != WM_KEYDOWN) return FALSE;
  switch (msg->wParam) {
    case VK_ESCAPE:
      if (OnAccountPage()) EscapeAccountPage();
      // Escape is consumed even on the login page, so it does not reach the default dialog
      // handling, which would cancel the dialog.
      return TRUE;
    case VK_TAB:
      if (DuiHasFocus(userEdit_)) {
        DuiSetFocus(passwordEdit_);
      } else if (DuiHasFocus(passwordEdit_)) {
        DuiSetFocus(DuiIsVisible(codeEdit_) ? codeEdit_ : userEdit_);
      }
      return TRUE;
    case VK_RETURN:
      if (OnAccountPage()) return TRUE;
      // On the logging-in page Enter means cancel, since the login button is hidden there.
      if (DuiIsVisible(cancelButton_)) {
        OnClick(cancelButton_);
      } else if (DuiIsVisible(loginButton_)) {
        OnLoginClick();
      }
      return TRUE;
    default:
      return FALSE;
  }
}

LRESULT CLoginForm::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  // Each page may claim a message by returning true, which keeps its own buttons and timers from
  // reaching the switch below.
  if (registerPageObj_ && registerPageObj_->OnWndMsg(msg, wParam, lParam)) return 0;
  if (resetPageObj_ && resetPageObj_->OnWndMsg(msg, wParam, lParam)) return 0;
  if (serverPage_ && serverPage_->OnWndMsg(msg, wParam, lParam)) return 0;
  switch (msg) {
    case DUISM_LBUTTONUP:
      OnClick(reinterpret_cast<ISkinObjResBase*>(wParam));
      return 0;
    case DUISM_COMBOSELCHANGE:
    case DUISM_COMBOSELENDOK:
      // An index of -1 means no entry is chosen, and the typed number must then stay.
      if (reinterpret_cast<ISkinObjResBase*>(wParam) == userCombo_ && static_cast<int>(lParam) != -1) {
        DuiSetText(userEdit_, DuiGetComboText(userCombo_));
        OnAccountChanged();
        DuiSetFocus(userEdit_);
      }
      return 0;
    case DUISM_EDITCHANGE:
      if (reinterpret_cast<ISkinObjResBase*>(wParam) == userEdit_) OnAccountChanged();
      return 0;
    case WM_TIMER:
      if (wParam == kRetryTimer) {
        // A window timer repeats until it is killed; stopping it here makes each retry a single
        // shot, and the next failure sets it again.
        KillTimer(kRetryTimer);
        BeginLogin();
      }
      return 0;
    case DUISM_MENUCOMMAND:
      return 0;
    default:
      return CDialog::WindowProc(msg, wParam, lParam);
  }
}
