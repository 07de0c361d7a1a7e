// The chat container's tabs, its caption, and its close rules with the close prompt.
#include "ChatWindowFixture.h"

#include <QTimer>

namespace {

// The second chat beside kPeer: the close prompt comes with two tabs open, while a container with
// a single tab closes without asking.
constexpr char16_t kCarol[] = u"carol@example.test";

// What the close prompt does when it shows.
std::function<void(CChatCloseForm*)> g_prompt;
// Prompts shown in the current test. SetUp puts it back to 0 because a namespace variable outlives
// the fixture object and would carry one test's count into the next.
int g_prompts = 0;

// Answers the close prompt from a hook, so that a posted close runs to its end with nobody at the
// screen. A test sets g_prompt before it posts the close and reads g_prompts afterwards.
class ChatContainerTest : public ChatWindowTest {
 protected:
  void SetUp() override {
    ChatWindowTest::SetUp();
    g_prompts = 0;
    g_prompt = nullptr;
    // With no g_prompt set, the prompt is dismissed by BtnClose, which closes no chat. A prompt
    // that a test did not expect is then counted and does not keep the test waiting.
    CChatCloseForm::SetShownHook([](CChatCloseForm* form) {
      ++g_prompts;
      if (g_prompt) {
        g_prompt(form);
      } else {
        DuiSimulateClick(form->Element(u"BtnClose"));
      }
    });
  }
  // Looked up afresh on each call, as a close can take the container away; it gives null once the
  // list is empty, where front() would be undefined.
  static CChatFoundation* Container() {
    return CChatFoundation::Containers().empty() ? nullptr : CChatFoundation::Containers().front();
  }
};

TEST_F(ChatContainerTest, SecondChat_JoinsAsLastTabAndTheCaptionCountsTabs) {
  Open(kPeer);
  Open(kCarol);
  CChatFoundation* container = Container();
  ASSERT_NE(container, nullptr);
  EXPECT_EQ(container->TabCount(), 2);
  EXPECT_EQ(container->CurrentKey(), kCarol);
  // The caption is made of the current tab's name and the number of tabs: carol is in front and
  // two are open.
  EXPECT_EQ(U(container->Caption()), "carol等2个会话");
  EXPECT_FALSE(CSingleChatForm::FindSingleChatForm(kPeer)->IsWindowVisible());
  EXPECT_TRUE(CSingleChatForm::FindSingleChatForm(kCarol)->IsWindowVisible());
  // Opening the first again selects its tab.
  CSingleChatForm::ShowSingleChatForm(kPeer);
  EXPECT_EQ(container->CurrentKey(), kPeer);
  EXPECT_TRUE(CSingleChatForm::FindSingleChatForm(kPeer)->IsWindowVisible());
  EXPECT_FALSE(CSingleChatForm::FindSingleChatForm(kCarol)->IsWindowVisible());
}

TEST_F(ChatContainerTest, OneTab_ClosesWithoutThePrompt) {
  Open(kPeer);
  (void)Container()->PostMessage(WM_CLOSE);
  // The close is posted, so it is handled when the event loop next runs, which happens inside this
  // wait.
  ASSERT_TRUE(PumpUntil([] { return CChatFoundation::Containers().empty(); }, 5000));
  EXPECT_EQ(g_prompts, 0);
  EXPECT_EQ(CSingleChatForm::FindSingleChatForm(kPeer), nullptr);
  EXPECT_EQ(FindChatModule(kPeer), nullptr);
}

TEST_F(ChatContainerTest, CloseNow_ClosesTheCurrentChatAndTheNextTabTakesOver) {
  Open(kPeer);
  Open(kCarol);
  // carol's chat was opened last and is the current one, so this answer takes hers, and bob's
  // hidden chat has to come up in its place.
  g_prompt = [](CChatCloseForm* form) { DuiSimulateClick(form->Element(u"BtnCloseNow")); };
  (void)Container()->PostMessage(WM_CLOSE);
  ASSERT_TRUE(PumpUntil([] { return CSingleChatForm::FindSingleChatForm(kCarol) == nullptr; }, 5000));
  EXPECT_EQ(g_prompts, 1);
  ASSERT_NE(Container(), nullptr);
  EXPECT_EQ(Container()->TabCount(), 1);
  EXPECT_EQ(Container()->CurrentKey(), kPeer);
  EXPECT_TRUE(CSingleChatForm::FindSingleChatForm(kPeer)->IsWindowVisible());
}

TEST_F(ChatContainerTest, PromptClosedOrEscaped_ClosesNothing) {
  Open(kPeer);
  Open(kCarol);
  for (const char* how : {"close", "escape"}) {
    g_prompt = [how](CChatCloseForm* form) {
      if (std::string(how) == "close") {
        DuiSimulateClick(form->Element(u"BtnClose"));
      } else {
        DuiSimulateKey(form->GetSafeHwnd(), VK_ESCAPE);
      }
    };
    (void)Container()->PostMessage(WM_CLOSE);
    // Nothing is expected to change, so there is no condition to wait for; the fixed time gives a
    // wrong close its chance to happen.
    PumpFor(300);
    EXPECT_EQ(Container()->TabCount(), 2) << how;
  }
  EXPECT_EQ(g_prompts, 2);
}

// The prompt's default button is 关闭所有会话: drawn as the default, and Return answers
// with it. It names its window for the window manager.
TEST_F(ChatContainerTest, ReturnInThePrompt_ClosesEveryChat) {
  Open(kPeer);
  Open(kCarol);
  std::string title;
  g_prompt = [&title](CChatCloseForm* form) {
    title = CStringToUtf8(form->GetWindowText());
    DuiSimulateKey(form->GetSafeHwnd(), VK_RETURN);
  };
  (void)Container()->PostMessage(WM_CLOSE);
  ASSERT_TRUE(PumpUntil([] { return CChatFoundation::Containers().empty(); }, 5000))
      << "Return in the prompt left the chats open";
  EXPECT_EQ(g_prompts, 1);
  EXPECT_EQ(title, "关闭会话");
}

// The tick is sent together with BtnCloseNow, so the first close still takes one tab of the two.
// The second close is answered by the remembered setting: both chats go and g_prompts stays at 1.
TEST_F(ChatContainerTest, AlwaysCloseAll_IsRememberedAndClosesEveryChatNextTime) {
  Open(kPeer);
  Open(kCarol);
  g_prompt = [](CChatCloseForm* form) {
    DuiSimulateClick(form->Element(u"CkbAlwaysCloseAll"));
    PumpFor(50);
    DuiSimulateClick(form->Element(u"BtnCloseNow"));
  };
  (void)Container()->PostMessage(WM_CLOSE);
  ASSERT_TRUE(PumpUntil([] { return Container() && Container()->TabCount() == 1; }, 5000));
  EXPECT_EQ(GetSessionGlobals().AlwaysCloseAll, 1);
  // Two tabs are needed again: a single one closes without the prompt anyway, and the remembered
  // setting would not be tested.
  Open(kCarol);
  (void)Container()->PostMessage(WM_CLOSE);
  ASSERT_TRUE(PumpUntil([] { return CChatFoundation::Containers().empty(); }, 5000));
  EXPECT_EQ(g_prompts, 1);
}

TEST_F(ChatContainerTest, EscapeInAChat_AsksAboutUnsentTextAndClosesOnlyThatChat) {
  CSingleChatForm* bob = Open(kPeer);
  Open(kCarol);
  CSingleChatForm::ShowSingleChatForm(kPeer);
  Write(bob->Module(), u"not_sent_yet");
  // The same unsent text is asked about twice: Cancel keeps the chat and OK closes it. The close
  // goes to the chat's form and not to the container, so the container's prompt takes no part and
  // g_prompts stays 0.
  BoxActions().push_back([](CMessageBoxForm* box) { DuiSimulateClick(box->Element(u"BtnCancel")); });
  (void)bob->PostMessage(WM_CLOSE);
  PumpFor(300);
  EXPECT_NE(CSingleChatForm::FindSingleChatForm(kPeer), nullptr);  // kept open
  ASSERT_EQ(BoxTexts().size(), 1u);
  BoxActions().push_back([](CMessageBoxForm* box) { DuiSimulateClick(box->Element(u"BtnOK")); });
  (void)bob->PostMessage(WM_CLOSE);
  ASSERT_TRUE(PumpUntil([] { return CSingleChatForm::FindSingleChatForm(kPeer) == nullptr; }, 5000));
  EXPECT_EQ(Container()->TabCount(), 1);
  EXPECT_EQ(g_prompts, 0);
}

TEST_F(ChatContainerTest, MessageInAHiddenTab_ShowsItsUnreadMarkAndFlashes) {
  Open(kPeer);
  Open(kCarol);
  // bob's message arrives while carol's tab is in front.
  client->Deliver("<message type='chat' id='m1' from='bob@example.test/uc' "
                  "to='alice@example.test/uc'><body>psst</body></message>");
  PumpFor(200);
  ImMsg m;
  std::vector<ImMsg> unread;
  // The test does the hand-over to the chat itself: it takes the stored message from the unread
  // list and passes it to ShowIM. The check for an empty list guards back().
  GetModule<ICtrl_Im>()->GetUnreadMessages(unread);
  ASSERT_FALSE(unread.empty());
  FindChatModule(kPeer)->ShowIM(unread.back());
  ISkinObjResBase* item = DuiFindItem(Container()->TabList(), kPeer);
  EXPECT_TRUE(DuiIsVisible(DuiFindChild(item, u"LgoRemind", true)));
  EXPECT_GE(Container()->FlashCount(), 1);
  // Selecting the tab reads it: the mark goes.
  CSingleChatForm::ShowSingleChatForm(kPeer);
  PumpFor(100);
  EXPECT_FALSE(DuiIsVisible(DuiFindChild(item, u"LgoRemind", true)));
}

}  // namespace

// A logout while the question about unsent text is on screen ends the question and
// closes the chat once, with nothing asked again.
TEST_F(ChatContainerTest, LogoutWhileTheCloseAsksAboutText_TheChatClosesWithoutASecondQuestion) {
  CSingleChatForm* bob = Open(kPeer);
  Write(bob->Module(), u"asked_then_logged_out");
  // The action clicks no button. The logout alone has to end the question, and the count of one
  // box text at the end shows that closing did not ask again.
  BoxActions().push_back([this](CMessageBoxForm*) { session->OnLogout.Fire(0); });
  (void)bob->PostMessage(WM_CLOSE);
  ASSERT_TRUE(PumpUntil([] { return CSingleChatForm::FindSingleChatForm(kPeer) == nullptr; }, 30000))
      << "the window did not close";
  ASSERT_TRUE(PumpUntil([] { return CChatFoundation::Containers().empty(); }, 10000));
  EXPECT_EQ(BoxTexts().size(), 1u);
}

// A logout while the close waits for a send's read of a busy page: the wait ends, the
// chat closes once, nothing is asked, and the send's read ending later finds it gone.
TEST_F(ChatContainerTest, LogoutWhileTheCloseWaitsForASendsRead_TheChatClosesOnce) {
  CSingleChatForm* bob = Open(kPeer);
  CChatModule_IM* chat = bob->Module();
  Write(chat, u"sent_at_logout");
  // Keeps the page's script busy for 2000 ms, so that the read SendIM starts is still unanswered
  // when the close and then the logout come.
  chat->Editor().GetBrowser()->ExecuteJavaScript(
      u"for (const t = Date.now(); Date.now() - t < 2000;) {}");
  chat->SendIM();
  ASSERT_TRUE(chat->IsReadingContent());
  bool loggedOut = false;
  QTimer watch;
  // Looks every 5 ms for the moment when the editor is being read, and fires the logout once. The
  // form is looked up before chat is used, since the module goes with its form and the pointer
  // would dangle.
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (loggedOut || CSingleChatForm::FindSingleChatForm(kPeer) == nullptr) return;
    if (!chat->Editor().IsReading()) return;
    loggedOut = true;
    session->OnLogout.Fire(0);
  });
  (void)bob->PostMessage(WM_CLOSE);
  watch.start(5);
  ASSERT_TRUE(PumpUntil([] { return CSingleChatForm::FindSingleChatForm(kPeer) == nullptr; }, 30000))
      << "the window did not close";
  watch.stop();
  EXPECT_TRUE(loggedOut);
  EXPECT_TRUE(BoxTexts().empty());
}
