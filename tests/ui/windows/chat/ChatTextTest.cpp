// What a user types reaches the peer and both views as typed: through the real editor
// page, the message items, the wire, the store and the history page.
#include <QUrl>
#include <tinyxml.h>

#include "ChatWindowFixture.h"
#include "core/text/Guid.h"
#include "ui/chatview/htmlctrl/JsText.h"

namespace {

// The stanza as the peer receives it: from the peer to the user, under a new id.
std::string AsIncoming(const CString& sent, const std::string& id, const CString& peer, const CString& self) {
  TiXmlDocument doc;
  doc.Parse(CStringToUtf8(sent).c_str(), nullptr, TIXML_ENCODING_UTF8);
  TiXmlElement* root = doc.RootElement();
  if (!root) return {};
  root->SetAttribute("from", U(peer) + "/pc");
  root->SetAttribute("to", U(self) + "/uc");
  root->SetAttribute("id", id);
  TiXmlPrinter printer;
  printer.SetStreamPrinting();
  doc.Accept(&printer);
  return printer.CStr();
}

class ChatTextTest : public ChatWindowTest {
 protected:
  // The text of a message as the history page shows it (non-breaking spaces as spaces,
  // an emoticon's picture as its name in brackets).
  CString ShownText(CChatModule_IM* chat, const CString& messageId) {
    const CString probe = u"zv-probe-" + NewGuidString();
    // After what the chat gave its view, with the message in view and drawn (the page
    // skips rendering messages out of view, and their rendered text with it).
    chat->Viewer().ExecJs(
        u"(function(){var m=document.getElementById(\"" + JsEscape(messageId) + u"\");if(m)m.scrollIntoView();})();"
        u"requestAnimationFrame(function(){requestAnimationFrame(function(){var e=document.getElementById(\"" + JsEscape(messageId) +
        u"\");var c=e&&e.querySelector('.div_msg_container');var t='<none>';if(c){"
        u"c.querySelectorAll('img[type=smiley]').forEach(function(i){"
        u"i.replaceWith('['+i.getAttribute('name')+']');});"
        u"t=c.innerText.replace(/\\u00a0/g,' ');}"
        u"document.body.setAttribute('data-probe',\"" + probe + u":\"+encodeURIComponent(t));})})");
    const CString html = ViewerHtml(chat, probe);
    const int at = html.Find(probe + u":");
    if (at < 0) return u"<no probe>";
    const int start = at + probe.GetLength() + 1;
    const int end = html.Find(u'"', start);
    const std::string encoded = U(html.Mid(start, end - start));
    return Utf8ToCString(QUrl::fromPercentEncoding(QByteArray::fromStdString(encoded)).toStdString());
  }

  void SetUp() override {
    ChatWindowTest::SetUp();
    // As the program reads XML (ShellApp): white space in texts is kept.
    TiXmlBase::SetCondenseWhiteSpace(false);
  }
  void TearDown() override {
    TiXmlBase::SetCondenseWhiteSpace(true);
    ChatWindowTest::TearDown();
  }

  // Types the text into the editor as the page's own typing would.
  static void TypeText(CChatModule_IM* chat, const CString& text) {
    chat->Editor().GetBrowser()->ExecuteJavaScript(u"setFocus();document.execCommand('insertText', false, \"" +
                                                    JsEscape(text) + u"\")");
  }

  ImMsg StoredMessage(const CString& id) {
    ImMsg m;
    store->Get(kPeer, id, m);
    return m;
  }
};

// A text over the limit is not sent, and the notice says how much may be sent.
TEST_F(ChatTextTest, TooLongText_IsRefusedWithTheLimitNamed) {
  CSingleChatForm* form = Open(kPeer);
  CChatModule_IM* chat = form->Module();
  const size_t before = client->sentXml.size();
  TypeText(chat, CString(std::u16string(2001, u'字')));
  ASSERT_TRUE(PumpUntil([&] { return chat->Editor().GetContent() == 1 && chat->Editor().GetTextLength() > 2000; }));
  chat->SendIM();
  ASSERT_TRUE(PumpUntil([&] { return !BoxTexts().empty(); }, 5000));
  EXPECT_NE(U(BoxTexts()[0]).find("最多可发送2000个字"), std::string::npos) << U(BoxTexts()[0]);
  EXPECT_EQ(client->sentXml.size(), before);
}

TEST_F(ChatTextTest, EveryTypedCharacterSurvivesSendStorePeerAndBothViews) {
  struct Case {
    const char* what;
    const char16_t* text;
    bool smileyFirst;
    const char16_t* view = nullptr;  // emoticons show as pictures ([name] here)
  } cases[] = {
      {"single spaces", u"paste a b", false},
      {"a run of spaces", u"a    b", false},
      {"leading spaces", u"  lead", false},
      {"trailing spaces", u"trail  ", false},
      {"space after an emoticon", u" after smiley", true, u"[smile_01] after smiley"},
      {"tabs", u"a\tb\t\tc", false},
      {"ampersand, less, greater", u"a & b < c > d", false},
      {"quotes", u"\"double\" 'single'", false},
      {"entities typed literally", u"&amp; &nbsp; &lt;b&gt; &#32;", false},
      // The catalogue has no picture for the skin tone: it stays text after the hand's.
      {"emoji", u"smile 😀 👍🏽 ok", false, u"smile [emoji_1f600] [emoji_1f44d]🏽 ok"},
      {"CJK", u"中文 测试  文本", false},
      {"right to left", u"שלום עולם مرحبا", false},
  };
  CSingleChatForm* form = Open(kPeer);
  CChatModule_IM* chat = form->Module();
  const CString smiley = CString(ZALVO_BUILD_DIR) + u"/res/smiley/base/smile_01.png";
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = client->sentXml.size();
    chat->Editor().ClearBody();
    if (c.smileyFirst) {
      ASSERT_EQ(chat->Editor().InsertSmiley(smiley), 1);
    }
    TypeText(chat, c.text);
    // The page runs its scripts in order: the send reads what was typed.
    ASSERT_TRUE(PumpUntil([&] { return chat->Editor().GetContent() == 1 && !chat->Editor().GetHtml().IsEmpty(); }));
    chat->SendIM();
    ASSERT_TRUE(PumpUntil([&] { return client->sentXml.size() > before; }, 5000));
    const CString sent = client->sentXml.back();

    // The store keeps the sent message's text as typed.
    std::vector<ImMsg> page;
    store->GetPage(kPeer, Poco::LocalDateTime() + Poco::Timespan(0, 1, 0, 0, 0), page, 0, 1, 1);
    ASSERT_EQ(page.size(), 1u);
    const ImMsg& mine = page[0];
    CString expected = c.text;
    if (c.smileyFirst) {
      const CString all = mine.GetTextOnly();
      ASSERT_TRUE(all.view().ends_with(c.text)) << U(all);
      expected = all;  // the emoticon's text form, then the typed text
      EXPECT_NE(all[all.GetLength() - static_cast<int>(std::u16string_view(c.text).size()) - 1], u' ') << U(all);
    }
    EXPECT_EQ(U(mine.GetTextOnly()), U(expected)) << U(sent);
    // The editor names fallback faces; the message names only the chosen one.
    ASSERT_FALSE(mine.SItems.empty());
    EXPECT_EQ(U(GetItemValue(u"font-family", mine.SItems[0])), "微软雅黑");

    // The peer receives the same items.
    const std::string id = "peer-echo-" + std::to_string(n++);
    client->Deliver(AsIncoming(sent, id, kPeer, kSelf));
    ImMsg theirs;
    ASSERT_TRUE(PumpUntil([&] { return store->Get(kPeer, Utf8ToCString(id), theirs); }, 5000)) << U(sent);
    EXPECT_EQ(U(theirs.GetTextOnly()), U(expected)) << U(sent);
    chat->ShowIM(theirs);  // the main window hands it to the open chat

    // Both views show the text (the emoticon as its picture).
    const CString shownText = c.view ? CString(c.view) : expected;
    EXPECT_EQ(U(ShownText(chat, mine.Id)), U(shownText));
    EXPECT_EQ(U(ShownText(chat, Utf8ToCString(id))), U(shownText));
  }
}

}  // namespace
