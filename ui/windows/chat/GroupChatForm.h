#pragma once
// The chat window of a chat room: a chat window (ChatFormBase) with the room's name and
// description, the settings, conference and add-members buttons and a side panel
// listing the members (RoomMemberOrder's order, loaded 20 at a time). One window per
// room. UI thread.

#include <vector>

#include "ui/windows/chat/ChatFormBase.h"
#include "ui/windows/chat/ChatSidePanel.h"
#include "ui/windows/chat/RoomMemberOrder.h"

struct DUINotify;

class CGroupChatForm : public CChatFormBase {
 public:
  static constexpr char16_t kFormName[] = u"DuiGroupChat";
  static constexpr char16_t kMemberItemForm[] = u"DuiGroupMemberItem";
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

  const CString& RoomJid() const { return SessionId(); }
  const CString& AdminJid() const { return order_.Admin(); }
  const std::vector<CString>& Members() const { return order_.Members(); }
  int IsExpanded() const { return panel_.IsExpanded(); }
  int IsHiddenByChat() const { return panel_.IsHiddenByChat(); }

 protected:
  void FindElements() override;
  void OnModuleReady() override;
  void InitInfo() override;
  CString ExportName() const override;
  bool OnChatMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  void OnSidePanelTab(bool show) override;

 private:
  explicit CGroupChatForm(const CString& roomJid);
  void OnSettings();
  void OnConference();
  void OnAdd();
  void OnPanelCheck();
  void OnListNotify(const DUINotify* notify);

  void RebuildMembers();
  void AddPage();
  void FillItem(ISkinObjResBase* item);
  ISkinObjResBase* InsertRow(const CString& jid, int index);
  void RedrawList();
  void MemberPresenceChanged(const CString& jid);

  RoomMemberOrder order_;
  ChatSidePanel panel_;
  ISkinObjResBase* set_ = nullptr;
  ISkinObjResBase* conf_ = nullptr;
  ISkinObjResBase* add_ = nullptr;
  ISkinObjResBase* user_ = nullptr;
  ISkinObjResBase* list_ = nullptr;
  ISkinObjResBase* separate_ = nullptr;
  ISkinObjResBase* panelCheck_ = nullptr;
  ISkinObjResBase* show_ = nullptr;
  ISkinObjResBase* edit_ = nullptr;
};
