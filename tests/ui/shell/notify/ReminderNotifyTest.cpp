// Schedule reminders and message notifications reach the desktop's notification
// service over a real D-Bus session bus (dbus-daemon of the test's own, a stand-in
// service on it), with no tray; where no service answers, a reminder shows in a
// window of the program. A reminder counts as shown only once it was shown.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QStringList>
#include <QDir>
#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/log/InstallRoot.h"
#include "core/module/ModuleRegistry.h"
#include "core/timer/CTimer.h"
#include "im/schedule/CCtrl_Schedule.h"
#include "im/schedule/CStorage_Schedule.h"
#include "im/schedule/ScheduleTime.h"
#include "platform/base/TextConv.h"
#include "platform/skin/Dialog.h"
#include "platform/skin/SkinHelpers.h"
#include "session/usersession/CData_UserSession.h"
#include "tests/support/SessionBus.h"
#include "tests/support/WaitUntil.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/UIDataModule.h"
#include "ui/shell/mainwindow/SchedulePanel.h"
#include "ui/shell/mainwindow/ScheduleReminderWindow.h"
#include "ui/shell/tray/TrayIcon.h"

namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";

std::string U(const CString& s) { return CStringToUtf8(s); }

// The bus, before anything in the process uses it.
class BusEnvironment : public ::testing::Environment {
 public:
  // GoogleTest runs a global environment's SetUp before the first test, so one bus serves all the
  // tests here, and TearDown ends it after the last of them.
  void SetUp() override { bus = std::make_unique<SessionBus>(); }
  void TearDown() override { bus.reset(); }
  static inline std::unique_ptr<SessionBus> bus;
};
::testing::Environment* const g_busEnvironment =
    ::testing::AddGlobalTestEnvironment(new BusEnvironment);

// The notification service: keeps each Notify call and answers it when told.
class StandInService : public QDBusVirtualObject {
 public:
  // The message is kept with the texts because a reply can be created only from the call it
  // answers.
  struct Call {
    std::string summary, body;
    QDBusMessage message;
  };
  explicit StandInService(const QDBusConnection& connection) : connection_(connection) {}
  QString introspect(const QString&) const override { return QString(); }
  // Returning true claims the message; on false Qt answers the caller with an error. With
  // capabilities unset, GetCapabilities fails the Notify test below as well and ends that way,
  // like a method the service does not have.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
    // What the service draws, when it says (else the call is not known to it).
    if (message.member() == QLatin1String("GetCapabilities") && capabilities) {
      connection_.send(message.createReply(QVariant::fromValue(*capabilities)));
      return true;
    }
    if (message.member() != QLatin1String("Notify") || message.arguments().size() != 8)
      return false;
    // Marks the reply as coming later, so the caller stays unanswered until Answer is called. This
    // lets a test look at the state between the call and its reply.
    message.setDelayedReply(true);
    calls.push_back({message.arguments().at(3).toString().toStdString(),
                     message.arguments().at(4).toString().toStdString(), message});
    // The call is stored first, so its index, size minus one, is valid when Answer looks it up.
    if (answerAtOnce) Answer(calls.size() - 1);
    return true;
  }
  // The reply value is unsigned on purpose: Notify returns a 32-bit unsigned id, and a signed
  // value would give the reply another D-Bus signature. An index with no call behind it makes at()
  // throw.
  void Answer(size_t i) {
    connection_.send(calls.at(i).message.createReply(QVariant::fromValue(7u)));
  }

  std::vector<Call> calls;
  bool answerAtOnce = false;
  std::optional<QStringList> capabilities;

 private:
  QDBusConnection connection_;
};

// A bare dialog that holds the DUIMain form, giving SchedulePanel a real window and element tree
// to bind to. OnCreate returns -1 when the form cannot be made.
class Host : public CDialog {
 public:
  Host() : CDialog(0, nullptr) {}
  ISkinObjResBase* root = nullptr;

 protected:
  int OnCreate() override {
    root = DuiCreateForm(u"DUIMain", GetSafeHwnd(), CurrentSkin());
    return root ? 0 : -1;
  }
};

class ReminderNotifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(BusEnvironment::bus && BusEnvironment::bus->Running());
    ASSERT_TRUE(home.isValid());
    SetInstallRoot(CString(ZALVO_BUILD_DIR));
    // Static, so the skin is opened by the first test and reused by the later ones.
    static DuiSkin* skin =
        OpenSkinW(CString(ZALVO_SKIN_DIR "/Zalvo.dui"), CString(ZALVO_SKIN_DIR "/Zalvo.skn"));
    ASSERT_NE(skin, nullptr);
    ModuleRegistry::ResetForTests();
    RegisterModule<ITimer, CTimer>();
    RegisterModule<IData_UserSession, CData_UserSession>();
    RegisterModule<IScheduleService, CCtrl_Schedule>();
    RegisterModule<IStorage_Schedule, CStorage_Schedule>();
    InitAllModules();
    // The logged-in user has the same JID that Due puts into Receivers.
    GetModule<IData_UserSession>()->GetLoginInfo().BareJid = u"alice@x";
    store = CStorage_Schedule::Instance();
    ASSERT_EQ(store->OpenFile(Utf8ToCString(home.filePath("Schedule.db").toStdString())), 1);
    ctrl = CCtrl_Schedule::Instance();
    // The clock stands still at kNow, so an item made by Due stays due however long a test waits.
    ctrl->SetClock([] { return kNow; });
    UIDataModule::Instance();
    SkinImageCache::Instance();
    ASSERT_TRUE(host.Create());
    panel = std::make_unique<SchedulePanel>();
    panel->Bind(&host, DuiFindChild(host.root, u"UifSchedule", true), nullptr);
    standInBus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(
        QString::fromStdString(BusEnvironment::bus->Address()), "stand-in"));
    ASSERT_TRUE(standInBus->isConnected());
    standIn = std::make_unique<StandInService>(*standInBus);
    ASSERT_TRUE(standInBus->registerVirtualObject(kPath, standIn.get()));
  }
  void TearDown() override {
    // SetUp can stop at an ASSERT before the connection exists, and TearDown still runs then,
    // hence the check.
    if (standInBus) {
      standInBus->unregisterService(kService);
      standInBus->unregisterObject(kPath);
      standInBus.reset();
      QDBusConnection::disconnectFromBus("stand-in");
    }
    // Iterates over a copy, so a window that leaves the open list while it is being deleted cannot
    // invalidate the loop.
    for (ScheduleReminderWindow* w :
         std::vector<ScheduleReminderWindow*>(ScheduleReminderWindow::Open()))
      delete w;
    panel.reset();
    host.DestroyWindow();
    TrayIcon::DestroyInstance();
    SkinImageCache::DestroyInstance();
    UIDataModule::DestroyInstance();
    UninitAllModules();
    ModuleRegistry::ResetForTests();
  }
  // A schedule whose reminder falls now.
  ScheduleItem Due(const char16_t* id, const char16_t* text) {
    ScheduleItem item;
    item.Id = id;
    item.Content = text;
    // The reminder moment is Time minus RemindBefore: (kNow + 600) - 600 = kNow, exactly what the
    // fixed clock reports.
    item.Time = kNow + 600;
    item.RemindType = 3;
    item.RemindBefore = 600;
    item.Creator = u"bob@x";
    item.Receivers = {u"alice@x"};
    item.Detail = 1;
    store->SaveSchedule(item, 1);
    return item;
  }
  // The mark is looked up under the reminder moment kNow, not under the item's Time, which is 600
  // later.
  int Reminded(const char16_t* id) { return store->IsReminded(id, kNow); }
  static void Pump(int rounds = 5) {
    // processEvents returns once nothing is pending and does not wait, so these rounds give queued
    // work a chance to run but guarantee no elapsed time.
    for (int i = 0; i < rounds; ++i) QCoreApplication::processEvents();
  }

  static constexpr int64_t kNow = 4102444800LL;
  QTemporaryDir home;
  CStorage_Schedule* store = nullptr;
  CCtrl_Schedule* ctrl = nullptr;
  Host host;
  std::unique_ptr<SchedulePanel> panel;
  std::unique_ptr<QDBusConnection> standInBus;
  std::unique_ptr<StandInService> standIn;
};

TEST_F(ReminderNotifyTest, ServiceAnswers_ReminderCountedOnlyOnceTheServiceTookIt) {
  ASSERT_TRUE(standInBus->registerService(kService));
  Due(u"1", u"季度评审 <b>计划</b>");
  ctrl->CheckReminders();
  ASSERT_TRUE(WaitUntil([&] { return standIn->calls.size() == 1; }, 5000));
  EXPECT_EQ(standIn->calls[0].summary, "日程提醒");
  // Markup in a text from outside reaches the service escaped.
  EXPECT_NE(standIn->calls[0].body.find("季度评审 &lt;b&gt;计划&lt;/b&gt;"), std::string::npos)
      << standIn->calls[0].body;
  // Not counted while the service has not answered, and not given twice.
  Pump(20);
  // The call has reached the service but has no reply yet, so the reminder must still be unmarked.
  EXPECT_EQ(Reminded(u"1"), 0);
  // The store does not have the reminder marked yet, so what keeps this check from sending a
  // second call is knowledge of the one still in flight.
  ctrl->CheckReminders();
  Pump(20);
  EXPECT_EQ(standIn->calls.size(), 1u);
  standIn->Answer(0);
  ASSERT_TRUE(WaitUntil([&] { return Reminded(u"1") == 1; }, 5000));
  EXPECT_TRUE(ScheduleReminderWindow::Open().empty());

  // A message notification takes the same way, though the desktop shows no tray.
  standIn->answerAtOnce = true;
  TrayIcon::Instance()->Notify(u"Bob", u"你好");
  ASSERT_TRUE(WaitUntil([&] { return standIn->calls.size() == 2; }, 5000));
  EXPECT_EQ(standIn->calls[1].summary, "Bob");
  EXPECT_EQ(standIn->calls[1].body, "你好");
}

TEST_F(ReminderNotifyTest, NoServiceAnswers_ReminderShownInAWindow_CountedThen) {
  Due(u"2", u"周会 <b>不是粗体</b>");
  ctrl->CheckReminders();
  // Read straight after the check, before any event is processed: starting the attempt must not
  // mark the reminder.
  EXPECT_EQ(Reminded(u"2"), 0);
  ASSERT_TRUE(WaitUntil([&] { return !ScheduleReminderWindow::Open().empty(); }, 8000));
  ScheduleReminderWindow* window = ScheduleReminderWindow::Open().front();
  EXPECT_TRUE(window->IsWindowVisible());
  EXPECT_EQ(U(DuiGetText(window->Element(u"StaTitle"))), "日程提醒");
  LocalDate t;
  // The window shows the item's own time, kNow + 600, not the reminder moment. The expected text
  // is built from local time as well, so the test does not depend on the machine's time zone.
  ASSERT_TRUE(BreakDownLocal(kNow + 600, t));
  EXPECT_EQ(U(DuiGetText(window->Element(u"StaContent"))),
            U(CString::Formatted(u"%04d-%02d-%02d %02d:%02d ", t.Year, t.Month, t.Day, t.Hour,
                                 t.Minute)) +
                "周会 <b>不是粗体</b>");
  EXPECT_EQ(Reminded(u"2"), 1);
  EXPECT_TRUE(standIn->calls.empty());
  Pump(20);
  QDir().mkpath(ZALVO_SCREENSHOT_DIR);
  EXPECT_TRUE(DuiSaveWindowPicture(
      window->GetSafeHwnd(),
      Utf8ToCString(std::string(ZALVO_SCREENSHOT_DIR) + "/schedule_reminder_window.png")));
  // Its button closes it.
  DuiSimulateClick(window->Element(u"BtnCancel"));
  ASSERT_TRUE(WaitUntil([&] { return ScheduleReminderWindow::Open().empty(); }, 3000));
  // Shown once: the next check gives it no more.
  ctrl->CheckReminders();
  // Gives a wrongly repeated reminder the chance to appear before the list is checked.
  Pump(20);
  EXPECT_TRUE(ScheduleReminderWindow::Open().empty());
}

// A peer's text reaches the service as typed: escaped for a service that draws markup
// in the body, unchanged for one that shows the body as it comes.
TEST_F(ReminderNotifyTest, PeersText_ReachesTheServiceAsTyped_EscapedOnlyWhereTheServiceDrawsMarkup) {
  ASSERT_TRUE(standInBus->registerService(kService));
  standIn->answerAtOnce = true;
  // The text starts with a literal &amp; so that escaping has to turn it into &amp;amp;. Quotes
  // stay as they are in both expected bodies, and the right-to-left letters must come through
  // unchanged.
  const std::u16string typed = u"&amp; <b>粗</b> <img src=\"/dev/zero\"> 'א' & שלום";
  const std::string escaped = "&amp;amp; &lt;b&gt;粗&lt;/b&gt; &lt;img src=\"/dev/zero\"&gt; 'א' &amp; שלום";
  const struct {
    QStringList capabilities;
    std::string body;
  } cases[] = {
      {{"body", "body-markup", "actions"}, escaped},
      {{"body", "actions"}, CStringToUtf8(CString(typed.c_str()))},
  };
  for (const auto& c : cases) {
    // Both cases go through the same TrayIcon instance, so the second passes only if the new
    // capabilities are taken into account: an answer remembered from the first case would send the
    // body escaped again.
    standIn->capabilities = c.capabilities;
    const size_t before = standIn->calls.size();
    bool shown = false;
    // The flag takes the value the callback reports, so a notification reported as not shown
    // leaves it false and the wait below runs out.
    TrayIcon::Instance()->Notify(u"Bob", CString(typed.c_str()), [&shown](bool s) { shown = s; });
    ASSERT_TRUE(WaitUntil([&] { return shown; }, 5000)) << "the service did not take the notification";
    ASSERT_EQ(standIn->calls.size(), before + 1);
    // The count has just been checked to have grown by exactly one, so back() is this case's call
    // and not the previous one's.
    EXPECT_EQ(standIn->calls.back().body, c.body) << c.capabilities.join(',').toStdString();
  }
}

}  // namespace
