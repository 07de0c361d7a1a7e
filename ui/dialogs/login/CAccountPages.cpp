/*
 * Leads the user through registering an account or resetting a password: phone number,
 * verification code, then a form. The base class runs the first two steps and asks the derived
 * page, through virtual calls, whether the number should be registered, how to refuse it and what
 * the last step is. Clicks come in through OnWndMsg and find their action in handlers_. Server
 * requests carry a Guard, and g_answers routes each result to the page's answer method. Init must
 * run before the page is used, because it looks up the elements and fills handlers_.
 */
#include "ui/dialogs/login/CAccountPages.h"

#include "core/module/ModuleRegistry.h"
#include "core/util/PhoneNumber.h"
#include "platform/skin/Dialog.h"
#include "platform/skin/SkinHelpers.h"
#include "session/accountmanage/IProto_AccountManage.h"
#include "ui/dialogs/login/WebPages.h"

namespace {
// Tags a request so that its answer can be read. The result arrives untyped and is cast by this
// tag, so a request sent with the wrong tag would be read as the wrong structure.
enum Op { kOpRegistered, kOpApply, kOpAuth, kOpRegister, kOpModify };
}  // namespace

// Carries a weak reference to the page: an answer after the page is gone is dropped.
struct CAccountPage::Guard : AsyContext {
  Guard(std::weak_ptr<CAccountPage*> page, int op) : page(std::move(page)), op(op) {}
  // Refers to a small shared cell that holds the page's address, not to the page, so it has no
  // part in the page's lifetime.
  std::weak_ptr<CAccountPage*> page;
  int op;
};

namespace {
struct AnswerSink {
  void OnAnswer(AsyContext* context, void* result) {
    auto* guard = dynamic_cast<CAccountPage::Guard*>(context);
    // A context of another type or a missing result is dropped without touching the page.
    if (!guard || !result) return;
    std::shared_ptr<CAccountPage*> alive = guard->page.lock();
    // Locking keeps only the cell alive, so its content is checked too: the page's destructor sets
    // it to null.
    if (!alive || !*alive) return;
    CAccountPage* page = *alive;
    switch (guard->op) {
      case kOpRegistered: {
        const auto* a = static_cast<AccountAnswer*>(result);
        // Value counts only when Code is 0. Code 0 with Value 1 gives (true, false), registered;
        // Code 5 with Value 1 gives (false, true), a failed look-up.
        page->OnRegisteredAnswer(a->Code == 0 && a->Value != 0, a->Code != 0);
        break;
      }
      case kOpApply: {
        const auto* a = static_cast<AccountAnswer*>(result);
        // For this request Value is handed on as the error number, not as a yes or no.
        page->OnApplyAnswer(a->Code, a->Value);
        break;
      }
      case kOpAuth:
        page->OnAuthAnswer(static_cast<AccountAnswer*>(result)->Code == 0);
        break;
      case kOpRegister:
        if (auto* r = dynamic_cast<CUserRegisterPage*>(page))
          r->OnRegisterAnswer(static_cast<RegisterAnswer*>(result)->Code == 0);
        break;
      case kOpModify:
        if (auto* r = dynamic_cast<CResetPsdPage*>(page))
          r->OnModifyAnswer(static_cast<ModifyPwdAnswer*>(result)->Code == 0);
        break;
    }
  }
};
// One sink serves both pages and holds no state. It lives as long as the program, so the
// delegate's target still exists when an answer comes after its page is gone.
AnswerSink g_answers;

ResultDelegate Answers() { return MakeDelegate(&g_answers, &AnswerSink::OnAnswer); }

bool IsKeyDown(const MSG& msg, WPARAM key) { return msg.message == WM_KEYDOWN && msg.wParam == key; }
}  // namespace

CAccountPage::CAccountPage(CDialog* owner, UINT_PTR timerId, const char16_t* purpose)
    : owner_(owner), timerId_(timerId), purpose_(purpose),
      alive_(std::make_shared<CAccountPage*>(this)) {
  // May be null. The look-up, code check and final submit then take their failure path directly,
  // and sending a code is skipped.
  accounts_ = GetModule<IProto_AccountManage>();
}

// Clears the cell as well as releasing it, so a guard that has already locked it finds null
// instead of a dead page.
CAccountPage::~CAccountPage() { *alive_ = nullptr; }

CAccountPage::Guard* CAccountPage::MakeGuard(int op) { return new Guard(alive_, op); }

ISkinObjResBase* CAccountPage::Step(const CString& name) const {
  return DuiFindChild(container_, name, false);
}

ISkinObjResBase* CAccountPage::Element(const CString& step, const CString& name) const {
  return DuiFindChild(Step(step), name, false);
}

// Finds the elements of the two shared steps and wires their clicks. A derived Init must set its
// own step members first, because the end of this method uses Steps().back().
void CAccountPage::BindCommon(ISkinObjResBase* container) {
  container_ = container;
  input_ = Step(u"UifUserInput");
  inputError_ = DuiFindChild(input_, u"StaError", false);
  phoneEdit_ = DuiFindChild(input_, u"EdtPhoneNo", false);
  agree_ = DuiFindChild(input_, u"CkbAgree", false);
  inputNext_ = DuiFindChild(input_, u"BtnNext", false);
  security_ = Step(u"UifUserSecurity");
  codeDescribe_ = DuiFindChild(security_, u"StaDescribe", false);
  codeError_ = DuiFindChild(security_, u"StaError", false);
  codeEdit_ = DuiFindChild(security_, u"EdtSecurityCode", false);
  resend_ = DuiFindChild(security_, u"BtnResend", false);
  codeNext_ = DuiFindChild(security_, u"BtnNext", false);

  // Next can be used only while the agreement box is checked.
  handlers_[agree_] = [this] { DuiSetEnabled(inputNext_, DuiGetCheckState(agree_) == 1); };
  handlers_[DuiFindChild(input_, u"BtnProtocol", false)] = [] {
    OpenConfiguredWebPage(u"web.serviceLicense.url");
  };
  handlers_[inputNext_] = [this] { OnNext(); };
  handlers_[DuiFindChild(input_, u"BtnReturnLogin", false)] = [this] { Complete(1, {}, {}); };
  handlers_[resend_] = [this] { ResendByVoice(); };
  handlers_[codeNext_] = [this] { OnCode(); };
  handlers_[DuiFindChild(security_, u"BtnReturnLogin", true)] = [this] { Complete(1, {}, {}); };
  handlers_[DuiFindChild(security_, u"BtnCustomerService", true)] = [] {
    OpenConfiguredWebPage(u"web.customerService.url");
  };
  // Elements that were not found share the null key. Dropping it keeps a click without an element
  // from running the last action stored there.
  handlers_.erase(nullptr);
  // The last entry of Steps() is the form with the password fields, on both pages.
  DuiSetPassword(DuiFindChild(Steps().back(), u"EdtUserPsd", false), true);
  DuiSetPassword(DuiFindChild(Steps().back(), u"EdtPsdConfirm", false), true);
}

void CAccountPage::Show() {
  DuiSetText(DuiFindChild(Steps().back(), u"StaError", false), u"");
  DuiSetText(phoneEdit_, u"");
  DuiSetText(inputError_, u"");
  DuiSetCheckState(agree_, 1);
  // Set along with the check box because the handler that links the two runs only on a click.
  DuiSetEnabled(inputNext_, true);
  number_.Empty();
  ShowOnly(input_);
  DuiSetFocus(phoneEdit_);
}

// Looks at hidden steps as well as the visible one. Text is not trimmed, so a single space counts
// as typed.
bool CAccountPage::HasTyped() const {
  std::vector<ISkinObjResBase*> edits = LastStepEdits();
  edits.push_back(phoneEdit_);
  edits.push_back(codeEdit_);
  for (ISkinObjResBase* edit : edits) {
    if (edit && !DuiGetText(edit).IsEmpty()) return true;
  }
  return false;
}

void CAccountPage::ShowOnly(ISkinObjResBase* step) {
  for (ISkinObjResBase* s : Steps()) DuiSetVisible(s, s == step);
}

bool CAccountPage::StepVisible(ISkinObjResBase* step) const {
  // The container is asked too, so a hidden page does not claim keys in PreTranslate.
  return container_ && DuiIsVisible(container_) && DuiIsVisible(step);
}

void CAccountPage::Complete(int result, const CString& number, const CString& password) {
  // Copies: the completion may show the other page, which resets this one's texts.
  if (completion_) completion_(result, CString(number), CString(password));
}

void CAccountPage::SetError(ISkinObjResBase* step, const CString& text, bool hideDescribe) {
  ISkinObjResBase* error = DuiFindChild(step, u"StaError", false);
  DuiSetText(error, text);
  // Hides the hint when the caller wants the error shown in its place.
  if (hideDescribe) DuiSetVisible(DuiFindChild(step, u"StaDescribe", false), false);
  DuiSetVisible(error, true);
}

void CAccountPage::OnNext() {
  const CString number = DuiGetText(phoneEdit_).Trim();
  if (!IsMobileNumber(number)) {
    DuiSetText(inputError_, u"您输入的手机号无效，请重新输入");
    return;
  }
  DuiSetText(inputError_, u"");
  // Later requests and the completion use this trimmed copy, not the edit.
  number_ = number;
  if (!accounts_) {
    OnRegisteredAnswer(false, true);
    return;
  }
  accounts_->IsAuthKeyRegistered(number_, u"phone", Answers(), MakeGuard(kOpRegistered));
}

void CAccountPage::OnRegisteredAnswer(bool registered, bool failed) {
  // A failed look-up counts as registered here and as not registered on the reset page.
  const bool isRegistered = failed ? !WantsRegistered() : registered;
  if (isRegistered != WantsRegistered()) {
    OnNumberRefused();
    return;
  }
  // The step and its countdown appear before the request goes out and do not wait for its answer.
  ShowCodeStep();
  if (accounts_) {
    accounts_->ApplyAuthCode(number_, u"phone", purpose_, u"text", Answers(), MakeGuard(kOpApply));
  }
}

void CAccountPage::ShowCodeStep() {
  DuiSetText(codeDescribe_, CString::Formatted(
                                u"验证码已发送到手机：%s，60秒后点击“重新发送”可发送语音验证码。", number_));
  DuiSetVisible(codeDescribe_, true);
  DuiSetVisible(codeError_, false);
  DuiSetText(codeEdit_, u"");
  if (owner_) owner_->SetTimer(timerId_, 1000);
  // Must be set before RefreshResend, which at 0 would enable the button and stop the timer just
  // started.
  countdown_ = kCountdownSeconds;
  RefreshResend();
  ShowOnly(security_);
  DuiSetFocus(codeEdit_);
}

// Brings the resend button in line with countdown_. Above 0 it shows the seconds left and stays
// disabled; at 0 it is enabled and the timer stops. Starting from 60 with one tick a second, that
// takes about a minute.
void CAccountPage::RefreshResend() {
  if (countdown_ > 0) {
    DuiSetText(resend_, CString::Formatted(u"%d秒后重新发送", countdown_));
    if (DuiIsEnabled(resend_)) DuiSetEnabled(resend_, false);
    return;
  }
  DuiSetEnabled(resend_, true);
  DuiSetText(resend_, u"重新发送");
  if (owner_) owner_->KillTimer(timerId_);
}

void CAccountPage::OnTimerTick() {
  // A tick that comes after the end leaves the count at 0 instead of going negative.
  if (countdown_ > 0) --countdown_;
  RefreshResend();
}

// Asks for the code by voice for the same number and starts the 60 seconds again. Text already in
// the code edit stays.
void CAccountPage::ResendByVoice() {
  if (accounts_) {
    accounts_->ApplyAuthCode(number_, u"phone", purpose_, u"voice", Answers(), MakeGuard(kOpApply));
  }
  DuiSetText(codeDescribe_, u"验证码已以语音的方式发送，请注意接听来电。");
  if (owner_) owner_->SetTimer(timerId_, 1000);
  countdown_ = kCountdownSeconds;
  RefreshResend();
}

void CAccountPage::OnApplyAnswer(int code, int rpcError) {
  // Only error 602 is shown. After other failures the step stays as it is, and the user can resend
  // when the countdown ends.
  if (code == 0 || rpcError != 602) return;
  DuiSetText(codeError_, u"申请验证码过多，请明天再试");
  DuiSetVisible(codeDescribe_, false);
  DuiSetVisible(codeError_, true);
  // Set directly, because RefreshResend with a countdown of 0 would enable the button.
  DuiSetEnabled(resend_, false);
  DuiSetText(resend_, u"重新发送");
  countdown_ = 0;
  if (owner_) owner_->KillTimer(timerId_);
}

void CAccountPage::OnCode() {
  const CString code = DuiGetText(codeEdit_).Trim();
  if (code.IsEmpty()) return;
  // Kept beyond this check, because registering and changing the password send the code again.
  code_ = code;
  if (!accounts_) {
    OnAuthAnswer(false);
    return;
  }
  accounts_->AuthCode(number_, u"phone", code_, Answers(), MakeGuard(kOpAuth));
}

void CAccountPage::OnAuthAnswer(bool ok) {
  if (ok) {
    ShowLastStep();
    return;
  }
  // The user stays on this step and can type another code; the countdown is not touched.
  SetError(security_, u"验证码错误，请重新输入", true);
}

bool CAccountPage::OnWndMsg(UINT msg, WPARAM wParam, LPARAM) {
  if (msg == DUISM_LBUTTONUP) {
    // For a click, wParam carries the element's address, which is the key in handlers_. Elements
    // without an action are reported as not handled.
    auto it = handlers_.find(reinterpret_cast<ISkinObjResBase*>(wParam));
    if (it == handlers_.end()) return false;
    it->second();
    return true;
  }
  // The two pages use different timer ids, 20001 and 20002, so each takes only its own ticks.
  if (msg == WM_TIMER && wParam == timerId_) {
    OnTimerTick();
    return true;
  }
  return false;
}

// Registration.

CUserRegisterPage::CUserRegisterPage(CDialog* owner) : CAccountPage(owner, kTimer, u"userRegister") {}

// info_ must stay last: the base class takes the final entry as the page's own form.
std::vector<ISkinObjResBase*> CUserRegisterPage::Steps() const {
  return {input_, existed_, security_, info_};
}

void CUserRegisterPage::Init(ISkinObjResBase* container) {
  // Set here already because Step() searches container_, and existed_ and info_ must be known
  // before BindCommon calls Steps().
  container_ = container;
  existed_ = Step(u"UifUserExisted");
  info_ = Step(u"UifUserInfo");
  BindCommon(container);
  existedDescribe_ = DuiFindChild(existed_, u"StaDescribe", false);
  returnInput_ = DuiFindChild(existed_, u"BtnReturnInput", false);
  infoDescribe_ = DuiFindChild(info_, u"StaDescribe", false);
  infoError_ = DuiFindChild(info_, u"StaError", false);
  name_ = DuiFindChild(info_, u"EdtUserName", false);
  password_Edit_ = DuiFindChild(info_, u"EdtUserPsd", false);
  confirm_ = DuiFindChild(info_, u"EdtPsdConfirm", false);
  register_ = DuiFindChild(info_, u"BtnRegister", false);
  handlers_[returnInput_] = [this] { Show(); };
  handlers_[DuiFindChild(existed_, u"BtnResetPsd", false)] = [this] { Complete(2, {}, {}); };
  handlers_[DuiFindChild(existed_, u"BtnReturnLogin", false)] = [this] { Complete(1, {}, {}); };
  handlers_[register_] = [this] { OnRegister(); };
  // Needed again after BindCommon, since the lines above may have added a null key.
  handlers_.erase(nullptr);
}

// Gets its own step instead of an error line, because from here the user can go to the reset page,
// back to the login or to another number.
void CUserRegisterPage::OnNumberRefused() {
  DuiSetText(existedDescribe_, CString::Formatted(u"您输入的手机号码%s已注册", number_));
  ShowOnly(existed_);
}

void CUserRegisterPage::ShowLastStep() {
  DuiSetText(name_, u"");
  DuiSetText(password_Edit_, u"");
  DuiSetText(confirm_, u"");
  DuiSetVisible(infoDescribe_, true);
  DuiSetVisible(infoError_, false);
  for (ISkinObjResBase* s : {input_, existed_, security_}) DuiSetVisible(s, false);
  // Grows the dialog once until TakeGrowth clears the flag. A height of 400 becomes 450, and
  // coming back to this step does not make it 500. The form is shown only after the dialog has
  // room for it.
  if (owner_ && !grown_) {
    grown_ = true;
    const RECT r = owner_->GetWindowRect();
    owner_->MoveWindow(r.left, r.top, r.Width(), r.Height() + kInfoGrowth, false);
  }
  DuiSetVisible(info_, true);
  DuiSetFocus(name_);
}

void CUserRegisterPage::OnRegister() {
  const CString name = DuiGetText(name_).Trim();
  const CString password = DuiGetText(password_Edit_);
  const CString confirm = DuiGetText(confirm_);
  CString error;
  // The first rule that fails gives the message. "abcde" fails on length; "abc 12" has 6
  // characters, passes that and fails on the space. Only the name is trimmed, so spaces around a
  // password are reported instead of silently removed.
  if (name.IsEmpty()) error = u"姓名不能为空，请重新输入";
  else if (password.IsEmpty()) error = u"密码不能为空，请重新输入";
  else if (password.GetLength() < 6) error = u"密码长度不能小于6个字符，请重新输入";
  else if (password.Find(u' ') >= 0) error = u"密码不能包含空格，请重新输入";
  else if (confirm != password) error = u"密码输入不匹配，请重新输入";
  else if (password == number_) error = u"密码不能和手机号相同，请重新输入";
  if (!error.IsEmpty()) {
    SetError(info_, error, true);
    return;
  }
  // Stored now because the answer comes later, when the edit may hold something else; the
  // completion must get the password that was sent.
  password_ = password;
  if (!accounts_) {
    OnRegisterAnswer(false);
    return;
  }
  accounts_->Register(number_, name, code_, password_, Answers(), MakeGuard(kOpRegister));
}

void CUserRegisterPage::OnRegisterAnswer(bool ok) {
  if (!ok) {
    SetError(info_, u"注册失败，请重新尝试", true);
    return;
  }
  Complete(0, number_, password_);
}

// Enter acts as the main button of the visible step, provided that button is enabled. The key is
// consumed even when it is disabled, except on the step for a number already registered, which
// lets it pass on.
bool CUserRegisterPage::PreTranslate(const MSG& msg) {
  if (IsKeyDown(msg, VK_RETURN)) {
    if (StepVisible(input_)) {
      if (DuiIsEnabled(inputNext_)) OnNext();
      return true;
    }
    if (StepVisible(existed_)) {
      if (DuiIsEnabled(returnInput_)) Show();
      return false;
    }
    if (StepVisible(security_)) {
      if (DuiIsEnabled(codeNext_)) OnCode();
      return true;
    }
    if (StepVisible(info_)) {
      if (DuiIsEnabled(register_)) OnRegister();
      return true;
    }
    return false;
  }
  if (IsKeyDown(msg, VK_TAB) && StepVisible(info_)) {
    // Tab goes from name to password to confirmation and back to name. From anywhere else it also
    // goes to the name.
    ISkinObjResBase* next = name_;
    if (DuiHasFocus(name_)) next = password_Edit_;
    else if (DuiHasFocus(password_Edit_)) next = confirm_;
    DuiSetFocus(next);
    return true;
  }
  return false;
}

// Password reset.

CResetPsdPage::CResetPsdPage(CDialog* owner) : CAccountPage(owner, kTimer, u"modifyPwd") {}

// psd_ must stay last, as the base class takes the final entry as the page's own form.
std::vector<ISkinObjResBase*> CResetPsdPage::Steps() const { return {input_, security_, psd_}; }

void CResetPsdPage::Init(ISkinObjResBase* container) {
  container_ = container;
  // Has to come before BindCommon, which reads it through Steps().
  psd_ = Step(u"UifUserPsd");
  BindCommon(container);
  psdError_ = DuiFindChild(psd_, u"StaError", false);
  password_Edit_ = DuiFindChild(psd_, u"EdtUserPsd", false);
  confirm_ = DuiFindChild(psd_, u"EdtPsdConfirm", false);
  confirmButton_ = DuiFindChild(psd_, u"BtnConfirm", false);
  handlers_[confirmButton_] = [this] { OnConfirm(); };
  handlers_.erase(nullptr);
}

// Stays on the number step with the typed number in place, so it can be corrected. A failed
// look-up ends here too.
void CResetPsdPage::OnNumberRefused() {
  DuiSetText(inputError_, u"手机号码没有被注册，请重新输入");
}

void CResetPsdPage::ShowLastStep() {
  DuiSetText(password_Edit_, u"");
  DuiSetText(confirm_, u"");
  DuiSetVisible(psdError_, false);
  ShowOnly(psd_);
  DuiSetFocus(password_Edit_);
}

// Checks the new password in order and reports the first rule it breaks, then sends it with the
// number and code kept from the earlier steps.
void CResetPsdPage::OnConfirm() {
  const CString password = DuiGetText(password_Edit_);
  const CString confirm = DuiGetText(confirm_);
  CString error;
  if (password.IsEmpty()) error = u"密码不能为空，请重新输入";
  else if (password.GetLength() < 6) error = u"密码长度为6~15个字符";
  else if (password.Find(u' ') >= 0) error = u"密码不能包含空格，请重新输入";
  else if (confirm != password) error = u"密码输入不匹配，请重新输入";
  else if (password == number_) error = u"密码不能和手机号相同，请重新输入";
  if (!error.IsEmpty()) {
    SetError(psd_, error, false);
    return;
  }
  password_ = password;
  if (!accounts_) {
    OnModifyAnswer(false);
    return;
  }
  accounts_->ModifyPwd(number_, code_, password_, Answers(), MakeGuard(kOpModify));
}

void CResetPsdPage::OnModifyAnswer(bool ok) {
  // The form keeps its texts after a failure, so the user can confirm again without retyping.
  if (!ok) {
    SetError(psd_, u"修改密码失败，请重新尝试", false);
    return;
  }
  Complete(0, number_, password_);
}

bool CResetPsdPage::PreTranslate(const MSG& msg) {
  if (IsKeyDown(msg, VK_RETURN)) {
    if (StepVisible(input_)) {
      if (DuiIsEnabled(inputNext_)) OnNext();
      return true;
    }
    if (StepVisible(security_)) {
      if (DuiIsEnabled(codeNext_)) OnCode();
      return true;
    }
    if (StepVisible(psd_)) {
      if (DuiIsEnabled(confirmButton_)) OnConfirm();
      return true;
    }
    return false;
  }
  if (IsKeyDown(msg, VK_TAB) && StepVisible(psd_)) {
    // Two fields, so Tab swaps between them; from anywhere else it goes to the password.
    DuiSetFocus(DuiHasFocus(password_Edit_) ? confirm_ : password_Edit_);
    return true;
  }
  return false;
}
