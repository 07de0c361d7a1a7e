// The schedule tab's month from the local store: 500 entries in one month of
// "Schedule.db"; the figure is the time to show the month (the six-week grid with
// each day's mark) and its busiest day's list, beside its baseline, the store's query
// of the whole month alone. Median and 90th percentile of 50 runs each.
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <memory>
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
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/UIDataModule.h"
#include "ui/shell/mainwindow/SchedulePanel.h"

namespace {

constexpr int kEntries = 500;
constexpr int kRuns = 50;

// Gives the panel a real window to live in: OnCreate loads the "DUIMain" form and keeps its root,
// in which main looks up "UifSchedule" for Bind. The skin must be open before Create, since the
// form is made with CurrentSkin().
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

struct Figures {
  double p50 = 0, p90 = 0;
};

// Takes the times by value because it sorts them, and needs at least one. With 50 runs it reads
// index 25 for the median (the upper of the two middle values) and index 45 for the 90th
// percentile.
Figures Summary(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[ms.size() * 9 / 10]};
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QTemporaryDir dir;
  SetInstallRoot(CString(ZALVO_BUILD_DIR));
  if (!OpenSkinW(CString(ZALVO_SKIN_DIR "/Zalvo.dui"), CString(ZALVO_SKIN_DIR "/Zalvo.skn"))) {
    std::fprintf(stderr, "no skin\n");
    return 1;
  }
  RegisterModule<ITimer, CTimer>();
  RegisterModule<IData_UserSession, CData_UserSession>();
  RegisterModule<IScheduleService, CCtrl_Schedule>();
  RegisterModule<IStorage_Schedule, CStorage_Schedule>();
  InitAllModules();
  GetModule<IData_UserSession>()->GetLoginInfo().BareJid = u"alice@x";
  CStorage_Schedule* store = CStorage_Schedule::Instance();
  if (store->OpenFile(Utf8ToCString(dir.filePath("Schedule.db").toStdString())) != 1) return 1;

  // March 2026: 500 entries over its days, the 17th the busiest.
  int64_t start = 0, end = 0;
  MakeLocal(2026, 3, 1, 0, 0, 0, start);
  MakeLocal(2026, 4, 1, 0, 0, 0, end);
  std::vector<ScheduleItem> items;
  for (int i = 0; i < kEntries; ++i) {
    ScheduleItem item;
    item.Id = CString::Formatted(u"%012d", i + 1);
    // Indices 0 to 59 go to the 17th, 60 to 109 to the 18th, and the rest run through the days: i
    // = 124 gives 1 + 0, the 1st. March has 31 days, so i % 31 never leaves the month.
    const int day = i < 60 ? 17 : i < 110 ? 18 : 1 + i % 31;
    // Hours run from 8 to 17 and minutes step by 7, so i = 9 falls at 17:03. Each entry thus lies
    // between start and end.
    MakeLocal(2026, 3, day, 8 + i % 10, (i * 7) % 60, 0, item.Time);
    item.Content = CString::Formatted(u"日程 %d：季度计划评审", i);
    // One entry in three is the logged-in user's own, as alice@x is the BareJid set above; the
    // others come from bob@x.
    item.Creator = i % 3 ? u"bob@x" : u"alice@x";
    item.Receivers = {u"alice@x", u"bob@x", u"carol@x"};
    item.RemindType = i % 2 ? 3 : 0;
    item.RemindBefore = i % 2 ? 600 : 0;
    item.Detail = 1;
    items.push_back(item);
  }
  store->ReplaceMonth(202603, start, end, items);

  UIDataModule::Instance();
  SkinImageCache::Instance();
  Host host;
  if (!host.Create()) return 1;
  // Held by pointer so that the panel can be destroyed before the host window it is bound to.
  auto owned = std::make_unique<SchedulePanel>();
  SchedulePanel& panel = *owned;
  panel.Bind(&host, DuiFindChild(host.root, u"UifSchedule", true), nullptr);
  host.ShowWindow(SW_SHOW);
  QCoreApplication::processEvents();

  int64_t grid = 0, busy = 0;
  GridStart(start, grid);
  MakeLocal(2026, 3, 17, 0, 0, 0, busy);
  int64_t busy2 = 0;
  MakeLocal(2026, 3, 18, 0, 0, 0, busy2);
  // The first show makes the rows; the runs after it refill them.
  QElapsedTimer cold;
  // Timed apart from the runs and through the event processing, so the cost of making the rows
  // stays out of the medians.
  cold.start();
  panel.ShowMonth(start, grid, kEntries, 0);
  panel.ShowDay(busy);
  QCoreApplication::processEvents();
  const double coldMs = cold.nsecsElapsed() / 1e6;
  std::vector<double> show, query, grid_ms, day_ms;
  for (int run = 0; run < kRuns; ++run) {
    QElapsedTimer t;
    t.start();
    std::vector<ScheduleDayEntry> rows;
    store->QueryRange(start, end, rows);
    query.push_back(t.nsecsElapsed() / 1e6);
    // Checked after the time is taken. A query that returns fewer or more rows than were stored
    // ends the program, so the baseline stands for the whole month.
    if (rows.size() != static_cast<size_t>(kEntries)) return 1;

    t.restart();
    panel.ShowMonth(start, grid, kEntries, 0);
    grid_ms.push_back(t.nsecsElapsed() / 1e6);
    QElapsedTimer d;
    d.start();
    // The day changes at each call: the cold show left the 17th, run 0 shows the 18th, run 1 the
    // 17th again. The list is therefore refilled each time.
    panel.ShowDay(run % 2 ? busy : busy2);
    day_ms.push_back(d.nsecsElapsed() / 1e6);
    QCoreApplication::processEvents();
    // t has been running since before ShowMonth, so this figure holds the grid, the day list and
    // the events both cause; d covers the day list alone.
    show.push_back(t.nsecsElapsed() / 1e6);
  }
  const Figures s = Summary(show), q = Summary(query);
  std::printf("schedule month of %d entries (busiest days 60 and 50), %d runs\n", kEntries, kRuns);
  std::printf("  show month + day list : p50 %7.2f ms  p90 %7.2f ms\n", s.p50, s.p90);
  std::printf("    of which the grid     : p50 %7.2f ms\n", Summary(grid_ms).p50);
  std::printf("    of which the day list: p50 %7.2f ms (60 or 50 entries, rows refilled)\n",
              Summary(day_ms).p50);
  std::printf("  first show (rows made): %7.2f ms\n", coldMs);
  std::printf("  baseline store query  : p50 %7.2f ms  p90 %7.2f ms\n", q.p50, q.p90);
  std::printf("  ratio (p50)           : %.1fx\n", q.p50 > 0 ? s.p50 / q.p50 : 0.0);
  // Teardown runs from the user to the used: the panel, its window, the image cache and data
  // module, then the registered modules.
  owned.reset();
  host.DestroyWindow();
  SkinImageCache::DestroyInstance();
  UIDataModule::DestroyInstance();
  UninitAllModules();
  return 0;
}
