/*
 * Checks how PresenceInfo works out who is online from Shows, its map from resource name to show
 * text. Each table row fills the map and compares five answers with the row. The other tests cover
 * the entries that queries leave behind in the map, and the names of the numeric show codes.
 */
#include <gtest/gtest.h>

#include <map>

#include "session/records/PresenceInfo.h"
#include "tests/support/CaseName.h"

namespace {

struct PresenceCase {
  std::map<std::u16string, std::u16string> shows;
  bool online, pc, mobile, ucMobile, ios;
};

class PresenceInfoTest : public ::testing::TestWithParam<PresenceCase> {};

TEST_P(PresenceInfoTest, OnlineTests) {
  const PresenceCase& c = GetParam();
  PresenceInfo p;
  for (const auto& [res, show] : c.shows) p.Shows[res] = show;
  EXPECT_EQ(p.IsOnline(), c.online);
  EXPECT_EQ(p.IsPcOnline(), c.pc);
  EXPECT_EQ(p.IsMobileOnline(), c.mobile);
  EXPECT_EQ(p.IsUcMobileOnline(), c.ucMobile);
  EXPECT_EQ(p.IsIosOnline(), c.ios);
}

// In these rows an empty show and the exact text "unavailable" count as offline, while
// "Unavailable" with a capital counts as online. "web" makes the user online without being a PC or
// a mobile.
INSTANTIATE_TEST_SUITE_P(
    Cases, PresenceInfoTest,
    ::testing::Values(
        PresenceCase{{}, false, false, false, false, false},
        PresenceCase{{{u"zv_iOS", u"away"}}, true, false, true, false, true},
        PresenceCase{{{u"DU_Vuvora", u"dnd"}}, true, false, true, true, false},
        PresenceCase{{{u"uc", u"available"}}, true, true, false, false, false},
        PresenceCase{
            {{u"uc", u"unavailable"}, {u"zv_iOS", u""}}, false, false, false, false, false},
        PresenceCase{{{u"web", u"chat"}}, true, false, false, false, false},
        PresenceCase{{{u"uc", u"Unavailable"}}, true, true, false, false, false}),
    CaseName());

TEST(PresenceInfo, ResourceTestsAddEmptyEntries) {
  PresenceInfo p;
  EXPECT_FALSE(p.IsPcOnline());
  // Asking about a resource inserts it with an empty show. The answers stay the same, but the size
  // of Shows does not tell how many resources are online.
  EXPECT_EQ(p.Shows.count(u"uc"), 1u);
  EXPECT_FALSE(p.IsOnline());
  EXPECT_EQ(p.GetShow(u"web"), u"");
  EXPECT_EQ(p.Shows.size(), 2u);
}

TEST(PresenceShowName, Codes) {
  const char16_t* names[] = {u"",    u"available",   u"away", u"chat",
                             u"dnd", u"unavailable", u"xa",   u""};
  // 6 is the last code with a name; 0, 7 and negative codes give an empty text, not a null
  // pointer.
  for (int code = 0; code <= 7; ++code) {
    EXPECT_EQ(std::u16string(PresenceShowName(code)), names[code]) << code;
  }
  EXPECT_EQ(std::u16string(PresenceShowName(-1)), u"");
}

}  // namespace
