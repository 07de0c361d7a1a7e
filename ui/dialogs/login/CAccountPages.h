#pragma once
// The login dialog's registration and password-reset pages: a mobile number proves
// its owner with a verification code (a text message first, a voice call on request
// once the 60-second countdown ran out), then the page registers a new account or sets
// a new password and hands number and password back to the dialog, which logs in with
// them at once. Each page is owned by the dialog, which passes it its clicks, keys and
// timer ticks. Server answers that come after the page is gone are dropped. UI thread.

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/skin/SkinTypes.h"

class CDialog;
class IProto_AccountManage;

class CAccountPage {
 public:
  struct Guard;
  // result 0: done (number, password); 1: back to the login page; 2: open the reset page.
  using Completion = std::function<void(int result, const CString& number, const CString& password)>;
  static constexpr int kCountdownSeconds = 60;

  virtual ~CAccountPage();
  void SetCompletion(Completion completion) { completion_ = std::move(completion); }
  virtual void Init(ISkinObjResBase* container) = 0;
  virtual void Show();
  // A click (1028) on one of the page's elements or a tick of its timer; true when handled.
  bool OnWndMsg(UINT msg, WPARAM wParam, LPARAM lParam);
  // Keys while one of the page's steps is visible; true when consumed.
  virtual bool PreTranslate(const MSG& msg) = 0;
  // Whether leaving now drops something the user typed (a number, a code, a name or a
  // password).
  bool HasTyped() const;

  void OnNext();
  void OnCode();
  void ResendByVoice();
  void OnTimerTick();

  ISkinObjResBase* Step(const CString& name) const;
  ISkinObjResBase* Element(const CString& step, const CString& name) const;
  int Countdown() const { return countdown_; }
  const CString& Number() const { return number_; }
  UINT_PTR TimerId() const { return timerId_; }

  // Server answers (called through a guard that drops them once the page is gone).
  void OnRegisteredAnswer(bool registered, bool failed);
  void OnApplyAnswer(int code, int rpcError);
  void OnAuthAnswer(bool ok);

 protected:
  CAccountPage(CDialog* owner, UINT_PTR timerId, const char16_t* purpose);
  void BindCommon(ISkinObjResBase* container);
  void ShowOnly(ISkinObjResBase* step);
  void ShowCodeStep();
  void RefreshResend();
  void SetError(ISkinObjResBase* step, const CString& text, bool hideDescribe);
  void Complete(int result, const CString& number, const CString& password);
  bool StepVisible(ISkinObjResBase* step) const;
  virtual void ShowLastStep() = 0;
  virtual std::vector<ISkinObjResBase*> Steps() const = 0;
  // Registration: the number must be new; reset: it must be registered.
  virtual bool WantsRegistered() const = 0;
  virtual void OnNumberRefused() = 0;
  // The edits of the page's own last step.
  virtual std::vector<ISkinObjResBase*> LastStepEdits() const = 0;
  Guard* MakeGuard(int op);

  CDialog* owner_;
  UINT_PTR timerId_;
  CString purpose_;
  IProto_AccountManage* accounts_ = nullptr;
  Completion completion_;
  std::map<ISkinObjResBase*, std::function<void()>> handlers_;
  std::shared_ptr<CAccountPage*> alive_;

  ISkinObjResBase* container_ = nullptr;
  ISkinObjResBase* input_ = nullptr;
  ISkinObjResBase* inputError_ = nullptr;
  ISkinObjResBase* phoneEdit_ = nullptr;
  ISkinObjResBase* agree_ = nullptr;
  ISkinObjResBase* inputNext_ = nullptr;
  ISkinObjResBase* security_ = nullptr;
  ISkinObjResBase* codeDescribe_ = nullptr;
  ISkinObjResBase* codeError_ = nullptr;
  ISkinObjResBase* codeEdit_ = nullptr;
  ISkinObjResBase* resend_ = nullptr;
  ISkinObjResBase* codeNext_ = nullptr;

  CString number_;
  CString password_;
  CString code_;
  int countdown_ = 0;
};

class CUserRegisterPage : public CAccountPage {
 public:
  static constexpr UINT_PTR kTimer = 20001;
  static constexpr int kInfoGrowth = 50;
  explicit CUserRegisterPage(CDialog* owner);
  void Init(ISkinObjResBase* container) override;
  bool PreTranslate(const MSG& msg) override;
  void OnRegister();
  void OnRegisterAnswer(bool ok);
  // True once when the last step had made the dialog taller; the dialog shrinks it back.
  bool TakeGrowth() { const bool g = grown_; grown_ = false; return g; }

 protected:
  void ShowLastStep() override;
  std::vector<ISkinObjResBase*> Steps() const override;
  bool WantsRegistered() const override { return false; }
  void OnNumberRefused() override;
  std::vector<ISkinObjResBase*> LastStepEdits() const override {
    return {name_, password_Edit_, confirm_};
  }

 private:
  ISkinObjResBase* existed_ = nullptr;
  ISkinObjResBase* existedDescribe_ = nullptr;
  ISkinObjResBase* returnInput_ = nullptr;
  ISkinObjResBase* info_ = nullptr;
  ISkinObjResBase* infoDescribe_ = nullptr;
  ISkinObjResBase* infoError_ = nullptr;
  ISkinObjResBase* name_ = nullptr;
  ISkinObjResBase* password_Edit_ = nullptr;
  ISkinObjResBase* confirm_ = nullptr;
  ISkinObjResBase* register_ = nullptr;
  bool grown_ = false;
};

class CResetPsdPage : public CAccountPage {
 public:
  static constexpr UINT_PTR kTimer = 20002;
  explicit CResetPsdPage(CDialog* owner);
  void Init(ISkinObjResBase* container) override;
  bool PreTranslate(const MSG& msg) override;
  void OnConfirm();
  void OnModifyAnswer(bool ok);

 protected:
  void ShowLastStep() override;
  std::vector<ISkinObjResBase*> Steps() const override;
  bool WantsRegistered() const override { return true; }
  void OnNumberRefused() override;
  std::vector<ISkinObjResBase*> LastStepEdits() const override {
    return {password_Edit_, confirm_};
  }

 private:
  ISkinObjResBase* psd_ = nullptr;
  ISkinObjResBase* psdError_ = nullptr;
  ISkinObjResBase* password_Edit_ = nullptr;
  ISkinObjResBase* confirm_ = nullptr;
  ISkinObjResBase* confirmButton_ = nullptr;
};
