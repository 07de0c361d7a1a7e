#pragma once
// The chat-room service's requests and pushes. The six commands are fire and
// forget: their effect comes back as the service's push to the room's members; only
// the service's answer to a room's creation is told (OnCreateChatRoomAnswer).
// getById answers through the caller's callback with a ChatRoomQueryResult (the
// caller's context is deleted after it). UI thread; signals fire on the UI thread
// and their payloads live only during the fire.

#include <vector>

#include "core/module/AsyContext.h"
#include "core/module/RequestTable.h"
#include "core/module/Signal.h"
#include "org/group/ChatRoomRecords.h"
#include "platform/base/CString.h"

class IProto_Group {
 public:
  virtual ~IProto_Group() = default;

  virtual void createChatRoom(const CString& subject, const CString& description,
                              const std::vector<CString>& invite, bool applyAdmin) = 0;
  virtual void updateChatRoom(const ChatRoomUpdate& update) = 0;
  virtual void exitChatRoom(const CString& roomJid) = 0;
  virtual void delChatRoom(const CString& roomJid) = 0;
  virtual void applyAdmin(const CString& roomJid) = 0;
  virtual void giveUpAdmin(const CString& roomJid) = 0;
  virtual void getById(const std::vector<RoomTimestamp>& rooms, const ResultDelegate& callback,
                       AsyContext* context) = 0;

  Signal<CString, const GroupInfo*> OnCreateChatRoom;  // operator JID as sent, room
  // The answer to createChatRoom: 0 taken (the room comes as the push), 1 refused with
  // the error's condition ("not-allowed"...), -1 no answer in time or not sent.
  Signal<int, CString> OnCreateChatRoomAnswer;
  Signal<ChatRoomUpdateEvent*> OnUpdateChatRoom;
  Signal<CString, CString> OnRemoveChatRoom;  // operator bare JID, room JID
  Signal<const ChatRoomEvent*> OnExitChatRoom;
  Signal<const ChatRoomEvent*> OnDelChatRoom;
  Signal<const ChatRoomAdminEvent*> OnApplyAdmin;
  Signal<const ChatRoomAdminEvent*> OnGiveUpAdmin;
};
