/*
 * Posts the background thread a task that fulfils a promise and waits for it; also lists the
 * file's tables.
 */
#include "tests/im/storage/StoreFixture.h"

#include <chrono>
#include <future>
#include <thread>

#include "core/sqlite/CppSQLite3DB.h"

void StoreFixture::DrainBackgroundThread() {
  std::promise<void> done;
  auto* payload = &done;
  ITrdDispatch* dispatcher = GetModule<ITrdDispatch>();
  TaskDelegate task(nullptr,
                    [](void*, void* p) { static_cast<std::promise<void>*>(p)->set_value(); });
  // The background thread registers its key a moment after the dispatcher starts it.
  int posted = 0;
  // Post gives 0 until then, so it is retried after 1 ms pauses.
  for (int tries = 0; !posted && tries < 5000; ++tries) {
    posted = dispatcher->Post(task, BackgroundThread, payload, TaskDelegate(), UiThread);
    if (!posted) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Returns on failure: with no task posted, the wait below would never end.
  ASSERT_EQ(posted, 1);
  // The task points at the local promise, so it must run before this returns.
  done.get_future().wait();
}

std::vector<std::string> StoreFixture::Tables() {
  CppSQLite3DB db;
  db.open(path);
  std::vector<std::string> names;
  CppSQLite3Query q =
      db.execQuery(u"SELECT name FROM sqlite_master WHERE type='table' ORDER BY name");
  for (; !q.eof(); q.nextRow()) names.push_back(U8(q.getStringField(u"name")));
  return names;
}
