#pragma once
// The chat window of a chat room: a tab of the chat container with the room's name and
// description, the settings, conference and add-members buttons, one chat module for
// the room's conversation and a side panel listing the members (the administrator
// first, then online and offline members in pinyin order, loaded 20 at a time). One
// window per room; it deletes itself when closed. UI thread.

#include <map>
#include <memory>
#include <vector>

#include "platform/skin/Dialog.h"
#include "ui/shell/agents/UIAgentImpl.h"

class CChatModule_IM;
class ICtrl_Im;
class ICtrl_UserSession;
struct DUINotify;

class CGroupChatForm : public CDialog, public FormRegister {
 public:
  static constexpr UINT kTemplateId = 137;
  static constexpr char16_t kFormName[] = u"DuiGroupChat";
  static constexpr char16_t kMemberItemForm[] = u"DuiGroupMemberItem";
  static constexpr UINT_PTR kCloseTimer = 20001;
  static constexpr int kPanelWidth = 143;
  static constexpr int kPageSize = 20;

  static CGroupChatForm* ShowGroupChatForm(const CString& roomJid);
  static CGroupChatForm* FindGroupChatForm(const CString& roomJid);
  static CString GetRoomJid(const CGroupChatForm* form);
  // The room of an open room window, empty for any other window.
  static CString RoomOfWindow(HWND window);
  static void RefreshGroupInfo(CGroupChatForm* form);
  // A room's record changed: its tab and window show it again.
  static void OnRoomChanged(const CString& roomJid);
  // Class-wide: a member's record, presence or head picture changed.
  static void OnUserInfoChanged(const CString& jid);
  static void OnSubscriptionChanged(const CString& jid);
  static void OnPresenceChanged(const CString& jid);
  static void OnHeadImageChanged(const CString& jid);
  // The chat module uses the whole content area (files and pictures tabs).
  static void HideSidePanel(CGroupChatForm* form);
  static void ShowSidePanel(CGroupChatForm* form);
  // The organisation and presence signals that reach the open room windows, and the
  // chat-room agent's way to them.
  static void ConnectSignals();
  static void DisconnectSignals();

  // The members to invite from a contact picker's result: those not in the room yet,
  // sent as one room change. Nothing is sent when none is new.
  void InviteChosen(const std::vector<CString>& chosen);

  const CString& RoomJid() const { return room_; }
  const CString& AdminJid() const { return admin_; }
  const std::vector<CString>& Members() const { return members_; }
  int IsExpanded() const { return expanded_; }
  int IsHiddenByChat() const { return hiddenByChat_; }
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
  explicit CGroupChatForm(const CString& roomJid);
  ~CGroupChatForm() override;
  void OnLogout(int reason);
  void OnCloseRequest();
  void OnButtonClose();
  void OnMinimize();
  void OnMaximize();
  void OnRestore();
  void OnExport();
  void OnSettings();
  void OnConference();
  void OnAdd();
  void OnPanelCheck();
  void OnTitleDoubleClick();
  void OnSize();
  void OnListNotify(const DUINotify* notify);
  void FinishClose();
  CDialog* Frame() const;

  void RebuildMembers();
  void SortMembers();
  void AddPage();
  void FillItem(ISkinObjResBase* item);
  ISkinObjResBase* InsertRow(const CString& jid, int index);
  void RedrawList();
  void MemberPresenceChanged(const CString& jid);
  void ClosePanel(bool flag);
  void OpenPanel(bool flag);

  const CString room_;
  CString admin_;
  std::vector<CString> members_;
  std::unique_ptr<CChatModule_IM> module_;
  ICtrl_Im* im_ = nullptr;
  ICtrl_UserSession* session_ = nullptr;
  int expanded_ = 0;
  int hiddenByChat_ = 0;
  bool panelShown_ = true;  // what the panel's geometry shows now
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
  ISkinObjResBase* set_ = nullptr;
  ISkinObjResBase* conf_ = nullptr;
  ISkinObjResBase* add_ = nullptr;
  ISkinObjResBase* content_ = nullptr;
  ISkinObjResBase* user_ = nullptr;
  ISkinObjResBase* list_ = nullptr;
  ISkinObjResBase* separate_ = nullptr;
  ISkinObjResBase* panelCheck_ = nullptr;
  ISkinObjResBase* show_ = nullptr;
  ISkinObjResBase* edit_ = nullptr;
  std::map<ISkinObjResBase*, void (CGroupChatForm::*)()> handlers_;
  bool closing_ = false;
};
