#include "ui/shell/unread/UnreadList.h"

bool UnreadList::Entry::Notifiable() const {
  for (const ImMsg& m : messages) {
    if (m.MsgType != kSilentType) return true;
  }
  return false;
}

int UnreadList::Add(const ImMsg& msg) {
  Entry* entry = Find(msg.SessionId);
  if (!entry) {
    entries_.push_back(std::make_unique<Entry>());
    entry = entries_.back().get();
    entry->sessionId = msg.SessionId;
  }
  entry->messages.push_back(msg);
  return 1;
}

int UnreadList::RemoveAt(size_t index) {
  if (index >= entries_.size()) return 0;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
  return 1;
}

int UnreadList::Remove(const CString& sessionId) {
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i]->sessionId == sessionId) return RemoveAt(i);
  }
  return 0;
}

UnreadList::Entry* UnreadList::Find(const CString& sessionId) {
  for (auto& e : entries_) {
    if (e->sessionId == sessionId) return e.get();
  }
  return nullptr;
}

int UnreadList::CountOf(const CString& sessionId) const {
  for (const auto& e : entries_) {
    if (e->sessionId != sessionId) continue;
    int n = 0;
    for (const ImMsg& m : e->messages) n += m.MsgType != kSilentType ? 1 : 0;
    return n;
  }
  return 0;
}

int UnreadList::HasNotifiable() const {
  for (const auto& e : entries_) {
    if (e->Notifiable()) return 1;
  }
  return 0;
}
