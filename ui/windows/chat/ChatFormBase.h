#pragma once
// What the chat windows share: a tab of the chat container holding one chat module for
// one conversation, the title bar (name, description, system buttons, export), the
// close protocol (ask the module, then close at once or once its pages are idle) and
// the key routing. One window per conversation; it deletes itself when closed. The
// concrete windows add their own buttons and panels. UI thread.

#include <functional>
#include <map>
#include <memory>

#include "platform/skin/Dialog.h"
#include "ui/shell/agents/UIAgentImpl.h"

class CChatModule_IM;
class ICtrl_Im;
class ICtrl_UserSession;

class CChatFormBase : public CDialog, public FormRegister {
 public:
  static constexpr UINT kTemplateId = 137;
  static constexpr UINT_PTR kCloseTimer = 20001;
  // The open windows of one kind, by conversation.
  using Registry = std::map<CString, CChatFormBase*>;

  const CString& SessionId() const { return session_id_; }
  CChatModule_IM* Module() const { return module_.get(); }
  ISkinObjResBase* Root() const { return root_; }
  ISkinObjResBase* Element(const CString& name) const;
  // The close routine: also run by the logout, without asking.
  void CloseForm();
  // Lets the chat module fold the side panel of the window of a session away while its
  // files or pictures tab is shown (g_ChatSidePanel).
  static void InstallSidePanelHook();

 protected:
  CChatFormBase(const CString& sessionId, const char16_t* formName, Registry& registry);
  ~CChatFormBase() override;

  // The open window of the conversation, or none.
  static CChatFormBase* FindIn(const Registry& registry, const CString& sessionId);
  // The open window of the conversation brought to the front of its container, or none.
  static CChatFormBase* ActivateIn(const Registry& registry, const CString& sessionId);
  // Hosts a new window in the chat container (made when none is open). `who` names
  // the caller in the log when the window cannot be made.
  static void OpenInContainer(CChatFormBase* form, const char16_t* who);

  // The concrete window's elements (found before the chat module takes the form over)
  // and what it does once the module has it.
  virtual void FindElements() {}
  virtual void OnModuleReady() {}
  // Fills the title bar (and asks for what it shows) as the window first shows.
  virtual void InitInfo() = 0;
  // The conversation's name for the export's file name.
  virtual CString ExportName() const = 0;
  // Messages of the concrete window, before the shared ones; true when handled.
  virtual bool OnChatMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result);
  // The files or pictures tab takes the content (false) or gives it back (true).
  virtual void OnSidePanelTab(bool) {}
  // A press on the element runs the handler.
  void OnClick(ISkinObjResBase* element, std::function<void()> handler);

  int OnCreate() override;
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

  ISkinObjResBase* back_ = nullptr;
  ISkinObjResBase* title_ = nullptr;
  ISkinObjResBase* info_ = nullptr;
  ISkinObjResBase* name_ = nullptr;
  ISkinObjResBase* describe_ = nullptr;
  ISkinObjResBase* sysMenu_ = nullptr;
  ISkinObjResBase* function_ = nullptr;
  ISkinObjResBase* content_ = nullptr;
  ICtrl_Im* im_ = nullptr;

 private:
  void Unregister();
  void OnLogout(int reason);
  void OnCloseRequest();
  void OnButtonClose();
  void OnExport();
  void OnTitleDoubleClick();
  void OnSize();
  void FinishClose();
  CDialog* Frame() const;

  const CString session_id_;
  const char16_t* const form_name_;
  Registry& registry_;
  std::unique_ptr<CChatModule_IM> module_;
  ICtrl_UserSession* session_ = nullptr;
  ISkinObjResBase* root_ = nullptr;
  ISkinObjResBase* close_ = nullptr;
  ISkinObjResBase* min_ = nullptr;
  ISkinObjResBase* max_ = nullptr;
  ISkinObjResBase* restore_ = nullptr;
  ISkinObjResBase* saveRecord_ = nullptr;
  std::map<ISkinObjResBase*, std::function<void()>> handlers_;
  bool closing_ = false;
  bool confirming_ = false;  // the close prompt (and its read of the editor) runs
};
