// SharedText reads, compares and assigns as the CString it stands in for, copies
// share the value, and assigning a text to the one it came from keeps it.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "org/records/Contact.h"
#include "org/records/SharedText.h"

namespace {

TEST(SharedText, ReadsAndComparesAsItsText) {
  const std::vector<CString> texts = {CString(), CString(u"1"), CString(u"20201012.3"),
                                      CString(u"版本二"), CString(std::u16string(300, u'v'))};
  for (const CString& text : texts) {
    const SharedText shared(text);
    const CString& read = shared;
    EXPECT_EQ(read, text);
    EXPECT_EQ(shared.IsEmpty(), text.IsEmpty());
    EXPECT_EQ(shared.GetLength(), text.GetLength());
    EXPECT_EQ(shared.view(), text.view());
    EXPECT_EQ(CString(shared.GetString()), text);
    EXPECT_TRUE(shared == text);
    EXPECT_TRUE(text == shared);
    EXPECT_TRUE(shared == SharedText(text));
    EXPECT_FALSE(shared == CString(u"other"));
    EXPECT_TRUE(shared != CString(u"other"));

    SharedText copy = shared;
    EXPECT_EQ(copy, shared);
    SharedText moved = std::move(copy);
    EXPECT_EQ(moved, text);
    // Its own text assigned back (a reference into its own block).
    moved = moved.Text();
    EXPECT_EQ(moved, text);
    moved = shared;
    EXPECT_EQ(moved, text);
    moved.Empty();
    EXPECT_TRUE(moved.IsEmpty());
    EXPECT_EQ(shared, text);  // the copy's changes leave the source alone
  }
  SharedText fromLiteral = u"1";
  EXPECT_TRUE(fromLiteral == kDigestVersion);
  fromLiteral = u"2";
  EXPECT_EQ(fromLiteral, CString(u"2"));
}

TEST(SharedText, ContactsCompareByTheVersionText) {
  Contact a, b;
  a.SetVersion(CString(u"7"));
  b.SetVersion(u"7");
  EXPECT_EQ(a, b);
  b.SetVersion(kDigestVersion);
  EXPECT_FALSE(a == b);
  const Contact c = b;
  EXPECT_EQ(c.Version(), CString(u"1"));
}

}  // namespace
