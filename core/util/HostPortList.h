#pragma once

#include <cstddef>
#include <vector>

#include "platform/base/CString.h"

struct HostPort {
  CString host;
  int port = 0;
};

// Server list of host and port pairs in insertion order, walked with a read
// cursor. Plain value; no thread affinity.
class HostPortList {
 public:
  void Add(const HostPort& entry) { entries_.push_back(entry); }
  void Clear() {
    entries_.clear();
    cursor_ = 0;
  }
  // Puts the cursor on the first entry.
  void Rewind() { cursor_ = 0; }
  // Copies the entry under the cursor and advances; 0 (nothing copied) at the end.
  int Next(HostPort& out);

  std::size_t Size() const { return entries_.size(); }
  bool IsEmpty() const { return entries_.empty(); }
  const std::vector<HostPort>& Entries() const { return entries_; }

 private:
  std::vector<HostPort> entries_;
  std::size_t cursor_ = 0;
};

// "host:port" with every blank removed; without ":" the host is empty and the
// port is the number the text begins with (0 when none).
void ParseHostPort(const CString& text, HostPort& out);

// Appends one entry per non-empty ";"-separated element; never clears first.
void ParseHostPortList(const CString& text, HostPortList& list);
