#pragma once
// The user's chat rooms ("Group.db") and the per-room notice setting
// ("UcMsgNotify.db"). Room operations return 0 while the store is closed; notice
// reads answer from memory. UI thread.

#include <cstdint>
#include <vector>

#include "platform/base/CString.h"
#include "session/records/GroupInfo.h"

class IStorage_Group {
 public:
  virtual ~IStorage_Group() = default;
  virtual int GetRoom(const CString& roomJid, GroupInfo& out) = 0;
  // The list is emptied first in every case.
  virtual int GetAllRooms(std::vector<GroupInfo>& out) = 0;
  // Replaces the room's rows; on failure the previous rows stay.
  virtual int SaveRoom(const GroupInfo& room) = 0;
  virtual int SetMsgNotify(const CString& roomJid, int type) = 0;
  virtual int GetMsgNotify(const CString& roomJid) = 0;
  // Changes whenever the stored rooms may have changed (a save, an opening, a
  // clearing); 0 when the store does not keep track.
  virtual uint64_t RoomsRevision() { return 0; }
};
