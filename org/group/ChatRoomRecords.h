#pragma once
// Chat-room requests, answers and push payloads shared by the room protocol, the
// room controller and the windows. Plain values.

#include <cstdint>
#include <vector>

#include "platform/base/CString.h"
#include "session/records/GroupInfo.h"

// A change of a room asked for by the user (subject, description, members, rights).
struct ChatRoomUpdate {
  CString RoomJid;
  CString Subject;
  CString Description;
  std::vector<CString> InviteUsers;
  std::vector<CString> RemoveUsers;
  int32_t CanInvite = 1;
  int32_t CanExit = 1;
};

// One room of a getById request: its JID and the locally stored modification time
// (0 when not stored: the server then sends the full record).
struct RoomTimestamp {
  CString RoomJid;
  int64_t ModifyDate = 0;
};

// The parsed getById answer.
struct ChatRoomQueryResult {
  int32_t Code = -1;
  std::vector<CString> Missing;    // asked for, not mentioned by the server
  std::vector<CString> Unchanged;  // mentioned without members: the stored record is current
  std::vector<GroupInfo> Rooms;    // full records, in answer order
};

// updateChatRoom push; the Old fields are filled by the controller from the store.
struct ChatRoomUpdateEvent {
  CString Operator;  // bare JID
  CString RoomJid;
  CString OldSubject;
  CString Subject;
  CString OldDescription;
  CString Description;
  std::vector<CString> InviteUsers;
  std::vector<CString> RemoveUsers;
  int32_t OldCanInvite = 0;
  int32_t CanInvite = 0;
  int32_t OldCanExit = 0;
  int32_t CanExit = 0;
  int64_t ModifyDate = 0;
};

// exitChatRoom and delChatRoom pushes.
struct ChatRoomEvent {
  CString Operator;  // bare JID
  CString RoomJid;
  int64_t ModifyDate = 0;
};

// applyAdmin and giveUpAdmin pushes.
struct ChatRoomAdminEvent {
  CString Operator;  // bare JID
  CString RoomJid;
  int64_t ModifyDate = 0;
  int32_t CanInvite = 0;
  int32_t CanExit = 0;
};

// Answer of ICtrl_Group::GetGroup and ICtrl_Group::RefreshGroup.
struct GroupResult {
  int32_t Code = 0;
  int32_t HasRoom = 1;
  // 0: Room is fresh from the server; 1: the server no longer knows the user in the
  // room, Room is the stored record without the user (empty when not stored).
  int32_t Removed = 0;
  GroupInfo Room;
};

// Answer of ICtrl_Group::GetGroups.
struct GroupsResult {
  std::vector<GroupInfo> Rooms;
};
