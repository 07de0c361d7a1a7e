/*
 * Checks a store of texts under numeric ids: taking a text removes it, a second store under a
 * taken id is ignored, and a miss leaves the caller's string as it was.
 */
#include <gtest/gtest.h>

#include "core/containers/PendingIqTexts.h"

namespace {

TEST(TakePendingIqText, GivesTheTextOnceAndKeepsTheFirstStored) {
  StorePendingIqText(u"<iq id='1'/>", 71001);
  StorePendingIqText(u"<iq id='again'/>", 71001);
  StorePendingIqText(u"<iq id='2'/>", 71002);

  CString text(u"untouched");
  EXPECT_FALSE(TakePendingIqText(71003, text));
  EXPECT_EQ(text, u"untouched");
  EXPECT_TRUE(TakePendingIqText(71001, text));
  EXPECT_EQ(text, u"<iq id='1'/>");
  EXPECT_FALSE(TakePendingIqText(71001, text));
  EXPECT_TRUE(TakePendingIqText(71002, text));
  EXPECT_EQ(text, u"<iq id='2'/>");
}

}  // namespace
