#include <gtest/gtest.h>

#include "core/text/ReplaceLineBreaks.h"
#include "platform/base/TextConv.h"

namespace {

TEST(ReplaceLineBreaks, EachKindOfBreakBecomesOneReplacement) {
  const struct {
    const char16_t* replacement;
    const char16_t* text;
    const char16_t* expected;
  } cases[] = {
      {u" ", u"one\r\ntwo\rthree\nfour", u"one two three four"},
      {u" ", u"\n\r", u"  "},  // LF CR is two breaks, not a pair
      {u"", u"a\r\n\r\nb", u"ab"},
      {u"\r\n", u"a\rb\nc\r\nd", u"a\r\nb\r\nc\r\nd"},  // a replacement is not replaced again
      {u"<br>", u"no breaks", u"no breaks"},
  };
  for (const auto& c : cases) {
    CString text(c.text);
    ReplaceLineBreaks(c.replacement, text);
    EXPECT_EQ(CStringToUtf8(text), CStringToUtf8(c.expected)) << CStringToUtf8(c.text);
  }
}

}  // namespace
