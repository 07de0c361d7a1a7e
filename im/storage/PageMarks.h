#pragma once
// Where the page reads of one connection stopped, so that the page after a page
// starts right after its last row (keyset paging) instead of counting every row
// from the top again. A mark holds only while the file is unchanged: it carries the
// connection's data version and change count of the read that made it.
//
// Thread: that of the connection it belongs to.

#include <cstdint>
#include <vector>

#include "platform/base/CString.h"

// A row's place in page order: DateTime, then insertion order (rowid).
struct PageKey {
  int64_t time = 0;
  int64_t row = 0;
};

// One page query without its offset and count.
struct PageShape {
  CString sessionId;
  bool byType = false;
  CString itemType;
  int64_t time = 0;
  int before = 0;

  bool operator==(const PageShape& other) const {
    return sessionId == other.sessionId && byType == other.byType && itemType == other.itemType &&
           time == other.time && before == other.before;
  }
};

class PageMarks {
 public:
  // The key of the row just before `offset` in the shape's order, or null.
  const PageKey* Find(const PageShape& shape, int offset, int64_t dataVersion,
                      int64_t changes) const;
  void Remember(const PageShape& shape, int offset, const PageKey& key, int64_t dataVersion,
                int64_t changes);
  void Clear() {
    marks_.clear();
    table_ = TableSeen{};
    utf8_ = -1;
  }
  // Whether the file keeps its text in UTF-8, once a read has asked (-1 before): a file
  // with tables keeps its encoding.
  int Utf8() const { return utf8_; }
  void RememberUtf8(bool utf8) { utf8_ = utf8 ? 1 : 0; }
  // Whether the conversation's table was found by a read of the same file content.
  bool TableKnown(const CString& sessionId, int64_t dataVersion, int64_t changes) const {
    return table_.known && table_.dataVersion == dataVersion && table_.changes == changes &&
           table_.sessionId == sessionId;
  }
  void RememberTable(const CString& sessionId, int64_t dataVersion, int64_t changes) {
    table_ = TableSeen{true, sessionId, dataVersion, changes};
  }

 private:
  static constexpr size_t kMaxMarks = 16;
  struct Mark {
    PageShape shape;
    int offset = 0;
    PageKey key;
    int64_t dataVersion = 0;
    int64_t changes = 0;
  };
  struct TableSeen {
    bool known = false;
    CString sessionId;
    int64_t dataVersion = 0;
    int64_t changes = 0;
  };
  std::vector<Mark> marks_;
  TableSeen table_;
  size_t next_ = 0;  // the oldest mark, replaced first once the list is full
  int utf8_ = -1;
};
