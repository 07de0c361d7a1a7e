// Offsets and counts outside the usual (negative, 0, near INT_MAX, offset + count past
// INT_MAX) given to every paged read of the message store: each follows one rule, a
// negative offset is 0 and a count of 0 or less reads nothing, and a usual page read
// next is the same page as ever.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "core/sqlite/CppSQLite3DB.h"
#include "im/storage/SearchPattern.h"
#include "tests/im/storage/StoreFixture.h"
#include "tests/support/WaitUntil.h"

namespace {

constexpr int64_t kBoundsT0 = 1425701106007000;
constexpr char16_t kBoundsBob[] = u"bob@zalvo.test";  // searched through its index
constexpr char16_t kBoundsAnn[] = u"ann@zalvo.test";  // searched the plain way
constexpr int kBoundsRows = 30;

using BoundsRead = std::function<std::vector<ImMsg>(CStorage_Im&, int offset, int count)>;

struct BoundsCall {
  const char* name;
  bool indexed;      // the conversation's search index is built first
  bool takesOffset;  // else the offset is not an argument of the call
  BoundsRead read;
};

Poco::LocalDateTime BoundsLatest() { return TimestampToLocalDateTime(kBoundsT0 + 1000000000); }
Poco::LocalDateTime BoundsEarliest() { return TimestampToLocalDateTime(kBoundsT0 - 1); }

const BoundsCall kBoundsCalls[] = {
    {"GetPageBefore", false, true,
     [](CStorage_Im& s, int offset, int count) {
       std::vector<ImMsg> out;
       s.GetPage(kBoundsAnn, BoundsLatest(), out, offset, count, 1);
       return out;
     }},
    {"GetPageAfter", false, true,
     [](CStorage_Im& s, int offset, int count) {
       std::vector<ImMsg> out;
       s.GetPage(kBoundsAnn, BoundsEarliest(), out, offset, count, 0);
       return out;
     }},
    {"GetPageByTypeBefore", false, true,
     [](CStorage_Im& s, int offset, int count) {
       std::vector<ImMsg> out;
       s.GetPageByType(kBoundsAnn, BoundsLatest(), out, kItemImage, offset, count, 1);
       return out;
     }},
    {"GetPageByTypeAfter", false, true,
     [](CStorage_Im& s, int offset, int count) {
       std::vector<ImMsg> out;
       s.GetPageByType(kBoundsAnn, BoundsEarliest(), out, kItemImage, offset, count, 0);
       return out;
     }},
    {"SearchTextPagePlain", false, true,
     [](CStorage_Im& s, int offset, int count) {
       std::vector<ImMsg> out;
       s.SearchTextPage(u"hit", out, kBoundsAnn, offset, count);
       return out;
     }},
    {"SearchTextPageIndexed", true, true,
     [](CStorage_Im& s, int offset, int count) {
       std::vector<ImMsg> out;
       s.SearchTextPage(u"hit", out, kBoundsBob, offset, count);
       return out;
     }},
    {"SearchTextPageIndexedShortText", true, true,
     [](CStorage_Im& s, int offset, int count) {
       std::vector<ImMsg> out;
       s.SearchTextPage(u"hi", out, kBoundsBob, offset, count);
       return out;
     }},
    {"SearchText", false, false,
     [](CStorage_Im& s, int, int count) {
       std::vector<ImMsg> out;
       s.SearchText(u"hit", out, count);
       return out;
     }},
};

struct BoundsCase {
  const char* name;
  int offset;
  int count;
};

const BoundsCase kBoundsCases[] = {
    {"Ordinary", 5, 10},
    {"PastTheEnd", 25, 10},
    {"NegativeOffset", -5, 10},
    {"MostNegativeOffset", INT_MIN, 10},
    {"ZeroCount", 3, 0},
    {"NegativeCount", 0, -1},
    {"NegativeOffsetAndCount", -5, -1},
    {"MostNegativeCount", 2, INT_MIN},
    {"HugeCount", 2, INT_MAX},
    {"HugeOffset", INT_MAX, 10},
    {"OffsetPlusCountPastIntMax", INT_MAX - 5, 10},
    {"HugeOffsetAndCount", INT_MAX, INT_MAX},
    {"SmallOffsetHugeCount", 1, INT_MAX - 1},
};

// What the rule gives from the whole list.
std::vector<std::string> BoundsSlice(const std::vector<std::string>& all, int offset, int count) {
  if (count <= 0) return {};
  const int64_t from = offset < 0 ? 0 : offset;
  const int64_t to = std::min<int64_t>(from + count, static_cast<int64_t>(all.size()));
  if (from >= to) return {};
  return {all.begin() + from, all.begin() + to};
}

class PageBoundsTest : public StoreFixture,
                       public ::testing::WithParamInterface<std::tuple<BoundsCall, BoundsCase>> {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    for (const char16_t* session : {kBoundsBob, kBoundsAnn}) {
      std::vector<ImMsg> batch;
      for (int i = 0; i < kBoundsRows; ++i) {
        // Every third shares its time with the one before; every third is no hit; every
        // other one is a picture.
        const int64_t t = kBoundsT0 + static_cast<int64_t>(i - i / 3) * 1000;
        const CString text = i % 3 == 2 ? CString(u"other") : CString::Formatted(u"hit %d", i);
        batch.push_back(
            Msg(session, CString::Formatted(u"m%02d", i), t, text, i % 2 ? kItemImage : kItemText));
      }
      ASSERT_EQ(store->SaveList(batch, 0), 1);
    }
  }
};

TEST_P(PageBoundsTest, FollowsTheRuleAndTheNextPageIsTheUsualOne) {
  const auto& [call, bounds] = GetParam();
  if (call.indexed) {
    std::vector<ImMsg> ignored;
    store->SearchTextPage(u"x", ignored, kBoundsBob, 0, 1);  // asks for the index
    store->WaitForSearchIndex();
    ASSERT_TRUE(WaitUntil([&] { return store->SearchIndexReadyForTests(kBoundsBob); }))
        << "the index of the conversation was not built";
  }
  // The whole list, in the call's order: the plain query's on a connection of the
  // test's own for the searches of one conversation (a search of the store would ask
  // for its index), the call itself with a plain page's arguments for the others.
  std::vector<std::string> all;
  if (std::string(call.name).rfind("SearchTextPage", 0) == 0) {
    CppSQLite3DB db;
    db.open(path);
    CppSQLite3Statement stmt = db.compileStatement(
        CString(u"SELECT Id FROM \"") + (call.indexed ? kBoundsBob : kBoundsAnn) +
        u"\" WHERE TextOnly LIKE ? ESCAPE '&' ORDER BY DateTime DESC, rowid DESC");
    stmt.bind(1, MakeSearchPattern(
                     std::string(call.name).find("Short") != std::string::npos ? u"hi" : u"hit")
                     .GetString());
    CppSQLite3Query q = stmt.execQuery();
    for (; !q.eof(); q.nextRow()) all.push_back(U8(q.getStringField(u"Id")));
  } else {
    all = Ids(call.read(*store, 0, 1000));
  }
  ASSERT_FALSE(all.empty());
  if (!call.indexed) {
    EXPECT_FALSE(store->SearchIndexReadyForTests(kBoundsAnn));
  }

  const int offset = call.takesOffset ? bounds.offset : 0;
  EXPECT_EQ(Ids(call.read(*store, bounds.offset, bounds.count)),
            BoundsSlice(all, offset, bounds.count))
      << "offset " << bounds.offset << " count " << bounds.count;
  // A usual page read after it is the usual page.
  const int nextOffset = call.takesOffset ? 5 : 0;
  EXPECT_EQ(Ids(call.read(*store, 5, 10)), BoundsSlice(all, nextOffset, 10))
      << "the page read next";
}

INSTANTIATE_TEST_SUITE_P(
    Calls, PageBoundsTest,
    ::testing::Combine(::testing::ValuesIn(kBoundsCalls), ::testing::ValuesIn(kBoundsCases)),
    [](const ::testing::TestParamInfo<std::tuple<BoundsCall, BoundsCase>>& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

}  // namespace
