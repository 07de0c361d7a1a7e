// The pages' HandleEvent calls as the chat window receives them: every event of the
// viewer and the editor with its payload, driven from inside the real pages.
#include <gtest/gtest.h>

#include "platform/base/TextConv.h"
#include "tests/ui/chatview/support/ChatHostWindow.h"

namespace {

// Runs scripts inside the real viewer and editor pages and checks the window messages that come
// out of them. One case pairs a script with the message it must raise and the strings that message
// must carry, in order. RunInViewer and RunInEditor run the script and report whether the message
// came, after which Last gives the event to compare. Since events arrive some time after the
// script is sent, tests that expect silence send a known event afterwards and count.
struct EventCase {
  const char16_t* script;  // run in the page
  UINT msg;
  // Compared only for WM_JS_RIGHT_CLICK, where it names what was clicked: 0 nothing, 1 text, 2 a
  // picture, 3 hide the menu. In the other rows the 0 is a filler.
  WPARAM wParam;
  std::vector<CString> strings;
};

class BridgeTest : public ::testing::Test {
 protected:
  // A window that does not open fails here, and the test body is then skipped.
  void SetUp() override { ASSERT_TRUE(window.Open()); }
  ChatHostWindow window;
};

TEST_F(BridgeTest, ViewerEvents_PostTheirMessagesWithTheirPayloads) {
  // The order of the strings is part of the contract and often differs from the page's. The file
  // events arrive reversed, and the voice event swaps its first two. File addresses become decoded
  // paths, so "my%20pic%231.png" gives "my pic#1.png". A missing last argument of the head picture
  // event is filled with an empty string, and the picture double click has an empty third string.
  const std::vector<EventCase> cases = {
      {u"HandleEvent('OnFileBtnClick','x','y','z')", WM_JS_FILE_BUTTON, 0, {u"z", u"y", u"x"}},
      {u"HandleEvent('OnFileManageClick','a','b','c')", WM_JS_FILE_MANAGE_CLICK, 0, {u"c", u"b", u"a"}},
      {u"HandleEvent('OnGetMoreIm','gethistory')", WM_JS_GET_MORE_IM, 0, {u"gethistory"}},
      {u"HandleEvent('OnPlayVoiceBtnClick','v1','n','file:///tmp/a%20b.wav','u')", WM_JS_PLAY_VOICE, 0,
       {u"n", u"v1", u"/tmp/a b.wav", u"u"}},
      {u"HandleEvent('OnRightBtnClick','img','file:///tmp/my%20pic%231.png')", WM_JS_RIGHT_CLICK, 2,
       {u"/tmp/my pic#1.png"}},
      {u"HandleEvent('OnRightBtnClick','none')", WM_JS_RIGHT_CLICK, 0, {}},
      {u"HandleEvent('OnRightBtnClick','text')", WM_JS_RIGHT_CLICK, 1, {}},
      {u"HandleEvent('OnRightBtnClick','hideMenu')", WM_JS_RIGHT_CLICK, 3, {}},
      {u"HandleEvent('OnHeadImgClick','bob@h','you','member')", WM_JS_HEAD_IMG_CLICK, 0,
       {u"bob@h", u"you", u"member", u""}},
      {u"HandleEvent('OnResendMsgClick','m1')", WM_JS_RESEND_MSG, 0, {u"m1"}},
      {u"HandleEvent('OnMainHeadMenuClick','1','2','3','4')", WM_JS_MAIN_HEAD_MENU, 0, {u"1", u"2", u"3", u"4"}},
      {u"HandleEvent('OnMainMessageMenuClick','m','file:///tmp/x%20y')", WM_JS_MAIN_MESSAGE_MENU, 0,
       {u"m", u"/tmp/x y"}},
      {u"HandleEvent('OnImgManageMenuClick','p','q')", WM_JS_IMG_MANAGE_MENU, 0, {u"p", u"q"}},
      {u"HandleEvent('OnImageDbClick','file:///tmp/i.png','m2','/tmp/full.png','u4','u5')",
       WM_JS_IMAGE_DBLCLICK, 0, {u"m2", u"/tmp/i.png", u"", u"/tmp/full.png", u"u4", u"u5"}},
  };
  for (const EventCase& c : cases) {
    SCOPED_TRACE(CStringToUtf8(c.script));
    // It must be an ASSERT, because the event fetched below is used without a null check.
    ASSERT_TRUE(window.RunInViewer(c.script, c.msg));
    const ChatEvent* e = window.Last(c.msg);
    if (c.msg == WM_JS_RIGHT_CLICK) {
      EXPECT_EQ(e->wParam, c.wParam);  // else the payload
    }
    EXPECT_EQ(e->strings, c.strings);
  }
}

TEST_F(BridgeTest, PageLoaded_ReportsItsMode) {
  ASSERT_FALSE(window.pageModes.empty());
  EXPECT_EQ(window.pageModes.front(), u"ALLMSG");
  window.viewer.LocationToPage(u"FILEMANAGE");
  // The new page loads in the background, so the test waits for the second report before it reads
  // the mode.
  ASSERT_TRUE(PumpUntil([&] { return window.pageModes.size() == 2; }));
  EXPECT_EQ(window.pageModes.back(), u"FILEMANAGE");
}

TEST_F(BridgeTest, UnknownAndShortEvents_SendNothing) {
  // Opening the window may already have left events, so the count is taken relative to this
  // moment.
  const size_t before = window.events.size();
  // Besides unknown names, these are known events with too few arguments: the file button needs
  // three, and a right click on a picture needs its path.
  for (const char16_t* script :
       {u"HandleEvent('ScrollTop')", u"HandleEvent('NoSuchEvent','a')", u"HandleEvent('OnFileBtnClick','x','y')",
        u"HandleEvent('OnRightBtnClick','img')", u"HandleEvent()"}) {
    window.viewer.GetBrowser()->ExecuteJavaScript(script);
  }
  // A known event afterwards: once it is in, the calls before it were handled too.
  ASSERT_TRUE(window.RunInViewer(u"HandleEvent('OnResendMsgClick','after')", WM_JS_RESEND_MSG));
  // Exactly one more, the closing event itself. Anything sent by the earlier calls would raise the
  // count.
  EXPECT_EQ(window.events.size(), before + 1);
}

TEST_F(BridgeTest, EditorEvents_PostTheirMessages) {
  // Hiding the menu uses the same message as in the viewer, while the editor's other right clicks
  // have a message of their own.
  ASSERT_TRUE(window.RunInEditor(u"HandleEvent('OnRightBtnClick','hideMenu')", WM_JS_RIGHT_CLICK));
  EXPECT_EQ(window.Last(WM_JS_RIGHT_CLICK)->wParam, 3u);
  EXPECT_EQ(window.Count(WM_JS_EDITOR_RIGHT_CLICK), 0u);
  ASSERT_TRUE(window.RunInEditor(u"HandleEvent('OnRightBtnClick','img','file:///tmp/a%20b%23c.png')",
                                 WM_JS_EDITOR_RIGHT_CLICK));
  EXPECT_EQ(window.Last(WM_JS_EDITOR_RIGHT_CLICK)->wParam, 2u);
  EXPECT_EQ(window.Last(WM_JS_EDITOR_RIGHT_CLICK)->strings, std::vector<CString>{u"/tmp/a b#c.png"});
  ASSERT_TRUE(window.RunInEditor(u"HandleEvent('OnImageDbClick','file:///tmp/i.png','id1','/tmp/l.png')",
                                 WM_JS_IMAGE_DBLCLICK));
  // The page gave three arguments, yet six strings arrive. Those left out are empty, so a receiver
  // can read fixed positions.
  EXPECT_EQ(window.Last(WM_JS_IMAGE_DBLCLICK)->strings,
            (std::vector<CString>{u"id1", u"/tmp/i.png", u"", u"/tmp/l.png", u"", u""}));
}

// Real clicks go through the page's own onclick functions, which pass on the id of the clicked
// element. The ids in the markup are therefore the expected payloads.
TEST_F(BridgeTest, PageFunctions_RaiseTheEventsOfTheirElements) {
  window.viewer.AppendMessage(
      u"<div id=\"gethistory\" class=\"imtab_more\" onclick=\"getMoreBtnClick(this);\">查看更多</div>"
      u"<span id=\"r1\" onclick=\"reSendMsg(this);\">重新发送</span>");
  ASSERT_TRUE(window.RunInViewer(u"document.getElementById('gethistory').click()", WM_JS_GET_MORE_IM));
  EXPECT_EQ(window.Last(WM_JS_GET_MORE_IM)->strings, std::vector<CString>{u"gethistory"});
  ASSERT_TRUE(window.RunInViewer(u"document.getElementById('r1').click()", WM_JS_RESEND_MSG));
  EXPECT_EQ(window.Last(WM_JS_RESEND_MSG)->strings, std::vector<CString>{u"r1"});
}

TEST_F(BridgeTest, OtherPagesAndPopups_AreRefused) {
  window.viewer.GetBrowser()->ExecuteJavaScript(
      u"window.open('file:///etc/hostname'); location.href = 'file:///etc/hostname';");
  // Still our page: its own functions answer.
  ASSERT_TRUE(window.RunInViewer(u"HandleEvent('OnGetMoreIm', location.pathname)", WM_JS_GET_MORE_IM));
  // The page sends its own path as the payload, which shows that the change of location did not
  // take place.
  EXPECT_TRUE(window.Last(WM_JS_GET_MORE_IM)->strings[0].view().ends_with(u"/res/recordViewer.html"));
  // The two are the viewer and the editor, so no popup was opened.
  EXPECT_EQ(OpenBrowsers().size(), 2u);
}

}  // namespace
