#include "ui/windows/chat/RoomMemberOrder.h"

#include <algorithm>

RoomMemberOrder::RoomMemberOrder(IsOnline online, SortKey key)
    : online_(std::move(online)), key_(std::move(key)) {}

void RoomMemberOrder::Reset(const CString& admin, std::vector<CString> members) {
  admin_ = admin;
  members_ = std::move(members);
  if (!admin_.IsEmpty()) {
    auto it = std::find(members_.begin(), members_.end(), admin_);
    if (it != members_.end()) std::rotate(members_.begin(), it, it + 1);
  }
  Sort();
}

void RoomMemberOrder::Sort() {
  auto first = members_.begin();
  if (!admin_.IsEmpty() && !members_.empty() && members_.front() == admin_) ++first;
  struct Entry {
    bool online;
    CString key;
    CString jid;
  };
  std::vector<Entry> entries;
  for (auto it = first; it != members_.end(); ++it) entries.push_back({online_(*it), key_(*it), *it});
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.online != b.online) return a.online;
    return a.key.Compare(b.key.GetString()) < 0;
  });
  for (const Entry& e : entries) *first++ = e.jid;
}

bool RoomMemberOrder::Contains(const CString& jid) const {
  return std::find(members_.begin(), members_.end(), jid) != members_.end();
}

int RoomMemberOrder::IndexOf(const CString& jid) const {
  return static_cast<int>(std::find(members_.begin(), members_.end(), jid) - members_.begin());
}

void RoomMemberOrder::Reposition(const CString& jid) {
  auto first = members_.begin();
  if (!admin_.IsEmpty() && !members_.empty() && members_.front() == admin_) ++first;
  const auto found = std::find(first, members_.end(), jid);
  if (found == members_.end()) return;
  const auto start = first - members_.begin();
  const auto was = found - first;
  members_.erase(found);
  first = members_.begin() + start;
  const bool online = online_(jid);
  const CString key = key_(jid);
  // The first place whose member sorts after it, or sorts with it and stood after it:
  // where a stable sort of the old order would put it.
  auto lo = first, hi = members_.end();
  while (lo < hi) {
    const auto mid = lo + (hi - lo) / 2;
    const bool midOnline = online_(*mid);
    bool after;
    if (midOnline != online) {
      after = online;
    } else {
      const int c = key_(*mid).Compare(key.GetString());
      after = c > 0 || (c == 0 && mid - first >= was);
    }
    if (after)
      hi = mid;
    else
      lo = mid + 1;
  }
  members_.insert(lo, jid);
}
