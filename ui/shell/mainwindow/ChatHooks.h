#pragma once
// How the main window reaches the chat windows, which live in another part of the
// program: each opener shows the chat window of a conversation (or brings it to the
// front), `isOpen` tells whether a conversation's chat window is open and `show` hands
// it a message that arrived. Unset hooks do nothing (no chat window is open). UI thread.

#include <Poco/LocalDateTime.h>

#include <functional>

#include "platform/base/CString.h"

struct ImMsg;

struct ChatHooks {
  std::function<void(const CString& jid)> showSingleChat;
  std::function<void(const CString& roomJid)> showGroupChat;
  std::function<void(const CString& accountJid)> showPublicChat;
  std::function<void(const CString& consultId)> showConsultChat;
  std::function<bool(const CString& sessionId)> isOpen;
  std::function<void(const CString& sessionId, const ImMsg& msg)> show;
  // The open chat of the session shows the history at the message (a search hit).
  std::function<void(const CString& sessionId, const Poco::LocalDateTime& time, const CString& msgId)>
      locateMessage;
  // Unread marks of the open chats: the view of a session reloads from the store; every
  // chat drops its unread flag and "@" reminder; an open chat is flagged unread and its
  // tab redrawn (`flag` 1) or, read elsewhere, unflagged with its reminder hidden (0).
  std::function<void(const CString& sessionId)> reloadView;
  std::function<void()> hideAllReminders;
  std::function<void(const CString& sessionId, int flag)> markUnread;
};

ChatHooks& GetChatHooks();
