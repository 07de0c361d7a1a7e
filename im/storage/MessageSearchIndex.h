#pragma once
// The search index of the message store: a file of its own beside "ImMsg.db"
// ("ImMsgSearch.db"), attached to each store connection as schema "search". It holds
// one SQLite FTS5 table (trigram tokenizer, rowids only: detail=none) over every
// indexed conversation's TextOnly and a table of their DateTime (row key = conversation
// number << 40 | the message's rowid), and per conversation the number of rows and the
// largest rowid it has seen.
//
// The trigrams only narrow the search: the candidates, ordered by DateTime, then rowid,
// as the plain query orders them, are checked by the store with its own LIKE condition
// on the table's row, so the hits are exactly those of the plain LIKE query, in its
// order. Texts shorter than three characters
// (the trigram tokenizer cannot look them up), dense matches and conversations whose
// index cannot be used go the plain LIKE way.
//
// The store keeps it current inside its own write transactions; a conversation not
// indexed yet, or whose counts disagree with its table (a file written without the
// index, a lost index file), is indexed again at its first search. The file itself is
// made again when it is missing or unreadable.
//
// Threads: as the connection it is used with (one object per connection).

#include <cstdint>
#include <set>
#include <vector>

#include "platform/base/CString.h"

class CppSQLite3DB;
class CppSQLite3Statement;

class MessageSearchIndex {
 public:
  // The index file of a store file: "ImMsg.db" -> "ImMsgSearch.db".
  static CString FileFor(const CString& storePath);

  // Attaches (making it when missing; again when unreadable) the index file to the
  // connection. False when it cannot be used; the store then searches without it.
  bool Attach(CppSQLite3DB& db, const CString& indexPath);
  void Detach() { attached_ = false; verified_.clear(); }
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
  // the text's trigrams, in the plain query's order (DateTime descending, ties in rowid
  // order); the caller keeps those its LIKE condition accepts. False when the index
  // cannot answer (a short text, dense matches, no index): the caller runs the plain
  // query.
  // `page`: the rows the caller wants (offset + count).
  bool Candidates(CppSQLite3DB& db, const CString& sessionId, const CString& table,
                  const CString& text, const CString& likePattern, int page,
                  std::vector<Candidate>& out);
  // The conversation's index disagrees with its table: indexed again at the next search.
  void Invalidate(CppSQLite3DB& db, const CString& sessionId);

  // Characters (code points) of a text, as the trigram tokenizer counts them.
  static int CodePoints(const CString& text);
  // The distinct trigrams of a text, in order.
  static std::vector<CString> Trigrams(const CString& text);
  // The FTS5 query for rows that hold every one of the trigrams somewhere: each as a
  // string (double quotes doubled), joined by AND. The LIKE check keeps the rows that
  // hold the text.
  static CString TrigramQuery(const std::vector<CString>& trigrams);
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
  };
  // The conversation's number, or 0 when it is not indexed.
  static bool Find(CppSQLite3DB& db, const CString& sessionId, Conversation& out);
  // Indexes the conversation (again) unless its counts agree with its table.
  Conversation EnsureIndexed(CppSQLite3DB& db, const CString& sessionId, const CString& table);

  bool attached_ = false;
  std::set<int64_t> verified_;  // conversations checked against their table since Attach
};
