// The tray icon's state machine (connection state, flashing senders) and the unread
// list's counting, without a desktop.
#include <QTextDocument>
#include <gtest/gtest.h>

#include "core/module/ModuleRegistry.h"
#include "core/timer/CTimer.h"
#include "tests/support/WaitUntil.h"
#include "ui/shell/tray/TrayIcon.h"
#include "ui/shell/unread/UnreadList.h"

namespace {

class TrayTest : public ::testing::Test {
 protected:
  // The tray is created last, once the timer module is registered and initialised and the blink
  // interval is set.
  void SetUp() override {
    ModuleRegistry::ResetForTests();
    RegisterModule<ITimer, CTimer>();
    InitAllModules();
    // At 10 ms a blink, the 2 s wait of the blinking test has room for about 200 changes.
    TrayIcon::SetBlinkIntervalForTests(10);
    tray = TrayIcon::Instance();
  }
  // The reverse of SetUp: the tray goes while the timer module still exists.
  void TearDown() override {
    TrayIcon::DestroyInstance();
    UninitAllModules();
    ModuleRegistry::ResetForTests();
  }
  TrayIcon* tray = nullptr;
};

// Kind 0 is the icon before any state is set, kind 1 the on-line one; connecting has to show both
// in turn.
TEST_F(TrayTest, States_ShowTheirIcons_ConnectingBlinksBetweenThem) {
  EXPECT_EQ(tray->CurrentIconKind(), 0);
  tray->SetState(TrayIcon::kOnline);
  EXPECT_EQ(tray->CurrentIconKind(), 1);
  tray->SetState(TrayIcon::kConnecting);
  tray->StartFlashing();
  bool sawOnline = false, sawOffline = false;
  // One poll sees one icon, so each sighting is remembered until both have happened. The result is
  // checked afterwards through the two flags.
  WaitUntil([&] {
    sawOnline = sawOnline || tray->CurrentIconKind() == 1;
    sawOffline = sawOffline || tray->CurrentIconKind() == 0;
    return sawOnline && sawOffline;
  }, 2000);
  EXPECT_TRUE(sawOnline && sawOffline);
}

// After bob and carol the list holds two and carol flashes; adding bob again does not move him to
// the front. Without carol, bob flashes, and without bob the steady on-line icon is back.
TEST_F(TrayTest, Senders_NewestFlashes_RemovingItShowsThePreviousOne) {
  tray->SetState(TrayIcon::kOnline);
  EXPECT_EQ(tray->AddSender(u"bob@x"), 1);
  EXPECT_EQ(tray->AddSender(u"carol@x"), 1);
  EXPECT_EQ(tray->AddSender(u"bob@x"), 0);  // already listed: nothing changes
  EXPECT_EQ(tray->Senders().size(), 2u);
  EXPECT_EQ(tray->FlashSession(), CString(u"carol@x"));
  EXPECT_TRUE(tray->IsFlashing());
  EXPECT_EQ(tray->RemoveSender(u"carol@x"), 1);
  EXPECT_EQ(tray->FlashSession(), CString(u"bob@x"));
  EXPECT_EQ(tray->RemoveSender(u"nobody@x"), 0);
  EXPECT_EQ(tray->RemoveSender(u"bob@x"), 1);
  EXPECT_FALSE(tray->IsFlashing());
  EXPECT_EQ(tray->CurrentIconKind(), 1);
}

// Flashing has two causes, waiting senders and the connecting state. Clearing the senders takes
// away only the first; it stops once the state is on-line and the list empty.
TEST_F(TrayTest, ClearSenders_WhileConnecting_KeepsTheBlinking) {
  tray->SetState(TrayIcon::kConnecting);
  tray->AddSender(u"bob@x");
  tray->ClearSenders();
  EXPECT_TRUE(tray->IsFlashing());
  tray->SetState(TrayIcon::kOnline);
  tray->SetSenders({});
  EXPECT_FALSE(tray->IsFlashing());
}

ImMsg Msg(const char16_t* session, int type = 0) {
  ImMsg m;
  m.SessionId = session;
  m.MsgType = type;
  return m;
}

// Four messages make two entries: bob with three messages, two of them counted, and the room with
// a single silent one, which is listed but counts 0.
TEST(UnreadListTest, Counts_SkipSilentMessages_EntriesKeepArrivalOrder) {
  UnreadList list;
  list.Add(Msg(u"bob@x"));
  list.Add(Msg(u"room@riduzezezozo.x", UnreadList::kSilentType));
  list.Add(Msg(u"bob@x"));
  list.Add(Msg(u"bob@x", UnreadList::kSilentType));
  EXPECT_EQ(list.Size(), 2u);
  EXPECT_EQ(list.At(0).sessionId, CString(u"bob@x"));
  EXPECT_EQ(list.CountOf(u"bob@x"), 2);
  EXPECT_EQ(list.CountOf(u"room@riduzezezozo.x"), 0);
  EXPECT_EQ(list.CountOf(u"BOB@x"), 0);  // exact comparison
  EXPECT_TRUE(list.HasNotifiable());
  // Returns 1 for the entry removed, not the number of its messages. The room then moves to index
  // 0, where RemoveAt finds it; index 5 is past the end and changes nothing.
  EXPECT_EQ(list.Remove(u"bob@x"), 1);
  EXPECT_FALSE(list.HasNotifiable());  // only silent messages left
  EXPECT_EQ(list.RemoveAt(5), 0);
  EXPECT_EQ(list.RemoveAt(0), 1);
  EXPECT_EQ(list.Size(), 0u);
}

}  // namespace

namespace {

// A peer's text in the desktop notification: drawn as the balloon draws it (rich when
// it looks like markup), it shows as typed and names no picture.
TEST(TrayNotificationTest, HostileTexts_ShowAsTyped) {
  // Covers a picture tag, mixed markup, a lone ampersand, text that already looks escaped and
  // plain text. The escaped one must show its entities literally, not turn into "<x>".
  for (const char16_t* typed : {u"<img src=/dev/zero>zero", u"<b>粗</b> & <a href=x>链接</a>", u"A&B 你好",
                                u"&lt;x&gt;", u"普通消息"}) {
    const CString shown = TrayIcon::NotificationText(typed);
    const QString q = QString::fromUtf16(shown.GetString(), shown.GetLength());
    QTextDocument doc;
    if (Qt::mightBeRichText(q)) {
      doc.setHtml(q);
    } else {
      doc.setPlainText(q);
    }
    EXPECT_EQ(doc.toPlainText(), QString::fromUtf16(typed)) << q.toStdString();
    // Looks at the string handed out itself, not at how the document renders it.
    EXPECT_FALSE(q.contains(QLatin1String("<img"))) << q.toStdString();
  }
}

}  // namespace
