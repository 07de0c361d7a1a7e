/*
 * Keeps the member list sorted together with a parallel list of the presence and key by which each
 * member was placed. Reset and Sort order everything, while Reposition takes one member out and
 * finds its new place by binary search over the stored values. Both lists must change in step, as
 * an index into one is used for the other.
 */
#include "ui/windows/chat/RoomMemberOrder.h"

#include <algorithm>

RoomMemberOrder::RoomMemberOrder(IsOnline online, SortKey key)
    : online_(std::move(online)), key_(std::move(key)) {}

void RoomMemberOrder::Reset(const CString& admin, std::vector<CString> members) {
  admin_ = admin;
  members_ = std::move(members);
  if (!admin_.IsEmpty()) {
    auto it = std::find(members_.begin(), members_.end(), admin_);
    // Brings the administrator to the front and keeps the others in order: a, b, admin, c becomes
    // admin, a, b, c.
    if (it != members_.end()) std::rotate(members_.begin(), it, it + 1);
  }
  Sort();
}

void RoomMemberOrder::Sort() {
  // Sorting starts at 1 when the administrator leads, and at 0 otherwise.
  const size_t first = !admin_.IsEmpty() && !members_.empty() && members_.front() == admin_ ? 1 : 0;
  struct Entry {
    Placed placed;
    CString jid;
  };
  std::vector<Entry> entries;
  for (size_t i = first; i < members_.size(); ++i)
    entries.push_back({{online_(members_[i]), key_(members_[i])}, members_[i]});
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.placed.online != b.placed.online) return a.placed.online;
    return a.placed.key.Compare(b.placed.key.GetString()) < 0;
  });
  placed_.assign(members_.size(), Placed{});
  for (size_t i = 0; i < entries.size(); ++i) {
    members_[first + i] = std::move(entries[i].jid);
    placed_[first + i] = std::move(entries[i].placed);
  }
}

bool RoomMemberOrder::Contains(const CString& jid) const {
  return std::find(members_.begin(), members_.end(), jid) != members_.end();
}

int RoomMemberOrder::IndexOf(const CString& jid) const {
  return static_cast<int>(std::find(members_.begin(), members_.end(), jid) - members_.begin());
}

void RoomMemberOrder::Reposition(const CString& jid) {
  const size_t first = !admin_.IsEmpty() && !members_.empty() && members_.front() == admin_ ? 1 : 0;
  const auto begin = members_.begin() + static_cast<std::ptrdiff_t>(first);
  const auto found = std::find(begin, members_.end(), jid);
  // Covers strangers and the administrator at the front, who does not move.
  if (found == members_.end()) return;
  const size_t was = static_cast<size_t>(found - begin);
  // Every copy of it leaves; the rest stay sorted by what they were placed by.
  size_t copies = 0;
  // Runs backwards so that erasing does not shift the places still to be visited.
  for (size_t i = members_.size(); i-- > first;) {
    if (members_[i] != jid) continue;
    members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(i));
    placed_.erase(placed_.begin() + static_cast<std::ptrdiff_t>(i));
    ++copies;
  }
  const Placed now{online_(jid), key_(jid)};
  // The first place whose member sorts after it, or sorts with it and stood after it:
  // where a stable sort of the old order would put it.
  size_t lo = first, hi = members_.size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    const Placed& other = placed_[mid];
    bool after;
    if (other.online != now.online) {
      after = now.online;
    } else {
      const int c = other.key.Compare(now.key.GetString());
      // On equal keys, members that stood at or after the old place, counted without the moved
      // one, remain behind it.
      after = c > 0 || (c == 0 && mid - first >= was);
    }
    if (after)
      hi = mid;
    else
      lo = mid + 1;
  }
  // For online a, c, d and offline b, when b comes online the search tests c, then a, and inserts
  // b at 1: a, b, c, d.
  members_.insert(members_.begin() + static_cast<std::ptrdiff_t>(lo), copies, jid);
  placed_.insert(placed_.begin() + static_cast<std::ptrdiff_t>(lo), copies, now);
}
