#include <gtest/gtest.h>

#include "tests/im/msgformat/MsgFormatTestSupport.h"

namespace {

// A session file's "Text" is its name, copied while the item grows: with four
// children read before it, adding "Text" moves the item's values to a larger block
// (a sanitizer build sees a copy from the old one).
TEST(ImWyRichParserTest, SessionFile_TextIsTheNameWhenTheItemGrows) {
  const std::u16string name = u"a file name longer than a short string holds.txt";
  const std::u16string xml =
      u"<message type='chat' id='in1' from='bob@zalvo.test/uc' to='me@zalvo.test/uc'>"
      u"<body>f</body><x xmlns='wy:x:richMsg'><item type='sessionFile'><id>f1</id><name>" +
      name + u"</name><size>12</size><digest>d1</digest></item></x></message>";
  ImMsg msg;
  ASSERT_EQ(ReadStanza(xml, msg), "rich");
  const std::string n = U8(name);
  EXPECT_EQ(Describe(msg.CItems), "[{Digest=d1;FileType=Session;Id=f1;Name=" + n +
                                      ";Size=12;Text=" + n + ";Type=File;}]");
}

}  // namespace
