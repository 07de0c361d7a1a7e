#pragma once
// The search index of the message store: a file of its own beside "ImMsg.db"
// ("ImMsgSearch.db"), attached to each store connection as schema "search". It holds
// two SQLite FTS5 tables (rowids only: detail=none) over every indexed conversation's
// TextOnly, one with the trigram tokenizer (texts of three characters and more) and a
// contentless one with the characters and character pairs (GramTokenizer.h: texts of
// one and two characters), a table of their DateTime (row key = conversation
// number << 40 | the message's rowid), and per conversation the number of rows, the
// largest rowid it has seen and, while it is being built, the last rowid indexed.
//
// The index only narrows the search: the candidates, ordered by DateTime, then rowid,
// as the plain query orders them, are checked by the store with its own LIKE condition
// on the table's row, so the hits are exactly those of the plain LIKE query, in its
// order. Conversations whose index is not ready go the plain LIKE way.
//
// The store keeps it current inside its own write transactions (rows above the
// build's mark are left to the build). A conversation is built, or checked against
// its table (a file written without the index, a lost index file), by the builder's
// thread in short write transactions (SearchIndexBuilder.h); it is ready once done.
// The file itself is made again when it is missing or unreadable.
//
// Threads: as the connection it is used with (one object per connection); the
// readiness is shared by the store's connections and the builder.

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/base/CString.h"

class CppSQLite3DB;
class CppSQLite3Statement;

// The conversations (by number) whose index is whole and checked since the file was
// attached. Any thread.
class SearchReadiness {
 public:
  bool Has(int64_t no) {
    std::lock_guard<std::mutex> guard(lock_);
    return ready_.count(no) > 0;
  }
  void Add(int64_t no) {
    std::lock_guard<std::mutex> guard(lock_);
    ready_.insert(no);
  }
  void Remove(int64_t no) {
    std::lock_guard<std::mutex> guard(lock_);
    ready_.erase(no);
  }
  void Reset() {
    std::lock_guard<std::mutex> guard(lock_);
    ready_.clear();
  }

 private:
  std::mutex lock_;
  std::set<int64_t> ready_;
};

class MessageSearchIndex {
 public:
  MessageSearchIndex() : ready_(std::make_shared<SearchReadiness>()) {}
  void SetReadiness(std::shared_ptr<SearchReadiness> ready) { ready_ = std::move(ready); }

  // The index file of a store file: "ImMsg.db" -> "ImMsgSearch.db".
  static CString FileFor(const CString& storePath);

  // Attaches (making it when missing; again when unreadable and `repair`) the index
  // file to the connection. False when it cannot be used; the store then searches
  // without it.
  bool Attach(CppSQLite3DB& db, const CString& indexPath, bool repair = true);
  void Detach() { attached_ = false; }
  bool IsAttached() const { return attached_; }

  // --- kept current inside the store's write transactions ---
  void OnInsert(CppSQLite3DB& db, const CString& sessionId, int64_t rowid, const CString& text,
                int64_t dateTime);
  void OnUpdate(CppSQLite3DB& db, const CString& sessionId, int64_t rowid, const CString& text,
                int64_t dateTime);
  void OnDelete(CppSQLite3DB& db, const CString& sessionId, int64_t rowid);
  void OnDrop(CppSQLite3DB& db, const CString& sessionId);
  void OnClear(CppSQLite3DB& db);

  // A row of the conversation table that may hold the text, with its DateTime there.
  struct Candidate {
    int64_t rowid;
    int64_t dateTime;
  };
  // The rows of the conversation table `table` (quoted) that hold every one of a few of
  // the text's trigrams (its character or pair for a shorter text), in the plain
  // query's order (DateTime descending, ties in rowid order); the caller keeps those
  // its LIKE condition accepts. False when the index cannot answer (not ready, dense
  // matches, no index): the caller runs the plain query.
  // `page`: the rows the caller wants (offset + count).
  bool Candidates(CppSQLite3DB& db, const CString& sessionId, const CString& table,
                  const CString& text, const CString& likePattern, int page,
                  std::vector<Candidate>& out);
  // The conversation's index disagrees with its table: not ready, built again.
  void Invalidate(CppSQLite3DB& db, const CString& sessionId);
  // Whether the conversation's index is ready for Candidates.
  bool IsReady(CppSQLite3DB& db, const CString& sessionId);

  // One step of building the conversation's index (the builder's thread, one write
  // transaction): `no` 0 starts (checks a whole index against its table, or starts it
  // again), later steps index up to `rows` more rows. True when the conversation needs
  // no more steps (ready, gone or replaced).
  bool BuildStep(CppSQLite3DB& db, const CString& sessionId, const CString& table, int64_t& no,
                 int rows);

  // Characters (code points) of a text, as the trigram tokenizer counts them.
  static int CodePoints(const CString& text);
  // The distinct trigrams of a text, in order.
  static std::vector<CString> Trigrams(const CString& text);
  // The FTS5 query for rows that hold every one of the trigrams somewhere: each as a
  // string (double quotes doubled), joined by AND. The LIKE check keeps the rows that
  // hold the text.
  static CString TrigramQuery(const std::vector<CString>& trigrams);
  // The query of a text of one or two characters in the character table.
  static CString GramQuery(const CString& text) { return TrigramQuery({text}); }
  // At most `most` of the text's trigrams, the first, the last and evenly between: a
  // long text is narrowed about as well by a few of them, at a bounded cost.
  static std::vector<CString> SpreadTrigrams(const CString& text, size_t most);
  static constexpr size_t kQueryTrigrams = 4;
  static constexpr size_t kMoreQueryTrigrams = 8;
  // When a few trigrams are common, the newest rows are checked first, at most this many.
  static constexpr int kWalkRows = 2000;

  // Candidates up to sqrt(page * rows), within these bounds, are sorted by time and
  // checked in that order; beyond it the matches are dense enough that walking the table
  // newest first meets the page sooner.
  static constexpr int kMinCandidates = 200;
  static constexpr int kMaxCandidates = 5000;

 private:
  struct Conversation {
    int64_t no = 0;
    int64_t rows = 0;
    int64_t maxRow = 0;
    int64_t builtTo = -1;  // while being built: rows up to it are indexed
    // Rows above the mark are the build's.
    bool Leaves(int64_t rowid) const { return builtTo >= 0 && rowid > builtTo; }
  };
  // The conversation's record; false when it is not indexed.
  static bool Find(CppSQLite3DB& db, const CString& sessionId, Conversation& out);
  // Adds the rows of `table` with rowid in (from, to] to the conversation's index.
  static int64_t AddRows(CppSQLite3DB& db, const CString& table, int64_t no, int64_t from,
                         int64_t to);
  // Removes the index rows with keys in [first, last].
  static void RemoveKeys(CppSQLite3DB& db, int64_t first, int64_t last);

  bool attached_ = false;
  std::shared_ptr<SearchReadiness> ready_;
};
