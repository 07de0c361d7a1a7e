#pragma once
// The window in which a staff member of a public account answers one visitor: a chat
// window (ChatFormBase) for the consultation (the account's JID, "~" and the visitor's
// JID) with the visitor's name and signature in the title and the visitor's card
// (name, account, telephone, company, gender, client) in a side panel beside the
// conversation. A card row clicked turns into a read-only edit box so that its text
// can be copied. One window per consultation. UI thread.

#include <vector>

#include "ui/windows/chat/ChatFormBase.h"
#include "ui/windows/chat/ChatSidePanel.h"

struct DUINotify;

class CConsultChatForm : public CChatFormBase {
 public:
  static constexpr char16_t kFormName[] = u"DuiConsultChat";
  static constexpr int kPanelWidth = 163;

  static CConsultChatForm* ShowConsultChatForm(const CString& consultId);
  static CConsultChatForm* FindConsultChatForm(const CString& consultId);
  static void HideSidePanel(CConsultChatForm* form);
  static void ShowSidePanel(CConsultChatForm* form);
  // Class-wide, for the windows whose visitor is the JID: the visitor's record, its
  // presence, its head picture changed.
  static void OnUserInfoChanged(const CString& jid);
  static void OnSubscriptionChanged(const CString& jid);
  static void OnPresenceChanged(const CString& jid);
  static void OnHeadImageChanged(const CString& jid);
  // The directory and presence agents' way to these windows.
  static void ConnectSignals();
  static void DisconnectSignals();
  // The card's rows for a visitor, as the panel lists them.
  static std::vector<CString> CardRows(const CString& visitorJid);

  const CString& ConsultId() const { return SessionId(); }
  CString VisitorJid() const;
  int IsExpanded() const { return panel_.IsExpanded(); }
  int IsHiddenByChat() const { return panel_.IsHiddenByChat(); }
  // Fills the title and the card again.
  void RebuildCard();

 protected:
  void FindElements() override;
  void OnModuleReady() override;
  void InitInfo() override;
  CString ExportName() const override;
  bool OnChatMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  void OnSidePanelTab(bool show) override;

 private:
  explicit CConsultChatForm(const CString& consultId);
  void OnListNotify(const DUINotify* notify);
  void OnEditFocusOut(ISkinObjResBase* edit);
  static std::vector<CConsultChatForm*> FormsOf(const CString& visitorJid);

  ChatSidePanel panel_;
  ISkinObjResBase* call_ = nullptr;
  ISkinObjResBase* end_ = nullptr;
  ISkinObjResBase* user_ = nullptr;
  ISkinObjResBase* list_ = nullptr;
  ISkinObjResBase* separate_ = nullptr;
  ISkinObjResBase* panelCheck_ = nullptr;
};
