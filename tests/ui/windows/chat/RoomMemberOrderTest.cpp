// The order of a room's members in its side panel, without any window.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "platform/base/TextConv.h"
#include "ui/windows/chat/RoomMemberOrder.h"

namespace {

std::vector<std::string> Names(const std::vector<CString>& jids) {
  std::vector<std::string> out;
  for (const CString& jid : jids) out.push_back(CStringToUtf8(jid));
  return out;
}

std::vector<CString> Jids(std::initializer_list<const char16_t*> list) {
  return std::vector<CString>(list.begin(), list.end());
}

struct World {
  std::set<CString> online;
  std::map<CString, CString> pinyin;
  RoomMemberOrder order{[this](const CString& jid) { return online.count(jid) != 0; },
                        [this](const CString& jid) {
                          CString key = pinyin.count(jid) ? pinyin.at(jid) : CString();
                          key.MakeLower();
                          return key + jid;
                        }};
};

TEST(RoomMemberOrder, AdminFirstThenOnlineThenOfflineEachByKey) {
  struct Case {
    const char* what;
    const char16_t* admin;
    std::vector<CString> members;
    std::vector<CString> online;
    std::vector<std::string> expected;
  } cases[] = {
      {"admin moves to the front though offline", u"d", Jids({u"a", u"b", u"d", u"c"}), Jids({u"c"}),
       {"d", "c", "a", "b"}},
      {"an admin who is no member changes nothing", u"x", Jids({u"b", u"a"}), {}, {"a", "b"}},
      {"no admin", u"", Jids({u"c", u"b", u"a"}), Jids({u"a", u"c"}), {"a", "c", "b"}},
      {"empty room", u"a", {}, {}, {}},
      {"only the admin", u"a", Jids({u"a"}), {}, {"a"}},
  };
  for (const Case& c : cases) {
    World w;
    for (const CString& jid : c.online) w.online.insert(jid);
    w.order.Reset(c.admin, c.members);
    EXPECT_EQ(Names(w.order.Members()), c.expected) << c.what;
  }
}

TEST(RoomMemberOrder, PinyinKeysIgnoreCaseAndFallBackToJid) {
  World w;
  w.pinyin[u"z@x"] = u"Ai";
  w.pinyin[u"a@x"] = u"zhang";
  w.pinyin[u"m@x"] = u"ai";
  w.order.Reset(CString(), Jids({u"a@x", u"z@x", u"m@x", u"b@x"}));
  // The key is the lower-cased pinyin and the JID: "aim@x", "aiz@x", "b@x", "zhanga@x".
  EXPECT_EQ(Names(w.order.Members()), (std::vector<std::string>{"m@x", "z@x", "b@x", "a@x"}));
}

TEST(RoomMemberOrder, PresenceChangeMovesTheMemberAndKeepsTheAdmin) {
  World w;
  w.order.Reset(u"c", Jids({u"a", u"b", u"c", u"d"}));
  EXPECT_EQ(Names(w.order.Members()), (std::vector<std::string>{"c", "a", "b", "d"}));
  EXPECT_EQ(w.order.IndexOf(u"d"), 3);
  w.online.insert(u"d");
  w.order.Sort();
  EXPECT_EQ(Names(w.order.Members()), (std::vector<std::string>{"c", "d", "a", "b"}));
  EXPECT_EQ(w.order.IndexOf(u"d"), 1);
  EXPECT_TRUE(w.order.Contains(u"d"));
  EXPECT_FALSE(w.order.Contains(u"e"));
  EXPECT_EQ(w.order.IndexOf(u"e"), 4);
  EXPECT_EQ(CStringToUtf8(w.order.Admin()), "c");
}

}  // namespace
