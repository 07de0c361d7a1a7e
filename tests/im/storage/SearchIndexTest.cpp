// Search in a conversation through the index (trigrams, and characters and pairs of
// them for shorter texts) gives exactly the rows and the order of the plain LIKE
// query, for every kind of text, before and after the index is built in the
// background, and the index follows every write (also during its build), a lost
// index file and a file written without it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <set>
#include <thread>

#include "core/sqlite/CppSQLite3DB.h"
#include "im/storage/MessageSearchIndex.h"
#include "im/storage/SearchIndexBuilder.h"
#include "im/storage/SearchPattern.h"
#include "tests/im/storage/StoreFixture.h"
#include "tests/support/WaitUntil.h"

namespace {

constexpr int64_t kSearchIndexT0 = 1425701106007000;
constexpr char16_t kSearchIndexBob[] = u"bob@zalvo.test";
constexpr char16_t kSearchIndexAnn[] = u"ann@zalvo.test";
constexpr int kManyRows = 5300;
constexpr int kSearchIndexAll = std::numeric_limits<int>::max();  // every hit

class SearchIndexTest : public StoreFixture {
 protected:
  // The plain query on a connection of the test's own: what the search must give.
  std::vector<std::string> Plain(const CString& session, const CString& text, int offset,
                                 int count) {
    CppSQLite3DB db;
    db.open(path);
    CppSQLite3Statement stmt = db.compileStatement(
        u"SELECT Id FROM \"" + session +
        u"\" WHERE TextOnly LIKE ? ESCAPE '&' ORDER BY DateTime DESC, rowid DESC LIMIT ?, ?");
    stmt.bind(1, MakeSearchPattern(text).GetString());
    stmt.bind(2, offset);
    stmt.bind(3, count);
    std::vector<std::string> ids;
    CppSQLite3Query q = stmt.execQuery();
    for (; !q.eof(); q.nextRow()) ids.push_back(U8(q.getStringField(u"Id")));
    return ids;
  }

  std::vector<std::string> Search(const CString& session, const CString& text, int offset = 0,
                                  int count = 20) {
    std::vector<ImMsg> found;
    store->SearchTextPage(text, found, session, offset, count);
    return Ids(found);
  }

  // Asks for the conversation's index with a search and waits until it is built.
  void Build(const CString& session) {
    Search(session, u"x");
    store->WaitForSearchIndex();
  }

  // Rows of the index file (read on its own connection).
  int IndexRows() {
    CppSQLite3DB db;
    db.open(MessageSearchIndex::FileFor(path));
    return db.execScalar(u"SELECT COUNT(*) FROM Words");
  }

  // Rows whose index entries wait to be brought up to date (read on its own connection).
  int PendingRows() {
    CppSQLite3DB db;
    db.open(MessageSearchIndex::FileFor(path));
    return db.execScalar(u"SELECT COUNT(*) FROM Pending");
  }

  int TableRows(const CString& session) {
    CppSQLite3DB db;
    db.open(path);
    return db.execScalar(u"SELECT COUNT(*) FROM \"" + session + u"\"");
  }

  // Every search, whole and in pages, gives the plain query's rows in its order.
  // Bob's conversation found whole, then searched through the index with its rows
  // still pending and again once they are taken in: the plain query's answers each time.
  void ExpectPlainThroughTheIndexThenTakenIn(const std::vector<CString>& searches,
                                             const char* pending, const char* takenIn) {
    ASSERT_TRUE(WaitUntil([&] { return store->SearchIndexReadyForTests(kSearchIndexBob); }))
        << "the index of the conversation was not found whole";
    ExpectPlain(kSearchIndexBob, searches, pending);
    store->WaitForSearchIndex();
    EXPECT_EQ(PendingRows(), 0);
    EXPECT_EQ(IndexRows(), TableRows(kSearchIndexBob));
    ExpectPlain(kSearchIndexBob, searches, takenIn);
  }
  void ExpectPlain(const CString& session, const std::vector<CString>& searches,
                   const char* when) {
    for (const CString& s : searches) {
      for (auto [offset, count] : {std::pair{0, 20}, std::pair{0, 3}, std::pair{4, 10},
                                   std::pair{0, kSearchIndexAll}}) {
        EXPECT_EQ(Search(session, s, offset, count), Plain(session, s, offset, count))
            << when << ": " << U8(s) << " offset " << offset << " count " << count;
      }
    }
  }

  void StoreTexts(const char16_t* session, const std::vector<CString>& texts, int64_t start) {
    std::vector<ImMsg> batch;
    for (size_t i = 0; i < texts.size(); ++i) {
      // Every third message shares its time with the one before: ties keep storing order.
      const int64_t t = start + static_cast<int64_t>(i - i / 3) * 1000;
      batch.push_back(Msg(session, CString::Formatted(u"m%05d", static_cast<int>(i)), t, texts[i]));
    }
    ASSERT_EQ(store->SaveList(batch, 0), 1);
  }
};

const std::vector<CString>& Corpus() {
  static const std::vector<CString> texts = {
      u"明天下午三点在三号会议室开会",
      u"Meeting at 3pm in room 3, bring the REPORT",
      u"会议纪要已经发到邮箱 report_v2.pdf",
      u"增长了 50% 左右，比去年好",
      u"the 50_50 split is fine",
      u"He said \"hello\" and left",
      u"it's O'Brien's turn",
      u"A&B merged; [draft] ready",
      u"Émile arrived, émile left",
      u"emoji 😀😀 time",
      u"中文English混合text会议Meeting",
      u"100%% sure",
      u"under_score and percent% mixed",
      u"hello HELLO HeLLo",
      u"项目进度 project progress 项目",
      u"",
      u"   three spaces",
      u"\"\"double quoted\"\"",
  };
  return texts;
}

TEST_F(SearchIndexTest, SearchTextPage_GivesThePlainQueryRowsInItsOrder) {
  std::vector<CString> texts;
  for (int round = 0; round < 6; ++round) {
    for (const CString& t : Corpus()) texts.push_back(t);
  }
  StoreTexts(kSearchIndexBob, texts, kSearchIndexT0);
  Build(kSearchIndexBob);
  const std::vector<CString> searches = {
      u"会议", u"会议室", u"开会", u"三号会议室开会", u"meeting", u"MEETING", u"Meeting at 3pm",
      u"report", u"50%", u"%", u"_", u"50_", u"_50", u"%%", u"% l", u"\"hello\"", u"\"",
      u"\"\"", u"'", u"O'Brien", u"A&B", u"[draft]", u"[", u"&", u"émile", u"Émile",
      u"ÉMILE", u"😀", u"😀😀", u"😀 t", u"text会议", u"e", u"he", u"hel", u"   ", u"  t",
      u"项目", u"项目进度", u"no such text at all", u"x", u"NEAR", u"AND", u"a OR b",
      u"title:*", u"re*", u"^he", u"(x)", u"\\", u"%_&[",
      // One and two characters: Chinese, Latin in every case, signs, spaces.
      u"会", u"议", u"室", u"文E", u"目 ", u"H", u"h", u"HE", u"hE", u"E", u"É", u"é", u"Ém", u"ÉM",
      u"mi", u"MI", u"3", u"3p", u"50", u"0%", u"_5", u" ", u"  ", u"\"h", u"'s", u"&B", u"[d",
      u"*", u"-", u"NO", u"or", u"😀 ", u"中", u"t会",
  };
  for (const CString& s : searches) {
    for (auto [offset, count] : {std::pair{0, 20}, std::pair{0, 3}, std::pair{5, 20}}) {
      EXPECT_EQ(Search(kSearchIndexBob, s, offset, count), Plain(kSearchIndexBob, s, offset, count))
          << U8(s) << " offset " << offset << " count " << count;
    }
  }
  // The searches of three characters and more went through the index.
  EXPECT_EQ(IndexRows(), static_cast<int>(texts.size()));
}

// Hits of one time come in the order the located view shows them (a page before the
// time: newest stored first), through the plain query and through the index alike.
TEST_F(SearchIndexTest, SearchHitsOfOneTime_InTheLocatedViewsOrder) {
  std::vector<ImMsg> batch;
  for (int i = 0; i < 12; ++i) {
    // Four times, three messages each; "hit" in all, every message a match.
    batch.push_back(Msg(kSearchIndexBob, CString::Formatted(u"m%02d", i),
                        kSearchIndexT0 + (i / 3) * 1000, CString::Formatted(u"hit number %d", i)));
  }
  ASSERT_EQ(store->SaveList(batch, 0), 1);
  std::vector<ImMsg> page;
  store->GetPage(kSearchIndexBob, TimestampToLocalDateTime(kSearchIndexT0 + 10 * 1000), page, 0,
                 20, 1);
  const std::vector<std::string> located = Ids(page);
  ASSERT_EQ(located.size(), 12u);
  for (const char* way : {"plain", "indexed"}) {
    if (std::string(way) == "indexed") Build(kSearchIndexBob);
    EXPECT_EQ(Search(kSearchIndexBob, u"hit", 0, 20), located) << way;
    std::vector<std::string> paged = Search(kSearchIndexBob, u"hit", 0, 5);
    const std::vector<std::string> rest = Search(kSearchIndexBob, u"hit", 5, 20);
    paged.insert(paged.end(), rest.begin(), rest.end());
    EXPECT_EQ(paged, located) << way << " in two pages";
  }
  EXPECT_EQ(IndexRows(), 12);  // the second round went through the index
}

TEST_F(SearchIndexTest, SearchTextPage_ManyMatches_SameAsPlainQuery) {
  std::vector<CString> texts;
  for (int i = 0; i < kManyRows; ++i) {
    texts.push_back(i % 7 == 0 ? CString::Formatted(u"rare word %d", i)
                               : CString::Formatted(u"common 会议 text %d", i));
  }
  StoreTexts(kSearchIndexBob, texts, kSearchIndexT0);
  for (const CString& s : {CString(u"common"), CString(u"会议 t"), CString(u"rare word"),
                           CString(u"word 7")}) {
    EXPECT_EQ(Search(kSearchIndexBob, s), Plain(kSearchIndexBob, s, 0, 20)) << U8(s);
    EXPECT_EQ(Search(kSearchIndexBob, s, 100, 20), Plain(kSearchIndexBob, s, 100, 20)) << U8(s);
  }
}

// Short texts common among the newest rows, common only among the oldest ones, rare.
TEST_F(SearchIndexTest, SearchTextPage_ShortTexts_SameAsPlainQueryWhateverTheirSpread) {
  std::vector<CString> texts;
  for (int i = 0; i < kManyRows; ++i) {
    if (i < 1000) {
      texts.push_back(CString::Formatted(u"旧消息 Old %d", i));
    } else {
      texts.push_back(i % 7 == 0 ? CString::Formatted(u"rare word %d", i)
                                 : CString::Formatted(u"common 会议 text %d", i));
    }
  }
  texts.push_back(u"孤 Zq");
  StoreTexts(kSearchIndexBob, texts, kSearchIndexT0);
  Build(kSearchIndexBob);
  for (const CString& s : {CString(u"旧"), CString(u"旧消"), CString(u"ol"), CString(u"OL"),
                           CString(u"O"), CString(u"会"), CString(u"会议"), CString(u"c"),
                           CString(u"CO"), CString(u"ra"), CString(u"7"), CString(u"孤"),
                           CString(u"zQ"), CString(u"q"), CString(u"无"), CString(u" 会")}) {
    EXPECT_EQ(Search(kSearchIndexBob, s), Plain(kSearchIndexBob, s, 0, 20)) << U8(s);
    EXPECT_EQ(Search(kSearchIndexBob, s, 100, 20), Plain(kSearchIndexBob, s, 100, 20)) << U8(s);
    EXPECT_EQ(Search(kSearchIndexBob, s, 0, kSearchIndexAll),
              Plain(kSearchIndexBob, s, 0, kSearchIndexAll))
        << U8(s);
  }
  EXPECT_EQ(IndexRows(), static_cast<int>(texts.size()));
}

// Times out of rowid order: messages stored late (older than the rows before them),
// runs of equal times across blocks of rowids, a row moved to the newest time and one
// to an older time by an update. The index walks newest rowid first and stops by the
// blocks' times: every page equals the plain query's, and no row is taken for stale.
TEST_F(SearchIndexTest, SearchTextPage_TimesOutOfRowidOrder_SameAsPlainQuery) {
  constexpr int kRows = 700;
  std::vector<ImMsg> batch;
  for (int i = 0; i < kRows; ++i) {
    int64_t t = kSearchIndexT0 + int64_t{i} * 1000;
    if (i % 13 == 0) t -= 300000;                               // stored late
    if (i >= 400 && i < 600) t = kSearchIndexT0 + 400000;                  // one time for many rows
    CString text = i % 3 == 0 ? CString::Formatted(u"common words here %d", i)
                              : CString::Formatted(u"会议 note %d", i);
    if (i % 50 == 0) text += u" rare kiwi fruit";
    if (i % 7 == 0) text += u" kiwi salad";
    batch.push_back(Msg(kSearchIndexBob, CString::Formatted(u"m%05d", i), t, text));
  }
  ASSERT_EQ(store->SaveList(batch, 0), 1);
  Build(kSearchIndexBob);
  const std::vector<CString> searches = {u"common",     u"common words", u"kiwi", u"kiwi fruit",
                                         u"fruit",      u"rare kiwi",    u"会议", u"会",
                                         u"co",         u"k",            u"salad", u"here 4",
                                         u"note 5",     u"kiwi salad",   u"words here 6"};
  auto compare = [&](const char* when) {
    for (const CString& s : searches) {
      for (auto [offset, count] :
           {std::pair{0, 20}, std::pair{0, 3}, std::pair{30, 20},
            std::pair{0, kSearchIndexAll}}) {
        EXPECT_EQ(Search(kSearchIndexBob, s, offset, count), Plain(kSearchIndexBob, s, offset, count))
            << when << ": " << U8(s) << " offset " << offset << " count " << count;
      }
    }
  };
  compare("built");
  // An old row becomes the newest, a newer one older; the index follows the store.
  ASSERT_EQ(store->SaveList({Msg(kSearchIndexBob, u"m00010", kSearchIndexT0 + 5000000, u"common kiwi moved up")}, 1), 1);
  ASSERT_EQ(store->SaveList({Msg(kSearchIndexBob, u"m00650", kSearchIndexT0, u"common kiwi moved down")}, 1), 1);
  // History arriving late: older times at the highest rowids.
  std::vector<ImMsg> late;
  for (int i = 0; i < 100; ++i) {
    late.push_back(Msg(kSearchIndexBob, CString::Formatted(u"late%03d", i), kSearchIndexT0 + int64_t{i} * 3000,
                       i % 2 ? u"common late kiwi" : u"会议 late"));
  }
  ASSERT_EQ(store->SaveList(late, 0), 1);
  compare("written");
  // None of it was taken for an index out of step (which would search the plain way).
  CppSQLite3DB index;
  index.open(MessageSearchIndex::FileFor(path));
  EXPECT_EQ(index.execScalar(u"SELECT Rows FROM Conversations"), kRows + 100);
}

// The build runs in steps on its own thread while messages are written, changed and
// deleted: the index ends whole, and searches before and after agree with the plain query.
TEST_F(SearchIndexTest, IndexBuiltInTheBackground_WhileMessagesAreWritten_EndsWhole) {
  std::vector<CString> texts;
  for (int i = 0; i < SearchIndexBuilder::kStepRows * 3 + 17; ++i) {
    texts.push_back(CString::Formatted(i % 5 ? u"消息 note %d" : u"会议 Memo %d", i));
  }
  StoreTexts(kSearchIndexBob, texts, kSearchIndexT0);
  EXPECT_EQ(Search(kSearchIndexBob, u"Memo 5"), Plain(kSearchIndexBob, u"Memo 5", 0, 20));  // asks for the build
  std::thread writer([&] {
    for (int i = 0; i < 60; ++i) {
      const int n = i * 97 % static_cast<int>(texts.size());
      store->Set(Msg(kSearchIndexBob, CString::Formatted(u"new%03d", i), kSearchIndexT0 + 500 + i, u"新 memo 写 late"));
      store->Set(Msg(kSearchIndexBob, CString::Formatted(u"m%05d", n), kSearchIndexT0 + n * 1000, u"改 changed memo"));
      store->Delete(kSearchIndexBob, CString::Formatted(u"m%05d", (n + 31) % static_cast<int>(texts.size())));
    }
  });
  writer.join();
  store->WaitForSearchIndex();
  Build(kSearchIndexBob);  // a rebuild, when the writes made it stale
  for (const CString& s : {CString(u"memo"), CString(u"Memo 5"), CString(u"新"), CString(u"改"),
                           CString(u"写 l"), CString(u"changed memo"), CString(u"会议 M"),
                           CString(u"e"), CString(u"no")}) {
    EXPECT_EQ(Search(kSearchIndexBob, s), Plain(kSearchIndexBob, s, 0, 20)) << U8(s);
    EXPECT_EQ(Search(kSearchIndexBob, s, 0, kSearchIndexAll),
              Plain(kSearchIndexBob, s, 0, kSearchIndexAll))
        << U8(s);
  }
  CppSQLite3DB db;
  db.open(path);
  EXPECT_EQ(IndexRows(), db.execScalar(u"SELECT COUNT(*) FROM \"bob@zalvo.test\""));
}

TEST_F(SearchIndexTest, Index_FollowsUpdatesDeletesDropsAndClear) {
  StoreTexts(kSearchIndexBob, {u"alpha one", u"beta two", u"alpha three"}, kSearchIndexT0);
  StoreTexts(kSearchIndexAnn, {u"alpha ann"}, kSearchIndexT0);
  Build(kSearchIndexBob);
  Build(kSearchIndexAnn);
  EXPECT_EQ(Search(kSearchIndexBob, u"alpha"), (std::vector<std::string>{"m00002", "m00000"}));
  EXPECT_EQ(Search(kSearchIndexAnn, u"alpha"), (std::vector<std::string>{"m00000"}));

  // A new message, a changed text (Set and SaveList with update), a deleted message.
  store->Set(Msg(kSearchIndexBob, u"m00009", kSearchIndexT0 + 9000, u"alpha nine"));
  store->Set(Msg(kSearchIndexBob, u"m00001", kSearchIndexT0 + 1000, u"now alpha too"));
  ImMsg changed = Msg(kSearchIndexBob, u"m00000", kSearchIndexT0, u"gamma");
  ASSERT_EQ(store->SaveList({changed}, 1), 1);
  store->Delete(kSearchIndexBob, u"m00002");
  EXPECT_EQ(Search(kSearchIndexBob, u"alpha"), (std::vector<std::string>{"m00009", "m00001"}));
  EXPECT_EQ(Search(kSearchIndexBob, u"gamma"), (std::vector<std::string>{"m00000"}));
  EXPECT_EQ(Search(kSearchIndexBob, u"alpha"), Plain(kSearchIndexBob, u"alpha", 0, 20));

  // A dropped conversation starts again empty; the other one is untouched.
  store->DropSession(kSearchIndexBob);
  EXPECT_TRUE(Search(kSearchIndexBob, u"alpha").empty());
  StoreTexts(kSearchIndexBob, {u"alpha again"}, kSearchIndexT0);
  EXPECT_EQ(Search(kSearchIndexBob, u"alpha"), (std::vector<std::string>{"m00000"}));
  Build(kSearchIndexBob);
  EXPECT_EQ(Search(kSearchIndexBob, u"alpha"), (std::vector<std::string>{"m00000"}));
  EXPECT_EQ(Search(kSearchIndexBob, u"al"), (std::vector<std::string>{"m00000"}));
  EXPECT_EQ(Search(kSearchIndexAnn, u"alpha"), (std::vector<std::string>{"m00000"}));

  store->Clear();
  EXPECT_TRUE(Search(kSearchIndexAnn, u"alpha").empty());
  EXPECT_EQ(IndexRows(), 0);
}

TEST_F(SearchIndexTest, Index_WrittenFromAWorkerThread_IsSeenByTheUiThread) {
  StoreTexts(kSearchIndexBob, {u"first words"}, kSearchIndexT0);
  Build(kSearchIndexBob);
  EXPECT_EQ(Search(kSearchIndexBob, u"words"), (std::vector<std::string>{"m00000"}));
  std::thread worker([&] { store->Set(Msg(kSearchIndexBob, u"w1", kSearchIndexT0 + 5000, u"worker words")); });
  worker.join();
  EXPECT_EQ(Search(kSearchIndexBob, u"words"), (std::vector<std::string>{"w1", "m00000"}));
  EXPECT_EQ(Search(kSearchIndexBob, u"w"), (std::vector<std::string>{"w1", "m00000"}));
}

TEST_F(SearchIndexTest, LostIndexFile_IsMadeAgainAndFilled) {
  StoreTexts(kSearchIndexBob, {u"kept text one", u"kept text two"}, kSearchIndexT0);
  EXPECT_EQ(Search(kSearchIndexBob, u"kept"), (std::vector<std::string>{"m00001", "m00000"}));
  store->Close();
  DrainBackgroundThread();
  std::error_code ignored;
  std::filesystem::remove(CStringToUtf8(MessageSearchIndex::FileFor(path)), ignored);
  std::filesystem::remove(CStringToUtf8(MessageSearchIndex::FileFor(path)) + "-wal", ignored);
  ASSERT_EQ(store->OpenFile(path), 1);
  EXPECT_EQ(Search(kSearchIndexBob, u"kept"), (std::vector<std::string>{"m00001", "m00000"}));
  store->WaitForSearchIndex();
  EXPECT_EQ(IndexRows(), 2);
  EXPECT_EQ(Search(kSearchIndexBob, u"kept"), (std::vector<std::string>{"m00001", "m00000"}));
}

TEST_F(SearchIndexTest, UnreadableIndexFile_IsReplaced) {
  store->Close();
  DrainBackgroundThread();
  {
    FILE* f = fopen(CStringToUtf8(MessageSearchIndex::FileFor(path)).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("this is not an sqlite file at all, but long enough to look like one..............", f);
    fclose(f);
  }
  ASSERT_EQ(store->OpenFile(path), 1);
  StoreTexts(kSearchIndexBob, {u"after repair"}, kSearchIndexT0);
  EXPECT_EQ(Search(kSearchIndexBob, u"repair"), (std::vector<std::string>{"m00000"}));
  store->WaitForSearchIndex();
  EXPECT_EQ(IndexRows(), 1);
}

TEST_F(SearchIndexTest, RowsWrittenWithoutTheIndex_AreIndexedAtTheNextSearch) {
  StoreTexts(kSearchIndexBob, {u"indexed text"}, kSearchIndexT0);
  Build(kSearchIndexBob);
  EXPECT_EQ(Search(kSearchIndexBob, u"text"), (std::vector<std::string>{"m00000"}));
  store->Close();
  DrainBackgroundThread();
  {
    // Another program (an older version) writes the store alone.
    CppSQLite3DB other;
    other.open(path);
    other.execDML(u"UPDATE \"bob@zalvo.test\" SET TextOnly='changed words' WHERE Id='m00000'");
    other.execDML(
        u"INSERT INTO \"bob@zalvo.test\"(Id, DateTime, TextOnly, MsgType, ItemType, Data) "
        u"SELECT 'x1', DateTime + 1, 'more text', MsgType, ItemType, "
        u"replace(Data, 'm00000', 'x1') FROM \"bob@zalvo.test\"");
  }
  ASSERT_EQ(store->OpenFile(path), 1);
  EXPECT_EQ(Search(kSearchIndexBob, u"text"), (std::vector<std::string>{"x1"}));
  store->WaitForSearchIndex();
  EXPECT_EQ(Search(kSearchIndexBob, u"text"), (std::vector<std::string>{"x1"}));
  EXPECT_EQ(Search(kSearchIndexBob, u"t"), Plain(kSearchIndexBob, u"t", 0, 20));
  EXPECT_EQ(IndexRows(), 2);
}

TEST_F(SearchIndexTest, TimeChangedWithoutTheIndex_IsSeenAndIndexMadeAgain) {
  StoreTexts(kSearchIndexBob, {u"indexed text", u"other text"}, kSearchIndexT0);
  Build(kSearchIndexBob);
  EXPECT_EQ(Search(kSearchIndexBob, u"text"), (std::vector<std::string>{"m00001", "m00000"}));
  {
    // Same rows, one time changed behind the index's back.
    CppSQLite3DB other;
    other.open(path);
    other.execDML(u"UPDATE \"bob@zalvo.test\" SET DateTime=DateTime+60000000 WHERE Id='m00000'");
  }
  EXPECT_EQ(Search(kSearchIndexBob, u"text"), (std::vector<std::string>{"m00000", "m00001"}));
  EXPECT_EQ(Search(kSearchIndexBob, u"text"), Plain(kSearchIndexBob, u"text", 0, 20));
  store->WaitForSearchIndex();
  EXPECT_EQ(Search(kSearchIndexBob, u"te"), (std::vector<std::string>{"m00000", "m00001"}));
}

// A way a message reaches the store: sent, sent with its notes, a receipt's rewrite
// grouped with others, received, stored with a history page.
struct WritePath {
  const char* name;
  std::function<void(CStorage_Im*, const ImMsg&)> write;
};

const WritePath kWritePaths[] = {
    {"Set", [](CStorage_Im* s, const ImMsg& m) { s->Set(m); }},
    {"SetWithLocalInfo",
     [](CStorage_Im* s, const ImMsg& m) { s->SetWithLocalInfo(m, {{u"LocalSend", u"True"}}, {}); }},
    {"SetWithLocalInfoSoon", [](CStorage_Im* s, const ImMsg& m) { s->SetWithLocalInfoSoon(m, {}, {}); }},
    {"SaveListNoting",
     [](CStorage_Im* s, const ImMsg& m) {
       std::set<std::pair<CString, CString>> fresh;
       ASSERT_EQ(s->SaveListNoting({m}, 1, fresh), 1);
     }},
    {"SaveList", [](CStorage_Im* s, const ImMsg& m) { ASSERT_EQ(s->SaveList({m}, 1), 1); }},
};

class SearchIndexWriteTest : public SearchIndexTest,
                             public ::testing::WithParamInterface<WritePath> {};

// The index takes rows in a while after they are written; a search in between finds a
// message stored a moment ago, and no longer finds a changed message by its old text.
TEST_P(SearchIndexWriteTest, StoredOrChanged_FoundByTheNextSearch) {
  StoreTexts(kSearchIndexBob, {u"alpha one", u"beta two", u"alpha three"}, kSearchIndexT0);
  Build(kSearchIndexBob);
  store->DelaySearchIndexForTests(std::chrono::hours(1));
  const auto& write = GetParam().write;

  write(store, Msg(kSearchIndexBob, u"n1", kSearchIndexT0 + 9000, u"fresh alpha words"));
  EXPECT_EQ(Search(kSearchIndexBob, u"alpha"), (std::vector<std::string>{"n1", "m00002", "m00000"}));
  EXPECT_EQ(Search(kSearchIndexBob, u"fresh"), (std::vector<std::string>{"n1"}));
  EXPECT_EQ(Search(kSearchIndexBob, u"fr"), (std::vector<std::string>{"n1"}));
  EXPECT_EQ(PendingRows(), 1);  // the index has not taken it in yet
  std::vector<std::string> onWorker;
  std::thread([&] { onWorker = Search(kSearchIndexBob, u"alpha"); }).join();
  EXPECT_EQ(onWorker, (std::vector<std::string>{"n1", "m00002", "m00000"}));

  // Changed texts: an indexed row, and the pending one.
  write(store, Msg(kSearchIndexBob, u"m00002", kSearchIndexT0 + 2000, u"gamma now"));
  write(store, Msg(kSearchIndexBob, u"n1", kSearchIndexT0 + 9000, u"delta instead"));
  const std::vector<CString> searches = {u"alpha", u"gamma", u"delta", u"fresh", u"three",
                                         u"a", u"ga", u"al", u"ee", u"now"};
  EXPECT_EQ(Search(kSearchIndexBob, u"alpha"), (std::vector<std::string>{"m00000"}));
  EXPECT_EQ(Search(kSearchIndexBob, u"gamma"), (std::vector<std::string>{"m00002"}));
  EXPECT_EQ(Search(kSearchIndexBob, u"delta"), (std::vector<std::string>{"n1"}));
  EXPECT_TRUE(Search(kSearchIndexBob, u"fresh").empty());
  EXPECT_TRUE(Search(kSearchIndexBob, u"three").empty());
  EXPECT_EQ(PendingRows(), 2);
  ExpectPlain(kSearchIndexBob, searches, "pending");

  store->WaitForSearchIndex();
  EXPECT_EQ(PendingRows(), 0);
  EXPECT_EQ(IndexRows(), 4);
  ExpectPlain(kSearchIndexBob, searches, "taken in");
}

INSTANTIATE_TEST_SUITE_P(Paths, SearchIndexWriteTest, ::testing::ValuesIn(kWritePaths),
                         [](const ::testing::TestParamInfo<WritePath>& info) {
                           return std::string(info.param.name);
                         });

// Messages stored one at a time, changed and deleted in a burst, times out of order and
// shared: searched at once and after the index took them in, the plain query's rows.
TEST_F(SearchIndexTest, BurstOfStores_SearchedAtOnce_SameAsPlainQuery) {
  std::vector<CString> texts;
  for (int round = 0; round < 3; ++round) {
    for (const CString& t : Corpus()) texts.push_back(t);
  }
  StoreTexts(kSearchIndexBob, texts, kSearchIndexT0);
  Build(kSearchIndexBob);
  store->DelaySearchIndexForTests(std::chrono::hours(1));
  const int n = static_cast<int>(Corpus().size());
  for (int i = 0; i < 240; ++i) {
    const int64_t t = kSearchIndexT0 + (i % 11) * 7000 - (i % 5) * 1000;
    store->Set(Msg(kSearchIndexBob, CString::Formatted(u"b%03d", i), t,
                   Corpus()[static_cast<size_t>(i % n)] + CString::Formatted(u" burst %d", i)));
    if (i % 10 == 3) {
      store->Set(Msg(kSearchIndexBob, CString::Formatted(u"m%05d", i / 10), kSearchIndexT0 + i,
                     u"rewritten meeting 会议 " + Corpus()[static_cast<size_t>((i + 5) % n)]));
    }
    if (i % 17 == 5) store->Delete(kSearchIndexBob, CString::Formatted(u"b%03d", i - 2));
    if (i % 23 == 7) store->Delete(kSearchIndexBob, CString::Formatted(u"m%05d", i + 20));
  }
  EXPECT_GT(PendingRows(), 240);
  const std::vector<CString> searches = {
      u"会议", u"会议室", u"meeting", u"Meeting at 3pm", u"report", u"50%", u"_", u"burst",
      u"burst 1", u"rewritten", u"rewritten meeting", u"emoji", u"😀", u"émile", u"e", u"he",
      u"项目进度", u"no such text", u"\"", u"A&B", u"   ", u"3"};
  ExpectPlain(kSearchIndexBob, searches, "pending");
  store->WaitForSearchIndex();
  EXPECT_EQ(PendingRows(), 0);
  EXPECT_EQ(IndexRows(), TableRows(kSearchIndexBob));
  ExpectPlain(kSearchIndexBob, searches, "taken in");
}

// A thread stores messages one by one while the index takes them in every moment and
// the UI thread searches: every search finds every message stored before it began.
TEST_F(SearchIndexTest, StoringWhileIndexingAndSearching_NoSearchMissesAStoredMessage) {
  StoreTexts(kSearchIndexBob, {u"seed words"}, kSearchIndexT0);
  Build(kSearchIndexBob);
  store->DelaySearchIndexForTests(std::chrono::milliseconds(1));
  constexpr int kLive = 300;
  std::atomic<int> stored{0};
  std::thread writer([&] {
    for (int i = 0; i < kLive; ++i) {
      store->Set(Msg(kSearchIndexBob, CString::Formatted(u"w%03d", i), kSearchIndexT0 + 1000 + i,
                     CString::Formatted(u"live note %03d", i)));
      stored = i + 1;
    }
  });
  int searches = 0, misses = 0;
  while (stored < kLive) {
    const int before = stored;
    for (const CString& text : {CString(u"live note"), CString(u"li")}) {
      const std::vector<std::string> found = Search(kSearchIndexBob, text, 0, kSearchIndexAll);
      const std::set<std::string> ids(found.begin(), found.end());
      for (int i = 0; i < before; ++i) {
        if (!ids.count(U8(CString::Formatted(u"w%03d", i)))) ++misses;
      }
      ++searches;
    }
  }
  writer.join();
  EXPECT_EQ(misses, 0) << "in " << searches << " searches";
  store->WaitForSearchIndex();
  EXPECT_EQ(PendingRows(), 0);
  EXPECT_EQ(IndexRows(), kLive + 1);
  ExpectPlain(kSearchIndexBob, {u"live note", u"note 1", u"li", u"seed"}, "taken in");
}

// The program ends (killed) with rows written but not yet in the index's text tables:
// the next start's searches still give the plain query's rows, before and after the
// index takes them in.
TEST_F(SearchIndexTest, ProgramKilledWithRowsPending_SearchesMissNothing) {
  StoreTexts(kSearchIndexBob, {u"old alpha", u"old beta", u"old gamma"}, kSearchIndexT0);
  Build(kSearchIndexBob);
  store->Close();
  DrainBackgroundThread();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CStorage_Im other;  // no dispatcher: this thread is its UI thread
    if (!other.OpenFile(path)) _exit(2);
    other.DelaySearchIndexForTests(std::chrono::hours(1));
    for (int i = 0; i < 40; ++i) {
      other.Set(Msg(kSearchIndexBob, CString::Formatted(u"c%02d", i), kSearchIndexT0 + 10000 + i * 1000,
                    CString::Formatted(i % 2 ? u"crash alpha %d" : u"crash delta %d", i)));
    }
    other.Set(Msg(kSearchIndexBob, u"m00000", kSearchIndexT0, u"changed to delta"));
    other.Delete(kSearchIndexBob, u"m00001");
    other.Delete(kSearchIndexBob, u"c07");
    raise(SIGKILL);  // no close, nothing taken in
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writing program ended on its own: " << status;
  EXPECT_EQ(PendingRows(), 42);  // 40 new, one changed, one deleted

  store->DelaySearchIndexForTests(std::chrono::hours(1));
  ASSERT_EQ(store->OpenFile(path), 1);
  const std::vector<CString> searches = {u"alpha", u"delta", u"beta", u"old", u"crash",
                                         u"crash alpha 1", u"changed", u"a", u"de", u"7"};
  ExpectPlain(kSearchIndexBob, searches, "after the restart");  // asks for the index's check
  ASSERT_TRUE(WaitUntil([&] { return store->SearchIndexReadyForTests(kSearchIndexBob); }))
      << "the index of the conversation was not found whole";
  EXPECT_EQ(PendingRows(), 42);  // 40 new, one changed, one deleted
  ExpectPlain(kSearchIndexBob, searches, "through the index, rows pending");
  store->WaitForSearchIndex();
  EXPECT_EQ(PendingRows(), 0);
  EXPECT_EQ(IndexRows(), TableRows(kSearchIndexBob));
  ExpectPlain(kSearchIndexBob, searches, "taken in");
}

// Rows pending when their message is deleted, their conversation dropped or the store
// cleared: no search finds them, and the index forgets them.
TEST_F(SearchIndexTest, RowsPending_DeletedDroppedOrCleared_LeaveNoHit) {
  StoreTexts(kSearchIndexBob, {u"alpha one", u"beta two"}, kSearchIndexT0);
  StoreTexts(kSearchIndexAnn, {u"alpha ann"}, kSearchIndexT0);
  Build(kSearchIndexBob);
  Build(kSearchIndexAnn);
  store->DelaySearchIndexForTests(std::chrono::hours(1));
  store->Set(Msg(kSearchIndexBob, u"p1", kSearchIndexT0 + 5000, u"alpha pending"));
  store->Set(Msg(kSearchIndexBob, u"p2", kSearchIndexT0 + 6000, u"alpha second"));
  store->Set(Msg(kSearchIndexAnn, u"p1", kSearchIndexT0 + 5000, u"alpha ann pending"));
  store->Delete(kSearchIndexBob, u"p1");
  store->Delete(kSearchIndexBob, u"m00000");
  EXPECT_EQ(Search(kSearchIndexBob, u"alpha"), (std::vector<std::string>{"p2"}));
  EXPECT_EQ(Search(kSearchIndexBob, u"al"), (std::vector<std::string>{"p2"}));
  EXPECT_TRUE(Search(kSearchIndexBob, u"pending").empty());
  ExpectPlain(kSearchIndexBob, {u"alpha", u"pending", u"a", u"one"}, "deleted");

  store->DropSession(kSearchIndexBob);
  EXPECT_EQ(PendingRows(), 1);  // ann's
  EXPECT_TRUE(Search(kSearchIndexBob, u"alpha").empty());
  EXPECT_EQ(Search(kSearchIndexAnn, u"alpha"), (std::vector<std::string>{"p1", "m00000"}));
  store->Set(Msg(kSearchIndexBob, u"p3", kSearchIndexT0, u"alpha again"));
  EXPECT_EQ(Search(kSearchIndexBob, u"alpha"), (std::vector<std::string>{"p3"}));

  store->Clear();
  EXPECT_EQ(PendingRows(), 0);
  EXPECT_TRUE(Search(kSearchIndexAnn, u"alpha").empty());
  EXPECT_TRUE(Search(kSearchIndexBob, u"alpha").empty());
  store->Set(Msg(kSearchIndexAnn, u"p4", kSearchIndexT0, u"alpha after clear"));
  EXPECT_EQ(Search(kSearchIndexAnn, u"alpha"), (std::vector<std::string>{"p4"}));
  store->WaitForSearchIndex();
  EXPECT_EQ(Search(kSearchIndexAnn, u"alpha"), (std::vector<std::string>{"p4"}));
  EXPECT_EQ(IndexRows(), TableRows(kSearchIndexAnn));
}

// The index file cannot take a write (a table of it gone): the message is stored all
// the same, and searches give the plain query's rows.
TEST_F(SearchIndexTest, IndexWriteFailing_MessageIsStoredAllTheSame) {
  StoreTexts(kSearchIndexBob, {u"alpha one", u"beta two"}, kSearchIndexT0);
  Build(kSearchIndexBob);
  {
    CppSQLite3DB index;
    index.open(MessageSearchIndex::FileFor(path));
    index.execDML(u"DROP TABLE Blocks");
  }
  store->Set(Msg(kSearchIndexBob, u"n1", kSearchIndexT0 + 5000, u"alpha sent"));
  std::set<std::pair<CString, CString>> fresh;
  EXPECT_EQ(store->SaveListNoting({Msg(kSearchIndexBob, u"n2", kSearchIndexT0 + 6000, u"alpha received")},
                                  1, fresh),
            1);
  ImMsg got;
  EXPECT_EQ(store->Get(kSearchIndexBob, u"n1", got), 1);
  EXPECT_EQ(store->Get(kSearchIndexBob, u"n2", got), 1);
  EXPECT_EQ(Search(kSearchIndexBob, u"alpha"), (std::vector<std::string>{"n2", "n1", "m00000"}));
  store->WaitForSearchIndex();
  ExpectPlain(kSearchIndexBob, {u"alpha", u"sent", u"a", u"two"}, "index broken");
}

// Two messages trade their texts in one transaction, again and again, on the worker
// thread's connection, while the index takes the rows in every moment: a search on the
// UI thread sees the file as of one moment, so exactly one of them holds the text.
TEST_F(SearchIndexTest, TextsTradedOnTheWorker_EverySearchSeesOneMoment) {
  std::vector<CString> texts;
  for (int i = 0; i < 2000; ++i) {
    texts.push_back(CString::Formatted(u"alphabet soup filler zulu kilo %d", i % 50));
  }
  texts.push_back(u"quartz whiskey jinx one");
  texts.push_back(u"plain words two");
  StoreTexts(kSearchIndexBob, texts, kSearchIndexT0);
  Build(kSearchIndexBob);
  ASSERT_TRUE(store->SearchIndexReadyForTests(kSearchIndexBob));
  store->DelaySearchIndexForTests(std::chrono::milliseconds(0));
  const CString first = CString::Formatted(u"m%05d", 2000),
                second = CString::Formatted(u"m%05d", 2001);
  const int64_t t = kSearchIndexT0 + 5000000;
  constexpr int kTrades = 3000;
  std::atomic<int> traded{0};
  std::thread writer([&] {
    for (int i = 0; i < kTrades; ++i) {
      const bool firstHolds = i % 2 == 1;
      store->SaveList({Msg(kSearchIndexBob, first, t,
                           firstHolds ? u"quartz whiskey jinx one" : u"plain words one"),
                       Msg(kSearchIndexBob, second, t + 1000,
                           firstHolds ? u"plain words two" : u"quartz whiskey jinx two")},
                      1);
      traded = i + 1;
    }
  });
  int searches = 0, wrong = 0;
  std::string example;
  while (traded < kTrades) {
    const std::vector<std::string> found = Search(kSearchIndexBob, u"quartz whiskey jinx", 0, 20);
    ++searches;
    if (found.size() != 1) {
      ++wrong;
      if (example.empty()) example = std::to_string(found.size()) + " hits";
    }
  }
  writer.join();
  EXPECT_EQ(wrong, 0) << "in " << searches << " searches, e.g. " << example;
  EXPECT_TRUE(store->SearchIndexReadyForTests(kSearchIndexBob));
}

// A run of the program changes a message's text while the index file refuses its part
// of the write, and ends before the index is mended: the next run's searches find the
// message by its new text, also once the conversation's index is ready again.
TEST_F(SearchIndexTest, IndexWriteFailedThenProgramEnded_NextRunSearchesExact) {
  StoreTexts(kSearchIndexBob, {u"alpha one", u"beta two"}, kSearchIndexT0);
  Build(kSearchIndexBob);
  store->Close();
  DrainBackgroundThread();
  {
    CppSQLite3DB index;
    index.open(MessageSearchIndex::FileFor(path));
    index.execDML(
        u"CREATE TRIGGER Refuse BEFORE INSERT ON Pending BEGIN SELECT RAISE(ABORT, 'refused'); "
        u"END");
  }
  {
    CStorage_Im other;  // the earlier run: no dispatcher, this thread is its UI thread
    ASSERT_EQ(other.OpenFile(path), 1);
    other.DelaySearchIndexForTests(std::chrono::hours(1));
    other.Set(Msg(kSearchIndexBob, u"m00000", kSearchIndexT0, u"kiwi fruit"));
    ImMsg got;
    ASSERT_EQ(other.Get(kSearchIndexBob, u"m00000", got), 1);
    EXPECT_EQ(U8(got.GetTextOnly()), "kiwi fruit");
    other.Close();
  }
  {
    CppSQLite3DB index;
    index.open(MessageSearchIndex::FileFor(path));
    index.execDML(u"DROP TRIGGER Refuse");
  }
  ASSERT_EQ(store->OpenFile(path), 1);
  const std::vector<CString> searches = {u"kiwi", u"kiwi fruit", u"alpha", u"one", u"ki", u"a"};
  ExpectPlain(kSearchIndexBob, searches, "after the restart");  // asks for the index
  ASSERT_TRUE(WaitUntil([&] { return store->SearchIndexReadyForTests(kSearchIndexBob); }))
      << "the index of the conversation was not made ready";
  EXPECT_EQ(Search(kSearchIndexBob, u"kiwi"), (std::vector<std::string>{"m00000"}));
  ExpectPlain(kSearchIndexBob, searches, "through the index");
}

// Rows pending beside indexed ones: the newest row deleted and its rowid taken by the
// next message before the index took either in, equal times across pending and indexed
// rows, quotes, signs, backslashes, very long and non-BMP texts; every page equals the
// plain query's, before and after the index takes the rows in.
TEST_F(SearchIndexTest, PendingBesideIndexed_EdgeTexts_SameAsPlainQuery) {
  CString huge;
  for (int i = 0; i < 10000; ++i) huge += u"long text ";
  huge += u"needle 😀 end";
  std::vector<CString> texts = {
      u"kiwi 'one' \"two\"", u"50% _x_ \\back\\", u"kiwi 😀😀 𝄞 music", u"kiwi", huge,
      u"kiwi same time"};
  StoreTexts(kSearchIndexBob, texts, kSearchIndexT0);
  Build(kSearchIndexBob);
  store->DelaySearchIndexForTests(std::chrono::hours(1));
  const int64_t tie = kSearchIndexT0 + 3000;  // the time of m00004 and m00005
  store->Set(Msg(kSearchIndexBob, u"p1", tie, u"kiwi pending tie \\ %"));
  store->Set(Msg(kSearchIndexBob, u"p2", tie, u"kiwi 'pending' 𝄞"));
  store->Delete(kSearchIndexBob, u"p2");
  store->Set(Msg(kSearchIndexBob, u"p3", tie, u"reused rowid \"kiwi\" _"));  // p2's rowid
  store->Delete(kSearchIndexBob, u"m00005");
  store->Set(Msg(kSearchIndexBob, u"p4", tie - 1000, u"kiwi after m00005"));
  store->Set(
      Msg(kSearchIndexBob, u"m00001", kSearchIndexT0 + 1000, u"50% _x_ \\back\\"));  // same text
  store->Set(Msg(kSearchIndexBob, u"m00003", kSearchIndexT0 + 2000, huge + u" kiwi"));
  const std::vector<CString> searches = {u"kiwi",
                                         u"ki",
                                         u"k",
                                         u"'",
                                         u"\"",
                                         u"\"kiwi\"",
                                         u"'pending'",
                                         u"%",
                                         u"_",
                                         u"\\",
                                         u"\\back",
                                         u"50%",
                                         u"𝄞",
                                         u"😀",
                                         u"😀😀",
                                         u"needle 😀",
                                         u"long text long",
                                         u"reused",
                                         u"pending",
                                         u"same time",
                                         u"tie \\ %",
                                         u"end kiwi",
                                         u"i",
                                         u"x_"};
  ExpectPlain(kSearchIndexBob, searches, "pending");
  std::vector<std::string> onWorker;
  std::thread([&] { onWorker = Search(kSearchIndexBob, u"kiwi", 1, 3); }).join();
  EXPECT_EQ(onWorker, Plain(kSearchIndexBob, u"kiwi", 1, 3));
  store->WaitForSearchIndex();
  EXPECT_EQ(PendingRows(), 0);
  EXPECT_EQ(IndexRows(), TableRows(kSearchIndexBob));
  ExpectPlain(kSearchIndexBob, searches, "taken in");
  EXPECT_TRUE(store->SearchIndexReadyForTests(kSearchIndexBob));
}

// The program is killed while the index takes pending rows in (inside one of its
// transactions of many rows): the next run's searches give the plain query's rows, and
// the rows left pending are taken in.
TEST_F(SearchIndexTest, ProgramKilledWhileTakingRowsIn_SearchesMissNothing) {
  StoreTexts(kSearchIndexBob, {u"old alpha", u"old beta"}, kSearchIndexT0);
  Build(kSearchIndexBob);
  store->Close();
  DrainBackgroundThread();
  constexpr int kRows = 4000;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CStorage_Im other;  // no dispatcher: this thread is its UI thread
    if (!other.OpenFile(path)) _exit(2);
    other.DelaySearchIndexForTests(std::chrono::hours(1));
    std::vector<ImMsg> batch;
    for (int i = 0; i < kRows; ++i) {
      batch.push_back(Msg(kSearchIndexBob, CString::Formatted(u"k%04d", i),
                          kSearchIndexT0 + 10000 + i * 1000,
                          CString::Formatted(i % 3 ? u"killed alpha %d" : u"killed delta %d", i)));
    }
    if (!other.SaveList(batch, 0)) _exit(3);
    std::thread killer([&] {
      // Once the index has taken some rows in, it is on with the next ones.
      for (;;) {
        if (PendingRows() < kRows - SearchIndexBuilder::kPendingRows) raise(SIGKILL);
      }
    });
    other.DelaySearchIndexForTests(std::chrono::milliseconds(0));
    other.WaitForSearchIndex();
    _exit(1);  // all taken in before the kill
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writing program ended on its own: " << status;
  const int left = PendingRows();
  EXPECT_GT(left, 0);
  EXPECT_LT(left, kRows);

  store->DelaySearchIndexForTests(std::chrono::hours(1));
  ASSERT_EQ(store->OpenFile(path), 1);
  const std::vector<CString> searches = {u"alpha", u"delta", u"killed alpha 39",
                                         u"old",   u"a",     u"9"};
  ExpectPlain(kSearchIndexBob, searches, "after the restart");
  ASSERT_NO_FATAL_FAILURE(
      ExpectPlainThroughTheIndexThenTakenIn(searches, "through the index, rows pending", "taken in"));
}

// A long run of pending rows (a history page of many messages in an indexed
// conversation) is taken in over many transactions of the builder: a message stored
// meanwhile waits for about one of them, not for most of the run.
TEST_F(SearchIndexTest, ManyRowsPending_AStoreWaitsForOneBatchAtMost) {
  StoreTexts(kSearchIndexBob, {u"seed"}, kSearchIndexT0);
  Build(kSearchIndexBob);
  constexpr int kRows = 40 * SearchIndexBuilder::kPendingRows;
  std::vector<ImMsg> history;
  for (int i = 0; i < kRows; ++i) {
    history.push_back(Msg(kSearchIndexBob, CString::Formatted(u"h%05d", i),
                          kSearchIndexT0 + 1000 + i,
                          CString::Formatted(u"history message number %d with some words", i)));
  }
  using Clock = std::chrono::steady_clock;
  ASSERT_EQ(store->SaveList(history, 0), 1);  // taken in a moment later
  const Clock::time_point start = Clock::now();
  Clock::duration longest{};
  int stored = 0;
  while (PendingRows() > 0) {
    ASSERT_LT(Clock::now() - start, std::chrono::seconds(60))
        << "the pending rows were not taken in";
    const Clock::time_point before = Clock::now();
    store->Set(Msg(kSearchIndexAnn, CString::Formatted(u"s%05d", stored++), kSearchIndexT0,
                   u"sent meanwhile"));
    longest = std::max(longest, Clock::now() - before);
  }
  const Clock::duration drain = Clock::now() - start;
  // Forty transactions: a store that waited for more than a few of them was passed over.
  EXPECT_LT(longest * 8, drain) << "longest store "
                                << std::chrono::duration<double, std::milli>(longest).count()
                                << " ms of a run of "
                                << std::chrono::duration<double, std::milli>(drain).count()
                                << " ms, " << stored << " stores";
}

// An index file of the layout before pending rows, with its conversation's counts
// agreeing with the store: emptied and made again, searches exact meanwhile and after.
TEST_F(SearchIndexTest, IndexFileOfTheEarlierLayout_IsMadeAgain) {
  StoreTexts(kSearchIndexBob, {u"alpha one", u"beta two", u"alpha three"}, kSearchIndexT0);
  Build(kSearchIndexBob);
  store->Close();
  DrainBackgroundThread();
  {
    CppSQLite3DB index;
    index.open(MessageSearchIndex::FileFor(path));
    index.execDML(u"DROP TABLE Pending");
    index.execDML(u"UPDATE Words SET TextOnly='kiwi' WHERE rowid=(SELECT MIN(rowid) FROM Words)");
    index.execDML(u"PRAGMA user_version=4");
  }
  ASSERT_EQ(store->OpenFile(path), 1);
  EXPECT_EQ(IndexRows(), 0);
  const std::vector<CString> searches = {u"alpha", u"kiwi", u"one", u"a", u"al"};
  ExpectPlain(kSearchIndexBob, searches, "made again");
  ASSERT_TRUE(WaitUntil([&] { return store->SearchIndexReadyForTests(kSearchIndexBob); }))
      << "the index of the conversation was not made again";
  EXPECT_EQ(IndexRows(), TableRows(kSearchIndexBob));
  store->DelaySearchIndexForTests(std::chrono::hours(1));
  store->Set(Msg(kSearchIndexBob, u"n1", kSearchIndexT0 + 9000, u"alpha new"));
  EXPECT_EQ(PendingRows(), 1);
  ExpectPlain(kSearchIndexBob, searches, "through the index");
}

// Another user's file opened while the index takes this file's pending rows in, and
// this one opened again: each file's searches give its plain query's rows, and the
// rows left pending are taken in.
TEST_F(SearchIndexTest, OtherFileOpenedWhileTakingRowsIn_BothSearchExact) {
  StoreTexts(kSearchIndexBob, {u"first user alpha"}, kSearchIndexT0);
  Build(kSearchIndexBob);
  constexpr int kRows = 8 * SearchIndexBuilder::kPendingRows;
  std::vector<ImMsg> batch;
  for (int i = 0; i < kRows; ++i) {
    batch.push_back(Msg(kSearchIndexBob, CString::Formatted(u"f%04d", i), kSearchIndexT0 + 1000 + i,
                        CString::Formatted(u"first user alpha %d", i)));
  }
  ASSERT_EQ(store->SaveList(batch, 0), 1);
  ASSERT_TRUE(WaitUntil([&] { return PendingRows() < kRows; }))
      << "the index took no pending row in";
  const CString first = path;
  const CString second = path.Left(path.GetLength() - 8) + u"Other.db";
  ASSERT_EQ(store->OpenFile(second), 1);
  path = second;
  StoreTexts(kSearchIndexBob, {u"second user alpha", u"second beta"}, kSearchIndexT0);
  Build(kSearchIndexBob);
  store->Set(Msg(kSearchIndexBob, u"s1", kSearchIndexT0 + 5000, u"second alpha pending"));
  const std::vector<CString> searches = {u"alpha", u"user alpha 3", u"second", u"first", u"a",
                                         u"al"};
  ExpectPlain(kSearchIndexBob, searches, "second file");
  store->WaitForSearchIndex();
  EXPECT_EQ(PendingRows(), 0);
  EXPECT_EQ(IndexRows(), TableRows(kSearchIndexBob));

  ASSERT_EQ(store->OpenFile(first), 1);
  path = first;
  ExpectPlain(kSearchIndexBob, searches, "first file again");
  ASSERT_NO_FATAL_FAILURE(
      ExpectPlainThroughTheIndexThenTakenIn(searches, "first file, through the index", "first file, taken in"));
}

TEST(MessageSearchIndexText, TrigramQueryAndCodePoints) {
  EXPECT_EQ(U8(MessageSearchIndex::TrigramQuery(MessageSearchIndex::Trigrams(u"a\"bcb\"b"))),
            "\"a\"\"b\" AND \"\"\"bc\" AND \"bcb\" AND \"cb\"\"\" AND \"b\"\"b\"");
  EXPECT_EQ(U8(MessageSearchIndex::TrigramQuery(MessageSearchIndex::Trigrams(u"会议会议"))), "\"会议会\" AND \"议会议\"");
  EXPECT_EQ(U8(MessageSearchIndex::TrigramQuery(MessageSearchIndex::Trigrams(u"😀😀😀😀"))), "\"😀😀😀\"");
  EXPECT_EQ(MessageSearchIndex::CodePoints(u"😀a"), 2);
  EXPECT_EQ(MessageSearchIndex::CodePoints(u"会议室"), 3);
  EXPECT_EQ(U8(MessageSearchIndex::FileFor(u"/x/ImMsg.db")), "/x/ImMsgSearch.db");
}

}  // namespace

// A write to a conversation that was never searched leaves the index file alone: it
// goes through while another program holds that file's write lock. (One that waited for
// that lock would wait out the store's busy timeout and fail.)
TEST_F(SearchIndexTest, WritesOfAConversationNotIndexed_GoThroughWhileTheIndexFileIsBusy) {
  CppSQLite3DB holder;
  holder.open(MessageSearchIndex::FileFor(path));
  holder.execDML(u"BEGIN IMMEDIATE");
  store->Set(Msg(kSearchIndexAnn, u"a1", kSearchIndexT0 + 1000, u"sent"));
  store->SetWithLocalInfo(Msg(kSearchIndexAnn, u"a2", kSearchIndexT0 + 2000, u"noted"),
                          {{u"LocalSend", u"True"}}, {});
  std::set<std::pair<CString, CString>> fresh;
  EXPECT_EQ(
      store->SaveListNoting({Msg(kSearchIndexAnn, u"a3", kSearchIndexT0 + 3000, u"got")}, 1, fresh),
      1);
  holder.execDML(u"ROLLBACK");
  for (const char16_t* id : {u"a1", u"a2", u"a3"})
    EXPECT_GE(TimeInFile(path, kSearchIndexAnn, id), 0) << U8(id) << " not stored";
}

// Once a conversation's index is started, every kind of write finds it indexed again,
// on each of the store's connections, though each had found it not indexed before
// (the builder's connection already open from another conversation's build).
TEST_F(SearchIndexTest, WritesAfterTheIndexIsStarted_AreIndexedThoughNotIndexedBefore) {
  const std::vector<std::function<void(const CString&, int64_t, const CString&)>> writes = {
      [&](const CString& id, int64_t t, const CString& text) {
        store->Set(Msg(kSearchIndexAnn, id, t, text));
      },
      [&](const CString& id, int64_t t, const CString& text) {
        store->SetWithLocalInfo(Msg(kSearchIndexAnn, id, t, text), {{u"LocalSend", u"True"}}, {});
      },
      [&](const CString& id, int64_t t, const CString& text) {
        std::set<std::pair<CString, CString>> fresh;
        EXPECT_EQ(store->SaveListNoting({Msg(kSearchIndexAnn, id, t, text)}, 1, fresh), 1);
      },
      [&](const CString& id, int64_t t, const CString& text) {
        ASSERT_EQ(store->SaveList({Msg(kSearchIndexAnn, id, t, text)}, 0), 1);
      },
  };
  StoreTexts(kSearchIndexBob, {u"bob's words"}, kSearchIndexT0);
  Build(kSearchIndexBob);
  int64_t t = kSearchIndexT0;
  for (size_t i = 0; i < writes.size(); ++i) {
    t += 1000;
    writes[i](CString::Formatted(u"b%05d", static_cast<int>(i)), t, u"before");
  }
  Build(kSearchIndexAnn);
  std::vector<std::string> expected;
  for (size_t i = 0; i < writes.size(); ++i) {
    const CString id = CString::Formatted(u"w%05d", static_cast<int>(i));
    t += 1000;
    writes[i](id, t, u"written after");
    expected.insert(expected.begin(), U8(id));
    EXPECT_EQ(Search(kSearchIndexAnn, u"written after"), expected) << "write " << i;
  }
  store->WaitForSearchIndex();
  EXPECT_EQ(Search(kSearchIndexAnn, u"written after"), expected);
  EXPECT_EQ(IndexRows(), TableRows(kSearchIndexAnn) + TableRows(kSearchIndexBob));
}
