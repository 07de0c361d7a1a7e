#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "platform/ini/PrivateProfile.h"
#include "tests/platform/ini/ScratchFolder.h"

namespace {

// Writers each own a key and write it with rising numbers while readers read every
// key: no update may be lost (each write is a read-modify-write of the whole file)
// and no reader may see a key go backwards or vanish.
TEST(PrivateProfileThreadsTest, Write_ConcurrentWritersAndReadersLoseNothing) {
  ScratchFolder folder;
  const CString path = folder.File("config.ini");
  ScratchFolder::Write(folder.Sub("config.ini"), "[Keep]\r\nStays=yes\r\n");

  constexpr int kWriters = 4;
  constexpr int kReaders = 2;
  constexpr int kWrites = 50;
  std::atomic<int> failures{0};
  std::atomic<bool> writing{true};

  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      const CString key = CString::Formatted(u"Key%d", w);
      for (int i = 1; i <= kWrites; ++i) {
        if (!WritePrivateProfileString(u"Counters", key, CString::Formatted(u"%d", i), path))
          ++failures;
      }
    });
  }
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&] {
      std::map<int, int> seen;
      while (writing.load()) {
        for (int w = 0; w < kWriters; ++w) {
          const int v = static_cast<int>(
              GetPrivateProfileInt(u"Counters", CString::Formatted(u"Key%d", w), 0, path));
          if (v < seen[w]) ++failures;
          seen[w] = v;
        }
        if (GetPrivateProfileString(u"Keep", u"Stays", u"", 1024, path) != u"yes") ++failures;
      }
    });
  }
  for (int w = 0; w < kWriters; ++w) threads[w].join();
  writing = false;
  for (size_t t = kWriters; t < threads.size(); ++t) threads[t].join();

  EXPECT_EQ(failures.load(), 0);
  for (int w = 0; w < kWriters; ++w) {
    EXPECT_EQ(static_cast<int>(
                  GetPrivateProfileInt(u"Counters", CString::Formatted(u"Key%d", w), 0, path)),
              kWrites);
  }
}

// Two spellings of one path are one file and share its lock.
TEST(PrivateProfileThreadsTest, Write_TwoSpellingsOfOnePathShareTheLock) {
  ScratchFolder folder;
  std::filesystem::create_directory(folder.Sub("sub"));
  const CString plain = folder.File("config.ini");
  const CString roundabout = folder.File("sub/../config.ini");
  constexpr int kWrites = 50;
  std::thread a([&] {
    for (int i = 1; i <= kWrites; ++i)
      WritePrivateProfileString(u"S", u"A", CString::Formatted(u"%d", i), plain);
  });
  std::thread b([&] {
    for (int i = 1; i <= kWrites; ++i)
      WritePrivateProfileString(u"S", u"B", CString::Formatted(u"%d", i), roundabout);
  });
  a.join();
  b.join();
  EXPECT_EQ(GetPrivateProfileInt(u"S", u"A", 0, plain), uint32_t{kWrites});
  EXPECT_EQ(GetPrivateProfileInt(u"S", u"B", 0, plain), uint32_t{kWrites});
}

}  // namespace
