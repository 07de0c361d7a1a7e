// The keyboard filters of the viewer and editor clients, and which links may leave
// the program.
#include <gtest/gtest.h>

#include "platform/web/WebEngine.h"
#include "ui/chatview/cef/CefHosting.h"

namespace {

// Builds key events by hand and gives them straight to the two page clients, with no browser
// running, which is why the browser argument is null. A true answer means the client consumed the
// key. The answers depend on whether OnLoadEnd has been called, so each key test makes fresh
// handlers, and the tests of single keys call OnLoadEnd first. The link test stands apart and only
// asks the address check.
WebKeyEvent Key(UINT code, bool ctrl = false, bool shift = false, int type = KEYEVENT_RAWKEYDOWN) {
  WebKeyEvent e;
  e.code = code;
  e.ctrl = ctrl;
  e.shift = shift;
  e.type = type;
  return e;
}

TEST(KeyFilterTest, BeforeTheFirstLoad_EveryKeyIsConsumed) {
  CefEditorHandler editor;
  ClientHandler viewer;
  EXPECT_TRUE(editor.OnKeyEvent(nullptr, Key('A')));
  EXPECT_TRUE(viewer.OnKeyEvent(nullptr, Key('A')));
}

TEST(KeyFilterTest, Editor_ConsumesStyleKeysPasteAndEnterOnly) {
  CefEditorHandler editor;
  editor.OnLoadEnd(nullptr, true);
  struct Case {
    WebKeyEvent key;
    bool consumed;
  };
  // Enter is listed twice, as raw key and as character, because one press brings both and either
  // could start a new line. V is consumed only with Ctrl.
  const Case cases[] = {
      {Key('B', true), true},  {Key('U', true), true},  {Key('I', true), true},
      {Key('V', true), true},  {Key(13), true},         {Key(13, false, false, KEYEVENT_CHAR), true},
      {Key('A'), false},       {Key('V'), false},       {Key('C', true), false},
      {Key(27, false, false, KEYEVENT_CHAR), false},    {Key(0x79, false, true), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(editor.OnKeyEvent(nullptr, c.key), c.consumed) << c.key.code << " ctrl " << c.key.ctrl;
  }
}

// Shift and the raw type are both needed: dropping either one lets the same A through.
TEST(KeyFilterTest, Viewer_ConsumesRawKeysWithShift) {
  ClientHandler viewer;
  viewer.OnLoadEnd(nullptr, true);
  EXPECT_TRUE(viewer.OnKeyEvent(nullptr, Key('A', false, true)));
  EXPECT_FALSE(viewer.OnKeyEvent(nullptr, Key('A')));
  EXPECT_FALSE(viewer.OnKeyEvent(nullptr, Key('A', false, true, KEYEVENT_CHAR)));
}

TEST(KeyFilterTest, OnlyHttpLinksLeave) {
  EXPECT_TRUE(IsExternalLinkAllowed(u"http://intranet.example/a?b=1"));
  EXPECT_TRUE(IsExternalLinkAllowed(u"HTTPS://h/x"));
  for (const char16_t* refused : {u"file:///etc/passwd", u"javascript:alert(1)", u"ftp://h/x",
                                  u"\\\\server\\share", u"www.h.com", u"http://", u"smb://h/x"}) {
    EXPECT_FALSE(IsExternalLinkAllowed(refused)) << CString(refused).GetLength();
  }
}

}  // namespace
