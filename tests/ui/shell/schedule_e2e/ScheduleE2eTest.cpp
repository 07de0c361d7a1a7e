// Schedules against a live development server: alice creates one in the windowed
// client's editor (its time picked in the date-time picker) for bob and carol; their
// headless clients receive it and list it on its day; bob sets a 10-minute reminder,
// which fires once on a clock run ahead; carol's change of alice's schedule is
// refused by the server.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDir>
#include <QApplication>
#include <QTemporaryDir>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <vector>

#include "im/schedule/IProto_Schedule.h"
#include "im/schedule/IScheduleService.h"
#include "im/schedule/ScheduleTime.h"
#include "platform/base/OutputLine.h"
#include "platform/base/TextConv.h"
#include "session/proto/ProtoHelpers.h"
#include "session/proto/ProtocolConstants.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "tests/support/DevServer.h"
#include "tests/support/ProgramClient.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/WindowedClient.h"
#include "tests/support/XmppTestPeer.h"
#include "ui/dialogs/login/CLoginForm.h"
#include "ui/dialogs/schedule/CScheduleInfoForm.h"
#include "ui/dialogs/schedule/CTimeForm.h"
#include "ui/shell/mainwindow/CDovraDlg.h"
#include "ui/shell/mainwindow/SchedulePanel.h"

namespace {

// The value of "key=" in a printed line as a reader takes it: up to the next blank,
// unescaped (a blank inside a value prints as "\x20").
std::string Field(const std::string& line, const std::string& key) {
  size_t start = line.find(" " + key + "=");
  if (start == std::string::npos) return "(no " + key + ")";
  start += key.size() + 2;
  const size_t end = line.find(' ', start);
  return UnescapeLine(line.substr(start, end == std::string::npos ? end : end - start));
}

void SchedulePump(int rounds = 5) {
  for (int i = 0; i < rounds; ++i) QCoreApplication::processEvents();
}

LocalDate g_pick;  // the hour and minute the picker is given

void ScheduleOnLoginShown(CLoginForm* form) {
  DuiSimulateTyping(form->Element(u"EdtUserNo"), u"13800000001");
  SchedulePump();
  DuiSetText(form->Element(u"EdtUserPsd"), u"alice123");
  DuiSimulateClick(form->Element(u"BtnLogin"));
}

void OnPickerShown(CTimeForm* form) {
  DuiSetText(form->Element(u"RdbHour"), CString::Formatted(u"%d", g_pick.Hour));
  DuiSetText(form->Element(u"RdbMinute"), CString::Formatted(u"%d", g_pick.Minute));
  // The day: the picker opened on the editor's day, which is today; a start after
  // midnight is tomorrow's.
  DuiSimulateClick(form->Element(u"BtnToday"));
  SchedulePump();
  if (g_pick.Day != 0) {
    for (int i = 0; i < CTimeForm::kDays; ++i) {
      LocalDate d;
      BreakDownLocal(form->DayTime(i), d);
      if (d.Year == g_pick.Year && d.Month == g_pick.Month && d.Day == g_pick.Day) {
        DuiSimulateClick(form->DayRadio(i));
        SchedulePump();
      }
    }
  }
  DuiSimulateClick(form->Element(u"BtnConfirm"));
}

class ScheduleE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    DevServerOptions o;
    o.users = {{"alice", "alice123", "13800000001", "", "Alice"},
               {"bob", "bob123", "13800000002", "", "Bob"},
               {"carol", "carol123", "13800000003", "", "Carol"}};
    o.nsBase = CStringToUtf8(kNamespaceBase);
    server = new DevServer(o);
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    server->Reset();
    ASSERT_TRUE(StartWindowedProgram(*server, home));
    CLoginForm::SetShownHook(&ScheduleOnLoginShown);
    CTimeForm::SetShownHook(&OnPickerShown);
  }
  void TearDown() override {
    CLoginForm::SetShownHook(nullptr);
    CTimeForm::SetShownHook(nullptr);
    if (main) {
      if (auto* session = GetModule<ICtrl_UserSession>(); session && session->IsLogin()) {
        session->Logout(3);
        WaitUntil([&] { return !session->IsConnected(); }, 5000);
      }
      delete main;
      main = nullptr;
    }
    SchedulePump();
    StopProgramModules();
  }

  static DevServer* server;
  QTemporaryDir home;
  CDovraDlg* main = nullptr;
};
DevServer* ScheduleE2eTest::server = nullptr;

TEST_F(ScheduleE2eTest, AliceCreatesForBobAndCarol_BobsReminderFiresOnce_CarolCannotChangeIt) {
  // Bob's reminders run on a clock 90 s ahead: a 10-minute reminder of a start 10-11
  // minutes away is due at once.
  ProgramClient bob(*server, "bob", "bob123",
                    {"--print-schedules", "--schedule-remind", "10", "--schedule-clock-ahead", "90"});
  ProgramClient carol(*server, "carol", "carol123",
                      {"--print-schedules", "--schedule-change", "carol was here"});
  ASSERT_TRUE(bob.WaitReady()) << bob.Output();
  ASSERT_TRUE(carol.WaitReady()) << carol.Output();

  main = new CDovraDlg;
  main->SetAgentBundle(AgentBundle::Instance());
  ASSERT_TRUE(main->Create());
  ASSERT_TRUE(WaitUntil([&] { return GetModule<ICtrl_UserSession>()->IsLogin() != 0; }, 30000));
  SchedulePump(20);

  // The schedule tab, then a new schedule from its add button.
  DuiSimulateClick(main->Element(u"RdbSchedule"));
  SchedulePump();
  SchedulePanel* panel = SchedulePanel::Live();
  ASSERT_NE(panel, nullptr);
  DuiSimulateClick(panel->Element(u"BtnAdd"));
  SchedulePump();
  CScheduleInfoForm* editor = CScheduleInfoForm::Find(CString());
  ASSERT_NE(editor, nullptr);
  DuiSimulateTyping(editor->Element(u"EdtContent"), u"季度评审 & 计划");
  editor->FillReceivers({Utf8ToCString(server->UserJid("bob")), Utf8ToCString(server->UserJid("carol"))},
                        false);
  const int64_t start = GetServerNow().timestamp().epochTime() + 11 * 60;
  ASSERT_TRUE(BreakDownLocal(start, g_pick));
  DuiSimulateClick(editor->Element(u"BtnTime"));
  SchedulePump();
  ASSERT_EQ(editor->Start(), start / 60 * 60);
  DuiSimulateClick(editor->Element(u"BtnConfirm"));
  SchedulePump();
  EXPECT_EQ(CScheduleInfoForm::Find(CString()), nullptr);

  // Both receive it and list it on its day.
  const std::string when = CStringToUtf8(FormatScheduleTime(start / 60 * 60));
  for (ProgramClient* who : {&bob, &carol}) {
    const std::string got = who->WaitForLine("schedule: id=", "content=季度评审 & 计划", 20000);
    ASSERT_FALSE(got.empty()) << who->Output();
    EXPECT_EQ(Field(got, "time"), when) << got;
    EXPECT_EQ(Field(got, "creator"), server->UserJid("alice")) << got;
    const std::string day = who->WaitForLine("schedule day " + when.substr(0, 10), 5000);
    EXPECT_NE(day.find("[" + when.substr(11) + " 季度评审 & 计划]"), std::string::npos) << day;
  }
  // Alice's own page shows it on the day too.
  ASSERT_TRUE(WaitUntil([&] { return DuiGetCount(panel->Element(u"LisSchedule")) > 0 ||
                                     !SameLocalDay(start, panel->SelectedDay()); }, 5000));

  // Bob's reminder: stored at the server, fired once.
  const std::string set = bob.WaitForLine("schedule reminder set:", 10000);
  EXPECT_NE(set.find("code=0 before=600"), std::string::npos) << bob.Output();
  ASSERT_FALSE(bob.WaitForLine("schedule reminder: id=", 15000).empty()) << bob.Output();
  // Must not happen: a second reminder from bob's next check (a push or his timer), in
  // a process of its own with nothing of his ordered after it; the look is bounded.
  WaitUntil([] { return false; }, 2500);
  EXPECT_EQ(bob.Count("schedule reminder: id="), 1) << bob.Output();
  EXPECT_EQ(carol.Count("schedule reminder: id="), 0);

  // Carol may not change alice's schedule.
  const std::string change = carol.WaitForLine("schedule change:", 10000);
  EXPECT_NE(change.find("code=-1 error=forbidden"), std::string::npos) << carol.Output();
  const Json::Value list = server->Control("GET", "schedules")["schedules"];
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["content"].asString(), "季度评审 & 计划");
  EXPECT_EQ(list[0]["creator"].asString(), server->UserJid("alice"));
  EXPECT_EQ(list[0]["time"].asInt64(), start / 60 * 60);
  EXPECT_EQ(list[0]["remind"][server->UserJid("bob")]["before"].asInt(), 600);
}

// Rows of the Schedule table in the client's store; -1 while it cannot be read.
int StoredSchedules(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  int rows = -1;
  if (sqlite3_open_v2(file.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* count = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM Schedule", -1, &count, nullptr) == SQLITE_OK &&
        sqlite3_step(count) == SQLITE_ROW)
      rows = sqlite3_column_int(count, 0);
    sqlite3_finalize(count);
  }
  sqlite3_close(db);
  return rows;
}

Json::Value NewSchedules(const std::string& creator, const std::string& receiver, int64_t time,
                         const std::string& content, int count, bool push) {
  Json::Value body;
  body["creator"] = creator;
  body["receivers"].append(receiver);
  body["time"] = static_cast<Json::Int64>(time);
  body["content"] = content;
  body["count"] = count;
  body["push"] = push;
  return body;
}

// A schedule that was on the server before the login is printed (with the month's
// answer, which comes after the login is complete); one made during the run too.
TEST_F(ScheduleE2eTest, HeadlessPrintsSchedulesFromBeforeItsLogin_AndNewOnes) {
  int64_t start = GetServerNow().timestamp().epochTime() / 60 * 60 + 600;
  int64_t monthEnd = 0;
  ASSERT_TRUE(FirstOfMonth(GetServerNow().timestamp().epochTime(), 1, monthEnd));
  if (start >= monthEnd) start = monthEnd - 60;  // the month the login asks for
  server->Control("POST", "schedules",
                  NewSchedules("alice", "bob", start, "早就有的日程", 1, false));
  ProgramClient bob(*server, "bob", "bob123", {"--print-schedules"});
  ASSERT_TRUE(bob.WaitReady()) << bob.Output();
  const std::string old = bob.WaitForLine("schedule: id=", "content=早就有的日程", 20000);
  ASSERT_FALSE(old.empty()) << bob.Output();
  EXPECT_EQ(Field(old, "time"), CStringToUtf8(FormatScheduleTime(start))) << old;
  EXPECT_EQ(Field(old, "creator"), server->UserJid("alice")) << old;
  // Printed once the login was complete: the login did not wait for the month.
  const std::string output = bob.Output();
  EXPECT_LT(output.find("data prepared: graph 1 complete"), output.find("content=早就有的日程"))
      << output;

  server->Control("POST", "schedules", NewSchedules("alice", "bob", start, "新来的日程", 1, true));
  EXPECT_FALSE(bob.WaitForLine("schedule: id=", "content=新来的日程", 20000).empty())
      << bob.Output();
  EXPECT_EQ(bob.Count("content=早就有的日程"), 1) << bob.Output();
}

// The month's answer lists each schedule once and each day once: a day of many
// schedules is not listed again for each of them.
TEST_F(ScheduleE2eTest, HeadlessPrintsEachScheduleOfTheMonthOnce_AndEachDayOnce) {
  const int64_t now = GetServerNow().timestamp().epochTime();
  int64_t monthStart = 0;
  ASSERT_TRUE(FirstOfMonth(now, 0, monthStart));
  constexpr int kFirstDay = 300;
  constexpr int kSecondDay = 2;
  server->Control("POST", "schedules",
                  NewSchedules("alice", "bob", monthStart + 3600, "第一天", kFirstDay, false));
  server->Control("POST", "schedules", NewSchedules("alice", "bob", monthStart + 86400 + 3600,
                                                    "第二天", kSecondDay, false));
  ProgramClient bob(*server, "bob", "bob123", {"--print-schedules"});
  ASSERT_TRUE(bob.WaitReady()) << bob.Output();
  ASSERT_TRUE(WaitUntil([&] { return bob.Count("schedule: id=") >= kFirstDay + kSecondDay &&
                                     bob.Count("schedule day ") >= 2; },
                        30000))
      << bob.Output().substr(0, 4000);
  EXPECT_EQ(bob.Count("schedule: id="), kFirstDay + kSecondDay);
  EXPECT_EQ(bob.Count("content=第一天"), kFirstDay);
  EXPECT_EQ(bob.Count("schedule day "), 2);
  const std::vector<std::string> days = bob.Lines("schedule day ");
  ASSERT_EQ(days.size(), 2u);
  EXPECT_GT(days[0].size(), days[1].size()) << "the first day lists all of its own";
}

// A month of 90 000 schedules (an answer of some 15 MB: the stream's limit for one
// stanza is 16 MB): the login completes, and the client keeps the ceiling of them.
TEST_F(ScheduleE2eTest, MonthOfNinetyThousand_LoginCompletes_StoreKeepsTheCeiling) {
  const int64_t now = GetServerNow().timestamp().epochTime();
  int64_t monthStart = 0;
  ASSERT_TRUE(FirstOfMonth(now, 0, monthStart));
  const Json::Value made = server->Control(
      "POST", "schedules", NewSchedules("alice", "bob", monthStart + 3600, "", 90000, false));
  ASSERT_EQ(made["count"].asInt(), 90000);
  ProgramClient bob(*server, "bob", "bob123", {});
  ASSERT_TRUE(bob.WaitReady()) << bob.Output();
  const auto file = bob.UserFolder("bob", server->Domain()) / "Schedule.db";
  const int ceiling = static_cast<int>(IProto_Schedule::kMaxMonthItems);
  ASSERT_TRUE(WaitUntil([&] { return StoredSchedules(file) > 0; }, 60000)) << bob.Output();
  EXPECT_EQ(StoredSchedules(file), ceiling);
  // Must not happen: bob's process storing more after the ceiling; bounded look.
  WaitUntil([] { return false; }, 1000);
  EXPECT_EQ(StoredSchedules(file), ceiling);
}

// While the client takes in a month of 90 000 schedules, another user's messages keep
// arriving: alice sends the next one as soon as bob has printed the last. The month's
// own stanza holds the stream while it is read: one message waits long for it. After
// that, while the month is cut down and parsed off the stream, messages go on arriving
// before the month is stored, and the one that waits for the UI thread to store it
// waits less than the one that waited for the stanza. Parsed on the thread that reads
// the stream, the month held every message behind it until it was stored (the UI thread
// stores it before it prints the next one): the first message after the month waited
// longest, and none came between. Alice is online before bob logs in, so her own login
// (slow on a loaded machine) does not fall into the month.
TEST_F(ScheduleE2eTest, MonthOfNinetyThousand_MessagesMeanwhileAreNotHeldBehindIt) {
  using Clock = std::chrono::steady_clock;
  const int64_t now = GetServerNow().timestamp().epochTime();
  int64_t monthStart = 0;
  ASSERT_TRUE(FirstOfMonth(now, 0, monthStart));
  ASSERT_EQ(server->Control("POST", "schedules",
                            NewSchedules("alice", "bob", monthStart + 3600, "", 90000, false))["count"]
                .asInt(),
            90000);
  XmppTestPeer alice(*server, "alice", "alice123");
  ASSERT_TRUE(alice.Connect());
  ProgramClient bob(*server, "bob", "bob123", {"--print-messages"});
  ASSERT_TRUE(bob.WaitReady()) << bob.Output();
  const Clock::time_point start = Clock::now();
  // The month is taken in once the store holds the ceiling of it.
  const auto file = bob.UserFolder("bob", server->Domain()) / "Schedule.db";
  const int ceiling = static_cast<int>(IProto_Schedule::kMaxMonthItems);
  auto monthIn = [&] { return StoredSchedules(file) == ceiling; };
  // Each message's wait, and whether the month was stored when it arrived.
  struct Arrival {
    Clock::duration wait;
    bool afterMonth;
  };
  std::vector<Arrival> arrivals;
  Clock::time_point last = start;
  int sent = 0;
  bool stored = false;
  while (!stored && sent < 5000) {
    ++sent;
    const std::string text = "ping " + std::to_string(sent);
    alice.SendRaw("<message type='chat' id='P" + std::to_string(sent) + "' to='" +
                  server->UserJid("bob") + "'><body>" + text + "</body></message>");
    ASSERT_FALSE(bob.WaitForLine("received: id=P" + std::to_string(sent) + " ", 120000).empty())
        << text << " did not arrive";
    const Clock::time_point got = Clock::now();
    stored = monthIn();
    arrivals.push_back({got - last, stored});
    last = got;
  }
  ASSERT_TRUE(WaitUntil(monthIn, 120000)) << bob.Output();
  const Clock::duration month = Clock::now() - start;
  const auto ms = [](Clock::duration d) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  };
  ASSERT_TRUE(arrivals.back().afterMonth) << "the messages stopped before the month was stored";
  // The first message after the month (the loop ends with it), and the longest wait
  // before it.
  const size_t first = arrivals.size() - 1;
  size_t longestAt = 0;
  for (size_t i = 1; i < first; ++i) {
    if (arrivals[i].wait > arrivals[longestAt].wait) longestAt = i;
  }
  const int between = static_cast<int>(first - longestAt) - 1;
  std::printf(
      "the month %lld ms, %d messages; the longest wait before it %lld ms (message %zu), "
      "%d messages after that and before the month was stored, the first after it waited %lld ms\n",
      ms(month), sent, ms(arrivals[longestAt].wait), longestAt + 1, between,
      ms(arrivals[first].wait));
  ASSERT_GT(first, 0u) << "the month was stored before the first message came";
  EXPECT_GE(between, 1) << "no message arrived between the longest wait before the month ("
                        << ms(arrivals[longestAt].wait) << " ms, message " << longestAt + 1
                        << ") and the month being stored (" << ms(month) << " ms, " << sent
                        << " messages)";
  EXPECT_LT(arrivals[first].wait, arrivals[longestAt].wait)
      << "the first message after the month waited " << ms(arrivals[first].wait)
      << " ms, longer than any before it (" << ms(arrivals[longestAt].wait)
      << " ms): it was held behind the month";
}

// A month of 100 000 schedules (some 19 MB) is more than the stream takes in one
// stanza: the answer is left out, and both clients say so at once instead of the month
// staying empty without a word: the headless program on its output, the window on the
// schedule tab.
TEST_F(ScheduleE2eTest, MonthPastTheStanzaLimit_BothClientsSaySo) {
  const int64_t now = GetServerNow().timestamp().epochTime();
  int64_t monthStart = 0;
  ASSERT_TRUE(FirstOfMonth(now, 0, monthStart));
  Json::Value body = NewSchedules("carol", "bob", monthStart + 3600, "", 100000, false);
  body["receivers"].append("alice");
  ASSERT_EQ(server->Control("POST", "schedules", body)["count"].asInt(), 100000);
  ProgramClient bob(*server, "bob", "bob123", {});
  ASSERT_TRUE(bob.WaitReady()) << bob.Output();
  LocalDate today;
  ASSERT_TRUE(BreakDownLocal(now, today));
  const std::string month = CStringToUtf8(CString::Formatted(u"%04d-%02d", today.Year, today.Month));
  // Well within the request's own time-out (40 s), which was all that ended it before.
  const std::string said = bob.WaitForLine("schedule month " + month, "too large", 30000);
  EXPECT_FALSE(said.empty()) << bob.Output();

  main = new CDovraDlg;
  main->SetAgentBundle(AgentBundle::Instance());
  ASSERT_TRUE(main->Create());
  ASSERT_TRUE(WaitUntil([&] { return GetModule<ICtrl_UserSession>()->IsLogin() != 0; }, 30000));
  SchedulePump(20);
  DuiSimulateClick(main->Element(u"RdbSchedule"));
  SchedulePump();
  SchedulePanel* panel = SchedulePanel::Live();
  ASSERT_NE(panel, nullptr);
  CString note = SchedulePanel::kMonthTooLargeNote;
  note.Trim();
  ASSERT_TRUE(WaitUntil([&] {
    return DuiGetText(panel->Element(u"StaDay")).Find(note) >= 0;
  }, 30000)) << CStringToUtf8(DuiGetText(panel->Element(u"StaDay")));
  EXPECT_EQ(DuiGetCount(panel->Element(u"LisSchedule")), 0);
  SchedulePump(20);
  QWidget* window = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible() && (!window || w->width() * w->height() > window->width() * window->height()))
      window = w;
  }
  ASSERT_NE(window, nullptr);
  QDir().mkpath(ZALVO_SCREENSHOT_DIR);
  EXPECT_TRUE(window->grab().save(ZALVO_SCREENSHOT_DIR "/schedule_month_too_large.png"));
}

}  // namespace
