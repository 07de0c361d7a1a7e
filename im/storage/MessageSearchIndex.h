#pragma once
// The search index of the message store: a file of its own beside "ImMsg.db"
// ("ImMsgSearch.db"), attached to each store connection as schema "search". It holds
// two SQLite FTS5 tables (rowids only: detail=none) over every indexed conversation's
// TextOnly, one with the trigram tokenizer (texts of three characters and more) and a
// contentless one with the characters and character pairs (GramTokenizer.h: texts of
// one and two characters) (row key = conversation number << 40 | the message's
// rowid), per block of 64 rowids the largest DateTime in it and in it and all blocks
// below (key = conversation number << 40 | rowid >> 6), per conversation the number
// of rows, the largest rowid it has seen and, while it is being built, the last rowid
// indexed, and the keys of rows whose text tables are not yet brought up to date.
//
// The index only narrows the search: the candidates, newest rowid first, are checked
// by the store with its own LIKE condition on the table's row and kept in the plain
// query's order (DateTime, then rowid, both descending), so the hits are exactly those of the plain LIKE
// query, in its order; the blocks' times tell when no older rowid can still enter the
// page. Conversations whose index is not ready go the plain LIKE way.
//
// The store keeps it current inside its own write transactions (rows above the
// build's mark are left to the build): a row written, changed or deleted has its key
// put in a table of pending rows, with its block's time and the conversation's counts
// at once. FTS5 writes a segment at each commit, so the pending rows are taken into
// the text tables later, many in one transaction (IndexPending, on the builder's
// thread); meanwhile a search checks each pending row of the conversation on its
// table as well. The pending rows lie in the file: a program ending before they are
// taken in leaves nothing behind for a search to miss.
// A conversation is built, or checked against its table (a file written without the
// index, a lost index file), by the builder's thread in short write transactions
// (SearchIndexBuilder.h); it is ready once done. The file itself is made again when
// it is missing or unreadable.
//
// Threads: as the connection it is used with (one object per connection); the
// readiness is shared by the store's connections and the builder.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <utility>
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
    unindexed_.clear();
  }
  // Conversations a writer found not indexed. Every writer of the index is in this
  // process (one store per data folder, one instance per folder) and holds the store's
  // write lock, as does the builder when it starts a conversation's index (Indexing,
  // before the row is written), so a writer that finds one here has no need to read
  // the index file to know.
  bool KnownUnindexed(const CString& sessionId) {
    std::lock_guard<std::mutex> guard(lock_);
    return unindexed_.count(sessionId.GetString()) > 0;
  }
  void NoteUnindexed(const CString& sessionId) {
    std::lock_guard<std::mutex> guard(lock_);
    // Senders are many at most as the store's tables; past this, read the file again.
    if (unindexed_.size() >= kMostUnindexed) unindexed_.clear();
    unindexed_.insert(sessionId.GetString());
  }
  void Indexing() {
    std::lock_guard<std::mutex> guard(lock_);
    unindexed_.clear();
  }
  // A write could not keep the conversation's index: it is not ready, and its next
  // check builds it again whatever its counts say.
  void Distrust(const CString& sessionId) {
    std::lock_guard<std::mutex> guard(lock_);
    ready_.clear();
    distrusted_.push_back(sessionId);
  }
  // Whether the conversation was distrusted (forgotten by the call).
  bool TakeDistrusted(const CString& sessionId) {
    std::lock_guard<std::mutex> guard(lock_);
    const size_t before = distrusted_.size();
    auto same = [&](const CString& s) { return s.CompareNoCase(sessionId) == 0; };
    distrusted_.erase(std::remove_if(distrusted_.begin(), distrusted_.end(), same),
                      distrusted_.end());
    return distrusted_.size() != before;
  }
  // Held alone by a commit that writes the index (with the store), shared by a search
  // while it takes its read snapshots of the two files: SQLite takes each file's
  // snapshot at its first read, and a commit between the two would show the search a
  // row changed in the store but not yet among the index's pending rows.
  std::shared_mutex& Commits() { return commits_; }
  // The store's writers waiting for the write lock go before the builder's next
  // transaction: SQLite's busy wait sleeps, and would mostly wake to find the builder
  // inside its next batch of a long run of them.
  void WriterWaits() {
    std::lock_guard<std::mutex> guard(lock_);
    ++writersWaiting_;
  }
  void WriterDone() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      --writersWaiting_;
    }
    writersGone_.notify_all();
  }
  // Waits (a while at most) until no writer of the store waits.
  void LetWritersFirst() {
    std::unique_lock<std::mutex> guard(lock_);
    writersGone_.wait_for(guard, std::chrono::seconds(1), [this] { return writersWaiting_ == 0; });
  }

 private:
  std::shared_mutex commits_;
  std::condition_variable writersGone_;
  int writersWaiting_ = 0;
  std::mutex lock_;
  static constexpr size_t kMostUnindexed = 4096;
  std::set<int64_t> ready_;
  std::set<std::u16string> unindexed_;
  std::vector<CString> distrusted_;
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
  // True when the row was put among the pending ones (IndexPending takes it in).
  bool OnInsert(CppSQLite3DB& db, const CString& sessionId, int64_t rowid, int64_t dateTime);
  bool OnUpdate(CppSQLite3DB& db, const CString& sessionId, int64_t rowid, int64_t dateTime);
  bool OnDelete(CppSQLite3DB& db, const CString& sessionId, int64_t rowid);
  void OnDrop(CppSQLite3DB& db, const CString& sessionId);
  void OnClear(CppSQLite3DB& db);

  // Takes up to `rows` pending rows into the text tables, as their table holds them now,
  // in one write transaction. Returns how many it took.
  int IndexPending(CppSQLite3DB& db, int rows);
  // A write failed to keep the conversation's index (SearchReadiness::Distrust).
  void Distrust(const CString& sessionId) { ready_->Distrust(sessionId); }
  // Whether any row is pending.
  bool HasPending(CppSQLite3DB& db);
  // Begins the store's write transaction with the store's write lock taken (the
  // index file's only once written), ahead of the builder's next one
  // (SearchReadiness::LetWritersFirst).
  void BeginWrite(CppSQLite3DB& db);
  // Commits the connection's write transaction with no search taking its snapshots
  // meanwhile (SearchReadiness::Commits).
  void Commit(CppSQLite3DB& db);
  // Takes the read snapshots of the store and of the index at one moment, in a read
  // transaction that has read neither file yet.
  void TakeSnapshots(CppSQLite3DB& db);

  // What the store's table says about a candidate row.
  struct Row {
    bool exists = false;
    int64_t dateTime = 0;
    bool hit = false;  // the plain query's LIKE condition holds
  };
  using ReadRow = std::function<Row(int64_t rowid)>;
  enum class Answer {
    kHits,   // `out` holds the hits
    kNone,   // the index cannot answer (not ready, no index): the plain query
    kStale,  // a candidate disagrees with the table: Invalidate, then the plain query
  };
  // The first `page` rows (all when `page` < 0) of the plain query, as rowids in its
  // order (DateTime descending, ties newest rowid first). The index proposes rows holding
  // the rarest few of the text's trigrams (its character or pair for a shorter text),
  // newest rowid first; `read` checks each on the table. The walk stops once the page
  // is full and no row below can come before its last hit (each block of rowids keeps
  // its largest DateTime).
  Answer Hits(CppSQLite3DB& db, const CString& sessionId, const CString& text, int page,
              const ReadRow& read, std::vector<int64_t>& out);
  // The conversation's index disagrees with its table: not ready, built again.
  void Invalidate(CppSQLite3DB& db, const CString& sessionId);
  // Whether the conversation's index is ready for Hits.
  bool IsReady(CppSQLite3DB& db, const CString& sessionId);

  // One step of building the conversation's index (the builder's thread, one write
  // transaction): `no` 0 starts (checks a whole index against its table, or starts it
  // again), later steps index up to `rows` more rows. True when the conversation needs
  // no more steps (ready, gone or replaced).
  bool BuildStep(CppSQLite3DB& db, const CString& sessionId, const CString& table, int64_t& no,
                 int rows);

  // One step of merging the index's segments into one (the builder's thread, one write
  // transaction, about `pages` pages written). True when there was nothing to merge.
  bool MergeStep(CppSQLite3DB& db, int pages);

  // Characters (code points) of a text, as the trigram tokenizer counts them.
  static int CodePoints(const CString& text);
  // The distinct trigrams of a text, in order.
  static std::vector<CString> Trigrams(const CString& text);
  // The same, each with the character where it first starts.
  static std::vector<std::pair<CString, int>> PlacedTrigrams(const CString& text);
  // The FTS5 query for rows that hold every one of the trigrams somewhere: each as a
  // string (double quotes doubled), joined by AND. The LIKE check keeps the rows that
  // hold the text.
  static CString TrigramQuery(const std::vector<CString>& trigrams);
  // The query of a text of one or two characters in the character table.
  static CString GramQuery(const CString& text) { return TrigramQuery({text}); }
  // At most `most` of the text's trigrams, the first, the last and evenly between.
  static std::vector<std::pair<CString, int>> SpreadTrigrams(const CString& text, size_t most);

  // Trigrams whose frequency among the newest rows is measured (a spread of longer
  // texts), and how many of the rarest are asked for together.
  static constexpr size_t kProbedTrigrams = 12;
  static constexpr size_t kQueryTrigrams = 3;
  // Index rows a probe reads, newest first, to measure a trigram's frequency.
  static constexpr int kProbeRows = 24;
  // Rowids per block of the largest-time table: 1 << kBlockShift.
  static constexpr int kBlockShift = 6;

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
  // The same inside a write of the store (its write lock held): a conversation found
  // not indexed is remembered.
  bool FindToWrite(CppSQLite3DB& db, const CString& sessionId, Conversation& out);
  // Adds the rows of `table` with rowid in (from, to] to the conversation's index.
  static int64_t AddRows(CppSQLite3DB& db, const CString& table, int64_t no, int64_t from,
                         int64_t to);
  // The builder's write transaction over the store and the index, after the store's
  // waiting writers.
  void BeginBuilderWrite(CppSQLite3DB& db);
  // Inside a handler of a failed builder write: ends the transaction, throws on.
  [[noreturn]] static void RollBackAndThrow(CppSQLite3DB& db);
  static void MarkPending(CppSQLite3DB& db, int64_t key);
  static bool HasKey(CppSQLite3DB& db, const char16_t* sql, int64_t key);
  // Whether the key is in the trigram table; among the pending rows.
  static bool Indexed(CppSQLite3DB& db, int64_t key);
  static bool Pending(CppSQLite3DB& db, int64_t key);
  // Removes the index rows with keys in [first, last].
  static void RemoveKeys(CppSQLite3DB& db, int64_t first, int64_t last);

  bool attached_ = false;
  std::shared_ptr<SearchReadiness> ready_;
};
