// The editor page with its keyboard filter, content read, paste and drops.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QMimeData>
#include <QTemporaryDir>
#include <QWidget>
#include <memory>

#include "platform/base/TextConv.h"
#include "platform/web/WebDrop.h"
#include "session/records/ImMsg.h"
#include "tests/ui/chatview/support/ChatHostWindow.h"
#include "ui/chatview/htmlctrl/SourceVisitor.h"

namespace {

// Drives the real editor page through Qt key events, scripts, the clipboard and drops, then reads
// its content back and often converts it to a message. The page works asynchronously, so a change
// is followed by polling, with ContentWith or PumpUntil, before anything is checked. GetHtml and
// the picture and smiley counts describe the last content read, so a read must come before them.
// Keys and pastes that belong to the window are looked up in its recorded events.
class EditorTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(window.Open()); }

  // The web view may hand its input to an inner widget through the focus proxy. Key events have to
  // go to that widget, or to the view itself when it has no proxy.
  QWidget* Input() {
    QWidget* view = window.editor.GetBrowser()->View();
    return view->focusProxy() ? view->focusProxy() : view;
  }
  // Sends press and release directly to the widget. The text is what gets typed, so a key without
  // text, such as the one sent with Ctrl, types nothing by itself.
  void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QKeyEvent release(QEvent::KeyRelease, key, mods, text);
    QCoreApplication::sendEvent(Input(), &press);
    QCoreApplication::sendEvent(Input(), &release);
  }
  // Types the text into the page; false when the page did not take the keyboard focus.
  [[nodiscard]] bool Type(const QString& text) {
    // Keys reach the page only in the active window with the page focused.
    QApplication::setActiveWindow(Input()->window());
    Input()->setFocus();
    QCoreApplication::processEvents();
    // Under load the page takes the focus a while after the widget does; keys sent
    // before that are lost. The page is asked again once it has answered.
    auto answer = std::make_shared<int>(-1);  // -1 no answer yet, 0 not focused, 1 focused
    bool asked = false;
    const bool focused = PumpUntil(
        [&] {
          if (*answer == 1) return true;
          // Only one question is out at a time: a new one is asked at the start and after a "not
          // focused" answer, never while the answer is still -1.
          if (!asked || *answer == 0) {
            *answer = -1;
            asked = true;
            WebBrowser* page = window.editor.GetBrowser();
            // The title carries the answer, since it can be found in the page source. It is
            // cleared when the page has no focus, so a mark left by an earlier call is not taken
            // for a new answer.
            page->ExecuteJavaScript(u"document.title = document.hasFocus() ? 'has-focus' : ''");
            // The callback shares ownership of the answer, because it may run after this function
            // has given up and returned.
            page->GetSource(
                [answer](const CString& html) { *answer = html.Find(u"has-focus") >= 0 ? 1 : 0; });
          }
          return false;
        },
        30000);
    if (!focused) return false;
    // The key code is that of the capital letter, while the text keeps the case: "a" is sent as
    // key A with the text "a".
    for (QChar c : text) Key(c.toUpper().unicode(), Qt::NoModifier, QString(c));
    return true;
  }
  // The editor's content once it holds `needle` (or empty after the time).
  CString ContentWith(const char16_t* needle) {
    // Declared outside the poll so that the last content read survives it. After a timeout it may
    // hold text without the needle, so callers still search the result themselves.
    CString html;
    PumpUntil(
        [&] {
          if (window.editor.GetContent() != 1) return false;
          html = window.editor.GetHtml();
          return html.Find(needle) >= 0;
        },
        20000);
    return html;
  }
  // Text as the user's typing leaves it, inserted by the page itself.
  void Write(const char16_t* text) {
    // The text is placed unchanged inside a quoted script string, so it must contain no single
    // quote, backslash or line break.
    window.editor.GetBrowser()->ExecuteJavaScript(u"setFocus();document.execCommand('insertText', false, '" +
                                                  CString(text) + u"')");
    // Waits until the text can be read back, so a following step finds it in place. The read also
    // leaves it as the editor's last content.
    ContentWith(text);
  }
  size_t Keys(WPARAM key) const {
    size_t n = 0;
    // The comparison counts as 0 or 1, so the sum is the number of key-down events for this key.
    for (const auto& e : window.events) n += e.msg == WM_KEYDOWN && e.wParam == key;
    return n;
  }

  ChatHostWindow window;
};

TEST_F(EditorTest, Enter_ReachesTheWindowOnceAndNeverThePage) {
  window.editor.SetFocus();
  ASSERT_TRUE(Type("ab")) << "the page did not take the keyboard focus within 30 s";
  Key(Qt::Key_Return, Qt::NoModifier, "\r");
  ASSERT_TRUE(Type("cd")) << "the page did not take the keyboard focus again within 30 s";
  // The letters typed before and after Enter must be adjacent, which shows that the page put
  // nothing between them.
  const CString html = ContentWith(u"abcd");
  EXPECT_GE(html.Find(u"abcd"), 0) << CStringToUtf8(html);
  EXPECT_LT(html.Find(u"<br"), 0);
  EXPECT_TRUE(PumpUntil([&] { return Keys(13) == 1; }, 10000))
      << "Enter did not reach the window within 10 s";
  // Runs the events still waiting, so that a second Enter would show in the exact count below.
  QCoreApplication::processEvents();
  EXPECT_EQ(Keys(13), 1u);
}

TEST_F(EditorTest, CtrlV_ReachesTheWindowNotThePage) {
  QGuiApplication::clipboard()->setText("PASTED");
  Write(u"x");
  window.editor.SetFocus();
  // No text is sent with the key, so only the shortcut is tested. It must raise the paste message
  // and leave the clipboard's text out of the page.
  Key(Qt::Key_V, Qt::ControlModifier);
  ASSERT_TRUE(PumpUntil([&] { return window.Count(WM_APP_CEF_EDITOR_PASTE) == 1; }, 3000));
  const CString html = ContentWith(u"x");
  EXPECT_LT(html.Find(u"PASTED"), 0) << CStringToUtf8(html);
  // The window's paste does insert it, escaped as text.
  QGuiApplication::clipboard()->setText("<b>&\"PASTED\"</b>");
  window.editor.Paste();
  const CString pasted = ContentWith(u"PASTED");
  // The angle brackets and the ampersand are escaped, while the quotes stay plain because they
  // stand in text and not in an attribute.
  EXPECT_GE(pasted.Find(u"&lt;b&gt;&amp;\"PASTED\"&lt;/b&gt;"), 0) << CStringToUtf8(pasted);
}

TEST_F(EditorTest, TypedLines_BecomeTextAndLineBreaksInOrder) {
  Write(u"a");
  window.editor.InsertNewLine();
  window.editor.InsertNewLine();
  Write(u"b");
  const CString html = ContentWith(u"b");
  ImMsg message;
  EditorHtmlToImMsg(html, message);
  ASSERT_EQ(message.CItems.size(), 1u) << CStringToUtf8(html);
  // Two new lines between a and b must give two line breaks, so the empty line in the middle is
  // neither lost nor doubled.
  EXPECT_EQ(CStringToUtf8(GetItemValue(kAttrText, message.CItems[0])), "a\n\nb") << CStringToUtf8(html);
}

TEST_F(EditorTest, SecondRead_IsRefusedWhileOneRuns) {
  Write(u"hello");
  int answers = 0;
  int ok = -1;
  // The callback writes to locals of the test, so the read has to be answered before the test
  // returns.
  ASSERT_TRUE(window.editor.GetContentAsync([&](int r) {
    ++answers;
    ok = r;
  }));
  EXPECT_TRUE(window.editor.IsReading());
  // A refused read must not call its callback either, since that would raise answers to 2.
  EXPECT_FALSE(window.editor.GetContentAsync([&](int) { ++answers; }));
  // The read that must answer at once (the close prompt) waits for the running one,
  // which is answered first, and then reads the page itself.
  EXPECT_EQ(window.editor.GetContent(), 1);
  EXPECT_EQ(answers, 1) << "the running read was not answered before the waiting one";
  ASSERT_TRUE(PumpUntil([&] { return answers == 1; }, 3000));
  EXPECT_EQ(ok, 1);
  EXPECT_FALSE(window.editor.IsReading());
  EXPECT_GE(window.editor.GetHtml().Find(u"hello"), 0);
  // Reading never clears: the text stays until the sender clears it.
  EXPECT_GE(ContentWith(u"hello").Find(u"hello"), 0);
  window.editor.ClearBody();
  // Clearing takes effect in the page some time later, so the content is read again until it is
  // empty.
  EXPECT_TRUE(PumpUntil([&] { return window.editor.GetContent() == 1 && window.editor.GetHtml().IsEmpty(); }));
}

TEST_F(EditorTest, PageAnswersLate_TheReadWaitsForTheAnswer) {
  // The loop blocks the page's script thread for three seconds, so the read request has to wait
  // behind it.
  Write(u"slow");
  // The page busy for seconds, as a loaded machine leaves it.
  window.editor.GetBrowser()->ExecuteJavaScript(u"for (const t = Date.now(); Date.now() - t < 3000;) {}");
  int answers = 0;
  int ok = -1;
  ASSERT_TRUE(window.editor.GetContentAsync([&](int r) {
    ++answers;
    ok = r;
  }));
  // The limit is far above the three busy seconds, so running into it means the read was lost and
  // not merely slow.
  ASSERT_TRUE(PumpUntil([&] { return answers == 1; }, 30000)) << "the read never ended";
  EXPECT_EQ(ok, 1) << "a late answer was taken for none";
  EXPECT_GE(window.editor.GetHtml().Find(u"slow"), 0) << CStringToUtf8(window.editor.GetHtml());
}

TEST_F(EditorTest, BrowserClosedDuringARead_TheReadFails) {
  Write(u"closing");
  // One busy second keeps the read unanswered until the browser is closed below.
  window.editor.GetBrowser()->ExecuteJavaScript(u"for (const t = Date.now(); Date.now() - t < 1000;) {}");
  int answers = 0;
  int ok = -1;
  ASSERT_TRUE(window.editor.GetContentAsync([&](int r) {
    ++answers;
    ok = r;
  }));
  window.editor.GetBrowser()->CloseBrowser();
  ASSERT_TRUE(PumpUntil([&] { return answers == 1; }, 10000)) << "the read of a closed page never ended";
  // Closing must answer the read with failure. A read left open would keep IsReading true and
  // block later ones.
  EXPECT_EQ(ok, 0);
  EXPECT_FALSE(window.editor.IsReading());
}

TEST_F(EditorTest, ViewGoneDuringARead_TheReadFailsAndKeepsTheLastContent) {
  Write(u"hello");
  int answers = 0;
  int ok = -1;
  ASSERT_TRUE(window.editor.GetContentAsync([&](int r) {
    ++answers;
    ok = r;
  }));
  // Its window destroyed: the page goes with the request still out.
  delete window.editor.GetBrowser()->View();
  ASSERT_TRUE(PumpUntil([&] { return answers == 1; }, 5000));
  EXPECT_EQ(ok, 0);
  EXPECT_FALSE(window.editor.IsReading());
  // This text comes from the read that Write made earlier. The failed read must not overwrite it
  // with nothing.
  EXPECT_GE(window.editor.GetHtml().Find(u"hello"), 0);
}

TEST_F(EditorTest, PastedHtml_KeepsTextBreaksAndLocalPicturesOnly) {
  QTemporaryDir scratch;  // the test's own folder, removed at its end
  ASSERT_TRUE(scratch.isValid());
  const QString dir = scratch.path();
  QImage picture(8, 8, QImage::Format_RGB32);
  picture.fill(Qt::red);
  ASSERT_TRUE(picture.save(dir + "/p.png"));
  // The clipboard takes ownership of the object in setMimeData, so it is not deleted here.
  auto* mime = new QMimeData;
  // Each piece carries a script that would raise the resend event if it ran, and the word in its
  // argument names the source.
  mime->setHtml(
      "<html><body><div>x<script>HandleEvent('OnResendMsgClick','script')</script></div>"
      "<div onclick=\"HandleEvent('OnResendMsgClick','div')\">y</div>"
      "<img src=x onerror=\"HandleEvent('OnResendMsgClick','img')\">"
      "<img src=\"file://" + dir + "/p.png\" onload=\"HandleEvent('OnResendMsgClick','load')\">"
      "<a href=\"javascript:HandleEvent('OnResendMsgClick','a')\">z</a></body></html>");
  QGuiApplication::clipboard()->setMimeData(mime);
  window.editor.Paste();
  // The local picture is the sign that the paste has arrived, so the searches for removed parts do
  // not run on a page that is still empty.
  const CString html = ContentWith(u"type=\"image\"");
  for (const char16_t* gone : {u"<script", u"OnResendMsgClick", u"onerror", u"javascript", u"<a", u"<div"}) {
    EXPECT_LT(html.Find(gone), 0) << CStringToUtf8(gone) << " in " << CStringToUtf8(html);
  }
  EXPECT_GE(html.Find(u"x"), 0);
  EXPECT_GE(html.Find(u"y"), 0);
  // Of the two pictures only the local file counts. The one with the source x is gone.
  EXPECT_EQ(window.editor.GetImageCount(), 1);
  // Nothing of it ran.
  window.viewer.GetBrowser()->ExecuteJavaScript(u"HandleEvent('OnGetMoreIm','done')");
  ASSERT_TRUE(PumpUntil([&] { return window.Count(WM_JS_GET_MORE_IM) == 1; }));
  EXPECT_EQ(window.Count(WM_JS_RESEND_MSG), 0u);
}

// A pasted or dropped picture leaves nothing behind in the temporary folder: the editor
// keeps its own copy in the chat's picture folder.
TEST_F(EditorTest, PastedAndDroppedPictures_LeaveNothingInTheTemporaryFolder) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  // A variable that was not set gives a null array, which is how the restoring code below tells it
  // from an empty one.
  const QByteArray savedTmp = qgetenv("TMPDIR");
  qputenv("TMPDIR", tmp.path().toUtf8());
  // Makes sure the redirection works, since the check for an empty folder would prove nothing if
  // pictures went elsewhere.
  ASSERT_EQ(QDir::tempPath(), QDir(tmp.path()).canonicalPath());
  QImage picture(8, 8, QImage::Format_RGB32);
  picture.fill(Qt::blue);
  QGuiApplication::clipboard()->setImage(picture);
  window.editor.Paste();
  // The count is the last content read's.
  const auto images = [&](int n) {
    return window.editor.GetContent() == 1 && window.editor.GetImageCount() == n;
  };
  // The result is kept and asserted only after TMPDIR is restored. An ASSERT here would leave the
  // test with the changed variable still set for the tests that follow.
  const bool pasted = PumpUntil([&] { return images(1); }, 20000);

  WebDropData drop;
  drop.format = CF_BITMAP;
  QByteArray png;
  QBuffer buffer(&png);
  ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && picture.save(&buffer, "PNG"));
  // The drop carries the picture as encoded PNG bytes, not as a file path.
  drop.image.assign(png.begin(), png.end());
  window.editor.OnDropData(CF_BITMAP, &drop);
  // The count includes the pasted picture, so the drop has arrived when it reaches 2.
  const bool dropped = PumpUntil([&] { return images(2); }, 20000);
  qputenv("TMPDIR", savedTmp);
  if (savedTmp.isNull()) qunsetenv("TMPDIR");

  ASSERT_TRUE(pasted) << "the pasted picture did not reach the editor within 20 s";
  ASSERT_TRUE(dropped) << "the dropped picture did not reach the editor within 20 s";
  EXPECT_EQ(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
  const QString own = QString::fromUtf16(window.editor.GetTempImageFolder().GetString());
  // One file for the paste and one for the drop. Together with the empty temporary folder this
  // shows where the copies are kept.
  EXPECT_EQ(QDir(own).entryList(QDir::Files).size(), 2) << own.toStdString();
}

TEST_F(EditorTest, Smiley_CountsAsSmileyAndBecomesItsTextForm) {
  const CString picture = CString(ZALVO_BUILD_DIR) + u"/res/smiley/base/smile_01.png";
  ASSERT_EQ(window.editor.InsertSmiley(picture), 1);
  const CString html = ContentWith(u"smiley");
  EXPECT_EQ(window.editor.GetSmileyCount(), 1);
  EXPECT_EQ(window.editor.GetImageCount(), 0);
  ImMsg message;
  EditorHtmlToImMsg(html, message);
  ASSERT_EQ(message.CItems.size(), 1u);
  EXPECT_EQ(GetItemValue(kAttrType, message.CItems[0]), kItemText);
  // The text form of an emoticon starts with a slash, so the picture was turned back into text and
  // not kept as a tag or dropped.
  EXPECT_TRUE(GetItemValue(kAttrText, message.CItems[0]).view().starts_with(u"/")) << CStringToUtf8(html);
}

TEST_F(EditorTest, FontCommands_EnterTheFontItemAndBadValuesAreIgnored) {
  window.editor.SetBold(true);
  // Red is in the lowest byte of the number, so 0x0000FF must come out as rgb(255, 0, 0) and not
  // as blue.
  window.editor.SetColor(0x0000FF);
  // The quote and brace try to leave the style declaration. The name must be ignored whole, so the
  // font item has no family.
  window.editor.SetFontFamily(u"x';}body{display:none;}'");
  window.editor.SetFontSize(12);
  Write(u"t");
  // The closing tag is part of the needle because a lone t would also match inside tag and
  // attribute names.
  const CString html = ContentWith(u"t</body>");
  ImMsg message;
  EditorHtmlToImMsg(html, message);
  // The first item holds the font and the second the layout.
  ASSERT_EQ(message.SItems.size(), 2u);
  const ImMsgItem& font = message.SItems[0];
  EXPECT_EQ(GetItemValue(u"font-weight", font), u"bold");
  EXPECT_EQ(GetItemValue(u"color", font), u"rgb(255, 0, 0)");
  EXPECT_EQ(GetItemValue(u"font-size", font), u"12pt");
  EXPECT_EQ(GetItemValue(u"font-family", font), u"");
  EXPECT_EQ(GetItemValue(u"LayoutType", message.SItems[1]), u"Warp");
}

}  // namespace
