#pragma once
// The chat rooms as the windows see them: the room commands, look-ups answered from
// the store and refreshed from the server at most once per connection, and the
// room pushes re-fired after the store has been updated. Callbacks get a
// GroupResult or a GroupsResult; the caller's context is the controller's from the
// call on. UI thread.

#include <vector>

#include "core/module/AsyContext.h"
#include "core/module/RequestTable.h"
#include "core/module/Signal.h"
#include "org/group/ChatRoomRecords.h"
#include "platform/base/CString.h"

class ICtrl_Group {
 public:
  virtual ~ICtrl_Group() = default;

  virtual void CreateChatRoom(const CString& subject, const CString& description,
                              const std::vector<CString>& invite, bool applyAdmin) = 0;
  virtual void UpdateChatRoom(const ChatRoomUpdate& update) = 0;
  virtual void ExitChatRoom(const CString& roomJid) = 0;
  virtual void DelChatRoom(const CString& roomJid) = 0;
  virtual void ApplyAdmin(const CString& roomJid) = 0;
  virtual void GiveUpAdmin(const CString& roomJid) = 0;
  // 1 and the stored record when the store has the room, else 0.
  virtual int GetGroup(const CString& roomJid, GroupInfo& out, const ResultDelegate& callback,
                       AsyContext* context) = 0;
  virtual void GetGroups(const std::vector<CString>& roomJids, const ResultDelegate& callback,
                         AsyContext* context) = 0;
  virtual void RefreshGroup(const CString& roomJid, const ResultDelegate& callback,
                            AsyContext* context) = 0;

  Signal<CString, const GroupInfo*> OnCreateChatRoom;
  Signal<int, CString> OnCreateChatRoomAnswer;  // as IProto_Group's
  Signal<ChatRoomUpdateEvent*> OnUpdateChatRoom;
  Signal<CString, CString> OnRemoveChatRoom;
  Signal<const ChatRoomEvent*> OnExitChatRoom;
  Signal<const ChatRoomEvent*> OnDelChatRoom;
  Signal<const ChatRoomAdminEvent*> OnApplyAdmin;
  Signal<const ChatRoomAdminEvent*> OnGiveUpAdmin;
};
