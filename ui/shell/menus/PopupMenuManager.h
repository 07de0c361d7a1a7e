#pragma once
// Shows the skin's popup menus for a subject and runs the commands chosen from them.
// A window asks for a menu; the manager remembers the owner, the subject and the
// context, sets which items are visible and pops the menu up at the cursor. The kit
// then sends the chosen command id to the owner as DUISM_MENUCOMMAND; the owner
// offers it to Dispatch, which runs the manager's handler (1) or leaves the id to the
// owner (0). UI thread.

#include <functional>
#include <map>

#include "platform/skin/SkinTypes.h"

class PopupMenuManager {
 public:
  static PopupMenuManager* Instance();
  static PopupMenuManager* Existing();
  static void DestroyInstance();
  virtual ~PopupMenuManager();

  // From the main window itself (no tray), without "open the main window".
  bool ShowTrayMenu(HWND owner, bool fromMainWindow = false);
  // Contexts: 1 the recent-conversation list, 2 the call list, 3 a chat room's member
  // list (the room is the owner window's), 0 anywhere else.
  bool ShowContactMenu(HWND owner, const CString& jid, int context);
  bool ShowGroupMenu(HWND owner, const CString& roomJid, int context);
  bool ShowSendMenu(HWND owner, bool ctrlEnterSends);
  bool ShowEditMenu(HWND owner, bool hasSelection, bool canPaste, bool editable);
  bool ShowScheduleMenu(HWND owner, const CString& key);
  bool ShowPublicMenu(HWND owner, const CString& accountJid, int context, bool pinned);
  bool ShowConsultMenu(HWND owner, const CString& sessionId, int context, bool pinned);
  bool ShowToolbarMenu(HWND owner, int currentId, int x, int y);
  bool ShowDepartmentMenu(HWND owner, const CString& departmentId);
  // The member's numbers as items 41-45, at the cursor or at the given screen point.
  bool ShowCallMenu(HWND owner, const CString& jid);
  bool ShowCallMenu(HWND owner, const CString& jid, int x, int y);
  void CloseAll();
  int Dispatch(int commandId);

  ISkinMenu* Menu(const CString& name) const;
  HWND Owner() const { return owner_; }
  const CString& Subject() const { return subject_; }
  int Context() const { return context_; }
  static bool HasVisibleItem(ISkinMenu* menu);

  // The dialogs of commands 121 (a chat with more people: the contact picker with the
  // subject, or every member of the department, chosen), 36 (group settings) and 92
  // (subscriber search) live above this library; the program sets them.
  struct DialogOpeners {
    std::function<void(const CString& subject, bool department)> startChat;
    std::function<void(const CString& roomJid)> groupSettings;
    std::function<void(const CString& accountJid)> subscriberSearch;
  };
  void SetDialogOpeners(DialogOpeners openers) { openers_ = std::move(openers); }
  const CString& LastMenu() const { return lastMenu_; }

  // The e-mail address of a member for command 13; empty when unknown.
  void SetMailAddressSource(std::function<CString(const CString& jid)> source) {
    mailSource_ = std::move(source);
  }

 private:
  PopupMenuManager();
  bool Show(const char16_t* name, HWND owner, const CString& subject, int context);
  void DialFromMenu(ISkinMenu* menu, int id);
  void LeaveRoom();
  void RemoveFromRoom();
  bool PopUp(ISkinMenu* menu, int x, int y);

  std::map<int, std::function<void()>> handlers_;
  mutable std::map<CString, ISkinMenu*> menus_;  // those asked for so far
  HWND owner_ = nullptr;
  CString subject_;
  int context_ = 0;
  std::function<CString(const CString&)> mailSource_;
  DialogOpeners openers_;
  CString lastMenu_;
};
