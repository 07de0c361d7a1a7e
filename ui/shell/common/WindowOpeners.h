#pragma once
// How the menus and small dialogs open windows that live in other parts of the
// program (chat windows, the contact card, the own profile, the main window's
// directory). Each opener is set where those parts are wired together; an unset one
// opens nothing. UI thread.

#include <functional>

#include "platform/base/CString.h"
#include "platform/base/WinTypes.h"

struct WindowOpeners {
  std::function<void(const CString& jid)> singleChat;
  std::function<void(const CString& roomJid)> roomChat;
  std::function<void(const CString& jid)> contactCard;
  std::function<void()> ownProfile;
  // The main window shows the member (a JID) in its organisation view.
  std::function<void(const CString& jid)> locateMember;
  // The chat room a chat-room window shows; empty for any other window.
  std::function<CString(HWND window)> roomOfWindow;
};

WindowOpeners& GetWindowOpeners();

// The user's own JID opens the own profile, any other the contact card.
void OpenMemberInfo(const CString& jid);
