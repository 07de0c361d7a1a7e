/*
 * Drives the logger through LogText, LogPrint and Logger::Log and compares the bytes that reach a
 * temporary folder. A LogFolder has to come first in a test, because it drops the previous logger
 * and moves the state root before the next call needs one. An entry is expected as a local time
 * stamp, an arrow with the level, a CR, the text and one LF. The clock may tick during a call, so
 * the tests read it on both sides and accept either stamp or date.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/log/Log.h"
#include "core/log/Logger.h"
#include "platform/base/ProcessExit.h"
#include "platform/base/TextConv.h"
#include "platform/crash/CrashHandler.h"
#include "tests/core/log/LogFolderFixture.h"
#include "tests/core/text/ScopedTimeZone.h"

namespace fs = std::filesystem;

namespace {

// Uses the logger's own formatter, so both sides follow the same time zone. FormatTime is checked
// against fixed strings in the last test.
std::string Stamp(std::time_t t) {
  return CStringToUtf8(Logger::FormatTime(u"%Y-%m-%d %H:%M:%S", t));
}

// The bytes of one entry as the readers expect them, when it was written at one
// of the two times.
void ExpectOneEntry(const std::string& bytes, std::time_t before, std::time_t after,
                    const std::string& level, const std::string& text) {
  // For WARNING and the text "x" the tail is 14 bytes: 11 for the arrow and level, then CR, "x"
  // and LF. The stamp adds 19 in front.
  const std::string tail = " -->" + level + "\r" + text + "\n";
  const std::string first = Stamp(before) + tail;
  const std::string second = Stamp(after) + tail;
  // Compares the whole content, so the folder must hold this one entry and nothing else. Only the
  // two end times are accepted, which holds while the call crosses at most one second boundary.
  EXPECT_TRUE(bytes == first || bytes == second) << "got [" << bytes << "] want [" << first << "]";
}

// Makes the parent folders too, so a test can fill the log folder before the logger has created
// it. An existing file is replaced, and the temporary stream closes at the end of its statement,
// so the bytes can be read on return.
void WriteFile(const fs::path& path, const std::string& bytes = "old") {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(LogText, WritesTheExactEntryBytes) {
  LogFolder log;
  const std::time_t before = std::time(nullptr);
  LogText(u"first line");
  const std::time_t after = std::time(nullptr);
  // No Flush is needed before reading, because a WARNING is written at once.
  ExpectOneEntry(log.Bytes(), before, after, "WARNING", "first line");
}

TEST(LogText, WritesPercentSignsLiterallyAndLineFeedsAsCrLf) {
  LogFolder log;
  const std::time_t before = std::time(nullptr);
  LogText(u"50% of %s and %d\nnext\r\nlast");
  const std::time_t after = std::time(nullptr);
  // Each LF gains a CR whatever stands before it: LF becomes CR LF, and CR LF becomes CR CR LF.
  // The percent signs stay because LogText does not treat its argument as a format.
  ExpectOneEntry(log.Bytes(), before, after, "WARNING", "50% of %s and %d\r\nnext\r\r\nlast");
}

// Whatever a caller passes, the file keeps no password, token or URL query.
TEST(LogText, KeepsNoPasswordTokenOrUrlQuery) {
  LogFolder log;
  LogPrint(u"Url : %s", CString(u"http://127.0.0.1:8080/plugins/f/a.txt?token=t0k3n&n=1"));
  LogText(u"<iq type='result'><accountitem username='8001' password='s3cret'/></iq>");
  const std::string bytes = log.Bytes();
  // The LF directly after a.txt shows that everything from the question mark on is cut, the
  // harmless n=1 included.
  EXPECT_NE(bytes.find("Url : http://127.0.0.1:8080/plugins/f/a.txt\n"), std::string::npos) << bytes;
  // Only the value between the quotes is replaced; the attribute name and the user name stay
  // readable.
  EXPECT_NE(bytes.find("username='8001' password='***'"), std::string::npos) << bytes;
  EXPECT_EQ(bytes.find("t0k3n"), std::string::npos) << bytes;
  EXPECT_EQ(bytes.find("s3cret"), std::string::npos) << bytes;
}

// The log is the user's alone whatever the umask: the folder 0700, the file 0600.
TEST(LogText, FolderAndFileAreTheUsersAlone) {
  LogFolder log;
  // Under 022 the common modes 0777 and 0666 would end as 0755 and 0644, so the exact comparisons
  // below need narrower modes from the logger itself. The mask belongs to the whole process and is
  // put back before the first ASSERT, which could leave the test early.
  const mode_t before = ::umask(022);
  LogText(u"private");
  ::umask(before);
  ASSERT_EQ(log.Files().size(), 1u);
  EXPECT_EQ(fs::status(log.folder()).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(log.folder() / log.Files()[0]).permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(LogText, WritesChineseTextAsGbk) {
  LogFolder log;
  const std::time_t before = std::time(nullptr);
  LogText(u"登录失败：中文");
  const std::time_t after = std::time(nullptr);
  // Seven characters give 14 bytes, two for each, the full-width colon included.
  ExpectOneEntry(log.Bytes(), before, after, "WARNING",
                 "\xB5\xC7\xC2\xBC\xCA\xA7\xB0\xDC\xA3\xBA\xD6\xD0\xCE\xC4");
}

TEST(LogText, CharacterOutsideGbkBecomesQuestionMarkAndTheEntryStays) {
  LogFolder log;
  const std::time_t before = std::time(nullptr);
  // This character is a surrogate pair, two units in the UTF-16 literal, yet one question mark is
  // expected, so the pair must be converted as a unit.
  LogText(u"smile \U0001F600 ok");
  const std::time_t after = std::time(nullptr);
  ExpectOneEntry(log.Bytes(), before, after, "WARNING", "smile ? ok");
}

TEST(LogPrint, FormatsWithWideStringsAt64BitWidth) {
  LogFolder log;
  const std::time_t before = std::time(nullptr);
  // The last number does not fit in 32 bits, so it comes out right only if %I64d reads a full
  // 64-bit argument. The CString is passed directly to %s.
  LogPrint(u"user %s code %d big %I64d", CString(u"张三"), -3, int64_t{31000000000000000});
  const std::time_t after = std::time(nullptr);
  ExpectOneEntry(log.Bytes(), before, after, "WARNING",
                 "user \xD5\xC5\xC8\xFD code -3 big 31000000000000000");
}

TEST(LoggerLog, WritesTheLevelName) {
  // Level 7 has no name of its own and falls back to NORMAL.
  const std::pair<int, std::string> cases[] = {
      {0, "ERROR"}, {1, "WARNING"}, {2, "NORMAL"}, {7, "NORMAL"}};
  for (const auto& [level, name] : cases) {
    // Each level gets a fresh folder, since ExpectOneEntry compares the complete content.
    LogFolder log;
    const std::time_t before = std::time(nullptr);
    Logger::Instance().Log(level, u"level %d", level);
    const std::time_t after = std::time(nullptr);
    // NORMAL entries are buffered, so without this call the cases 2 and 7 would find no entry to
    // read.
    Logger::Instance().Flush();
    ExpectOneEntry(log.Bytes(), before, after, name, "level " + std::to_string(level));
    EXPECT_EQ(CStringToUtf8(Logger::LevelName(level)), name);
  }
}

TEST(Logger, NamesTheFileAfterTheLocalDateOfTheFirstEntry) {
  LogFolder log;
  const std::time_t before = std::time(nullptr);
  LogText(u"x");
  const std::time_t after = std::time(nullptr);
  const std::vector<std::string> files = log.Files();
  ASSERT_EQ(files.size(), 1u);
  // Both dates are allowed, in case midnight passes between the two clock readings.
  const std::string a = CStringToUtf8(Logger::FormatTime(u"%Y-%m-%d.log", before));
  const std::string b = CStringToUtf8(Logger::FormatTime(u"%Y-%m-%d.log", after));
  EXPECT_TRUE(files[0] == a || files[0] == b) << files[0];
}

TEST(Logger, EntriesAfterTheLocalDateChangesStayInTheSameFile) {
  LogFolder log;
  {
    // 26 hours apart: the local dates of one instant always differ.
    ScopedTimeZone zone("Etc/GMT+12");
    LogText(u"before midnight");
  }
  const std::vector<std::string> first = log.Files();
  {
    // Etc names carry the opposite sign: GMT+12 is twelve hours behind UTC and GMT-14 fourteen
    // ahead. At 11:00 UTC on 10 May the first zone has 23:00 on 9 May and the second 01:00 on 11
    // May.
    ScopedTimeZone zone("Etc/GMT-14");
    LogText(u"after midnight");
  }
  // The complete list is compared, so a second file named after the later date would fail here.
  EXPECT_EQ(log.Files(), first);
  ASSERT_EQ(first.size(), 1u);
  const std::string bytes = log.Bytes();
  EXPECT_NE(bytes.find("before midnight"), std::string::npos);
  EXPECT_NE(bytes.find("after midnight"), std::string::npos);
}

TEST(Logger, AppendsToAnExistingFileOfTheSameDate) {
  LogFolder log;
  const std::string name = CStringToUtf8(Logger::FormatTime(u"%Y-%m-%d.log", std::time(nullptr)));
  // Written before the first entry, so the logger meets an existing file and has to append. The
  // check with rfind at position 0 matches only at the very start of the bytes.
  WriteFile(log.folder() / name, "earlier run\r");
  LogText(u"this run");
  const std::string bytes = log.Bytes();
  // Around midnight the entry may have gone to the next date's file.
  EXPECT_EQ(bytes.rfind("earlier run\r", 0), 0u) << bytes;
  EXPECT_NE(bytes.find("this run"), std::string::npos);
}

TEST(Logger, DropsEntriesWhileTheFolderCannotBeMadeAndRetriesLater) {
  LogFolder log;
  // A plain file that already has the folder's name makes creating the folder fail.
  WriteFile(log.folder(), "a file where the folder should be");
  LogText(u"dropped");
  // The logger must give up the entry and leave the obstacle in place.
  EXPECT_TRUE(fs::is_regular_file(log.folder()));

  fs::remove(log.folder());
  // The logger is still the one that failed above, so a failed attempt must not switch it off for
  // good.
  LogText(u"kept");
  const std::string bytes = log.Bytes();
  EXPECT_EQ(bytes.find("dropped"), std::string::npos);
  EXPECT_NE(bytes.find("kept"), std::string::npos);
}

// One content of the log folder and what a run leaves of it. The field kept lists old files only;
// the test adds today's file to the expectation itself.
struct PurgeCase {
  const char* name;
  std::vector<std::string> oldFiles;
  bool todaysFile;  // today's file from an earlier run of the day
  // When false, no entry is written and nothing may be deleted, however many files there are.
  bool logs;
  std::vector<std::string> kept;  // of the old files
};

// More than five files: today's and the newest other days stay, with the crash dump.
TEST(Logger, CreationKeepsTodayAndTheNewestDaysAndTheCrashDump) {
  const std::vector<std::string> five = {"2015-01-01.log", "2015-01-02.log", "2015-01-03.log",
                                         "2015-01-04.log", "2015-01-05.log"};
  std::vector<std::string> six = five;
  six.push_back("2015-01-06.log");
  // The limit is tested on the files found before today's is created: five stay and today's
  // becomes the sixth. With six, the four newest stay and today's makes five. In the last case
  // seven files shrink to today's and four others; notes.txt and 2015-01-01.log go, while the 2099
  // file counts as the newest.
  const PurgeCase cases[] = {
      {"five files", five, false, true, five},
      {"six files",
       six,
       false,
       true,
       {"2015-01-03.log", "2015-01-04.log", "2015-01-05.log", "2015-01-06.log"}},
      {"six files, no log call", six, false, false, six},
      {"today's among seven, one of a later date, one not a day's",
       {"2015-01-01.log", "2015-01-02.log", "2015-01-03.log", "2015-01-04.log", "2099-01-01.log",
        "notes.txt"},
       true,
       true,
       {"2015-01-02.log", "2015-01-03.log", "2015-01-04.log", "2099-01-01.log"}},
  };
  for (const PurgeCase& c : cases) {
    LogFolder log;
    const std::string today =
        CStringToUtf8(Logger::FormatTime(u"%Y-%m-%d.log", std::time(nullptr)));
    for (const std::string& name : c.oldFiles) WriteFile(log.folder() / name, "old " + name);
    if (c.todaysFile) WriteFile(log.folder() / today, "earlier today\r");
    const fs::path dump = log.folder() / "DumpLog" / "ErrorDebug.dmp";
    // A purge also removes other subfolders with all they contain; DumpLog is the exception.
    const fs::path otherFolder = log.folder() / "Other" / "deep" / "file.txt";
    WriteFile(dump, "dump");
    WriteFile(otherFolder);

    if (c.logs) LogText(u"new run");
    Logger::DestroyInstance();

    // Fewer kept than old files means a purge must have run. Five of five gives false, so the
    // other folder has to survive; four of six gives true, so it has to be gone.
    const bool purged = c.kept.size() != c.oldFiles.size();
    std::vector<std::string> expected = c.kept;
    if (c.todaysFile) expected.push_back(today);
    if (c.logs) {
      // Around midnight the new entry may have gone to the next date's file.
      const std::string now =
          CStringToUtf8(Logger::FormatTime(u"%Y-%m-%d.log", std::time(nullptr)));
      expected.push_back(today);
      expected.push_back(now);
    }
    // Today's name can be in the list up to three times, from the earlier run, today and now.
    // Sorting brings equal names together for unique and matches the order of Files().
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    EXPECT_EQ(log.Files(), expected) << c.name;
    EXPECT_EQ(fs::exists(otherFolder), !purged) << c.name;
    EXPECT_TRUE(fs::exists(dump)) << c.name << ": the crash dump waits for its upload";
    if (c.todaysFile) {
      EXPECT_NE(log.Bytes().find("earlier today"), std::string::npos)
          << c.name << ": today's log went";
    }
  }
}

TEST(Logger, ConcurrentEntriesAreWholeAndNeverInterleaved) {
  LogFolder log;
  constexpr int kThreads = 4;
  constexpr int kEntries = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Takes t by value, because the loop goes on changing it while the thread runs.
    threads.emplace_back([t] {
      for (int i = 0; i < kEntries; ++i) LogPrint(u"thread %d entry %d\nsecond line", t, i);
    });
  }
  // All entries must be written before the file is read, so the threads are joined first.
  for (std::thread& thread : threads) thread.join();

  // Split on CR and on an LF that follows no CR: stamp+level, text line, rest.
  const std::string bytes = log.Bytes();
  std::vector<std::string> pieces;
  size_t start = 0;
  for (size_t at = 0; at < bytes.size(); ++at) {
    // An entry splits into "stamp -->WARNING", "thread 0 entry 5" and "\nsecond line". The LF
    // after the second CR is no split point, so it stays at the front of the third piece.
    if (bytes[at] == '\r' || (bytes[at] == '\n' && (at == 0 || bytes[at - 1] != '\r'))) {
      pieces.push_back(bytes.substr(start, at - start));
      start = at + 1;
    }
  }
  EXPECT_EQ(start, bytes.size()) << "the file ends with an entry's last LF";
  // 4 threads with 300 entries of 3 pieces make 3600. This has to be an ASSERT, since the loop
  // below reads pieces i + 1 and i + 2 unchecked.
  ASSERT_EQ(pieces.size(), static_cast<size_t>(kThreads * kEntries * 3));
  // Holds for each thread the entry number that must come next. Entries of different threads may
  // alternate freely.
  std::vector<int> next(kThreads, 0);
  for (size_t i = 0; i < pieces.size(); i += 3) {
    // 19 characters of stamp and 11 of " -->WARNING".
    ASSERT_EQ(pieces[i].size(), 19u + 11u) << pieces[i];
    ASSERT_EQ(pieces[i].substr(19), " -->WARNING");
    int thread = -1, entry = -1;
    ASSERT_EQ(std::sscanf(pieces[i + 1].c_str(), "thread %d entry %d", &thread, &entry), 2);
    ASSERT_TRUE(thread >= 0 && thread < kThreads);
    EXPECT_EQ(entry, next[thread]++) << "one thread's entries keep their order";
    EXPECT_EQ(pieces[i + 2], "\nsecond line");
  }
}

// Each entry ends in exactly one line feed: no CR after the text, no blank line.
TEST(Logger, EachEntryEndsInOneLineFeed) {
  LogFolder log;
  LogText(u"one");
  LogText(u"two");
  const std::string bytes = log.Bytes();
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.back(), '\n');
  EXPECT_EQ(bytes.find("\r\r"), std::string::npos) << bytes;
  EXPECT_EQ(bytes.find("\n\n"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("one\n"), std::string::npos) << bytes;
  // Neither text has a break of its own, so two entries give exactly two LFs.
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 2);
}

// A text ending in line breaks leaves no empty line: the entry still ends in one LF.
TEST(Logger, TrailingLineBreaksOfTheTextAreLeftOut) {
  // Only breaks at the end are dropped; the one inside "two\nlines" is still written as CR LF. A
  // text of nothing but a break keeps its entry, with an empty text.
  const std::pair<const char16_t*, std::string> cases[] = {
      {u"All Data Prepared\n", "All Data Prepared"},
      {u"All Data Prepared\r\n", "All Data Prepared"},
      {u"two\nlines\n\n", "two\r\nlines"},
      {u"\n", ""},
  };
  for (const auto& [text, stored] : cases) {
    LogFolder log;
    const std::time_t before = std::time(nullptr);
    LogText(text);
    const std::time_t after = std::time(nullptr);
    ExpectOneEntry(log.Bytes(), before, after, "WARNING", stored);
  }
}

// NORMAL entries wait in memory; a WARNING writes them and itself at once, in order.
TEST(Logger, NormalEntriesWaitUntilAWarningOrFlush) {
  LogFolder log;
  Logger::Instance().Log(Logger::kNormal, u"detail %d", 1);
  EXPECT_EQ(log.Bytes().find("detail 1"), std::string::npos) << "buffered";
  LogText(u"warning");
  std::string bytes = log.Bytes();
  ASSERT_NE(bytes.find("detail 1"), std::string::npos);
  // The buffered entry is older and must stand before the warning that forced it out.
  EXPECT_LT(bytes.find("detail 1"), bytes.find("warning"));

  Logger::Instance().Log(Logger::kNormal, u"detail %d", 2);
  Logger::Instance().Flush();
  EXPECT_NE(log.Bytes().find("detail 2"), std::string::npos);
  Logger::Instance().Log(Logger::kNormal, u"detail %d", 3);
  // An ERROR empties the buffer just as a WARNING does.
  Logger::Instance().Log(Logger::kError, u"error");
  EXPECT_NE(log.Bytes().find("detail 3"), std::string::npos);
  Logger::Instance().Log(Logger::kNormal, u"detail %d", 4);
  Logger::DestroyInstance();
  EXPECT_NE(log.Bytes().find("detail 4"), std::string::npos) << "written when destroyed";
}

// Whichever way the process ends, the buffered entries reach the file.
TEST(Logger, BufferedEntriesSurviveEveryWayOut) {
  const struct {
    const char* name;
    void (*end)();
    // The exit status the parent expects from the child.
    int status;
  } cases[] = {
      {"exit", [] { std::exit(0); }, 0},
      {"ExitProcessNow", [] { ExitProcessNow(0); }, 0},
      {"crash",
       [] {
         // The volatile target keeps the compiler from dropping the write, so the child really
         // faults.
         volatile int* null = nullptr;
         *null = 1;
       },
       kCrashExitCode},
  };
  for (const auto& c : cases) {
    LogFolder log;
    // Each ending kills its process, so it runs in a child. The folder is made before the fork,
    // which gives both processes the same path. None of the endings runs the child's LogFolder
    // destructor, so the files are still there for the parent.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Status 90 reports a handler that could not be installed, 91 below an ending that returned.
      if (!InstallCrashHandler(Utf8ToCString(log.root().string()))) ::_exit(90);
      // Gives the crash handler the function that writes the buffer; a fault runs no destructors
      // or exit handlers that could do it.
      SetCrashFlush(&Logger::FlushAfterCrash);
      Logger::Instance().Log(Logger::kNormal, u"last words");
      c.end();
      ::_exit(91);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The crash case too must end as a normal exit with a code, not by a signal.
    ASSERT_TRUE(WIFEXITED(status)) << c.name;
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.name;
    EXPECT_NE(log.Bytes().find("last words\n"), std::string::npos) << c.name;
  }
}

TEST(LoggerFormatTime, FormatsTheLocalTime) {
  // Shanghai is eight hours ahead of UTC, so time 0 reads 08:00. The second time is 12:00 UTC on
  // 2015-07-15, 20:00 local on the same date.
  ScopedTimeZone zone("Asia/Shanghai");
  EXPECT_EQ(CStringToUtf8(Logger::FormatTime(u"%Y-%m-%d %H:%M:%S", 0)), "1970-01-01 08:00:00");
  EXPECT_EQ(CStringToUtf8(Logger::FormatTime(u"%Y-%m-%d.log", 1436961600)), "2015-07-15.log");
  EXPECT_TRUE(Logger::FormatTime(CString(u'x', 129), 0).IsEmpty()) << "over 128 characters";
  EXPECT_EQ(Logger::FormatTime(CString(u'x', 128), 0).GetLength(), 128);
}

}  // namespace
