/*
 * Checks the rich, xnode and broadcast bodies, and which writer or reader takes a message when
 * several could. The byte-exact tests send a message through Write, compare the whole stanza, then
 * pass that stanza to ReadStanza to see what comes back. The table tests cover the choice alone:
 * WriterChoiceTest by the kind and position of the items, BodyReaderTest by the child elements of
 * a received stanza. Both choices depend on order, since the first to accept wins.
 */
#include <gtest/gtest.h>

#include "im/msgformat/ImHtmlSerializer.h"
#include "im/msgformat/ImWyRichSerializer.h"
#include "im/msgformat/ImXNodeSerializer.h"
#include "session/proto/ProtocolConstants.h"
#include "tests/im/msgformat/MsgFormatTestSupport.h"

namespace {

ImMsg OtherBodiesOutgoing(std::vector<ImMsgItem> items) {
  ImMsg msg;
  msg.Id = u"m1";
  msg.From = kOwnJid;
  msg.FromRs = u"uc";
  msg.To = u"bob@zalvo.test";
  msg.CItems = std::move(items);
  return msg;
}

// The first writer that takes the message, in the protocol layer's order.
std::string Write(const ImMsg& msg, CString& out) {
  // A writer that returns zero has declined the message, and the next one is tried with the same
  // output string.
  if (ImWyRichSerializer().Serialize(msg, out)) return "rich";
  if (ImXNodeSerializer().Serialize(msg, out)) return "xnode";
  if (ImHtmlSerializer().Serialize(msg, out)) return "html";
  return "none";
}

// The children are inserted as they are, so each caller must pass well-formed markup with its own
// escaping done.
std::u16string Stanza(const std::u16string& children) {
  return u"<message type='chat' id='in1' from='bob@zalvo.test/uc' to='me@zalvo.test/uc'>" +
         children + u"</message>";
}

// The URL and digest hold an ampersand and an apostrophe on purpose, so that escaping on writing
// and unescaping on reading both show in the comparison.
ImMsgItem SessionFile(const char16_t* id, const char16_t* name) {
  return ImMsgItem{{kAttrId, id},        {kAttrType, kItemFile}, {kAttrFileType, kFileTypeSession},
                   {kAttrName, name},    {kAttrSize, u"12"},     {kAttrUrl, u"http://h/f?a=1&b=2"},
                   {kAttrDigest, u"d'1"}};
}

// The text item goes out as the body, next to the list that carries the file. On the way back the
// rich reader makes items from the list alone, so "see" is not among the content items.
TEST(ImWyRichSerializerTest, Serialize_SessionFileFirst_IsByteExact) {
  ImMsg msg = OtherBodiesOutgoing({SessionFile(u"f1", u"a&b.txt"),
                        Item({{kAttrId, u"t"}, {kAttrType, kItemText}, {kAttrText, u"see"}})});
  CString out;
  ASSERT_EQ(Write(msg, out), "rich");
  // The runs of tabs are part of the expected bytes, so a change in the writer's layout fails here
  // even if the XML means the same.
  EXPECT_EQ(U8(out),
            "<message type='chat' id='m1' from='me@zalvo.test/uc' to='bob@zalvo.test'>"
            "<body>see</body><x xmlns='wy:x:richMsg'><item type='sessionFile'>\t\t\t\t<id>f1</id>"
            "\t\t\t\t<name>a&amp;b.txt</name>\t\t\t\t<size>12</size>\t\t\t\t<downloadURL>"
            "http://h/f?a=1&amp;b=2</downloadURL>\t\t\t\t<digest>d&apos;1</digest>\t\t\t\t</item>"
            "</x></message>");
  ImMsg back;
  ASSERT_EQ(ReadStanza(out, back), "rich");
  // The file was written without a Text attribute; the reader fills it from the name, giving
  // Text=a&b.txt. Attributes appear in key order, not in the order they were set.
  EXPECT_EQ(Describe(back.CItems),
            "[{Digest=d'1;FileType=Session;Id=f1;Name=a&b.txt;Size=12;Text=a&b.txt;Type=File;"
            "Url=http://h/f?a=1&b=2;}]");
}

// A voice item that stands alone goes out as an xnode with mimeType 2, and its text becomes the
// body. Reading restores the same six attributes.
TEST(ImXNodeSerializerTest, Serialize_LoneVoice_IsByteExact) {
  ImMsg msg = OtherBodiesOutgoing({Item({{kAttrId, u"v1"},
                              {kAttrType, kItemVoice},
                              {kAttrText, u"[语音]"},
                              {kAttrName, u"v's.amr"},
                              {kAttrUrl, u"http://h/v?x=1&y=2"},
                              {kAttrVoiceLength, u"5"}})});
  CString out;
  ASSERT_EQ(Write(msg, out), "xnode");
  EXPECT_EQ(U8(out),
            "<message type='chat' id='m1' from='me@zalvo.test/uc' to='bob@zalvo.test'>"
            "<body>[语音]</body>\t\t\t\t  <x xmlns='non-textmessage-temp:x:non-textmessage'>"
            "\t\t\t\t  <id>v1</id>\t\t\t\t  <name>v&apos;s.amr</name>\t\t\t\t  <mimeType>2"
            "</mimeType>\t\t\t\t  <addr>http://h/v?x=1&amp;y=2</addr>\t\t\t\t  <voiceLength>5"
            "</voiceLength>\t\t\t\t  </x></message>");
  ImMsg back;
  ASSERT_EQ(ReadStanza(out, back), "xnode");
  EXPECT_EQ(Describe(back.CItems),
            "[{Id=v1;Name=v's.amr;Text=[语音];Type=Voice;Url=http://h/v?x=1&y=2;VoiceLength=5;}]");
  // The layout item was not in the message that was written; the reader adds it, with a layout
  // type that depends on the kind of content.
  EXPECT_EQ(Describe(back.SItems), "[{Id=1;LayoutType=Special-Voice;Type=Layout;}]");
}

// A session file leads to the rich writer only as the first item, whatever follows it, and a voice
// item leads to the xnode writer only when it is alone. The other cases here, an empty message
// included, fall to the html writer.
TEST(WriterChoiceTest, FirstWriterThatAcceptsTheMessage) {
  ImMsgItem text = Item({{kAttrId, u"t"}, {kAttrType, kItemText}, {kAttrText, u"hi"}});
  ImMsgItem voice = Item({{kAttrId, u"v"}, {kAttrType, kItemVoice}, {kAttrText, u"[语音]"}});
  ImMsgItem msgFile = Item({{kAttrId, u"m"}, {kAttrType, kItemMsgFile}, {kAttrName, u"n"}});
  struct Case {
    const char* name;
    std::vector<ImMsgItem> items;
    const char* writer;
  } cases[] = {
      {"text only", {text}, "html"},
      {"no items", {}, "html"},
      {"session file not first", {text, SessionFile(u"f", u"n")}, "html"},
      {"voice with a second item", {voice, text}, "html"},
      {"lone voice", {voice}, "xnode"},
      {"session file first, message file later", {SessionFile(u"f", u"n"), msgFile}, "rich"},
  };
  for (const Case& c : cases) {
    CString out;
    EXPECT_EQ(Write(OtherBodiesOutgoing(c.items), out), c.writer) << c.name;
    // Whatever writer was chosen, its output must parse again. The check is fatal, so the first
    // malformed stanza ends the test.
    ASSERT_NE(ParseStanza(out)->root, nullptr) << c.name;
  }
}

// Rich items without an id take their zero-based position: in "rich kinds" the voice keeps v, the
// image gets 1 and the location gets 2. An unknown item type is kept, with its child names as
// keys. An empty rich list still claims the stanza, even with a voice node behind it, but the
// namespace must be on the first x element. A voice node without mimeType and a broadcast of news
// are declined, so the body is read as plain text.
TEST(BodyReaderTest, Parse_FixtureStanzas) {
  struct Case {
    const char* name;
    std::u16string children;
    // Which reader must take the stanza. An empty body still counts as plain text, whereas a
    // stanza without a body gives "none" and no items.
    const char* reader;
    const char* citems;
    const char* sitems;  // null: not checked
  } cases[] = {
      {"rich text without id",
       u"<x xmlns='wy:x:richMsg'><item type='text'><content>hello</content></item></x>", "rich",
       "[{Id=0;Text=hello;Type=Text;}]", "[]"},
      {"rich kinds",
       u"<body>b</body><x xmlns='wy:x:richMsg'>"
       u"<item type='voice'><id>v</id><length>3</length><size>9</size><downloadURL>u</downloadURL>"
       u"<digest>d</digest></item>"
       u"<item type='image'><name>p.png</name><isHighQuality>1</isHighQuality><extra>e</extra>"
       u"</item>"
       u"<item type='location'><text>here</text><lat>1.5</lat></item></x>",
       "rich",
       "[{Digest=d;Id=v;Size=9;Text=[语音];Type=Voice;Url=u;VoiceLength=3;}"
       "{Id=1;IsHighQuality=1;Name=p.png;Text=[图片];Type=Image;extra=e;}"
       "{Id=2;Text=here;Type=location;lat=1.5;}]",
       nullptr},
      {"rich list, then voice node",
       u"<x xmlns='wy:x:richMsg'/><x xmlns='non-textmessage-temp:x:non-textmessage'>"
       u"<id>v</id><mimeType>2</mimeType></x><body>b</body>",
       "rich", "[]", nullptr},
      {"rich namespace not on the first x",
       u"<x xmlns='jabber:x:oob'/><x xmlns='wy:x:richMsg'><item type='text'/></x><body>b</body>",
       "plain", "[{Id=1;Text=b;Type=Text;}]", nullptr},
      {"voice node picture",
       u"<x xmlns='non-textmessage-temp:x:non-textmessage'><mimeType>1</mimeType>"
       u"<name>p.png</name><addr>u</addr><isHighQuality>1</isHighQuality></x>",
       "xnode", "[{Id=1;Name=p.png;Text=[图片];Type=Image;Url=u;}]",
       "[{Id=1;LayoutType=Warp;Type=Layout;}]"},
      {"voice node file",
       u"<x xmlns='non-textmessage-temp:x:non-textmessage'><id>f</id><mimeType>3</mimeType>"
       u"<name>a.doc</name><addr>u</addr><size>100</size><digest>d</digest></x>",
       "xnode", "[{Digest=d;Id=f;Name=a.doc;Size=100;Text=a.doc;Type=File;Url=u;}]",
       "[{Id=1;LayoutType=Special-File;Type=Layout;}]"},
      {"voice node without mimeType",
       u"<body>fallback</body><x xmlns='non-textmessage-temp:x:non-textmessage'><id>v</id></x>",
       "plain", "[{Id=1;Text=fallback;Type=Text;}]", "[{Id=1;LayoutType=Warp;Type=Layout;}]"},
      {"broadcast text",
       u"<body>b</body><wyEvent xmlns='" + std::u16string(kNsPublic) +
           u"'><pushMessage type='text'><content>news &amp; more</content></pushMessage>"
           u"</wyEvent>",
       "broadcast", "[{Id=1;Text=news & more;Type=Text;}]",
       "[{Id=1;LayoutType=Warp;Type=Layout;}]"},
      {"broadcast of news",
       u"<body>see the news</body><wyEvent xmlns='" + std::u16string(kNsPublic) +
           u"'><pushMessage type='news'><article/></pushMessage></wyEvent>",
       "plain", "[{Id=1;Text=see the news;Type=Text;}]", nullptr},
      {"empty body", u"<body/>", "plain", "[{Id=1;Text=;Type=Text;}]", nullptr},
      {"no body at all", u"<thread>t</thread>", "none", "[]", nullptr},
  };
  for (const Case& c : cases) {
    ImMsg msg;
    EXPECT_EQ(ReadStanza(Stanza(c.children), msg), c.reader) << c.name;
    EXPECT_EQ(Describe(msg.CItems), c.citems) << c.name;
    // The layout items are compared only where the case states them, since the choice of reader
    // and the content items are the main point.
    if (c.sitems) {
      EXPECT_EQ(Describe(msg.SItems), c.sitems) << c.name;
    }
  }
}

}  // namespace
