#pragma once
// The one-to-one chat window: a tab of the chat container with the peer's name and
// signature, the system and function buttons, and one chat module for the peer's
// conversation. One window per peer; it deletes itself when closed. UI thread.

#include <map>
#include <memory>

#include "platform/skin/Dialog.h"
#include "ui/shell/agents/UIAgentImpl.h"

class CChatModule_IM;
class ICtrl_Im;
class ICtrl_UserSession;

class CSingleChatForm : public CDialog, public FormRegister {
 public:
  static constexpr UINT kTemplateId = 137;
  static constexpr char16_t kFormName[] = u"DuiSingleChat";
  static constexpr UINT_PTR kCloseTimer = 20001;

  static CSingleChatForm* ShowSingleChatForm(const CString& peerJid);
  static CSingleChatForm* FindSingleChatForm(const CString& peerJid);
  static void RefreshContactInfo(CSingleChatForm* form);
  static void RefreshHeadLogo(CSingleChatForm* form);
  // Enables or disables the input of every open one-to-one window of the JID.
  static void ApplyChatAvailability(const CString& jid, int available);
  // Fills (empties) the directory and presence agents' hooks of these windows.
  static void ConnectAgents();
  static void DisconnectAgents();

  const CString& PeerJid() const { return peer_; }
  CChatModule_IM* Module() const { return module_.get(); }
  ISkinObjResBase* Root() const { return root_; }
  ISkinObjResBase* Element(const CString& name) const;
  // The close routine: also run by the logout, without asking.
  void CloseForm();

 protected:
  int OnCreate() override;
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  explicit CSingleChatForm(const CString& peerJid);
  ~CSingleChatForm() override;
  void OnLogout(int reason);
  void OnCloseRequest();
  void OnButtonClose();
  void OnMinimize();
  void OnMaximize();
  void OnRestore();
  void OnExport();
  void OnCall();
  void OnAdd();
  void OnName();
  void OnTitleDoubleClick();
  void OnSize();
  void FinishClose();
  CDialog* Frame() const;

  const CString peer_;
  std::unique_ptr<CChatModule_IM> module_;
  ICtrl_Im* im_ = nullptr;
  ICtrl_UserSession* session_ = nullptr;
  ISkinObjResBase* root_ = nullptr;
  ISkinObjResBase* back_ = nullptr;
  ISkinObjResBase* title_ = nullptr;
  ISkinObjResBase* info_ = nullptr;
  ISkinObjResBase* name_ = nullptr;
  ISkinObjResBase* describe_ = nullptr;
  ISkinObjResBase* sysMenu_ = nullptr;
  ISkinObjResBase* close_ = nullptr;
  ISkinObjResBase* min_ = nullptr;
  ISkinObjResBase* max_ = nullptr;
  ISkinObjResBase* restore_ = nullptr;
  ISkinObjResBase* saveRecord_ = nullptr;
  ISkinObjResBase* function_ = nullptr;
  ISkinObjResBase* call_ = nullptr;
  ISkinObjResBase* add_ = nullptr;
  ISkinObjResBase* content_ = nullptr;
  std::map<ISkinObjResBase*, void (CSingleChatForm::*)()> handlers_;
  bool closing_ = false;
};
