// Message HTML: escaping, links, styles, the classes of each kind of sender, voice
// lengths, failed-send notices and the editor's normalised source.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core/log/InstallRoot.h"
#include "platform/base/TextConv.h"
#include "session/records/ImMsg.h"
#include "ui/chatview/fragments/MessageHtml.h"
#include "ui/chatview/htmlctrl/JsText.h"
#include "ui/chatview/htmlctrl/SourceVisitor.h"

namespace {

// Runs the builders of message HTML on small hand-made messages and compares the markup, converted
// to UTF-8, with literal text. The fixture supplies the user's own address through the global
// hooks, and from it the builders tell own messages from others'. Escaping, links and styles are
// checked alone first, then whole messages, and last the way back, where SourceVisitor normalises
// editor source and EditorHtmlToImMsg turns it into message items. Most checks look for a
// fragment, so the surrounding markup may change freely.
std::string MessageHtmlU(const CString& s) { return CStringToUtf8(s); }

// Makes a message to bob@h with the single text item "hi". An empty sender makes it a system
// notice, and a room address in fromAs makes it a group message.
ImMsg Msg(const CString& from, const CString& fromAs = {}) {
  ImMsg m;
  m.Id = u"id1";
  m.From = from;
  m.FromAs = fromAs;
  m.To = u"bob@h";
  ImMsgItem item;
  item[kAttrType] = kItemText;
  item[kAttrText] = u"hi";
  m.CItems.push_back(item);
  return m;
}

class MessageHtmlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetInstallRoot(CString(ZALVO_SOURCE_DIR));
    // Messages from me@h count as the user's own in these tests.
    GetMessageHtmlHooks().ownBareJid = [] { return CString(u"me@h"); };
  }
  // The hooks outlive a test. A head picture hook left in place would refer to a path variable of
  // a finished test.
  void TearDown() override { GetMessageHtmlHooks() = MessageHtmlHooks(); }
};

// The input is text that is already escaped. So &amp; stays part of an address while &gt; ends it,
// and a comma directly after the address belongs to the link. Existing anchors are left alone,
// otherwise they would be nested.
TEST_F(MessageHtmlTest, Linkify_FollowsTheLinkRules) {
  struct Case {
    const char16_t* in;
    const char16_t* out;
  };
  const Case cases[] = {
      {u"see www.a.com, then", u"see <a href=\"www.a.com,\" onclick=\"linkClick(this);return false;\">www.a.com,</a> then"},
      {u"http:// alone", u"http:// alone"},
      {u"<a href=\"x\">http://a.b</a>", u"<a href=\"x\">http://a.b</a>"},
      {u"go http://a.b/c?d=1&amp;e=2&gt;x", u"go <a href=\"http://a.b/c?d=1&amp;e=2\" onclick=\"linkClick(this);return false;\">http://a.b/c?d=1&amp;e=2</a>&gt;x"},
      {u"HTTPS://A.B ok", u"<a href=\"HTTPS://A.B\" onclick=\"linkClick(this);return false;\">HTTPS://A.B</a> ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(MessageHtmlU(LinkifyText(c.in)), MessageHtmlU(c.out)) << MessageHtmlU(c.in);
}

TEST_F(MessageHtmlTest, Escape_RoundTripsAndMarksEverySpecialCharacter) {
  EXPECT_EQ(MessageHtmlU(EscapeHtml(u"a <b> & \"c\"")), "a&nbsp;&lt;b&gt;&nbsp;&amp;&nbsp;&quot;c&quot;");
  // The typed "&lt;" must come back as it was. It is escaped to "&amp;lt;", and unescaping may
  // undo only that one level, not go on to "<".
  EXPECT_EQ(MessageHtmlU(UnescapeHtml(EscapeHtml(u"a <b> & \"c\" &lt;"))), "a <b> & \"c\" &lt;");
  // "</script>" is split with a backslash so that it cannot end a script block, and U+2028 is
  // escaped because it can count as a line end in JavaScript.
  EXPECT_EQ(MessageHtmlU(JsEscape(u"a\"b'c\\d\r\ne</script>\u2028")), "a\\\"b\\'c\\\\d\\r\\ne<\\/script>\\u2028");
}

TEST_F(MessageHtmlTest, Style_TakesSafeValuesAndDefaultsTheRest) {
  ImMsg m = Msg(u"bob@h");
  ImMsgItem font;
  font[kAttrType] = kItemFont;
  font[u"color"] = u"#ff0000";
  // This value and the next try to leave their declaration. The whole value is dropped for the
  // default, so the size becomes 10pt and not the 12pt it starts with.
  font[u"font-size"] = u"12pt;}body{display:none";
  font[u"font-family"] = u"x';background:url(javascript:1)";
  font[u"font-weight"] = u"bold";
  m.SItems.push_back(font);
  EXPECT_EQ(MessageHtmlU(BuildMessageStyle(m)),
            "font-family:微软雅黑,\"WenQuanYi Micro Hei\", sans-serif;font-size:10pt;color:#ff0000;font-weight:bold;font-style:normal;"
            "text-decoration:none;");
  // With a colour as the only attribute, every other property still gets its default, so the style
  // is complete.
  ImMsg onlyColour = Msg(u"bob@h");
  ImMsgItem c;
  c[kAttrType] = kItemFont;
  c[u"color"] = u"#123456";
  onlyColour.SItems.push_back(c);
  EXPECT_EQ(MessageHtmlU(BuildMessageStyle(onlyColour)),
            "font-family:微软雅黑,\"WenQuanYi Micro Hei\", sans-serif;font-size:10pt;color:#123456;font-weight:normal;font-style:normal;"
            "text-decoration:none;");
}

// The range is 8pt to 22pt. A size inside it keeps its own unit, so 16px, which is 12pt, stays
// 16px. A size outside comes back as the nearer limit in points: 2px is 1.5pt and gives 8pt. A
// bare 30 is limited as well, while a value without a number or with an unsupported unit gives an
// empty string.
TEST_F(MessageHtmlTest, FontSize_StaysInsideTheFontBarsRange) {
  struct Case {
    const char16_t* in;
    const char* out;
  } cases[] = {
      {u"99999px", "22pt"}, {u"12pt", "12pt"}, {u"16px", "16px"}, {u"1.2em", "1.2em"},
      {u"3em", "22pt"},     {u"2px", "8pt"},   {u"0pt", "8pt"},   {u"30", "22pt"},
      {u"22pt", "22pt"},    {u"8pt", "8pt"},   {u"x", ""},        {u"12vh", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(MessageHtmlU(SafeCssValue(u"font-size", c.in)), c.out) << MessageHtmlU(c.in);
  ImMsg m = Msg(u"bob@h");
  ImMsgItem font;
  font[kAttrType] = kItemFont;
  font[u"font-size"] = u"99999px";
  m.SItems.push_back(font);
  // The limit must also hold on the way through the whole style, not only in the single value
  // check.
  EXPECT_NE(MessageHtmlU(BuildMessageStyle(m)).find("font-size:22pt;"), std::string::npos) << MessageHtmlU(BuildMessageStyle(m));
}

TEST_F(MessageHtmlTest, FontFamily_FallsBackToASansSerifCjkFace) {
  ImMsg m = Msg(u"bob@h");
  ImMsgItem font;
  font[kAttrType] = kItemFont;
  font[u"font-family"] = u"宋体";
  m.SItems.push_back(font);
  // rfind with position 0 matches only at the very start, so the chosen font must come first and
  // the fallbacks after it.
  EXPECT_EQ(MessageHtmlU(BuildMessageStyle(m)).rfind("font-family:宋体,\"WenQuanYi Micro Hei\", sans-serif;", 0), 0u)
      << MessageHtmlU(BuildMessageStyle(m));
  // No sender and no font item: the defaults alone must still end in a sans-serif face.
  ImMsg system;
  system.Id = u"sys";
  EXPECT_NE(MessageHtmlU(BuildMessageStyle(system)).find("sans-serif"), std::string::npos);
}

// Being the sender outweighs the group: an own message in a room keeps the plain bubble, and only
// another member's message there gets the group one.
TEST_F(MessageHtmlTest, Classes_ByWhoSentAndWhere) {
  struct Case {
    const char16_t* from;
    const char16_t* fromAs;
    const char* align;
    const char* bubble;
  };
  const Case cases[] = {
      {u"me@h", u"room@riduzezezozo.h", "div_align_me", "div_msg_bubble"},
      {u"bob@h", u"room@riduzezezozo.h", "div_align_you", "div_bubble_group_left"},
      {u"bob@h", u"", "div_align_you", "div_msg_bubble"},
  };
  for (const Case& c : cases) {
    const std::string html = MessageHtmlU(BuildMessageHtml(Msg(c.from, c.fromAs)));
    EXPECT_NE(html.find(std::string("class=\"") + c.align + "\""), std::string::npos) << html;
    EXPECT_NE(html.find(std::string("class=\"") + c.bubble + "\""), std::string::npos) << html;
  }
  const std::string system = MessageHtmlU(BuildMessageHtml(Msg(u"")));
  EXPECT_NE(system.find("class=\"system_massage\""), std::string::npos);
  // The text of a notice is escaped like any other, so its space becomes &nbsp; and "<" becomes
  // &lt;.
  ImMsg notice = Msg(u"");
  notice.CItems[0][kAttrText] = u"a <b";
  EXPECT_NE(MessageHtmlU(BuildMessageHtml(notice)).find("a&nbsp;&lt;b"), std::string::npos);
}

// The length is given in milliseconds and cut down to seconds, so 5300 shows 5. Below one second
// the number is left out altogether, so 300 shows only the marks and no 0.
TEST_F(MessageHtmlTest, Voice_LengthInWholeSeconds) {
  ImMsgItem voice;
  voice[kAttrId] = u"v";
  voice[kAttrVoiceLength] = u"5300";
  EXPECT_NE(MessageHtmlU(VoiceItemHtml(voice, u"m")).find(">5''<"), std::string::npos);
  voice[kAttrVoiceLength] = u"300";
  EXPECT_NE(MessageHtmlU(VoiceItemHtml(voice, u"m")).find(">''<"), std::string::npos);
}

TEST_F(MessageHtmlTest, FailedNotice_LinksUntilResent) {
  ImMsgItem error;
  error[kAttrId] = u"e1";
  error[kAttrText] = u"<x>";
  const std::string fresh = MessageHtmlU(FailedMessageNotice(error));
  EXPECT_NE(fresh.find("onclick=\"reSendMsg(this);\""), std::string::npos);
  EXPECT_NE(fresh.find("&lt;x&gt;"), std::string::npos);
  // Once the item is marked as resent, the notice loses its link, so the same message cannot be
  // sent again from it.
  error[u"Resend"] = u"true";
  EXPECT_EQ(MessageHtmlU(FailedMessageNotice(error)).find("reSendMsg"), std::string::npos);
}

// The head picture's address in a message (the CSS url in its style).
std::string HeadUrl(const CString& html) {
  // Takes the text between the quotes of the first background-image url, or returns an empty
  // string when there is none.
  const std::string s = MessageHtmlU(html);
  const size_t at = s.find("background-image:url('");
  if (at == std::string::npos) return {};
  // 22 is the length of "background-image:url('", so from points at the first character of the
  // address.
  const size_t from = at + 22;
  return s.substr(from, s.find('\'', from) - from);
}

TEST_F(MessageHtmlTest, HeadPicture_SameAddressWhileTheFileIsUnchangedAndANewOneWhenItChanges) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = QDir(dir.path()).filePath("bob.png");
  // Opening with WriteOnly truncates the file, so each call replaces the picture. A failed ASSERT
  // in here leaves only the lambda, not the test.
  auto write = [&](const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  };
  write("first");
  // The lambda refers to the local path, so the hook must not be used after this test has ended.
  GetMessageHtmlHooks().headLogoPath = [&](const CString&) { return Utf8ToCString(path.toStdString()); };
  const std::string first = HeadUrl(BuildMessageHtml(Msg(u"bob@h")));
  ASSERT_NE(first.find("bob.png"), std::string::npos) << first;
  // Messages of a burst share one fetch of the picture.
  EXPECT_EQ(HeadUrl(BuildMessageHtml(Msg(u"bob@h"))), first);
  // A changed picture is fetched again.
  write("the second picture");
  // The two writes may fall within the same time stamp, so the modification time is moved a minute
  // ahead to make the change certain to be seen. The file must be open for setFileTime.
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
  f.close();
  EXPECT_NE(HeadUrl(BuildMessageHtml(Msg(u"bob@h"))), first);
  // The default picture too keeps its address.
  GetMessageHtmlHooks().headLogoPath = nullptr;
  // Two separate builds must agree, which an address stamped with the current time or a counter
  // would not do.
  EXPECT_EQ(HeadUrl(BuildMessageHtml(Msg(u"carol@h"))), HeadUrl(BuildMessageHtml(Msg(u"carol@h"))));
}

// The first word tells whose picture it is and the second its kind: member in a plain chat, group
// for a room, and self when sender and receiver are both the user.
TEST_F(MessageHtmlTest, HeadAttrs_NameWhoAndKind) {
  EXPECT_NE(MessageHtmlU(HeadImgClickAttrs(Msg(u"me@h"))).find("clickHeadImg(this,'me','member')"), std::string::npos);
  EXPECT_NE(MessageHtmlU(HeadImgClickAttrs(Msg(u"bob@h", u"r@riduzezezozo.h"))).find("'you','group'"), std::string::npos);
  ImMsg self = Msg(u"me@h");
  self.To = u"me@h";
  EXPECT_NE(MessageHtmlU(HeadImgClickAttrs(self)).find("'me','self'"), std::string::npos);
}

TEST_F(MessageHtmlTest, Emoticons_BecomePictures) {
  // The slash word is the text form of an emoticon, and the line break pair after it must become a
  // single break tag without spoiling the match.
  const std::string html = MessageHtmlU(TextItemHtml(u"hi /微笑\r\nthere"));
  EXPECT_NE(html.find("type=smiley"), std::string::npos) << html;
  EXPECT_NE(html.find("<BR />"), std::string::npos);
}

// Here a run of spaces keeps its last space plain and turns those before it into &nbsp;, so three
// spaces give two &nbsp; and one space. The width is kept and the line can still wrap there,
// unlike with EscapeHtml, which replaces every space. A typed "&nbsp;" has its ampersand escaped
// and shows as typed.
TEST_F(MessageHtmlTest, TextItems_WrapAtSpacesAndKeepEveryRunsWidth) {
  const struct {
    const char16_t* text;
    const char* html;
  } cases[] = {
      {u"a long line", "a long line"},
      {u"two  spaces", "two&nbsp; spaces"},
      {u"   lead and end ", "&nbsp;&nbsp; lead and end "},
      {u"see http://h/x y", "<a"},
      {u"&nbsp; typed", "&amp;nbsp; typed"},
  };
  for (const auto& c : cases) {
    const std::string html = MessageHtmlU(TextItemHtml(c.text));
    EXPECT_NE(html.find(c.html), std::string::npos) << html;
  }
  // A link ends at the space after it, which may still wrap.
  const std::string link = MessageHtmlU(TextItemHtml(u"see http://h/x y"));
  EXPECT_NE(link.find("</a> y"), std::string::npos) << link;
}

// An editor holding only an empty line counts as empty. Otherwise the div lines become breaks: a,
// an empty div and b give two breaks between a and b, which is one blank line. Picture tags come
// out closed.
TEST(SourceVisitorTest, NormalisesTheEditorSource) {
  struct Case {
    const char16_t* source;
    const char16_t* html;
  };
  const Case cases[] = {
      {u"<html><body style=\"\" endofbody=\"true\"><div><br></div></body></html>", u""},
      {u"<body endofbody=\"true\">a<div><br></div><div>b</div></body>",
       u"<body endofbody=\"true\">a<br /><br />b</body>"},
      {u"<body endofbody=\"true\">x<img type=\"smiley\" name=\"s.png\">y</body>",
       u"<body endofbody=\"true\">x<img type=\"smiley\" name=\"s.png\" />y</body>"},
  };
  for (const Case& c : cases) {
    SourceVisitor v;
    v.Visit(c.source);
    EXPECT_EQ(MessageHtmlU(v.GetHtml()), MessageHtmlU(c.html)) << MessageHtmlU(c.source);
  }
  SourceVisitor amp;
  amp.Visit(u"<body endofbody=\"true\">a&amp;b</body>");
  // The length is that of the escaped source: "a&amp;b" is 1 + 5 + 1 = 7 characters, not 3.
  EXPECT_EQ(amp.TextLength(), 7);
  SourceVisitor pictures;
  pictures.Visit(
      u"<body endofbody=\"true\">t<img id=\"1\" type=\"image\" src=\"file:///p.png\">u<img type=\"smiley\" name=\"smile_01.png\"></body>");
  EXPECT_EQ(pictures.CountTyped(u"image"), 1);
  EXPECT_EQ(pictures.CountTyped(u"smiley"), 1);
  ImMsg m;
  EditorHtmlToImMsg(pictures.GetHtml(), m);
  // Three items come from four pieces: the text t, the picture, and then u together with the
  // smiley, since a smiley is turned into text and joins its neighbour.
  ASSERT_EQ(m.CItems.size(), 3u);
  EXPECT_EQ(MessageHtmlU(GetItemValue(kAttrType, m.CItems[0])), "Text");
  EXPECT_EQ(MessageHtmlU(GetItemValue(kAttrType, m.CItems[1])), "Image");
  EXPECT_EQ(MessageHtmlU(GetItemValue(kAttrLocalPath, m.CItems[1])), "/p.png");
}

}  // namespace
