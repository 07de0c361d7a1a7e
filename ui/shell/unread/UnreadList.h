#pragma once
// The messages waiting for the user, per conversation, in the order in which each
// conversation first received one. Messages of type 3 are kept but do not count:
// they need no notice. UI thread.

#include <memory>
#include <vector>

#include "session/records/ImMsg.h"

class UnreadList {
 public:
  static constexpr int kSilentType = 3;

  struct Entry {
    CString sessionId;
    std::vector<ImMsg> messages;
    bool Notifiable() const;
  };

  int Add(const ImMsg& msg);
  int RemoveAt(size_t index);
  int Remove(const CString& sessionId);
  void Clear() { entries_.clear(); }
  Entry* Find(const CString& sessionId);
  int CountOf(const CString& sessionId) const;
  int HasNotifiable() const;
  size_t Size() const { return entries_.size(); }
  Entry& At(size_t index) { return *entries_[index]; }

 private:
  std::vector<std::unique_ptr<Entry>> entries_;
};

