// A login whose month answer is large: the program (headless) logs in to the
// development server, where the user has 90 000 schedules this month (an answer of
// some 15 MB), beside its baseline, the same login with one schedule. Figures: the
// time from the program's start to the login's completion ("data prepared: graph 1
// complete") and until the month is in "Schedule.db". Median of 3 runs each, every
// run with a fresh profile (the month unseen).
#include <sqlite3.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "im/schedule/IProto_Schedule.h"
#include "im/schedule/ScheduleTime.h"
#include "platform/base/TextConv.h"
#include "session/proto/ProtoHelpers.h"
#include "session/proto/ProtocolConstants.h"
#include "tests/support/DevServer.h"
#include "tests/support/ProgramClient.h"

namespace {

constexpr int kSchedules = 90000;
constexpr int kRuns = 3;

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

struct Figures {
  double complete = 0, stored = 0;
  int rows = 0;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

Figures Measure(const DevServer& server, int count) {
  std::vector<double> complete, stored;
  int rows = 0;
  for (int i = 0; i < kRuns; ++i) {
    server.Reset();
    int64_t monthStart = 0;
    FirstOfMonth(GetServerNow().timestamp().epochTime(), 0, monthStart);
    Json::Value body;
    body["creator"] = "alice";
    body["receivers"].append("bob");
    body["time"] = static_cast<Json::Int64>(monthStart + 3600);
    body["content"] = "";
    body["count"] = count;
    body["push"] = false;
    server.Control("POST", "schedules", body);
    QElapsedTimer clock;
    clock.start();
    ProgramClient bob(server, "bob", "bob123", {});
    if (!bob.WaitReady()) {
      std::fprintf(stderr, "no login:\n%s\n", bob.Output().c_str());
      continue;
    }
    complete.push_back(clock.nsecsElapsed() / 1e6);
    const auto file = bob.UserFolder("bob", server.Domain()) / "Schedule.db";
    while (clock.elapsed() < 120000 && (rows = StoredSchedules(file)) <= 0) {
      QCoreApplication::processEvents();
      QThread::msleep(5);
    }
    stored.push_back(clock.nsecsElapsed() / 1e6);
  }
  if (complete.empty()) return {};
  return {Median(complete), Median(stored), rows};
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  DevServerOptions o;
  o.users = {{"alice", "alice123", "13800000001", "", ""},
             {"bob", "bob123", "13800000002", "", ""}};
  o.nsBase = CStringToUtf8(kNamespaceBase);
  DevServer server(o);
  const Figures baseline = Measure(server, 1);
  const Figures many = Measure(server, kSchedules);
  std::printf("login with a month of %d schedules (kept at most %zu), median of %d runs\n",
              kSchedules, IProto_Schedule::kMaxMonthItems, kRuns);
  std::printf("  start to login complete: %8.1f ms   baseline (1 schedule) %8.1f ms\n",
              many.complete, baseline.complete);
  std::printf("  start to month stored  : %8.1f ms   baseline              %8.1f ms\n", many.stored,
              baseline.stored);
  std::printf("  schedules kept         : %8d      baseline              %8d\n", many.rows,
              baseline.rows);
  return 0;
}
