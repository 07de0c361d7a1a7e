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

  // kTied messages stored one after another, four at a time with one time each.
  static constexpr int kTied = 12;
  void StoreTiedHistory() {
    std::vector<ImMsg> batch;
    const Poco::LocalDateTime first = Poco::LocalDateTime() - Poco::Timespan(0, 1, 0, 0, 0);
    for (int i = 0; i < kTied; ++i) {
      ImMsg m;
      m.Id = CString::Formatted(u"tie-%02d", i);
      m.From = kPeer;
      m.To = kSelf;
      m.SessionId = kPeer;
      m.DateTime = first + Poco::Timespan(0, 0, i / 4, 0, 0);
      m.CItems.push_back({{kAttrId, u"0"}, {kAttrType, kItemText},
                          {kAttrText, CString::Formatted(u"tie_message_%d", i)}});
      store->SaveList({m}, 0);
    }
  }
  static CString Tied(int i) { return CString::Formatted(u"tie_message_%d<", i); }
  // Every tied message once, in the order they were stored.
  static void ExpectAllInStoringOrder(const CString& html) {
    for (int i = 0; i < kTied; ++i) {
      EXPECT_EQ(Occurrences(html, Tied(i)), 1) << i;
      if (i > 0) {
        EXPECT_LT(html.Find(Tied(i - 1)), html.Find(Tied(i))) << i;
      }
    }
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

// Esc in the search closes the search and its results, not the chat; the next Esc is
// the chat's.
TEST_F(ChatSearchTest, EscapeInTheSearch_ClosesTheSearchNotTheChat) {
  StoreHistory(20);
  CSingleChatForm* form = Open(kPeer);
  CChatModule_IM* module = form->Module();
  DuiSimulateClick(form->Element(u"BtnSearch"));
  ASSERT_TRUE(PumpUntil([&] { return DuiIsVisible(form->Element(u"UifSearch")); }));
  Type(form, u"message_1");
  ASSERT_TRUE(PumpUntil([&] { return DuiGetCount(form->Element(u"LisSearchResult")) > 0; }));
  DuiSimulateKey(form->GetSafeHwnd(), VK_ESCAPE);
  ASSERT_TRUE(PumpUntil([&] { return !DuiIsVisible(form->Element(u"UifSearch")); }))
      << "Esc left the search open";
  EXPECT_FALSE(DuiIsVisible(form->Element(u"UifSearchResult")));
  EXPECT_EQ(module->IsReadOnlyView(), 0);
  EXPECT_EQ(CSingleChatForm::FindSingleChatForm(kPeer), form) << "Esc in the search closed the chat";
  DuiSimulateKey(form->GetSafeHwnd(), VK_ESCAPE);
  ASSERT_TRUE(PumpUntil([&] { return CSingleChatForm::FindSingleChatForm(kPeer) == nullptr; }))
      << "the second Esc did not close the chat";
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

  // Newer: 20 at a time up to the newest; the located view has no history marker.
  ClickMore(module, "getescim");
  html = ViewerHtml(module, u"history_message_30<");
  EXPECT_LT(html.Find(u"history_message_31<"), 0);
  EXPECT_GE(html.Find(u"getescim"), 0);
  ClickMore(module, "getescim");
  html = ViewerHtml(module, u"history_message_50<");
  ClickMore(module, "getescim");
  html = ViewerHtml(module, u"history_message_59<");
  EXPECT_LT(html.Find(u"getescim"), 0);
  EXPECT_LT(html.Find(u"以上是历史消息"), 0);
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

// Messages of one time show in the order they were stored, as the history shows them:
// in the history, and in the located view at any of them (opened from the chat's search
// or the main window's), paged both ways, each message once.
TEST_F(ChatSearchTest, MessagesOfOneTime_HistoryAndLocatedViewKeepTheStoringOrder) {
  StoreTiedHistory();
  CSingleChatForm* form = Open(kPeer);
  CChatModule_IM* module = form->Module();
  CString html = ViewerHtml(module, u"gethistory");
  ClickMore(module, "gethistory");
  html = ViewerHtml(module, Tied(0));
  ExpectAllInStoringOrder(html);

  // The first, a middle and the last of a time, and the first and the last message.
  for (int located : {4, 5, 7, 0, 11}) {
    SCOPED_TRACE(located);
    ImMsg msg;
    ASSERT_TRUE(store->Get(kPeer, CString::Formatted(u"tie-%02d", located), msg));
    LocateMessageInChat(kPeer, msg.DateTime, msg.Id);
    ASSERT_EQ(module->IsLocatedViewShown(), 1);
    // The message and up to two before it, nothing after it.
    html = ViewerHtml(module, u"getescim");
    for (int i = 0; i < kTied; ++i) {
      const bool shown = i <= located && i >= located - 2;
      EXPECT_EQ(Occurrences(html, Tied(i)), shown ? 1 : 0) << i;
      if (shown && i > std::max(located - 2, 0)) {
        EXPECT_LT(html.Find(Tied(i - 1)), html.Find(Tied(i))) << i;
      }
    }
    if (located > 2) {
      ClickMore(module, "getdescim");
      ASSERT_TRUE(PumpUntil([&] { return (html = ViewerHtml(module, Tied(0), 200)).Find(Tied(0)) >= 0; }));
    }
    ClickMore(module, "getescim");
    ASSERT_TRUE(PumpUntil([&] { return (html = ViewerHtml(module, Tied(kTied - 1), 200)).Find(u"getescim") < 0; }));
    ExpectAllInStoringOrder(html);
  }

  // The chat's own search opens the same view at a middle message of its time.
  DuiSimulateClick(form->Element(u"BtnSearch"));
  ASSERT_TRUE(PumpUntil([&] { return DuiIsVisible(form->Element(u"UifSearch")); }));
  Type(form, u"tie_message_6");
  ISkinObjResBase* list = form->Element(u"LisSearchResult");
  ASSERT_TRUE(PumpUntil([&] { return DuiGetCount(list) == 1; }));
  ISkinObjResBase* row = DuiGetItem(list, 0);
  auto* hover = new DUINotify;
  hover->eDuiMsgId = DUILIST_HOVER;
  hover->pList = list;
  hover->pItem = row;
  hover->iItem = 0;
  form->SendMessage(DUISM_LISTNOTIFY, reinterpret_cast<WPARAM>(hover));
  DuiSimulateClick(DuiFindChild(row, u"BtnCheck", true));
  ASSERT_TRUE(PumpUntil([&] { return module->IsLocatedViewShown() == 1; }));
  html = ViewerHtml(module, Tied(6));
  for (int tries = 0; tries < 50 && html.Find(Tied(11)) >= 0; ++tries) html = ViewerHtml(module, Tied(6), 200);
  EXPECT_LT(html.Find(Tied(7)), 0);
  EXPECT_LT(html.Find(Tied(4)), html.Find(Tied(5)));
  EXPECT_LT(html.Find(Tied(5)), html.Find(Tied(6)));
}

}  // namespace
