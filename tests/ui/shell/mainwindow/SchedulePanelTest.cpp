// The main window's schedule tab over the real schedule service and its store (the
// server is a scripted XMPP client that never answers, so the months come from the
// store): the month grid, the day and entry marks, the reminder texts, the month
// steps and the refresh timer; a screenshot of the tab when run under xvfb-run.
#include <gtest/gtest.h>

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/log/InstallRoot.h"
#include "core/module/ModuleRegistry.h"
#include "core/timer/CTimer.h"
#include "im/schedule/CCtrl_Schedule.h"
#include "im/schedule/CProto_Schedule.h"
#include "im/schedule/CStorage_Schedule.h"
#include "im/schedule/ScheduleTime.h"
#include "org/ctrl/CCtrl_Org.h"
#include "platform/base/TextConv.h"
#include "platform/skin/SkinHelpers.h"
#include "session/proto/ProtoHelpers.h"
#include "session/usersession/CData_UserSession.h"
#include "telephony/agent/SessionGlobals.h"
#include "telephony/agent/SipCallEvent.h"
#include "tests/support/FakeRuvClient.h"
#include "tests/support/FakeUserSession.h"
#include "tests/support/UiSingletons.h"
#include "tests/support/WaitUntil.h"
#include "ui/dialogs/login/CLoginForm.h"
#include "ui/shell/HeadlessSchedules.h"
#include "ui/shell/agents/UIAgentImpl.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/MessageBoxForm.h"
#include "ui/shell/common/UIDataModule.h"
#include "ui/shell/mainwindow/CDovraDlg.h"
#include "ui/shell/mainwindow/SchedulePanel.h"
#include "ui/shell/menus/PopupMenuManager.h"
#include "ui/shell/settings/DataModule_IniConfig.h"

namespace {

std::string SchedulePanelU(const CString& s) { return CStringToUtf8(s); }

int64_t Local(int y, int mo, int d, int h = 0, int mi = 0) {
  int64_t t = 0;
  MakeLocal(y, mo, d, h, mi, 0, t);
  return t;
}

int64_t& Now() {
  static int64_t now = 0;
  return now;
}

TEST(ScheduleTextsTest, RemindTexts_EntryMarks_DayMarks) {
  const struct {
    int seconds;
    const char* text;
  } texts[] = {{0, "不提醒"},       {59, "不提醒"},     {60, "+0:01"},   {600, "+0:10"},
               {3660, "+1:01"},     {86399, "+23:59"},  {86400, "+1Day"}, {200000, "+2Day"}};
  for (const auto& c : texts) EXPECT_EQ(SchedulePanelU(ScheduleRemindText(c.seconds)), c.text) << c.seconds;

  auto entry = [](int64_t time, int read, int remindType) {
    ScheduleDayEntry e;
    e.Time = time;
    e.Item.Time = time;
    e.Read = read;
    e.Item.RemindType = remindType;
    return e;
  };
  const int64_t now = 1000;
  EXPECT_EQ(ScheduleEntryMark(entry(2000, 1, 0), now), 0);  // no reminder
  EXPECT_EQ(ScheduleEntryMark(entry(2000, 1, 3), now), 1);  // to come
  EXPECT_EQ(ScheduleEntryMark(entry(1000, 1, 3), now), 2);  // passed
  EXPECT_EQ(ScheduleEntryMark(entry(500, 0, 1), now), 2);

  const struct {
    std::vector<ScheduleDayEntry> entries;
    int mark;
  } days[] = {
      {{}, 3},
      {{entry(500, 1, 0), entry(2000, 0, 0)}, 0},  // a new one
      {{entry(500, 1, 0), entry(2000, 1, 0)}, 1},  // one still to come
      {{entry(500, 1, 0), entry(900, 1, 3)}, 2},   // all passed
  };
  for (const auto& c : days) {
    std::map<CString, ScheduleDayEntry> map;
    int i = 0;
    for (const ScheduleDayEntry& e : c.entries) map[CString::Formatted(u"%d", i++)] = e;
    EXPECT_EQ(ScheduleDayMark(map, now), c.mark);
  }
}

class SchedulePanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    hadTz = tz != nullptr;
    if (hadTz) oldTz = tz;
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    ASSERT_TRUE(home.isValid());
    setenv("HOME", home.path().toUtf8().constData(), 1);
    setenv("XDG_DOCUMENTS_DIR", (home.path() + "/Documents").toUtf8().constData(), 1);
    QDir(home.path()).mkpath("Documents");
    SetInstallRoot(CString(ZALVO_BUILD_DIR));
    static DuiSkin* skin =
        OpenSkinW(CString(ZALVO_SKIN_DIR "/Zalvo.dui"), CString(ZALVO_SKIN_DIR "/Zalvo.skn"));
    ASSERT_NE(skin, nullptr);
    ModuleRegistry::ResetForTests();
    RegisterModule<ITimer, CTimer>();
    RegisterModule<IRuvClient, FakeRuvClient>();
    RegisterModule<ICtrl_UserSession, FakeUserSession>();
    RegisterModule<IData_UserSession, CData_UserSession>();
    RegisterModule<ICtrl_Org, CCtrl_Org>();
    RegisterModule<IScheduleService, CCtrl_Schedule>();
    RegisterModule<IProto_Schedule, CProto_Schedule>();
    RegisterModule<IStorage_Schedule, CStorage_Schedule>();
    InitAllModules();
    LoginInfo& login = GetModule<IData_UserSession>()->GetLoginInfo();
    login.BareJid = u"alice@x";
    login.Domain = u"x";
    OrgMember bob;
    bob.SetId(u"bob@x");
    bob.SetNickName(u"鲍勃");
    static_cast<CCtrl_Org*>(GetModule<ICtrl_Org>())->Tree().AddMember(bob);
    store = CStorage_Schedule::Instance();
    ASSERT_EQ(store->OpenFile(Utf8ToCString(home.filePath("Schedule.db").toStdString())), 1);
    Now() = Local(2026, 3, 28, 12, 0);
    CCtrl_Schedule::Instance()->SetClock([] { return Now(); });
    SchedulePanel::SetClockForTests([] { return Now(); });
    Fill();
    DataModule_IniConfig::DestroyInstance();
    GetSessionGlobals() = SessionGlobals();
    DataModule_IniConfig::Instance()->InitUserDirs(u"13800000001");
    DataModule_IniConfig::Instance()->LoadServerConfig(GetSessionGlobals());
    UIDataModule::Instance();
    PopupMenuManager::Instance();
    SkinImageCache::Instance();
    const RECT screen{0, 0, 1280, 1000};
    DuiSetScreenForTests(&screen, &screen);
    SetMessageBoxShownHook([](CMessageBoxForm* box) { DuiSimulateClick(box->Element(u"BtnCancel")); });
    CLoginForm::SetShownHook([](CLoginForm* form) { form->EndDialog(IDOK); });
    main = new CDovraDlg;
    ASSERT_TRUE(main->Create());
    Pump();
  }
  void TearDown() override {
    CLoginForm::SetShownHook(nullptr);
    SetMessageBoxShownHook(nullptr);
    delete main;
    Pump();
    SchedulePanel::SetClockForTests(nullptr);
    DuiSetScreenForTests(nullptr, nullptr);
    DestroyUiSingletons();
    UninitAllModules();
    ModuleRegistry::ResetForTests();
    if (hadTz) {
      setenv("TZ", oldTz.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  static void Pump(int rounds = 5) {
    for (int i = 0; i < rounds; ++i) QCoreApplication::processEvents();
  }
  // March 2026 as the store has seen it: four days with schedules.
  void Fill() {
    auto add = [&](const char* id, int64_t t, const char16_t* creator, int remind, int read,
                   const char16_t* text) {
      ScheduleItem item;
      item.Id = Utf8ToCString(id);
      item.Time = t;
      item.Creator = creator;
      item.Content = text;
      item.RemindType = remind ? 3 : 0;
      item.RemindBefore = remind;
      item.Receivers = {u"alice@x", u"bob@x"};
      item.Detail = 1;
      items.push_back(item);
      reads.push_back(read);
    };
    add("000000000001", Local(2026, 3, 28, 9, 0), u"bob@x", 600, 1, u"晨会");
    add("000000000002", Local(2026, 3, 28, 15, 30), u"alice@x", 86400, 1, u"版本评审 <b>");
    add("000000000003", Local(2026, 3, 28, 18, 5), u"bob@x", 0, 1, u"团建");
    add("000000000004", Local(2026, 3, 12, 10, 0), u"bob@x", 0, 1, u"过去的");
    add("000000000005", Local(2026, 3, 30, 10, 0), u"bob@x", 3600, 0, u"新的");
    add("000000000006", Local(2026, 3, 29, 3, 30), u"alice@x", 0, 1, u"夏令时");
    store->ReplaceMonth(202603, Local(2026, 3, 1), Local(2026, 4, 1), items);
    for (size_t i = 0; i < items.size(); ++i) store->SaveSchedule(items[i], reads[i]);
  }
  SchedulePanel* OpenTab() {
    DuiSimulateClick(main->Element(u"RdbSchedule"));
    Pump();
    SchedulePanel* panel = SchedulePanel::Live();
    EXPECT_TRUE(panel != nullptr);
    WaitUntil([&] { return panel && panel->ShownMonth() != 0; }, 3000);
    Pump();
    return panel;
  }
  int IndexOf(SchedulePanel* p, int64_t day) {
    for (int i = 0; i < SchedulePanel::kDays; ++i)
      if (SameLocalDay(p->DayTime(i), day)) return i;
    return -1;
  }

  QTemporaryDir home;
  CStorage_Schedule* store = nullptr;
  CDovraDlg* main = nullptr;
  std::vector<ScheduleItem> items;
  std::vector<int> reads;
  std::string oldTz;
  bool hadTz = false;
};

TEST_F(SchedulePanelTest, Tab_ShowsTheMonthFromTheStore_WithDayMarks) {
  SchedulePanel* p = OpenTab();
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(DuiIsVisible(main->Element(u"UifSchedule")));
  EXPECT_FALSE(DuiIsVisible(main->Element(u"UifConversation")));
  EXPECT_EQ(SchedulePanelU(DuiGetText(p->Element(u"StaDate"))), "2026-03");
  // The grid: from Sunday 22 February, every day once across the change to summer time.
  EXPECT_EQ(SchedulePanelU(DuiGetText(p->DayRadio(0))), "22");
  for (int i = 1; i < SchedulePanel::kDays; ++i) {
    int64_t expected = 0;
    AddLocalDays(p->DayTime(0), i, expected);
    EXPECT_EQ(p->DayTime(i), expected) << i;
  }
  EXPECT_EQ(SchedulePanelU(DuiGetText(p->DayRadio(IndexOf(p, Local(2026, 3, 30))))), "30");
  EXPECT_EQ(p->DayMarkAt(IndexOf(p, Local(2026, 3, 28))), 1);  // one still to come today
  EXPECT_EQ(p->DayMarkAt(IndexOf(p, Local(2026, 3, 12))), 2);  // all passed
  EXPECT_EQ(p->DayMarkAt(IndexOf(p, Local(2026, 3, 30))), 0);  // a new one
  EXPECT_EQ(p->DayMarkAt(IndexOf(p, Local(2026, 3, 29))), 1);
  EXPECT_EQ(p->DayMarkAt(IndexOf(p, Local(2026, 3, 27))), 3);
  EXPECT_EQ(DuiGetCheckState(p->DayRadio(IndexOf(p, Local(2026, 3, 28)))), 1);
}

// The calendar's day buttons are made when the tab first shows, not with the window.
TEST_F(SchedulePanelTest, Tab_MakesTheCalendarsDaysWhenFirstShown) {
  EXPECT_EQ(DuiGetCount(main->Element(u"LisDay")), 0);
  SchedulePanel* p = OpenTab();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(DuiGetCount(main->Element(u"LisDay")), SchedulePanel::kDays);
  EXPECT_EQ(SchedulePanelU(DuiGetText(p->DayRadio(0))), "22");
}

// The month's days fill the grid's width: no strip beside the last column.
TEST_F(SchedulePanelTest, MonthGrid_DaysFillTheWholeWidth) {
  SchedulePanel* p = OpenTab();
  ASSERT_NE(p, nullptr);
  Pump(20);
  const RECT grid = DuiGetScreenRect(p->Element(u"LisDay"));
  ASSERT_GT(grid.right - grid.left, 7 * 36);
  for (int row = 0; row < SchedulePanel::kDays / 7; ++row) {
    const RECT first = DuiGetScreenRect(p->DayRadio(row * 7));
    const RECT last = DuiGetScreenRect(p->DayRadio(row * 7 + 6));
    EXPECT_LE(first.left - grid.left, 2) << row;
    // The list's own frame and scroll bar aside, within a few pixels of its right edge.
    EXPECT_LE(grid.right - last.right, 20) << row << ": a strip of " << grid.right - last.right << " px";
    EXPECT_GE(last.right - last.left, 36) << row;
  }
}

TEST_F(SchedulePanelTest, Day_EntriesInIdOrder_WithSenderTimeTextAndReminder) {
  SchedulePanel* p = OpenTab();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(SchedulePanelU(DuiGetText(p->Element(u"StaDay"))), "2026-03-28");
  ISkinObjResBase* list = p->Element(u"LisSchedule");
  ASSERT_EQ(DuiGetCount(list), 3);
  std::vector<std::string> rows;
  for (int i = 0; i < 3; ++i) {
    ISkinObjResBase* item = DuiGetItem(list, i);
    auto text = [&](const char16_t* n) { return SchedulePanelU(DuiGetText(DuiFindChild(item, n, true))); };
    rows.push_back(text(u"StaTime") + "|" + text(u"StaForm") + "|" + text(u"StaDescribe") + "|" +
                   text(u"StaRemind"));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"09:00|From:鲍勃|晨会|+0:10",
                                            "15:30||版本评审 <b>|+1Day",
                                            "18:05|From:鲍勃|团建|不提醒"}));
  // A click on the summer-time day shows it.
  DuiSimulateClick(p->DayRadio(IndexOf(p, Local(2026, 3, 29))));
  Pump();
  EXPECT_EQ(SchedulePanelU(DuiGetText(p->Element(u"StaDay"))), "2026-03-29");
  ASSERT_EQ(DuiGetCount(list), 1);
  EXPECT_EQ(SchedulePanelU(DuiGetText(DuiFindChild(DuiGetItem(list, 0), u"StaTime", true))), "03:30");
}

TEST_F(SchedulePanelTest, MonthSteps_Today_AndTheTimer) {
  SchedulePanel* p = OpenTab();
  ASSERT_NE(p, nullptr);
  DuiSimulateClick(p->Element(u"BtnNextMonth"));
  Pump();
  EXPECT_EQ(SchedulePanelU(DuiGetText(p->Element(u"StaDay"))), "2026-04-01");
  // April was never seen and the server does not answer: the grid stays until it
  // does, and the next step still goes on from April.
  EXPECT_EQ(SchedulePanelU(DuiGetText(p->Element(u"StaDate"))), "2026-03");
  DuiSimulateClick(p->Element(u"BtnNextMonth"));
  Pump();
  EXPECT_EQ(SchedulePanelU(DuiGetText(p->Element(u"StaDay"))), "2026-05-01");
  DuiSimulateClick(p->Element(u"BtnToday"));
  Pump();
  ASSERT_TRUE(WaitUntil([&] { return SchedulePanelU(DuiGetText(p->Element(u"StaDate"))) == "2026-03"; }, 3000));
  EXPECT_EQ(SchedulePanelU(DuiGetText(p->Element(u"StaDay"))), "2026-03-28");
  // The timer: at 15:31 today's 15:30 entry has passed.
  Now() = Local(2026, 3, 28, 15, 31);
  EXPECT_TRUE(p->OnKitMessage(WM_TIMER, SchedulePanel::kTimer, 0));
  EXPECT_FALSE(p->OnKitMessage(WM_TIMER, 20012, 0));
  EXPECT_EQ(p->DayMarkAt(IndexOf(p, Local(2026, 3, 28))), 1);  // 18:05 still to come
  Now() = Local(2026, 3, 28, 19, 0);
  p->OnKitMessage(WM_TIMER, SchedulePanel::kTimer, 0);
  EXPECT_EQ(p->DayMarkAt(IndexOf(p, Local(2026, 3, 28))), 2);
  // Back to the conversations: the page hides.
  DuiSimulateClick(main->Element(u"RdbConversation"));
  Pump();
  EXPECT_FALSE(DuiIsVisible(main->Element(u"UifSchedule")));
}

// While another tab shows, a schedule that arrives marks the schedule tab, and so does
// a reminder that fires; opening the tab takes the mark away, and while it is open
// nothing marks it.
TEST_F(SchedulePanelTest, OnAnotherTab_AnArrivingScheduleAndAReminderMarkTheTab) {
  ISkinObjResBase* mark = main->Element(u"LgoSchedule");
  EXPECT_FALSE(DuiIsVisible(mark));
  auto* proto = GetModule<IProto_Schedule>();
  ASSERT_NE(proto, nullptr);
  const int64_t now = Now();
  ASSERT_FALSE(items.empty());
  ScheduleItem arriving = items[0];
  arriving.Id = u"000000000101";
  arriving.Time = now + 86400;
  arriving.Creator = u"bob@x";
  arriving.Content = u"新日程";
  arriving.RemindType = 0;
  arriving.RemindBefore = 0;
  arriving.Receivers = {u"alice@x", u"bob@x"};
  proto->OnSchedulePushed.Fire(arriving);
  Pump();
  EXPECT_TRUE(DuiIsVisible(mark));
  ASSERT_NE(OpenTab(), nullptr);
  EXPECT_FALSE(DuiIsVisible(mark));
  // A schedule whose reminder is due in a second arrives while the tab is open; the
  // clock passes it once another tab shows.
  ScheduleItem reminded = arriving;
  reminded.Id = u"000000000102";
  reminded.Time = now + 601;
  reminded.RemindType = 3;
  reminded.RemindBefore = 600;
  proto->OnSchedulePushed.Fire(reminded);
  Pump();
  EXPECT_FALSE(DuiIsVisible(mark));
  DuiSimulateClick(main->Element(u"RdbConversation"));
  Pump();
  EXPECT_FALSE(DuiIsVisible(mark));
  Now() = now + 5;
  EXPECT_TRUE(WaitUntil([&] { return DuiIsVisible(mark); }, 15000))
      << "the reminder did not mark the schedule tab";
  // A conference call rings too: both marks, drawn.
  SipCallEvent ring;
  ring.DlgId = 4;
  ring.State = 7;
  ring.Phone = u"met8001";
  UCAgentListener::Instance()->ShowConferenceCallNotice(u"c1", ring);
  ISkinObjResBase* confMark = main->Element(u"LgoConf");
  EXPECT_TRUE(DuiIsVisible(confMark));
  Pump(20);
  QDir().mkpath(ZALVO_SCREENSHOT_DIR);
  const std::string path = std::string(ZALVO_SCREENSHOT_DIR) + "/main_schedule_conf_marks.png";
  ASSERT_TRUE(DuiSaveWindowPicture(main->GetSafeHwnd(), Utf8ToCString(path)));
  const QImage shot(QString::fromStdString(path));
  ASSERT_FALSE(shot.isNull());
  for (ISkinObjResBase* drawn : {mark, confMark}) {
    const RECT r = DuiGetScreenRect(drawn);
    int coloured = 0;
    for (int y = r.top; y < r.bottom; ++y) {
      for (int x = r.left; x < r.right; ++x) {
        const POINT at = DuiScreenToClient(main->GetSafeHwnd(), POINT{x, y});
        const QColor c = shot.pixelColor(static_cast<int>(at.x), static_cast<int>(at.y));
        if (c.red() > 200 && c.blue() < 110 && c.red() - c.green() > 60) ++coloured;
      }
    }
    EXPECT_GE(coloured, 10) << SchedulePanelU(DuiGetName(drawn));
  }
}

// Long texts are cut to the row's width (the whole text in the tool tip): every
// row's reminder text and button stay inside the list.
TEST_F(SchedulePanelTest, LongTexts_CutToTheRow_ButtonsStayInView) {
  const CString longText =
      u"季度预算评审会议：请各部门负责人携带本季度的执行报告与下季度的计划准时参加，不得缺席";
  const CString longSender = u"a.very.long.sender.name.from.another.department@x";
  ScheduleItem item = items[0];
  item.Id = u"000000000007";
  item.Content = longText;
  item.Creator = longSender;
  store->SaveSchedule(item, 1);
  SchedulePanel* p = OpenTab();
  ASSERT_NE(p, nullptr);
  Pump(20);
  ISkinObjResBase* list = p->Element(u"LisSchedule");
  ASSERT_EQ(DuiGetCount(list), 4);
  const RECT area = DuiGetScreenRect(list);
  ASSERT_GT(area.right - area.left, 100);
  for (int i = 0; i < DuiGetCount(list); ++i) {
    ISkinObjResBase* row = DuiGetItem(list, i);
    auto rect = [&](const char16_t* name) {
      return DuiGetScreenRect(DuiFindChild(row, name, true));
    };
    const RECT button = rect(u"BtnNotify"), remind = rect(u"StaRemind"),
               text = rect(u"StaDescribe"), sender = rect(u"StaForm");
    EXPECT_GE(button.left, area.left) << i;
    EXPECT_LE(button.right, area.right) << i;
    EXPECT_GT(button.right - button.left, 20) << i;
    EXPECT_LE(remind.right, button.left) << i;
    EXPECT_GT(remind.right - remind.left, 20) << i;
    EXPECT_LE(text.right, remind.left) << i;
    EXPECT_LE(sender.right, remind.left) << i;
  }
  ISkinObjResBase* row = DuiFindItem(list, u"000000000007");
  ASSERT_NE(row, nullptr);
  ISkinObjResBase* text = DuiFindChild(row, u"StaDescribe", true);
  // The element keeps its whole text; the tool tip shows it.
  EXPECT_EQ(SchedulePanelU(DuiGetText(text)), SchedulePanelU(longText));
  EXPECT_EQ(SchedulePanelU(DuiGetToolTipText(text)), SchedulePanelU(longText));
  ISkinObjResBase* from = DuiFindChild(row, u"StaForm", true);
  EXPECT_EQ(SchedulePanelU(DuiGetToolTipText(from)), SchedulePanelU(DuiGetText(from)));
  // A short text needs no tool tip.
  ISkinObjResBase* shortText =
      DuiFindChild(DuiFindItem(list, u"000000000003"), u"StaDescribe", true);
  EXPECT_EQ(SchedulePanelU(DuiGetToolTipText(shortText)), "");
  QDir().mkpath(ZALVO_SCREENSHOT_DIR);
  ASSERT_TRUE(DuiSaveWindowPicture(
      main->GetSafeHwnd(),
      Utf8ToCString(std::string(ZALVO_SCREENSHOT_DIR) + "/schedule_long_texts.png")));
}

TEST_F(SchedulePanelTest, Screenshot_ScheduleTab) {
  SchedulePanel* p = OpenTab();
  ASSERT_NE(p, nullptr);
  Pump(20);
  QDir().mkpath(ZALVO_SCREENSHOT_DIR);
  const std::string path = std::string(ZALVO_SCREENSHOT_DIR) + "/schedule_tab.png";
  ASSERT_TRUE(DuiSaveWindowPicture(main->GetSafeHwnd(), Utf8ToCString(path)));
  QImage image(QString::fromStdString(path));
  std::set<QRgb> colours;
  for (int y = 0; y < image.height(); y += 3)
    for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
  EXPECT_GT(colours.size(), 8u);
}

}  // namespace

namespace {

// Today holding thousands of schedules (pushes are not bounded as a month's answer
// is): the half-minute timer that refreshes their marks costs about one pass over the
// day's entries and rows (read from the store, each row named and its mark found,
// measured here on the same list), not a search of the list for each entry.
TEST_F(SchedulePanelTest, Timer_TodayWithThousands_CostsAboutOnePassOverThem) {
  SchedulePanel* p = OpenTab();
  ASSERT_NE(p, nullptr);
  ISkinObjResBase* list = p->Element(u"LisSchedule");
  constexpr int kToday = 2000;
  std::vector<ScheduleItem> month = items;  // one transaction for all of them
  for (int i = 0; i < kToday; ++i) {
    ScheduleItem item;
    item.Id = Utf8ToCString("1" + std::to_string(100000 + i));
    item.Time = Local(2026, 3, 28, 20, 0);
    item.Creator = u"alice@x";
    item.Content = u"x";
    item.Detail = 1;
    month.push_back(item);
  }
  store->ReplaceMonth(202603, Local(2026, 3, 1), Local(2026, 4, 1), month);
  CCtrl_Schedule::Instance()->OnScheduleChanged.Fire(CString(u"x"));  // the panel refreshes
  Pump();
  ASSERT_EQ(DuiGetCount(list), kToday + 3);
  using Clock = std::chrono::steady_clock;
  auto seconds = [](Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
  };
  // The best of five of each, so that a pause of the machine spoils neither.
  double pass = 1e9, tick = 1e9;
  size_t marks = 0;
  for (int round = 0; round < 5; ++round) {
    Clock::time_point start = Clock::now();
    std::map<CString, ScheduleDayEntry> entries;
    CCtrl_Schedule::Instance()->GetDayEntries(Local(2026, 3, 28), entries);
    marks = 0;
    for (int i = 0; i < DuiGetCount(list); ++i) {
      ISkinObjResBase* item = DuiGetItem(list, i);
      marks += entries.count(DuiGetItemName(item)) && DuiFindChild(item, u"LgoState", true);
    }
    pass = std::min(pass, seconds(start));
    start = Clock::now();
    p->OnKitMessage(WM_TIMER, SchedulePanel::kTimer, 0);
    tick = std::min(tick, seconds(start));
  }
  EXPECT_EQ(marks, static_cast<size_t>(kToday + 3));
  std::printf("schedule timer: %d today, one pass %.4f s, a tick %.4f s\n", kToday, pass, tick);
  EXPECT_LT(tick, 8 * pass);
}

// A stand-in that keeps only the clock it is given.
class ClockOnlySchedules : public IScheduleService, public ModuleBase<ClockOnlySchedules> {
 public:
  std::function<int64_t()> clock;
  bool GetSchedule(const CString&, ScheduleItem&) override { return false; }
  void FetchSchedule(const CString&) override {}
  void AddSchedule(const ScheduleItem&, const ResultDelegate&, AsyContext* c) override { delete c; }
  void UpdateSchedule(const CString&, const ScheduleItem&, const ResultDelegate&,
                      AsyContext* c) override {
    delete c;
  }
  void DeleteSchedule(const CString&, const ResultDelegate&, AsyContext* c) override { delete c; }
  void RequestMonth(int64_t, void*, const ResultDelegate&) override {}
  void GetDayEntries(int64_t, std::map<CString, ScheduleDayEntry>&) override {}
  void MarkRead(const CString&) override {}
  void ReminderShown(const ScheduleItem&) override {}
  void SetClock(std::function<int64_t()> c) override { clock = std::move(c); }
};

// The headless program's clock ahead reaches whatever module keeps the schedules.
TEST(HeadlessScheduleClockTest, ClockAhead_ReachesTheScheduleService) {
  ModuleRegistry::ResetForTests();
  RegisterModule<IScheduleService, ClockOnlySchedules>();
  {
    HeadlessScheduleOptions options;
    options.clockAhead = 7200;
    HeadlessSchedules schedules(options);
    schedules.Start();
    auto* service = static_cast<ClockOnlySchedules*>(GetModule<IScheduleService>());
    ASSERT_TRUE(service->clock) << "the schedule service was given no clock";
    const int64_t now = GetServerNow().timestamp().epochTime();
    const int64_t ahead = service->clock() - now;
    EXPECT_TRUE(ahead >= 7200 && ahead < 7200 + 600) << ahead;
  }
  ModuleRegistry::ResetForTests();
}

}  // namespace
