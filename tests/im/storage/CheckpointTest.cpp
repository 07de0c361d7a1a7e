// The UI thread's commits do not copy the WAL into the file themselves (nor wait for
// its syncs): once the WAL reaches SQLite's usual size, the background thread does it.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "tests/im/storage/StoreFixture.h"

namespace {

constexpr int64_t kT0 = 1425701106007000;
constexpr char16_t kBob[] = u"bob@zalvo.test";

uintmax_t FileSize(const CString& path) {
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(CStringToUtf8(path), error);
  return error ? 0 : size;
}

class CheckpointTest : public StoreFixture {
 protected:
  // Holds the background thread until the returned promise is kept.
  std::shared_ptr<std::promise<void>> HoldBackgroundThread() {
    DrainBackgroundThread();  // its key is registered
    auto release = std::make_shared<std::promise<void>>();
    auto* held = new std::shared_future<void>(release->get_future());
    TaskDelegate task(nullptr, [](void*, void* p) {
      std::unique_ptr<std::shared_future<void>> wait(static_cast<std::shared_future<void>*>(p));
      wait->wait();
    });
    EXPECT_EQ(GetModule<ITrdDispatch>()->Post(task, BackgroundThread, held, TaskDelegate(),
                                              UiThread),
              1);
    return release;
  }
};

TEST_F(CheckpointTest, TheBackgroundThreadCopiesTheWalIntoTheFile) {
  const uintmax_t before = FileSize(path);
  auto release = HoldBackgroundThread();
  // More than the WAL's checkpoint size, in commits of the UI thread.
  for (int batch = 0; batch < 6; ++batch) {
    std::vector<ImMsg> msgs;
    for (int i = 0; i < 500; ++i) {
      const int n = batch * 500 + i;
      msgs.push_back(Msg(kBob, CString::Formatted(u"m%d", n), kT0 + n,
                         CString(std::u16string(1000, u'x'))));
    }
    ASSERT_EQ(store->SaveList(msgs, 0), 1);
  }
  // Nothing copied by the commits themselves.
  EXPECT_EQ(FileSize(path), before);
  EXPECT_GT(FileSize(path + u"-wal"), uintmax_t{1000} * 4096);

  release->set_value();
  DrainBackgroundThread();
  EXPECT_GT(FileSize(path), uintmax_t{1000} * 4096);
  // The rows are all there, for the store and for anyone else.
  EXPECT_EQ(store->Exists(kBob, u"m2999"), 1);
  CppSQLite3DB other;
  other.open(path);
  CppSQLite3Query q = other.execQuery(u"SELECT COUNT(*) AS n FROM \"bob@zalvo.test\"");
  EXPECT_EQ(q.getIntField(u"n"), 3000);
}

}  // namespace
