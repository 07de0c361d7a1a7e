#pragma once
// The chat-room events as the windows see them: each push of the chat-room controller
// is fanned out to the windows that are open (the room's chat window and its tab, the
// main window's conversation line and top contacts, the room's group settings, the
// message tip), and written into the room's history as a system line ("...邀请...加入了
// 群组"). Also the windows' way to a room's stored record, whose fresher copy from the
// server refreshes the same windows. Created at start-up, lives until exit. UI thread.

#include <functional>
#include <vector>

#include "core/module/AsyContext.h"
#include "core/timer/ITimer.h"
#include "platform/base/CString.h"

class ICtrl_Group;
class ICtrl_Org;
struct DirectoryUpdate;
class ImMsg;
struct GroupInfo;
struct ChatRoomUpdateEvent;
struct ChatRoomEvent;
struct ChatRoomAdminEvent;
struct GroupResult;

// The windows this library cannot reach itself (they build on it): each part of the
// windowed program fills its own hooks when it is wired. An unset hook stands for a
// window that does not exist.
struct GroupWindowHooks {
  // The room's chat window: opened (or brought forward); shown again with its tab.
  std::function<void(const CString& roomJid)> openRoomChat;
  std::function<void(const CString& roomJid)> refreshRoomChat;
  // The room's group settings dialog: closed; shows the room's administrator again;
  // reloads everything when it waits for the room's record.
  std::function<void(const CString& roomJid)> closeGroupSettings;
  std::function<void(const CString& roomJid)> refreshGroupSettings;
  std::function<void(const CString& roomJid)> reloadWaitingGroupSettings;
  // The main window: the room's conversation line, the top contacts (rebuilt, one
  // entry removed, a room renamed), the message tip's entry of the room, and a local
  // message handled as one that arrived.
  std::function<void(const CString& roomJid)> refreshConversationItem;
  std::function<void()> refreshTopContacts;
  std::function<void(const CString& key)> removeTopContact;
  std::function<void(const CString& roomJid)> renameTopRoom;
  std::function<void(const CString& roomJid)> renameTipRoom;
  std::function<void(const ImMsg& msg)> showMessage;
};

class GroupAgent {
 public:
  static constexpr int kConversationTimer = 20023;

  static GroupAgent* Instance();
  static GroupAgent* Existing();
  static void DestroyInstance();
  static GroupWindowHooks& Windows();
  ~GroupAgent();

  // The stored record (1 when stored); the first look-up of a room in a connection
  // also asks the server, whose answer comes to OnGroupLoaded.
  int GetGroup(const CString& roomJid, GroupInfo& out);
  // Asks the server for the room again; the answer comes to OnGroupLoaded.
  void RefreshGroup(const CString& roomJid);
  // The answer of GetGroup and RefreshGroup: only a successful one reaches the windows.
  struct RoomContext;
  void OnGroupLoaded(RoomContext* room, const GroupResult* result);

  // A system line of the room, stored in its history and shown; with `recent` also the
  // room's recent-conversation line and the conversation list's refresh.
  static void PostRoomNotice(const CString& roomJid, const CString& text, bool recent);

  // The notice texts. Names: the JID without its resource; the user is "您".
  static CString NoticeName(const CString& jid);
  // At most three names joined by "、", then "等%d个人" with `count` (the list's length
  // when negative) when more remain.
  static CString JoinNoticeNames(const std::vector<CString>& jids, int count = -1);
  static CString JoinedNotice(const CString& operatorJid, const GroupInfo& room);
  static std::vector<CString> ChangeNotices(const ChatRoomUpdateEvent& change);

  // How long a notice waits for the names of people the directory does not know yet
  // (10 s); tests shorten it.
  static constexpr uint32_t kNameWaitMs = 10000;
  static void SetNameWaitForTests(uint32_t ms);
  size_t HeldNotices() const { return held_.size(); }

 private:
  GroupAgent();
  void OnRoomCreated(CString operatorJid, const GroupInfo* room);
  void OnRoomChanged(ChatRoomUpdateEvent* change);
  void OnUserRemoved(CString operatorJid, CString roomJid);
  void OnMemberLeft(const ChatRoomEvent* event);
  void OnRoomDissolved(const ChatRoomEvent* event);
  void OnAdminGranted(const ChatRoomAdminEvent* event);
  void OnAdminGivenUp(const ChatRoomAdminEvent* event);
  // The user is out of the room: its line, its top-contacts entry, its chat window and
  // its settings dialog.
  void OnRoomLost(const CString& roomJid);

  // A notice that names people the directory does not know yet (pushes that come at
  // login arrive before the directory has loaded; someone outside it waits for a card)
  // is written once their names are known, at most the wait later: the display rule
  // then gives their names rather than their account names. Notices of a room keep
  // their order.
  struct HeldNotice {
    CString roomJid;
    std::vector<CString> named;
    std::function<CString()> compose;
    bool recent = false;
    uint32_t since = 0;
  };
  void PostNamed(const CString& roomJid, std::vector<CString> named,
                 std::function<CString()> compose, bool recent);
  bool Unknown(const CString& jid) const;
  void ReleaseHeld(bool waitedEnough);
  void OnMemberKnown(CString jid);
  void OnDirectoryChanged(const DirectoryUpdate* update);
  void OnDataPrepared(int graph, int event);
  void OnHoldTimer(AsyContext* context, const TimerInfo* info);

  ICtrl_Group* groups_ = nullptr;
  ICtrl_Org* org_ = nullptr;
  std::vector<HeldNotice> held_;
  uint32_t holdTimer_ = 0;
};
