// The history page fed by the viewer control: queued scripts, hostile message texts,
// and paging back through a long history by its "more" link.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdlib>
#include <functional>

#include "core/util/UrlHelpers.h"
#include "platform/base/TextConv.h"
#include "session/records/ImMsg.h"
#include "tests/ui/chatview/support/ChatHostWindow.h"
#include "ui/chatview/fragments/MessageHtml.h"

namespace {

constexpr char16_t kMe[] = u"alice@127.0.0.1";
constexpr char16_t kBob[] = u"bob@127.0.0.1";

ImMsg TextMessage(const CString& id, const CString& from, const CString& text) {
  ImMsg m;
  m.Id = id;
  m.From = from;
  m.To = from == kMe ? CString(kBob) : CString(kMe);
  m.SessionId = kBob;
  ImMsgItem item;
  item[kAttrId] = u"0";
  item[kAttrType] = kItemText;
  item[kAttrText] = text;
  m.CItems.push_back(item);
  return m;
}

class ViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GetMessageHtmlHooks().ownBareJid = [] { return CString(kMe); };
    window.withEditor = false;
    ASSERT_TRUE(window.Open());
  }
  void TearDown() override { GetMessageHtmlHooks() = MessageHtmlHooks(); }

  // Evaluates an expression in the page and returns it as text (through the bridge).
  CString Probe(const CString& expression) {
    const size_t before = window.Count(WM_JS_GET_MORE_IM);
    window.viewer.Flush();  // after what the viewer was given
    window.viewer.GetBrowser()->ExecuteJavaScript(u"HandleEvent('OnGetMoreIm', String(" + expression + u"))");
    if (!PumpUntil([&] { return window.Count(WM_JS_GET_MORE_IM) > before; }, 10000)) return u"<no answer>";
    return window.Last(WM_JS_GET_MORE_IM)->strings.at(0);
  }

  ChatHostWindow window;
};

TEST_F(ViewerTest, ScriptsBeforeTheLoad_RunInOrderAfterSetState) {
  window.viewer.SetLoadedState(0);
  for (const char16_t* id : {u"one", u"two", u"three"}) {
    window.viewer.AppendMessage(CString(u"<div class=\"probe\" id=\"") + id + u"\"></div>");
  }
  EXPECT_EQ(window.viewer.PendingScriptCount(), 3u);
  EXPECT_EQ(Probe(u"document.querySelectorAll('.probe').length"), u"0");
  window.viewer.SetLoadedState(1);
  window.viewer.SetState();
  EXPECT_EQ(window.viewer.PendingScriptCount(), 0u);
  EXPECT_EQ(Probe(u"Array.from(document.querySelectorAll('.probe')).map(e => e.id).join()"),
            u"one,two,three");
}

TEST_F(ViewerTest, StreamOfMessages_GoesInWithAFewPageUpdates) {
  // Counts the page's script calls that append (each call is a task of its own, and its
  // promise callbacks run when it ends).
  ASSERT_EQ(Probe(u"(window.zvCalls = 0, window.zvOrig = appendMessage, appendMessage = function (h) {"
                  u" if (!window.zvIn) { window.zvIn = true; ++zvCalls;"
                  u" Promise.resolve().then(function () { window.zvIn = false; }); } zvOrig(h); }, 'set')"),
            u"set");
  // One message every 4 ms (what is due by now comes now, as a socket's backlog would).
  constexpr int kCount = 100;
  int sent = 0;
  qint64 spanMs = 0;
  QElapsedTimer clock;
  clock.start();
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    for (; sent < kCount && sent * 4 <= clock.elapsed(); ++sent) {
      window.viewer.AppendMessage(CString::Formatted(u"<div class=\"stream\" id=\"s%d\">line %d</div>", sent, sent));
    }
    if (sent == kCount && tick.isActive()) {
      spanMs = clock.elapsed();
      tick.stop();
    }
  });
  tick.start(4);
  ASSERT_TRUE(PumpUntil([&] { return sent == kCount; }, 30000)) << "the stream did not end";
  ASSERT_TRUE(PumpUntil([&] { return Probe(u"document.querySelectorAll('.stream').length") == u"100"; }, 20000));
  EXPECT_EQ(Probe(u"document.querySelectorAll('.stream')[99].id"), u"s99");
  // Not an update of the page every frame (a frame is 16 ms): at most one each 50 ms of
  // the stream, beside the first one at once, what came with it and the last one.
  const int calls = std::atoi(CStringToUtf8(Probe(u"zvCalls")).c_str());
  EXPECT_LE(calls, spanMs / 50 + 5) << "over " << spanMs << " ms";
  EXPECT_GE(calls, 1);
}

TEST_F(ViewerTest, HostileTexts_ShowAsTextAndRunNothing) {
  const std::vector<CString> texts = {
      u"<img src=x onerror=\"HandleEvent('OnResendMsgClick','img')\">",
      u"</script><script>HandleEvent('OnResendMsgClick','script')</script>",
      u"quote \" back \\ single ' line\r\nbreak \u2028 sep",
      u"<a href=\"javascript:HandleEvent('OnResendMsgClick','a')\">x</a> http://h/\"onmouseover=\"x",
  };
  int n = 0;
  for (const CString& text : texts) {
    window.viewer.AppendMessage(BuildMessageHtml(TextMessage(CString::Formatted(u"m%d", n++), kBob, text)));
  }
  // A system notice keeps its raw line breaks in the HTML: the script literal must hold.
  window.viewer.AppendMessage(BuildMessageHtml(TextMessage(u"sys", u"", u"first\r\nsecond\rthird\n</script>")));
  // Hostile ids, senders and style values.
  ImMsg odd = TextMessage(u"\"><img src=x onerror=\"HandleEvent('OnResendMsgClick','id')\">",
                          u"eve\"onclick=\"HandleEvent('OnResendMsgClick','from')@h", u"odd");
  ImMsgItem font;
  font[kAttrType] = kItemFont;
  font[u"color"] = u"red;}body{display:none}";
  font[u"font-family"] = u"x';background:url(javascript:alert(1))";
  font[u"font-size"] = u"10pt;position:fixed";
  odd.SItems.push_back(font);
  window.viewer.AppendMessage(BuildMessageHtml(odd));
  window.viewer.AppendMessage(BuildMessageHtml(TextMessage(u"last", kBob, u"still here")));

  // The page's rendered text, once it has drawn what it was given.
  const size_t before = window.Count(WM_JS_GET_MORE_IM);
  window.viewer.ExecJs(
      u"requestAnimationFrame(function(){requestAnimationFrame(function(){HandleEvent('OnGetMoreIm','drawn')})})");
  ASSERT_TRUE(PumpUntil([&] { return window.Count(WM_JS_GET_MORE_IM) > before; }, 10000));
  const CString text = Probe(u"document.body.innerText.replace(/\\u00a0/g, ' ')");
  EXPECT_GE(text.Find(u"<img src=x onerror="), 0) << "page text: " << CStringToUtf8(text);
  EXPECT_GE(text.Find(u"</script><script>"), 0);
  EXPECT_GE(text.Find(u"quote \" back \\ single '"), 0);
  EXPECT_GE(text.Find(u"second"), 0);
  EXPECT_GE(text.Find(u"still here"), 0);
  EXPECT_EQ(Probe(u"document.querySelectorAll('img:not([type=smiley])').length"), u"0");
  EXPECT_EQ(Probe(u"document.querySelectorAll('body script').length"), u"0");
  EXPECT_EQ(Probe(u"getComputedStyle(document.body).display"), u"block");
  EXPECT_EQ(Probe(u"document.querySelectorAll('a[href^=javascript]').length"), u"0");
  EXPECT_EQ(Probe(u"document.getElementById('last') !== null"), u"true");
  // Failed pictures report late: once every picture the page holds two frames on has
  // loaded or failed, a report sent after theirs comes behind anything they sent.
  const size_t reported = window.Count(WM_JS_GET_MORE_IM);
  window.viewer.ExecJs(
      u"requestAnimationFrame(function(){requestAnimationFrame(function(){"
      u"Promise.all([].slice.call(document.images).map(function(i){return i.complete ? 0 :"
      u" new Promise(function(r){i.addEventListener('load', r);i.addEventListener('error', "
      u"r);});}))"
      u".then(function(){setTimeout(function(){HandleEvent('OnGetMoreIm','pictures')}, 0)})})})");
  ASSERT_TRUE(PumpUntil([&] { return window.Count(WM_JS_GET_MORE_IM) > reported; }, 10000))
      << "the page did not report its pictures done";
  EXPECT_EQ(window.Count(WM_JS_RESEND_MSG), 0u);
}

// A sender's name from outside, however long, takes one line above its bubble, cut with
// "…", as a short one does.
TEST_F(ViewerTest, LongSenderName_OneLineCut) {
  const CString longSender = CString(std::u16string(100, u'名')) + u"@127.0.0.1";
  window.viewer.AppendMessage(BuildMessageHtml(TextMessage(u"short", kBob, u"hello")));
  window.viewer.AppendMessage(BuildMessageHtml(TextMessage(u"long", longSender, u"hello")));
  auto name = [](const char16_t* id) {
    return CString(u"document.querySelector('[id=\"") + id + u"\"] [sender]')";
  };
  const CString shortHeight = Probe(name(u"short") + u".offsetHeight");
  ASSERT_NE(shortHeight, u"<no answer>");
  EXPECT_EQ(Probe(name(u"long") + u".offsetHeight"), shortHeight);
  EXPECT_EQ(Probe(name(u"long") + u".textContent.length"), u"100")
      << "the page keeps the whole name";
  EXPECT_EQ(Probe(name(u"long") + u".scrollWidth > " + name(u"long") + u".clientWidth"), u"true")
      << "the name is not cut to its line";
}

TEST_F(ViewerTest, LongHistory_PagesBackByMore) {
  // The page grows with every page taken back (the engine's layout grows with it), so
  // the test takes the first 2 000 back; bench/ui/chatview pages through all of it.
  constexpr int kTotal = 10000;
  constexpr int kPaged = 2005;
  constexpr int kPage = 20;
  int loaded = 0;
  // The newest page first, as a chat opens.
  auto page = [&](int count) {
    CString html;
    if (loaded + count < kTotal) {
      html = u"<div id=\"gethistory\" class=\"imtab_more\" onclick=\"getMoreBtnClick(this);\">查看更多</div>";
    }
    for (int i = kTotal - loaded - count; i < kTotal - loaded; ++i) {
      html += BuildMessageHtml(TextMessage(CString::Formatted(u"m%05d", i), i % 2 ? kBob : kMe,
                                           CString::Formatted(u"message %d", i)));
    }
    loaded += count;
    return html;
  };
  window.viewer.AppendMessage(page(5));
  while (loaded < kPaged) {
    const size_t before = window.Count(WM_JS_GET_MORE_IM);
    window.viewer.Flush();  // after what the viewer was given
    window.viewer.GetBrowser()->ExecuteJavaScript(u"document.getElementById('gethistory').click()");
    ASSERT_TRUE(PumpUntil([&] { return window.Count(WM_JS_GET_MORE_IM) > before; }, 10000)) << loaded;
    ASSERT_EQ(window.Last(WM_JS_GET_MORE_IM)->strings.at(0), u"gethistory");
    window.viewer.ReplaceElementById(u"gethistory", page(std::min(kPage, kTotal - loaded)), true);
  }
  EXPECT_EQ(Probe(u"document.querySelectorAll('.div_container').length"), CString::Formatted(u"%d", kPaged));
  EXPECT_EQ(Probe(u"document.querySelector('.div_container').id"), CString::Formatted(u"m%05d", kTotal - kPaged));
  // The link stays first for the next page.
  EXPECT_EQ(Probe(u"document.body.firstElementChild.id"), u"gethistory");
  EXPECT_EQ(Probe(u"Array.from(document.querySelectorAll('.div_container')).slice(-1)[0].id"), u"m09999");
}

// A long stream into an open chat: every message is shown once, in order, while the
// page keeps few of them loose (older ones go into runs the engine skips out of view);
// the badges stay where they work and the history's divider still sees what follows it.
TEST_F(ViewerTest, LongStream_AllShownInOrder_FewLeftLooseInThePage) {
  CString history = u"<div id=\"imtab_history\" class=\"imtab_history\">以上为历史消息</div>";
  window.viewer.AppendMessage(history);
  window.viewer.ShowAtReminder(u"m00003", u"[有人@我] bob:hello");
  // What the page reports as errors meanwhile (a round of layout the engine had to
  // repeat within a frame comes as one).
  ASSERT_EQ(Probe(u"(window.zvErrors = [], window.addEventListener('error', function (e) {"
                  u" zvErrors.push(e.message); }), 'set')"),
            u"set");
  constexpr int kCount = 1000;
  for (int i = 0; i < kCount; ++i) {
    window.viewer.ShowReminder();
    window.viewer.AppendMessage(BuildMessageHtml(
        TextMessage(CString::Formatted(u"m%05d", i), i % 2 ? kBob : kMe, CString::Formatted(u"message %d", i))));
    if (i % 40 == 39) PumpUntil([] { return false; }, 20);  // the stream comes in several updates
  }
  const CString count = CString::Formatted(u"%d", kCount);
  ASSERT_TRUE(PumpUntil([&] { return Probe(u"document.querySelectorAll('.div_container').length") == count; },
                        20000))
      << "not every message reached the page";
  CString expected;
  for (int i = 0; i < kCount; ++i) expected += CString::Formatted(i ? u",m%05d" : u"m%05d", i);
  EXPECT_EQ(Probe(u"Array.from(document.querySelectorAll('.div_container')).map(e => e.id).join()"), expected);
  // Loose in the page: fewer than two runs' worth (a run is 50).
  const int loose = std::atoi(
      CStringToUtf8(Probe(u"Array.from(document.body.children).filter(e => e.className !== 'zv_run').length")).c_str());
  EXPECT_LT(loose, 100 + 3);
  EXPECT_EQ(Probe(u"document.getElementById('zv_at').parentNode === document.body"), u"true");
  EXPECT_EQ(Probe(u"document.getElementById('imtab_history').style.display"), u"");
  EXPECT_EQ(Probe(u"zvErrors.join('; ')"), u"");
  // The newest is in view, the last of the page.
  ASSERT_TRUE(PumpUntil([&] { return Probe(u"String(frame === null)") == u"true"; }, 10000))
      << "the page's frame after the stream did not run";
  EXPECT_EQ(Probe(u"Array.from(document.querySelectorAll('.div_container')).slice(-1)[0].getBoundingClientRect()"
                  u".bottom <= window.innerHeight"),
            u"true");
}

// The new-message badge shows while the user reads older messages and goes once the
// view is at the newest message, however it got there (the chat reopened and scrolled
// down, the user scrolling).
TEST_F(ViewerTest, StreamOfReceivedMessages_EachWithItsReminder_GoesInWithAFewAppendsInOrder) {
  // Counts every call of the page's append, each with the messages it brings.
  ASSERT_EQ(Probe(u"(window.zvAppends = 0, window.zvOrig = appendMessage,"
                  u" appendMessage = function (h) { ++zvAppends; zvOrig(h); }, 'set')"),
            u"set");
  // As a received message is shown: its reminder, then the message; one every 4 ms.
  constexpr int kCount = 100;
  int sent = 0;
  qint64 spanMs = 0;
  QElapsedTimer clock;
  clock.start();
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    for (; sent < kCount && sent * 4 <= clock.elapsed(); ++sent) {
      window.viewer.ShowReminder();
      window.viewer.AppendMessage(CString::Formatted(u"<div class=\"stream\" id=\"r%d\">line %d</div>", sent, sent));
    }
    if (sent == kCount && tick.isActive()) {
      spanMs = clock.elapsed();
      tick.stop();
    }
  });
  tick.start(4);
  ASSERT_TRUE(PumpUntil([&] { return sent == kCount; }, 30000)) << "the stream did not end";
  ASSERT_TRUE(PumpUntil([&] { return Probe(u"document.querySelectorAll('.stream').length") == u"100"; }, 20000));
  CString expected;
  for (int i = 0; i < kCount; ++i) expected += CString::Formatted(i ? u",r%d" : u"r%d", i);
  EXPECT_EQ(Probe(u"Array.from(document.querySelectorAll('.stream')).map(e => e.id).join()"), expected);
  // The reminders do not split the stream into one append a message.
  const int appends = std::atoi(CStringToUtf8(Probe(u"zvAppends")).c_str());
  EXPECT_LE(appends, spanMs / 50 + 5) << "over " << spanMs << " ms";
  EXPECT_GE(appends, 1);
}

TEST_F(ViewerTest, ReminderThenHide_StaysHidden) {
  window.viewer.AppendMessage(u"<div style=\"height: 3000px\" id=\"tall\"></div>");
  ASSERT_TRUE(PumpUntil([&] { return Probe(u"String(frame === null && window.scrollY > 0)") == u"true"; }, 10000));
  window.viewer.GetBrowser()->ExecuteJavaScript(u"window.scrollTo(0, 0)");
  ASSERT_EQ(Probe(u"window.scrollY"), u"0");
  // Issued in this order, the hide comes last in the page too.
  window.viewer.ShowReminder();
  window.viewer.AppendMessage(u"<div id=\"late\">new</div>");
  window.viewer.HideReminder();
  ASSERT_TRUE(PumpUntil([&] { return Probe(u"String(!!document.getElementById('late') && frame === null)") == u"true"; },
                        10000));
  EXPECT_EQ(Probe(u"(document.getElementById('zv_reminder') || {style: {display: 'absent'}}).style.display"),
            u"absent");
}

TEST_F(ViewerTest, NewMessageBadge_GoesOnceTheViewIsAtTheNewestMessage) {
  CString html;
  for (int i = 0; i < 80; ++i) {
    html += BuildMessageHtml(TextMessage(CString::Formatted(u"h%02d", i), i % 2 ? kBob : kMe,
                                         CString::Formatted(u"older message %d", i)));
  }
  window.viewer.AppendMessage(html);
  ASSERT_EQ(Probe(u"document.querySelectorAll('.div_container').length"), u"80");
  // The frame those appends asked for has followed them to the end; a scroll to the top
  // made before it would be undone by it.
  ASSERT_TRUE(PumpUntil([&] { return Probe(u"String(frame === null && window.scrollY > 0)") == u"true"; }, 10000))
      << "the page did not follow the appends to its end";
  const CString shown = u"(document.getElementById('zv_reminder') || {style: {}}).style.display";
  for (const char16_t* how : {u"window.scrollTo(0, document.body.scrollHeight)", u"scrollToBottom()"}) {
    SCOPED_TRACE(CStringToUtf8(how));
    window.viewer.GetBrowser()->ExecuteJavaScript(u"window.scrollTo(0, 0)");
    ASSERT_EQ(Probe(u"window.scrollY"), u"0");
    window.viewer.ShowReminder();
    window.viewer.AppendMessage(BuildMessageHtml(TextMessage(u"n1", kBob, u"new message")));
    EXPECT_TRUE(PumpUntil([&] { return Probe(shown) == u"block"; }, 10000)) << CStringToUtf8(Probe(shown));
    window.viewer.GetBrowser()->ExecuteJavaScript(how);
    EXPECT_TRUE(PumpUntil([&] { return Probe(shown) == u"none"; }, 10000)) << CStringToUtf8(Probe(shown));
  }
}

// A message that grows after it was drawn (a picture that loads late, a picture being
// sent redrawn as the sent one) keeps the view at the newest message when the user was
// there, and leaves it where it was when the user had scrolled up.
TEST_F(ViewerTest, MessageGrowsAfterItWasDrawn_ViewStaysAtTheNewestWhenItWasThere) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString picture = dir.filePath(QStringLiteral("sent.png"));
  QImage image(120, 600, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  ASSERT_TRUE(image.save(picture));
  const CString url = PathToFileUrl(CString(reinterpret_cast<const char16_t*>(picture.utf16())));
  window.viewer.AppendMessage(u"<div style=\"height: 3000px\" id=\"tall\"></div>");
  ASSERT_TRUE(PumpUntil(
      [&] { return Probe(u"String(frame === null && window.scrollY > 0)") == u"true"; }, 10000));
  const CString atEnd =
      u"String(window.innerHeight + window.scrollY >= document.body.scrollHeight - 2)";
  struct Case {
    const char* what;
    bool userAtEnd;
    std::function<void(int)> grow;
  };
  const Case cases[] = {
      {"a picture whose source comes after it was drawn", true,
       [&](int i) {
         window.viewer.AppendMessage(
             CString::Formatted(u"<div id=\"m%d\"><img id=\"p%d\" type=image></div>", i, i));
         ASSERT_TRUE(PumpUntil(
             [&] {
               return Probe(u"String(frame === null && !!document.getElementById('p" +
                            CString::Formatted(u"%d", i) + u"'))") == u"true";
             },
             10000));
         window.viewer.GetBrowser()->ExecuteJavaScript(
             CString::Formatted(u"document.getElementById('p%d').src = '", i) + url + u"'");
       }},
      {"a message redrawn with its picture", true,
       [&](int i) {
         window.viewer.AppendMessage(CString::Formatted(u"<div id=\"m%d\">sending</div>", i));
         ASSERT_TRUE(PumpUntil([&] { return Probe(u"String(frame === null)") == u"true"; }, 10000));
         window.viewer.ReplaceElementById(
             CString::Formatted(u"m%d", i),
             CString::Formatted(u"<div id=\"m%d\"><img type=image src=\"", i) + url + u"\"></div>",
             false);
       }},
      {"a picture that loads late, the user scrolled up", false,
       [&](int i) {
         window.viewer.AppendMessage(
             CString::Formatted(u"<div id=\"m%d\"><img id=\"p%d\" type=image></div>", i, i));
         ASSERT_TRUE(PumpUntil([&] { return Probe(u"String(frame === null)") == u"true"; }, 10000));
         window.viewer.GetBrowser()->ExecuteJavaScript(u"window.scrollTo(0, 0)");
         ASSERT_TRUE(PumpUntil(
             [&] { return Probe(u"String(window.scrollY === 0 && !wasNearBottom)") == u"true"; },
             10000));
         window.viewer.GetBrowser()->ExecuteJavaScript(
             CString::Formatted(u"document.getElementById('p%d').src = '", i) + url + u"'");
       }},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++i;
    window.viewer.GetBrowser()->ExecuteJavaScript(u"scrollToBottom()");
    ASSERT_TRUE(PumpUntil([&] { return Probe(atEnd) == u"true"; }, 10000))
        << "the view did not go to the end";
    c.grow(i);
    // The picture is in and drawn at its size.
    ASSERT_TRUE(PumpUntil(
        [&] {
          return Probe(CString::Formatted(
                     u"String(document.querySelector('#m%d img').complete && "
                     u"document.querySelector('#m%d img').naturalHeight === 600 && frame === null)",
                     i, i)) == u"true";
        },
        10000))
        << "the picture did not load";
    if (c.userAtEnd) {
      EXPECT_TRUE(PumpUntil([&] { return Probe(atEnd) == u"true"; }, 10000))
          << "the picture's bottom is out of view: scrollY "
          << CStringToUtf8(Probe(u"window.scrollY")) << " of "
          << CStringToUtf8(Probe(u"document.body.scrollHeight"));
    } else {
      EXPECT_EQ(Probe(u"window.scrollY"), u"0") << "the view left where the user had scrolled to";
    }
  }
}

}  // namespace
