/*
 * Checks the HTML form of a chat message in both directions. Going out, content items and layout
 * items become one HTML fragment, which is escaped and placed as text in the body of the message's
 * event; coming in, the parser turns that text back into items. The round trips hand the
 * serializer's output to ReadStanza, whose result names the reader that took the stanza: html when
 * the fragment was used, plain when the next reader had to step in. Item lists are compared as
 * text from Describe, with the keys in alphabetical order.
 */
#include <gtest/gtest.h>

#include "im/msgformat/ImHtmlParser.h"
#include "im/msgformat/ImHtmlSerializer.h"
#include "session/proto/ProtocolConstants.h"
#include "tests/im/msgformat/MsgFormatTestSupport.h"

namespace {

const std::string kNsWyImU8 = CStringToUtf8(kNsWyIm);

ImMsg Outgoing(std::vector<ImMsgItem> items, std::vector<ImMsgItem> layout = {}) {
  ImMsg msg;
  msg.Id = u"m1";
  msg.From = kOwnJid;
  msg.FromRs = u"uc";
  msg.To = u"bob@zalvo.test";
  msg.CItems = std::move(items);
  msg.SItems = std::move(layout);
  return msg;
}

ImMsgItem TextOf(const char16_t* id, const std::u16string& text) {
  return ImMsgItem{{kAttrId, id}, {kAttrType, kItemText}, {kAttrText, text}};
}

// The stanza as another client would send it: the fragment escaped into the event.
std::u16string Incoming(const std::u16string& escapedFragment) {
  // The fragment goes in as given, so the caller must escape it; unescaped markup would become
  // real child elements of the event's body. The outer body holds the word plain, which shows up
  // in the result when the fragment is refused.
  return u"<message type='chat' id='in1' from='bob@zalvo.test/uc' to='me@zalvo.test/uc'>"
         u"<body>plain</body><wyEvent xmlns='" +
         std::u16string(kNsWyIm) + u"'><body>" + escapedFragment + u"</body></wyEvent></message>";
}

// Pins the exact bytes. The style lists color before font-size although the item gives them the
// other way round, and the key Target is left out. The apostrophes around the style value belong
// to the fragment, so they appear as entities once the fragment is escaped into the event.
TEST(ImHtmlSerializerTest, Serialize_TextWithFont_IsByteExact) {
  ImMsg msg = Outgoing({TextOf(u"0", u"hello")}, {Item({{kAttrId, u"1"},
                                                        {kAttrType, kItemFont},
                                                        {u"font-size", u"12px"},
                                                        {u"color", u"#ff0000"},
                                                        {u"Target", u"x"}})});
  CString out;
  ASSERT_EQ(ImHtmlSerializer().Serialize(msg, out), 1);
  EXPECT_EQ(U8(out),
            "<message type='chat' id='m1' from='me@zalvo.test/uc' to='bob@zalvo.test'>"
            "<body>hello</body><wyEvent xmlns='" +
                kNsWyImU8 +
                "'><body>&lt;DIV style=&apos; color: #ff0000;font-size: 12px;&apos;&gt;hello"
                "&lt;/DIV&gt;</body></wyEvent></message>");

  // One layout item went out but two come back: the parser adds a Layout item of type Warp after
  // the Font item.
  ImMsg back;
  ASSERT_EQ(ReadStanza(out, back), "html");
  EXPECT_EQ(Describe(back.CItems), "[{Id=0;Text=hello;Type=Text;}]");
  EXPECT_EQ(Describe(back.SItems),
            "[{Id=1;Type=Font;color=#ff0000;font-size=12px;}{Id=2;LayoutType=Warp;Type=Layout;}]");
}

// Looks at the fragment before it is escaped into a stanza. A CR LF pair and a lone LF each give
// one BR, never two for the pair. The picture's placeholder text and its local path are not
// written, and its attributes are ordered alphabetically without regard to case: Height, id, name,
// src, Width.
TEST(ImHtmlSerializerTest, BuildFragment_ImageAndLineBreaks) {
  ImMsg msg = Outgoing({TextOf(u"0", u"a\r\nb\nc"), Item({{kAttrId, u"img1"},
                                                          {kAttrType, kItemImage},
                                                          {kAttrText, u"[图片]"},
                                                          {kAttrName, u"p.png"},
                                                          {kAttrUrl, u"http://h/p.png"},
                                                          {kAttrLocalPath, u"/tmp/p.png"},
                                                          {kAttrWidth, u"10"},
                                                          {kAttrHeight, u"20"}})});
  EXPECT_EQ(U8(ImHtmlSerializer::BuildFragment(msg)),
            "<DIV>a<BR/>b<BR/>c<IMG Height='20' id='img1' name='p.png' src='http://h/p.png' "
            "Width='10' /></DIV>");
}

TEST(ImHtmlSerializerTest, RoundTrip_ImageKeepsIdNameUrlButNotSize) {
  ImMsg msg = Outgoing({TextOf(u"0", u"x"), Item({{kAttrId, u"img1"},
                                                  {kAttrType, kItemImage},
                                                  {kAttrName, u"p.png"},
                                                  {kAttrUrl, u"http://h/p.png"},
                                                  {kAttrWidth, u"10"},
                                                  {kAttrHeight, u"20"},
                                                  {kAttrIsHighQuality, u"1"}})});
  CString out;
  ImHtmlSerializer().Serialize(msg, out);
  ImMsg back;
  // The picture went out without a Text, so the placeholder in the result comes from the reading
  // side. IsHighQuality was 1 and comes back empty.
  ASSERT_EQ(ReadStanza(out, back), "html");
  // Written as Width and Height, read as width and height.
  EXPECT_EQ(Describe(back.CItems),
            "[{Id=0;Text=x;Type=Text;}{Height=;Id=img1;IsHighQuality=;Name=p.png;Text=[图片];"
            "Type=Image;Url=http://h/p.png;Width=;}]");
}

// Every text survives a write and a read; characters XML forbids are dropped on
// the way out. (Three lines come back as two items: only the first pair of texts
// is merged.)
TEST(ImHtmlSerializerTest, RoundTrip_HostileTexts) {
  // The characters that need escaping sit at the very end, so a cut or a skipped escape after
  // 100000 plain characters would show.
  std::u16string longText(100000, u'x');
  longText += u"&'\"<>";
  struct Case {
    std::u16string text;
    std::u16string expected;
  } cases[] = {
      {u"quotes ' and \" and & and <tag> and ]]>", u"quotes ' and \" and & and <tag> and ]]>"},
      {u"&amp; &lt; &#65; &bogus;", u"&amp; &lt; &#65; &bogus;"},
      {u"  leading and trailing  ", u"  leading and trailing  "},
      {u"tab\there", u"tab\there"},
      {u"line one\r\nline two\nline three", u"line one\nline two\nline three"},
      {u"ctl\x01\x02\x1f\x0b end", u"ctl end"},
      {u"中文 \U0001F600 emoji", u"中文 \U0001F600 emoji"},
      {u"<DIV>not markup</DIV><IMG id='x' />", u"<DIV>not markup</DIV><IMG id='x' />"},
      {longText, longText},
  };
  // Text is escaped twice on the way out, once for the fragment and once for the stanza, and must
  // be unescaped exactly twice on the way in. An ampersand becomes &amp; in the fragment and
  // &amp;amp; in the stanza; one unescape too many would turn a typed &lt; into a bare bracket.
  for (const Case& c : cases) {
    CString out;
    ImHtmlSerializer().Serialize(Outgoing({TextOf(u"0", c.text)}), out);
    ImMsg back;
    ASSERT_EQ(ReadStanza(out, back), "html") << U8(CString(c.text)).substr(0, 60);
    // Compares the joined text of all items, because a text with several line breaks does not come
    // back as a single item.
    EXPECT_EQ(back.GetTextOnly().str(), c.expected) << U8(CString(c.text)).substr(0, 60);
    EXPECT_EQ(U8(GetItemValue(kAttrId, back.CItems[0])), "0");
  }
}

// A name or address holding an apostrophe or an ampersand must not cost the
// picture (the fragment has to stay well-formed).
TEST(ImHtmlSerializerTest, RoundTrip_HostileImageAndFontValues) {
  // Two of the extra keys would break the fragment if written as they are: an attribute name
  // cannot hold a space, and a second src beside the one made from the Url would be a duplicate
  // attribute, which XML forbids.
  ImMsg msg = Outgoing(
      {Item({{kAttrId, u"i'd&1"},
             {kAttrType, kItemImage},
             {kAttrName, u"Tom's \"cat\" & <dog>.png"},
             {kAttrUrl, u"http://h/get?a=1&b='2'"},
             {u"bad name", u"dropped"},
             {u"src", u"duplicate"},
             {u"title", u"it's"}})},
      {Item({{kAttrId, u"1"}, {kAttrType, kItemFont}, {u"font-family", u"Tom's 'Font' & co"}})});
  CString out;
  ImHtmlSerializer().Serialize(msg, out);
  // This proves only that the stanza is well-formed, since the fragment is mere text at that
  // level. The html result below proves the same for the fragment.
  ASSERT_NE(ParseStanza(out)->root, nullptr);
  ImMsg back;
  ASSERT_EQ(ReadStanza(out, back), "html");
  ASSERT_EQ(back.CItems.size(), 1u);
  EXPECT_EQ(U8(GetItemValue(kAttrId, back.CItems[0])), "i'd&1");
  EXPECT_EQ(U8(GetItemValue(kAttrName, back.CItems[0])), "Tom's \"cat\" & <dog>.png");
  EXPECT_EQ(U8(GetItemValue(kAttrUrl, back.CItems[0])), "http://h/get?a=1&b='2'");
  ASSERT_EQ(back.SItems.size(), 2u);
  EXPECT_EQ(U8(GetItemValue(u"font-family", back.SItems[0])), "Tom's 'Font' & co");
}

// Element names are matched by case: IMG gives a picture or an emoticon, while a lower-case img
// gives nothing, and the text inside a span is dropped with it. Style tokens are trimmed, empty
// ones and those without a name are skipped, and a lone name gets an empty value. Id and Type
// inside a style are ignored, so the Font item keeps its own.
TEST(ImHtmlParserTest, Parse_FragmentsFromOtherClients) {
  // Has to come before the first parse, because the cases expect picture names to become text:
  // smile_01.png and smile_1.png give the same emoticon, and emoji_1f1e8_1f1f3.png gives the flag
  // made of those two code points.
  UseShippedEmoticons();
  struct Case {
    const char* name;
    std::u16string fragment;  // as it stands inside the event's body
    const char* citems;
    // Null means that the layout items are not checked for this case.
    const char* sitems;
  } cases[] = {
      {"line break between words", u"&lt;DIV&gt;a&lt;BR/&gt;b&lt;/DIV&gt;",
       "[{Id=0;Text=a\nb;Type=Text;}]", "[{Id=1;Type=Font;}{Id=2;LayoutType=Warp;Type=Layout;}]"},
      {"emoticon after the first text",
       u"&lt;DIV&gt;hi&lt;IMG name='smile_01.png' /&gt;&lt;/DIV&gt;",
       "[{Id=0;Text=hi/微笑;Type=Text;}]", nullptr},
      {"text, emoticon, text: only the first pair merges",
       u"&lt;DIV&gt;a&lt;IMG name='smile_02.png'/&gt;b&lt;/DIV&gt;",
       "[{Id=0;Text=a/大笑;Type=Text;}{Id=2;Text=b;Type=Text;}]", nullptr},
      {"short emoticon key and emoji",
       u"&lt;DIV&gt;&lt;IMG name='smile_1.png'/&gt;&lt;IMG "
       u"name='emoji_1f1e8_1f1f3.png'/&gt;&lt;/DIV&gt;",
       "[{Id=0;Text=/微笑🇨🇳;Type=Text;}]", nullptr},
      {"fragment ending in a line break",
       u"&lt;DIV&gt;&lt;IMG id='p1' src='u' name='n'/&gt;&lt;BR/&gt;&lt;/DIV&gt;",
       "[{Height=;Id=p1;IsHighQuality=;Name=n;Text=[图片];Type=Image;Url=u;Width=;}"
       "{Id=2;Text=\n;Type=Text;}]",
       nullptr},
      {"line break before a picture",
       u"&lt;DIV&gt;&lt;BR/&gt;&lt;BR/&gt;&lt;IMG id='p1'/&gt;&lt;/DIV&gt;",
       "[{Id=2;Text=\n\n;Type=Text;}{Height=;Id=p1;IsHighQuality=;Name=;Text=[图片];"
       "Type=Image;Url=;Width=;}]",
       nullptr},
      {"style tokens", u"&lt;p style=' color : red ;;font-size:9pt; :x; lone'&gt;t&lt;/p&gt;",
       "[{Id=0;Text=t;Type=Text;}]",
       "[{Id=1;Type=Font;color=red;font-size=9pt;lone=;}{Id=2;LayoutType=Warp;Type=Layout;}]"},
      {"style cannot rename the item", u"&lt;DIV style='Id: 9; Type: Image'&gt;t&lt;/DIV&gt;",
       "[{Id=0;Text=t;Type=Text;}]", "[{Id=1;Type=Font;}{Id=2;LayoutType=Warp;Type=Layout;}]"},
      {"unknown elements and comments give no item",
       u"&lt;DIV&gt;&lt;span&gt;x&lt;/span&gt;&lt;!-- c --&gt;&lt;img id='q'/&gt;y&lt;/DIV&gt;",
       "[{Id=3;Text=y;Type=Text;}]", nullptr},
  };
  for (const Case& c : cases) {
    ImMsg msg;
    ASSERT_EQ(ReadStanza(Incoming(c.fragment), msg), "html") << c.name;
    EXPECT_EQ(Describe(msg.CItems), c.citems) << c.name;
    if (c.sitems) {
      EXPECT_EQ(Describe(msg.SItems), c.sitems) << c.name;
    }
  }
}

TEST(ImHtmlParserTest, Parse_NoUsableFragment_LeavesStanzaToNextReader) {
  struct Case {
    const char* name;
    std::u16string stanza;
  } cases[] = {
      {"no event",
       u"<message type='chat' id='1' from='b@x' to='me@zalvo.test'><body>plain</body></message>"},
      {"event of another namespace",
       u"<message type='chat' id='1' from='b@x' to='me@zalvo.test'><body>plain</body>"
       u"<wyEvent xmlns='urn:x'><body>&lt;DIV&gt;t&lt;/DIV&gt;</body></wyEvent></message>"},
      {"body starts with an element", Incoming(u"<DIV>t</DIV>")},
      {"empty body", Incoming(u"")},
      {"not well-formed", Incoming(u"&lt;DIV&gt;a&lt;/B&gt;")},
      {"unclosed", Incoming(u"&lt;DIV&gt;a")},
      {"only text", Incoming(u"just text")},
      {"too deep", Incoming([] {
         // Opens and closes 100 elements in balance, so the fragment is well-formed and is refused
         // for its depth.
         std::u16string s;
         for (int i = 0; i < 100; ++i) s += u"&lt;DIV&gt;";
         for (int i = 0; i < 100; ++i) s += u"&lt;/DIV&gt;";
         return s;
       }())},
  };
  for (const Case& c : cases) {
    ImMsg msg;
    EXPECT_EQ(ReadStanza(c.stanza, msg), "plain") << c.name;
    // The item must hold the outer body's text and nothing else: a fragment that fails halfway,
    // such as the unclosed one with its text a, may not leave items behind for the next reader.
    EXPECT_EQ(Describe(msg.CItems), "[{Id=1;Text=plain;Type=Text;}]") << c.name;
  }
}

// Runs a good, an unclosed and another good fragment through one parser. The message is new in
// each round, so a count other than one in the last round would mean that something of the earlier
// fragments stayed in the parser.
TEST(ImHtmlParserTest, Parse_ReusesItsDocument) {
  ImHtmlParser parser;
  for (const char16_t* fragment :
       {u"&lt;DIV&gt;one&lt;/DIV&gt;", u"&lt;DIV&gt;broken", u"&lt;DIV&gt;two&lt;/DIV&gt;"}) {
    auto parsed = ParseStanza(Incoming(fragment));
    ImMsg msg;
    int result = parser.Parse(msg, parsed->root);
    if (CString(fragment).Find(u"broken") >= 0) {
      EXPECT_EQ(result, 0);
    } else {
      ASSERT_EQ(result, 1);
      EXPECT_EQ(msg.CItems.size(), 1u);
    }
  }
}

}  // namespace
