#pragma once
// The message tip above the tray area: one row per conversation with unread messages
// (picture, name, count) and the buttons "ignore all" and "check all". It tells the
// main window what the user chose with message 4027. A member of the main window,
// created hidden with it. UI thread.

#include "platform/skin/Dialog.h"
#include "platform/skin/SkinTypes.h"

constexpr UINT WM_MESSAGE_TIP = 4027;
// wParam of WM_MESSAGE_TIP; for kTipOpenRow lParam is a new CString* with the row's
// key, freed by the receiver.
constexpr WPARAM kTipOpenRow = 0;
constexpr WPARAM kTipCheckAll = 1;
constexpr WPARAM kTipIgnoreAll = 2;

class CMessageTipForm : public CDialog {
 public:
  static constexpr UINT kTemplateId = 188;
  static constexpr char16_t kFormName[] = u"DuiMessageList";
  static constexpr int kRowHeight = 40;
  static constexpr int kEmptyHeight = 70;

  CMessageTipForm();
  ~CMessageTipForm() override;

  void SetNotifyWindow(HWND target) { target_ = target; }

  void AddTipMessage(const CString& sessionId);
  void SetTipCount(const CString& sessionId, int count);
  void RemoveTip(const CString& sessionId);
  void ClearTips();
  CString NewestTipKey() const;
  void UpdateTipGroupName(const CString& roomId);
  void UpdateTipMemberName(const CString& jid);
  void UpdateTipHead(const CString& jid);

  ISkinObjResBase* List() const { return list_; }
  ISkinObjResBase* CheckAllButton() const { return checkAll_; }
  ISkinObjResBase* IgnoreAllButton() const { return ignoreAll_; }

 protected:
  int OnCreate() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  ISkinObjResBase* InsertTipRow(const CString& sessionId);
  void FillTipRow(ISkinObjResBase* row);
  void SetTipHead(ISkinObjResBase* row);
  // Moves the top edge by `delta` pixels, keeping the bottom edge.
  void GrowUp(int delta);

  HWND target_ = nullptr;
  ISkinObjResBase* root_ = nullptr;
  ISkinObjResBase* back_ = nullptr;
  ISkinObjResBase* content_ = nullptr;
  ISkinObjResBase* list_ = nullptr;
  ISkinObjResBase* bottom_ = nullptr;
  ISkinObjResBase* ignoreAll_ = nullptr;
  ISkinObjResBase* checkAll_ = nullptr;
};
