#pragma once
// The windows' way to the frequent contacts and rooms: thin forwarders to the common
// conversations module (answers are not awaited; the list changes with the server's
// push), and the rooms that become frequent by themselves: a room the user creates,
// and one where the user is granted administrator rights while it is not frequent
// yet. Created at start-up, lives until exit. UI thread.

#include "platform/base/CString.h"

class ICtrl_CmnConversation;
class ICtrl_Group;
struct GroupInfo;
struct ChatRoomAdminEvent;

class ConversationAgent {
 public:
  static ConversationAgent* Instance();
  static ConversationAgent* Existing();
  static void DestroyInstance();
  ~ConversationAgent();

  void AddTopContact(const CString& jid);
  void AddTopChatRoom(const CString& roomJid);
  void DeleteTopContact(const CString& jid);
  void DeleteTopChatRoom(const CString& roomJid);

 private:
  ConversationAgent();
  void OnRoomCreated(CString operatorJid, const GroupInfo* room);
  void OnAdminGranted(const ChatRoomAdminEvent* event);

  ICtrl_Group* groups_ = nullptr;
};
