#pragma once
// The hot-key settings window ("热键设置"): the two hot keys, entered by pressing them
// in their row and applied, registered and saved when the row loses the focus (the row
// says at once whether another program holds the key), and the send-key, close-button,
// chat-window and conflict-notice options, applied with "BtnSave". At most one exists;
// it closes itself on its buttons, WM_CLOSE and logout; Return outside the hot-key fields
// is "BtnSave", Esc there closes. UI thread.

#include <deque>
#include <functional>

#include "platform/skin/SkinForm.h"

class QObject;

class CHotKeySetForm : public CSkinForm, public OneOfAKind<CHotKeySetForm> {
 public:
  static constexpr UINT kTemplateId = 204;
  static constexpr char16_t kFormName[] = u"DuiSetup";
  static constexpr UINT_PTR kTipTimer = 20001;

  // What "BtnSave" does when the send key changed (the chats switch their send key).
  static void SetSendKeyModeHook(std::function<void(int mode)> hook);

  CHotKeySetForm();
  ~CHotKeySetForm() override;

  // The row of a hot key: 1 "GetMessage" (3001), 2 "ScreenShot" (3002).
  ISkinObjResBase* Row(int datum) const;
  ISkinObjResBase* RowElement(int datum, const CString& name) const;
  // A key pressed or released in a row's field (Windows virtual key, MOD_* flags held).
  void OnFieldKeyDown(int datum, int virtualKey, int modifiers);
  void OnFieldKeyUp(int datum);
  void CommitRow(int datum);
  void ShowSaveTip(const CString& text);
  int QueuedTips() const { return queued_; }
  void CloseForm();

 protected:
  int OnFormCreated() override;
  BOOL OnInitDialog() override;
  void OnClick(ISkinObjResBase* element) override;
  void OnListNotify(const DUINotify* notify) override;
  LRESULT OnFormMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
  void OnCancel() override { CloseForm(); }
  void OnOK() override {}
  BOOL PreTranslateMessage(MSG* msg) override;

 private:
  void FillRows();
  void BeginEdit(int datum);
  void ShowState(int datum);
  int DatumOfEdit(ISkinObjResBase* edit) const;
  void OnSave();
  void OnRecovery();
  void OnTipTick();
  void OnLogout(int);

  ISkinObjResBase* back_ = nullptr;
  ISkinObjResBase* close_ = nullptr;
  ISkinObjResBase* list_ = nullptr;
  ISkinObjResBase* recovery_ = nullptr;
  ISkinObjResBase* notify_ = nullptr;
  ISkinObjResBase* ctrlEnter_ = nullptr;
  ISkinObjResBase* enter_ = nullptr;
  ISkinObjResBase* mainClose_ = nullptr;
  ISkinObjResBase* mainMin_ = nullptr;
  ISkinObjResBase* closeAll_ = nullptr;
  ISkinObjResBase* save_ = nullptr;
  ISkinObjResBase* tip_ = nullptr;
  std::deque<CString> tips_;
  int queued_ = 0;
  int tick_ = 0;
  QObject* keyFilter_ = nullptr;
  bool closing_ = false;
};

// Opens the form, or brings the open one to the front (restored when minimised).
// The settings page's hot-key button calls this.
CHotKeySetForm* ShowHotKeySetForm();
