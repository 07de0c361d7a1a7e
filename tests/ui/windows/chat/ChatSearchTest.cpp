// Search in a conversation from the chat window: typing lists the store's hits, a hit
// opens the located view, which pages older and newer; closing rebuilds the history.
// The global search's jump (LocateMessageInChat) opens the same view.
#include "tests/ui/windows/chat/ChatWindowFixture.h"

namespace {

class ChatSearchTest : public ChatWindowTest {
 protected:
  std::vector<std::string> ListKeys(CSingleChatForm* form) {
    std::vector<std::string> keys;
    ISkinObjResBase* list = form->Element(u"LisSearchResult");
    for (int i = 0; i < DuiGetCount(list); ++i) keys.push_back(U(DuiGetItemName(DuiGetItem(list, i))));
    return keys;
  }

  void Type(CSingleChatForm* form, const CString& text) {
    ISkinObjResBase* edit = form->Element(u"EdtSearch");
    DuiSetText(edit, CString());
    DuiSimulateTyping(edit, text);
  }

  void ClickMore(CChatModule_IM* module, const char* id) {
    module->Viewer().GetBrowser()->ExecuteJavaScript(
        CString(u"getMoreBtnClick(document.getElementById('") + Utf8ToCString(id) + u"'))");
  }

  ImMsg Stored(int n) {
    ImMsg msg;
    store->Get(kPeer, CString::Formatted(u"hist-%05d", n), msg);
    return msg;
  }
};

TEST_F(ChatSearchTest, Typing_ListsTheStoreHitsNewestFirst_ThenNoMatch) {
  StoreHistory(60);
  CSingleChatForm* form = Open(kPeer);
  CChatModule_IM* module = form->Module();
  DuiSimulateClick(form->Element(u"BtnSearch"));
  ASSERT_TRUE(PumpUntil([&] { return DuiIsVisible(form->Element(u"UifSearch")); }));
  EXPECT_FALSE(DuiIsVisible(form->Element(u"UifFunction")));

  Type(form, u"message_1");
  ASSERT_TRUE(PumpUntil([&] { return DuiGetCount(form->Element(u"LisSearchResult")) > 0; }));
  std::vector<ImMsg> expected;
  store->SearchTextPage(u"message_1", expected, kPeer, 0, 20);
  std::vector<std::string> keys;
  for (const ImMsg& m : expected) keys.push_back(U(m.Id));
  EXPECT_EQ(ListKeys(form), keys);
  ASSERT_EQ(keys.size(), 11u);
  EXPECT_EQ(keys.front(), "hist-00019");
  EXPECT_EQ(keys.back(), "hist-00001");
  ISkinObjResBase* row = DuiGetItem(form->Element(u"LisSearchResult"), 0);
  EXPECT_EQ(U(DuiGetText(DuiFindChild(row, u"StaDescribe", true))), "history_message_19");
  EXPECT_EQ(U(DuiGetText(DuiFindChild(row, u"StaName", true))), "bob");
  EXPECT_TRUE(DuiIsVisible(form->Element(u"UifSearchResult")));
  EXPECT_FALSE(DuiIsVisible(form->Element(u"HdoShow")));
  EXPECT_EQ(module->IsReadOnlyView(), 1);

  Type(form, u"no such words");
  ASSERT_TRUE(PumpUntil([&] { return DuiIsVisible(form->Element(u"UifNoMatch")); }));
  EXPECT_FALSE(DuiIsVisible(form->Element(u"LisSearchResult")));

  DuiSimulateClick(form->Element(u"BtnSearchClose"));
  ASSERT_TRUE(PumpUntil([&] { return !DuiIsVisible(form->Element(u"UifSearch")); }));
  EXPECT_FALSE(DuiIsVisible(form->Element(u"UifSearchResult")));
  EXPECT_TRUE(DuiIsVisible(form->Element(u"HdoShow")));
  EXPECT_EQ(module->IsReadOnlyView(), 0);
  EXPECT_EQ(U(DuiGetText(form->Element(u"EdtSearch"))), "");
}

TEST_F(ChatSearchTest, Hit_OpensTheLocatedView_WhichPagesBothWays) {
  StoreHistory(60);
  CSingleChatForm* form = Open(kPeer);
  CChatModule_IM* module = form->Module();
  DuiSimulateClick(form->Element(u"BtnSearch"));
  ASSERT_TRUE(PumpUntil([&] { return DuiIsVisible(form->Element(u"UifSearch")); }));
  Type(form, u"message_10");
  ISkinObjResBase* list = form->Element(u"LisSearchResult");
  ASSERT_TRUE(PumpUntil([&] { return DuiGetCount(list) == 1; }));
  ISkinObjResBase* row = DuiGetItem(list, 0);

  // The pointer over the row shows its button; the button opens the located view.
  auto* hover = new DUINotify;
  hover->eDuiMsgId = DUILIST_HOVER;
  hover->pList = list;
  hover->pItem = row;
  hover->iItem = 0;
  form->SendMessage(DUISM_LISTNOTIFY, reinterpret_cast<WPARAM>(hover));
  ISkinObjResBase* check = DuiFindChild(row, u"BtnCheck", true);
  ASSERT_TRUE(DuiIsVisible(check));
  DuiSimulateClick(check);
  ASSERT_TRUE(PumpUntil([&] { return module->IsLocatedViewShown() == 1; }));
  EXPECT_FALSE(DuiIsVisible(form->Element(u"UifSearchResult")));

  // Messages 8, 9 and 10, with both links.
  CString html = ViewerHtml(module, u"getescim");
  EXPECT_GE(html.Find(u"history_message_10<"), 0);
  EXPECT_GE(html.Find(u"history_message_8<"), 0);
  EXPECT_LT(html.Find(u"history_message_7<"), 0);
  EXPECT_LT(html.Find(u"history_message_11<"), 0);
  EXPECT_GE(html.Find(u"getdescim"), 0);

  // Older: 0 to 7, and no older link is left.
  ClickMore(module, "getdescim");
  html = ViewerHtml(module, u"history_message_0<");
  EXPECT_GE(html.Find(u"history_message_7<"), 0);
  EXPECT_LT(html.Find(u"getdescim"), 0);
  EXPECT_LT(html.Find(u"history_message_0<"), html.Find(u"history_message_10<"));

  // Newer: 20 at a time up to the newest, then the history marker closes the page.
  ClickMore(module, "getescim");
  html = ViewerHtml(module, u"history_message_30<");
  EXPECT_LT(html.Find(u"history_message_31<"), 0);
  EXPECT_GE(html.Find(u"getescim"), 0);
  ClickMore(module, "getescim");
  html = ViewerHtml(module, u"history_message_50<");
  ClickMore(module, "getescim");
  html = ViewerHtml(module, u"history_message_59<");
  EXPECT_LT(html.Find(u"getescim"), 0);
  EXPECT_GT(html.Find(u"以上是历史消息</"), html.Find(u"history_message_59<"));
  for (int i = 0; i < 60; ++i) {
    EXPECT_EQ(Occurrences(html, CString::Formatted(u"history_message_%d<", i)), 1) << i;
  }

  // Closing the search rebuilds the normal page.
  DuiSimulateClick(form->Element(u"BtnSearchClose"));
  ASSERT_TRUE(PumpUntil([&] { return module->IsLocatedViewShown() == 0; }));
  html = ViewerHtml(module, u"gethistory");
  EXPECT_LT(html.Find(u"getescim"), 0);
}

TEST_F(ChatSearchTest, LocateMessageInChat_OpenChatShowsTheMessage_OldestHasNoOlderLink) {
  StoreHistory(10);
  CSingleChatForm* form = Open(kPeer);
  CChatModule_IM* module = form->Module();
  LocateMessageInChat(u"nobody@example.test", Stored(5).DateTime);  // no such chat: nothing
  EXPECT_EQ(module->IsLocatedViewShown(), 0);

  LocateMessageInChat(kPeer, Stored(5).DateTime);
  EXPECT_EQ(module->IsLocatedViewShown(), 1);
  CString html = ViewerHtml(module, u"history_message_5<");
  EXPECT_GE(html.Find(u"history_message_3<"), 0);
  EXPECT_GE(html.Find(u"getdescim"), 0);

  LocateMessageInChat(kPeer, Stored(0).DateTime);
  html = ViewerHtml(module, u"history_message_0<");
  for (int tries = 0; tries < 50 && html.Find(u"history_message_3<") >= 0; ++tries) {
    html = ViewerHtml(module, u"history_message_0<", 200);
  }
  EXPECT_LT(html.Find(u"getdescim"), 0);
  EXPECT_GE(html.Find(u"getescim"), 0);
}

}  // namespace
