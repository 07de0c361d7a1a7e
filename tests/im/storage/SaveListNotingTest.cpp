// The batch store noting, in its own transaction, which messages it did not hold
// before: what the receiving side announces as new.
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "tests/im/storage/StoreFixture.h"

namespace {

constexpr int64_t kNotingT0 = 1425701106007000;
constexpr char16_t kNotingBob[] = u"bob@zalvo.test";
constexpr char16_t kAnn[] = u"ann@zalvo.test";

using Keys = std::set<std::pair<std::string, std::string>>;

Keys AsUtf8(const std::set<std::pair<CString, CString>>& keys) {
  Keys out;
  for (const auto& [session, id] : keys) out.emplace(U8(session), U8(id));
  return out;
}

using SaveListNotingTest = StoreFixture;

TEST_F(SaveListNotingTest, NotesWhatWasNotHeldBefore) {
  ASSERT_EQ(store->SaveList({Msg(kNotingBob, u"b1", kNotingT0, u"held")}, 0), 1);
  const struct {
    const char* name;
    std::vector<ImMsg> batch;
    int updateExisting;
    Keys fresh;
  } cases[] = {
      {"held before, new, new in a new conversation",
       {Msg(kNotingBob, u"b1", kNotingT0, u"again"), Msg(kNotingBob, u"b2", kNotingT0 + 1, u"new"),
        Msg(kAnn, u"a1", kNotingT0, u"new")},
       1,
       {{"bob@zalvo.test", "b2"}, {"ann@zalvo.test", "a1"}}},
      {"twice in one batch: new once",
       {Msg(kNotingBob, u"b3", kNotingT0, u"x"), Msg(kNotingBob, u"b3", kNotingT0, u"x")},
       0,
       {{"bob@zalvo.test", "b3"}}},
      {"all held, not rewritten",
       {Msg(kNotingBob, u"b2", kNotingT0, u"y"), Msg(kAnn, u"a1", kNotingT0, u"y")},
       0,
       {}},
      // No conversation can hold it: never held, so new each time (nothing is stored).
      {"not a conversation's id",
       {Msg(u"bad'name", u"z1", kNotingT0, u"z")},
       1,
       {{"bad'name", "z1"}}},
  };
  for (const auto& c : cases) {
    std::set<std::pair<CString, CString>> fresh;
    EXPECT_EQ(store->SaveListNoting(c.batch, c.updateExisting, fresh), 1) << c.name;
    EXPECT_EQ(AsUtf8(fresh), c.fresh) << c.name;
    for (const ImMsg& m : c.batch) {
      if (m.SessionId == u"bad'name") continue;
      EXPECT_EQ(store->Exists(m.SessionId, m.Id), 1) << c.name;
    }
  }
  ImMsg read;
  ASSERT_EQ(store->Get(kNotingBob, u"b1", read), 1);
  EXPECT_EQ(U8(read.GetTextOnly()), "again");  // rewritten: updateExisting was set
}

}  // namespace
