#pragma once
// The main window: its form "DUIMain" and the program's message loop (its modal
// run). The session's panels join it with the main window's own work; until then it
// shows the empty main form, comes to the front when a second start asks (4029), and
// asks the application to exit when closed. UI thread.

#include "platform/skin/Dialog.h"
#include "ui/shell/agents/UIAgentImpl.h"

class CMessageTipForm;

class CDovraDlg : public CDialog, public FormRegister {
 public:
  static constexpr char16_t kClassName[] = u"ZALV_Main_Dialog";
  static constexpr char16_t kFormName[] = u"DUIMain";
  static constexpr UINT kTemplateId = 102;
  static constexpr UINT kActivateMessage = 4029;

  CDovraDlg();
  ~CDovraDlg() override;

  CMessageTipForm* MessageTip() const { return tip_.get(); }
  ISkinObjResBase* Root() const { return root_; }

 protected:
  int OnCreate() override;
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
  void OnDestroy() override;

 private:
  void AskExit();

  ISkinObjResBase* root_ = nullptr;
  ISkinObjResBase* close_ = nullptr;
  ISkinObjResBase* minimize_ = nullptr;
  std::unique_ptr<CMessageTipForm> tip_;
};
