#pragma once
// The chat container: one top-level window whose left side lists the open chats as
// tabs and whose right side hosts the chat window of the selected tab. The chat
// windows live as its children; it never deletes them, it only hosts, shows and
// hides them. UI thread.

#include <map>
#include <vector>

#include "platform/skin/Dialog.h"

class CChatFoundation : public CDialog {
 public:
  static constexpr UINT kTemplateId = 204;
  static constexpr char16_t kFormName[] = u"DuiChatFoundation";
  static constexpr UINT_PTR kHoverTimer = 20001;
  static constexpr UINT kScreenshotReady = 4028;
  // Parts of a tab item to fill.
  enum TabPart : int { kPartName = 1, kPartPresence = 2, kPartUnread = 4, kPartAll = 7 };

  static CChatFoundation* AddFoundation();
  static CChatFoundation* GetFoundation();
  static CChatFoundation* FindFoundation(const CString& sessionId);
  static CChatFoundation* FindFoundation(HWND chatWindow);
  static int AttachForm(CDialog* chatWindow, const CString& sessionId);
  static int RemoveTab(const CString& sessionId);
  static int ActivateTab(const CString& sessionId);
  static int RefreshTab(CChatFoundation* container, const CString& sessionId, int parts);
  static const std::vector<CChatFoundation*>& Containers();

  // The chat windows' message hook after their chat module: presses and mouse moves
  // that drag the container. 1 when handled.
  int OnFormWndMsg(UINT msg, const CString& sessionId, WPARAM wParam, LRESULT* result,
                   LPARAM lParam);

  // The session id of the selected tab, empty when none.
  CString CurrentKey() const;
  int TabCount() const { return static_cast<int>(tabs_.size()); }
  CDialog* TabWindow(const CString& sessionId) const;
  ISkinObjResBase* TabList() const { return tabList_; }
  ISkinObjResBase* Root() const { return root_; }
  // The caption as the window shows it.
  CString Caption() const { return GetWindowText(); }
  // Flashes requested in the task bar since the container was made (tests).
  int FlashCount() const { return flashCount_; }
  bool IsFlashing() const { return flashing_; }

 protected:
  int OnCreate() override;
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  CChatFoundation();
  ~CChatFoundation() override;
  void Destroy();
  void FillItem(ISkinObjResBase* item, const CString& key, int parts);
  void UpdateCaption();
  void Select(const CString& key);
  void OnCloseRequest();
  void CloseAll();
  CDialog* VisibleWindow() const;
  void OnListNotify(const DUINotify* notify);
  void OnHoverTick();

  ISkinObjResBase* root_ = nullptr;
  ISkinObjResBase* back_ = nullptr;
  ISkinObjResBase* tabList_ = nullptr;
  ISkinObjResBase* hostView_ = nullptr;
  std::map<CString, CDialog*> tabs_;
  CString hoverKey_;
  POINT dragStart_;
  bool dragging_ = false;
  bool maximised_ = false;
  int flashCount_ = 0;
  bool flashing_ = false;
};
