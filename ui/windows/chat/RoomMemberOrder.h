#pragma once
// The order of a room's members in its side panel: the administrator first, then the
// online members before the offline ones, each group by its sort key (full pinyin,
// lower-cased, then JID), ties kept in the room's order. No widgets; any thread that
// owns it.

#include <functional>
#include <vector>

#include "platform/base/CString.h"

class RoomMemberOrder {
 public:
  using IsOnline = std::function<bool(const CString& jid)>;
  using SortKey = std::function<CString(const CString& jid)>;

  RoomMemberOrder(IsOnline online, SortKey key);

  // The room's members as the record lists them, and its administrator (may be empty
  // or not a member); sorted at once.
  void Reset(const CString& admin, std::vector<CString> members);
  // Sorts again after members' records changed.
  void Sort();
  // Puts one member (each copy of it) where Sort would after its presence or record
  // changed: a burst of presence from a large room costs no sort for each. The others
  // are weighed as they stood when last placed, so members whose turn is still to come
  // in a burst cannot lead the search astray.
  void Reposition(const CString& jid);

  const CString& Admin() const { return admin_; }
  const std::vector<CString>& Members() const { return members_; }
  bool Contains(const CString& jid) const;
  // The member's place, or the count when it is not a member.
  int IndexOf(const CString& jid) const;

 private:
  IsOnline online_;
  SortKey key_;
  CString admin_;
  std::vector<CString> members_;
  // What each member of members_ (same place) was sorted by when it was last placed.
  struct Placed {
    bool online = false;
    CString key;
  };
  std::vector<Placed> placed_;
};
