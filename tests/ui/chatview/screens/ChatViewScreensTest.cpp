// The chat view drawn with realistic data and saved as PNGs under build/screenshots/
// for a person to look at: the emoticon picker, and a history with text, emoticons, a
// long message, a failed message and a notice above an editor with text. Pages are
// drawn by the web engine, which a widget grab does not see: their picture is taken
// from the X server, so those checks run only under xvfb-run with QT_QPA_PLATFORM=xcb.
#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <set>

#include "core/smiley/SmileyCatalogue.h"
#include "session/records/ImMsg.h"
#include "tests/support/FlushPosted.h"
#include "tests/ui/chatview/support/ChatHostWindow.h"
#include "ui/chatview/fragments/MessageHtml.h"
#include "ui/shell/common/SmileyForm.h"

namespace {

constexpr char16_t kMe[] = u"alice@127.0.0.1";
constexpr char16_t kBob[] = u"bob@127.0.0.1";

QString Shot(const char* name) {
  QDir().mkpath(ZALVO_SCREENSHOT_DIR);
  return QString(ZALVO_SCREENSHOT_DIR "/") + name + ".png";
}

size_t ColourCount(const QImage& image) {
  std::set<QRgb> colours;
  for (int y = 0; y < image.height(); y += 3) {
    for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
  }
  return colours.size();
}

ImMsg Message(const CString& id, const CString& from, std::initializer_list<CString> texts) {
  ImMsg m;
  m.Id = id;
  m.From = from;
  m.To = from == kMe ? CString(kBob) : CString(kMe);
  m.SessionId = kBob;
  for (const CString& t : texts) {
    ImMsgItem item;
    item[kAttrType] = kItemText;
    item[kAttrText] = t;
    m.CItems.push_back(item);
  }
  return m;
}

bool OnX() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

TEST(ChatViewScreens, EmoticonPicker) {
  SetInstallRoot(CString(ZALVO_BUILD_DIR));
  ASSERT_NE(ChatTestSkin(), nullptr);
  CSmileyForm* picker = CSmileyForm::Instance();
  ASSERT_NE(picker, nullptr);
  picker->ShowSmileyForm([](const CString&) {}, 60, 260);
  // Until the picker shows its pictures (one colour while it is not drawn yet).
  const QString path = Shot("emoticon_picker");
  QImage image;
  EXPECT_TRUE(PumpUntil(
      [&] {
        if (!DuiSaveWindowPicture(picker->GetSafeHwnd(), CString(path.toStdString()))) return false;
        image = QImage(path);
        return !image.isNull() && ColourCount(image) > 20u;
      },
      10000))
      << "the picker did not show its pictures within 10 s (" << ColourCount(image) << " colours)";
  ASSERT_FALSE(image.isNull());
  CSmileyForm::DestroyInstance();
}

TEST(ChatViewScreens, ConversationWithEmoticonsAndALongMessage) {
  if (!OnX()) GTEST_SKIP() << "pages are drawn only through an X server (xvfb-run, QT_QPA_PLATFORM=xcb)";
  GetMessageHtmlHooks().ownBareJid = [] { return CString(kMe); };
  ChatHostWindow window;
  window.width = 620;
  window.height = 860;
  ASSERT_TRUE(window.Open());
  CHtmlShowCtrlEx& viewer = window.viewer;
  viewer.AppendMessage(u"<div id = imtab_time class = \"imtab_time\">10:02:11</div>");
  viewer.AppendMessage(BuildMessageHtml(Message(u"m1", kBob, {u"早上好 /微笑 今天的例会改到十点半。"})));
  viewer.AppendMessage(BuildMessageHtml(Message(u"m2", kMe, {u"收到 /大笑 我把议程发到群里。"})));
  ImMsg styled = Message(u"m3", kBob, {u"方案在这里：http://intranet.example/plan?id=42 \u2764\uFE0F"});
  ImMsgItem font;
  font[kAttrType] = kItemFont;
  font[u"color"] = u"#1a62c9";
  font[u"font-weight"] = u"bold";
  styled.SItems.push_back(font);
  viewer.AppendMessage(BuildMessageHtml(styled));
  CString longText;
  for (int i = 0; i < 6; ++i) {
    longText += u"这是一条很长的消息，用来检查气泡的换行和宽度：第一部分讲需求，第二部分讲进度，"
                u"第三部分讲风险。";
  }
  longText += u"\r\n最后一行 /鼓掌";
  viewer.AppendMessage(BuildMessageHtml(Message(u"m4", kMe, {longText})));
  ImMsg failed = Message(u"m5", kMe, {u"下午三点再确认一次"});
  ImMsgItem error;
  error[kAttrType] = kItemError;
  error[kAttrId] = u"m5";
  error[kAttrText] = u"下午三点再确认一次";
  failed.CItems.push_back(error);
  viewer.AppendMessage(BuildMessageHtml(failed));
  viewer.AppendMessage(BuildMessageHtml(Message(u"m6", u"", {u"bob 撤回了一条消息 <不是标签>"})));
  viewer.AppendMessage(BuildMessageHtml(Message(u"m7", kBob, {u"<script>alert(1)</script> 会显示为文字 /眨眼"})));
  viewer.ScrollToBottom();
  window.editor.GetBrowser()->ExecuteJavaScript(u"setFocus();document.execCommand('insertText', false, '好的，我十点半到 ')");
  window.editor.InsertSmiley(CString(ZALVO_BUILD_DIR) + u"/res/smiley/base/smile_05.png");
  // The page has drawn what it was given once two frames have passed after it.
  const size_t drawn = window.Count(WM_JS_GET_MORE_IM);
  viewer.ExecJs(
      u"requestAnimationFrame(function(){requestAnimationFrame(function(){HandleEvent('OnGetMoreIm'"
      u",'drawn')})})");
  ASSERT_TRUE(PumpUntil([&] { return window.Count(WM_JS_GET_MORE_IM) > drawn; }, 15000))
      << "the page did not report two frames drawn";
  // Then until the screen shows it (one colour while it is not there yet) and holds
  // still: two grabs alike, with what was queued between them run.
  const RECT r = window.GetWindowRect();
  QPixmap grab;
  QImage previous;
  EXPECT_TRUE(PumpUntil(
      [&] {
        if (!FlushPosted()) return false;
        grab =
            QGuiApplication::primaryScreen()->grabWindow(0, r.left, r.top, r.Width(), r.Height());
        const QImage now = grab.toImage();
        const bool same = !now.isNull() && now == previous && ColourCount(now) > 40u;
        previous = now;
        return same;
      },
      15000))
      << "the conversation did not show and settle within 15 s";
  const QString path = Shot("chat_view_conversation");
  ASSERT_TRUE(grab.save(path));
  const QImage image(path);
  EXPECT_EQ(image.width(), 620);
  EXPECT_GT(ColourCount(image), 40u);
  GetMessageHtmlHooks() = MessageHtmlHooks();
}

}  // namespace
