#pragma once
// The search index of the message store: a file of its own beside "ImMsg.db"
// ("ImMsgSearch.db"), attached to each store connection as schema "search". It holds
// one SQLite FTS5 table with the trigram tokenizer over every indexed conversation's
// TextOnly column (row key = conversation number << 40 | the message's rowid), and
// per conversation the number of rows and the largest rowid it has seen.
//
// It only narrows the search: every hit is checked again with the store's own LIKE
// condition on the conversation table, and ordered and limited there, so the hits are
// exactly those of the plain LIKE query, in its order. Texts shorter than three
// characters (the trigram tokenizer cannot look them up) and conversations whose index
// cannot be used go the plain LIKE way.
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
  void OnInsert(CppSQLite3DB& db, const CString& sessionId, int64_t rowid, const CString& text);
  void OnUpdate(CppSQLite3DB& db, const CString& sessionId, int64_t rowid, const CString& text);
  void OnDelete(CppSQLite3DB& db, const CString& sessionId, int64_t rowid);
  void OnDrop(CppSQLite3DB& db, const CString& sessionId);
  void OnClear(CppSQLite3DB& db);

  // The page of SearchTextPage through the index: the Data of the matching rows of
  // the conversation table `table` (quoted), DateTime descending, ties in rowid
  // order, from offset on, at most count. False when the index cannot answer (the
  // caller runs the plain query).
  bool Search(CppSQLite3DB& db, const CString& sessionId, const CString& table,
              const CString& text, const CString& likePattern, int offset, int count,
              CppSQLite3Statement& out);

  // Characters (code points) of a text, as the trigram tokenizer counts them.
  static int CodePoints(const CString& text);
  // The FTS5 query for a text anywhere: one phrase, its double quotes doubled.
  static CString PhraseQuery(const CString& text);

  // Candidates up to this many are looked up row by row; beyond it the matches are
  // dense enough that walking the table newest first meets the page sooner.
  static constexpr int kMaxCandidates = 1500;

 private:
  struct Conversation {
    int64_t no = 0;
    int64_t rows = 0;
    int64_t maxRow = 0;
  };
  // The conversation's number, or 0 when it is not indexed.
  static bool Find(CppSQLite3DB& db, const CString& sessionId, Conversation& out);
  // Indexes the conversation (again) unless its counts agree with its table.
  int64_t EnsureIndexed(CppSQLite3DB& db, const CString& sessionId, const CString& table);

  bool attached_ = false;
  std::set<int64_t> verified_;  // conversations checked against their table since Attach
};
