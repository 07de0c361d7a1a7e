// Rules of the chat module that need no window: placing new chat windows and making
// links in notice bodies.
#include <gtest/gtest.h>

#include "platform/base/TextConv.h"
#include "ui/chatview/module/ChatModule_IM.h"

namespace {

TEST(CascadeChatWindow, StepsBy25AndStartsOverAtTheEdges) {
  ChatWindowCount() = 0;
  const std::pair<int, int> expected[] = {{340, 262}, {365, 287}, {390, 312}};
  for (const auto& [x, y] : expected) {
    RECT r{0, 0, 600, 500};
    CascadeChatWindowOn(r, 1280, 1024);
    EXPECT_EQ(r.left, x);
    EXPECT_EQ(r.top, y);
    EXPECT_EQ(r.Width(), 600);
    EXPECT_EQ(r.Height(), 500);
  }
  // Wide enough to cross the right edge: both start over at 40.
  RECT wide{0, 0, 900, 500};
  CascadeChatWindowOn(wide, 1280, 1024);
  EXPECT_EQ(wide.left, 40);
  EXPECT_EQ(wide.top, 40);
  // Crossing only the bottom edge keeps x.
  RECT tall{0, 0, 300, 1000};
  CascadeChatWindowOn(tall, 1280, 1024);
  EXPECT_EQ(tall.left, 65);
  EXPECT_EQ(tall.top, 40);
  ChatWindowCount() = 0;
}

TEST(MakeNoticeLinks, TableOfBodies) {
  struct Case {
    const char16_t* in;
    const char16_t* out;
  } cases[] = {
      {u"see www.example.com and more", u"see <a href=\"www.example.com\">www.example.com</a> and more"},
      {u"<a href=\"http://x.test/a\">http://x.test/a</a>", u"<a href=\"http://x.test/a\">http://x.test/a</a>"},
      {u"<img src=\"http://x.test/p.png\">", u"<img src=\"http://x.test/p.png\">"},
      {u"only http:// here", u"only http:// here"},
      {u"a<!--mark-->b https://s.test/q?x=1<br>", u"ab <a href=\"https://s.test/q?x=1\">https://s.test/q?x=1</a><br>"},
      {u"two http://a.test http://b.test", u"two <a href=\"http://a.test\">http://a.test</a> <a href=\"http://b.test\">http://b.test</a>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CStringToUtf8(MakeNoticeLinks(c.in)), CStringToUtf8(c.out)) << CStringToUtf8(c.in);
  }
}

}  // namespace
