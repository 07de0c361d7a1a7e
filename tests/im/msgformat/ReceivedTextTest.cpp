// Received message bodies carrying what XML does not allow: the valid text stays,
// each bad character or byte becomes U+FFFD.
#include <gtest/gtest.h>

#include "core/xml/XmlRead.h"
#include "session/proto/ProtocolConstants.h"
#include "tests/im/msgformat/MsgFormatTestSupport.h"

namespace {

// The fragment is XML inside XML text, so it is parsed twice. The first pass turns "&amp;#0;" into
// "&#0;", and only the second pass over the fragment meets the forbidden reference. The outer body
// says "plain", so a fallback to the plain reader would be noticed.
std::u16string ReceivedTextIncoming(const std::u16string& escapedFragment) {
  return u"<message type='chat' id='in1' from='bob@zalvo.test/uc' to='me@zalvo.test/uc'>"
         u"<body>plain</body><wyEvent xmlns='" +
         std::u16string(kNsWyIm) + u"'><body>" + escapedFragment + u"</body></wyEvent></message>";
}

TEST(ReceivedTextTest, FragmentWithForbiddenCharacters_KeepsTheValidText) {
  const struct {
    const char* name;
    std::u16string fragment;
    // The literals are split after the last byte of U+FFFD because a hex escape would otherwise
    // swallow the "cd" or "b" that follows.
    const char* text;
  } cases[] = {
      {"NUL", u"&lt;DIV&gt;ab&amp;#0;cd&lt;/DIV&gt;", "ab\xEF\xBF\xBD" "cd"},
      {"NUL in hex", u"&lt;DIV&gt;&amp;#x0;cd&lt;/DIV&gt;", "\xEF\xBF\xBD" "cd"},
      {"control character", u"&lt;DIV&gt;ab&amp;#1;cd&amp;#x1b;&lt;/DIV&gt;",
       "ab\xEF\xBF\xBD" "cd\xEF\xBF\xBD"},
      {"surrogate", u"&lt;DIV&gt;a&amp;#xD800;b&lt;/DIV&gt;", "a\xEF\xBF\xBD" "b"},
      {"tab and line feed stay", u"&lt;DIV&gt;a&amp;#9;b&amp;#10;c&lt;/DIV&gt;", "a\tb\nc"},
  };
  for (const auto& c : cases) {
    ImMsg msg;
    ASSERT_EQ(ReadStanza(ReceivedTextIncoming(c.fragment), msg), "html") << c.name;
    EXPECT_EQ(U8(msg.GetTextOnly()), c.text) << c.name;
  }
}

// A broken sequence is replaced as a unit: the two bytes C0 AF and the three bytes ED A0 80 each
// give one U+FFFD, while the unrelated bytes 80 and FF give two. 0x7f is allowed and stays. The
// reference 1114112 is 0x110000, one past the last code point. References without digits or
// without a semicolon are left as text. The raw NUL case passes its length, 5, so the string does
// not end at the NUL.
TEST(ReceivedTextTest, SanitizeXmlText_Table) {
  const struct {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"sound text and references stay", "<a x='&#65;'>\xE4\xBD\xA0&amp;&#x1F600;</a>",
       "<a x='&#65;'>\xE4\xBD\xA0&amp;&#x1F600;</a>"},
      {"cut-off sequence before markup", "<b>ab\xC3</b>", "<b>ab\xEF\xBF\xBD</b>"},
      {"stray continuation and bad lead bytes", "a\x80\xFF" "b", "a\xEF\xBF\xBD\xEF\xBF\xBD" "b"},
      {"overlong encoding", "a\xC0\xAF" "b", "a\xEF\xBF\xBD" "b"},
      {"encoded surrogate", "a\xED\xA0\x80" "b", "a\xEF\xBF\xBD" "b"},
      {"raw NUL and controls", std::string("a\0b\x01\x7f", 5), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\x7f"},
      {"references to forbidden characters", "&#0;&#x8;&#11;&#xFFFE;&#1114112;&#99999999999999;",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"not references", "&#;&#x;&#12&#a;", "&#;&#x;&#12&#a;"},
  };
  for (const auto& c : cases) EXPECT_EQ(SanitizeXmlText(c.in), c.out) << c.name;
}

}  // namespace
