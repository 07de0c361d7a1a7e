// The crash handler in a real child process: each way of failing must leave a
// readable dump at the fixed path and end the child with the crash exit code.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/base/TextConv.h"
#include "platform/crash/CrashHandler.h"

// The environment handed to posix_spawn, so that the child runs with the same variables as the
// test.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Wait status of the child run with (state root, kind); -1 when it could not start.
int RunChild(const std::string& root, const std::string& kind, const std::string& notice = {}) {
  std::string program = ZALVO_CRASH_CHILD;
  // Without a notice the fourth entry is null and ends the list early, so the child sees two
  // arguments after its name; with one it sees three.
  char* argv[] = {program.data(), const_cast<char*>(root.c_str()), const_cast<char*>(kind.c_str()),
                  notice.empty() ? nullptr : const_cast<char*>(notice.c_str()), nullptr};
  pid_t pid = 0;
  // posix_spawn returns the error number itself, so anything but 0 means failure.
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return status;
}

// A file that cannot be opened gives an empty string, so a missing dump fails the searches for its
// text.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class CrashHandlerTest : public ::testing::Test {
 protected:
  // The fixture does not create this folder, so in the crash tests the permissions found below it
  // come from the child.
  std::string Root() const { return dir.path().toStdString() + "/state"; }
  fs::path Dump() const { return fs::path(Root()) / "Log/DumpLog/ErrorDebug.dmp"; }
  QTemporaryDir dir;
};

// kind is the child's second argument, and signalLine is text the dump must contain for it.
struct CrashCase {
  const char* kind;
  const char* signalLine;
};

class CrashKindTest : public CrashHandlerTest, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(CrashKindTest, Crash_WritesDumpAndExitsWithCrashCode) {
  const CrashCase& c = GetParam();
  const int status = RunChild(Root(), c.kind);
  // A child killed by the signal itself does not pass: the handler has to catch it and exit with
  // its own code.
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), kCrashExitCode);
  ASSERT_TRUE(fs::exists(Dump()));
  // The dump shows the program's memory: the user's alone, whatever the umask.
  EXPECT_EQ(fs::status(Dump()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  // Both DumpLog and the Log folder above it must be open to the owner only.
  EXPECT_EQ(fs::status(Dump().parent_path()).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(Dump().parent_path().parent_path()).permissions(), fs::perms::owner_all);
  const std::string dump = ReadFile(Dump());
  // On failure the first 400 characters of the dump are shown, enough to see which signal was
  // recorded.
  EXPECT_NE(dump.find(c.signalLine), std::string::npos) << dump.substr(0, 400);
  EXPECT_NE(dump.find("fault address: 0x"), std::string::npos);
  EXPECT_NE(dump.find("backtrace:\n"), std::string::npos);
  EXPECT_NE(dump.find("memory map:\n"), std::string::npos);
  EXPECT_NE(dump.find("zalvo_crash_child"), std::string::npos);
#if defined(__x86_64__)
  EXPECT_NE(dump.find("  rip 0x"), std::string::npos);
#endif
}

// The overflow kinds exhaust a stack, on the main thread, on a StartThread thread and on an
// XamvoThread. No room is left there for a handler, so each such thread needs an alternate signal
// stack for its dump to be written. The thread kind is an ordinary fault on a plain std::thread.
INSTANTIATE_TEST_SUITE_P(Signals, CrashKindTest,
                         ::testing::Values(CrashCase{"segv", "signal: 11 (SIGSEGV)"},
                                           CrashCase{"abort", "signal: 6 (SIGABRT)"},
                                           CrashCase{"bus", "signal: 7 (SIGBUS)"},
                                           CrashCase{"fpe", "signal: 8 (SIGFPE)"},
                                           CrashCase{"ill", "signal: 4 (SIGILL)"},
                                           CrashCase{"overflow", "signal: 11 (SIGSEGV)"},
                                           CrashCase{"thread", "signal: 11 (SIGSEGV)"},
                                           CrashCase{"worker-overflow", "signal: 11 (SIGSEGV)"},
                                           CrashCase{"xmpp-overflow", "signal: 11 (SIGSEGV)"}),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so worker-overflow becomes worker_overflow.
                           std::string name = info.param.kind;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

TEST_F(CrashHandlerTest, Crash_BacktraceNamesTheFaultingFunction) {
  // The exit status is ignored here, as the parameterised test above already checks it for this
  // kind.
  RunChild(Root(), "segv");
  EXPECT_NE(ReadFile(Dump()).find("ZalvoCrashChildFault"), std::string::npos);
}

TEST_F(CrashHandlerTest, Crash_TellsTheUserAfterTheDumpThenEnds) {
  // The child's notice command creates this file, so its existence after the child has ended shows
  // that the command ran.
  const std::string notice = dir.path().toStdString() + "/user-was-told";
  const int status = RunChild(Root(), "segv", notice);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kCrashExitCode);
  EXPECT_TRUE(fs::exists(Dump()));
  EXPECT_TRUE(fs::exists(notice));  // the notice ran, and was waited for
}

TEST_F(CrashHandlerTest, Crash_ReplacesAnEarlierDump) {
  fs::create_directories(Dump().parent_path());
  // The temporary stream closes at the end of the statement, so the old dump is on disk before the
  // child starts. At 100000 characters it would leave a tail of x behind a shorter dump if the
  // file were not truncated.
  std::ofstream(Dump()) << std::string(100000, 'x');
  RunChild(Root(), "abort");
  const std::string dump = ReadFile(Dump());
  // rfind with position 0 can match only at the start, so this tests that the dump begins with the
  // title.
  EXPECT_EQ(dump.rfind("Zalvo crash dump", 0), 0u);
  EXPECT_EQ(dump.find("xxxx"), std::string::npos);
}

TEST_F(CrashHandlerTest, CleanRun_LeavesNoDumpAndNoFolders) {
  const int status = RunChild(Root(), "none");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The child did install the handler, so installing alone must not create the folders.
  EXPECT_FALSE(fs::exists(fs::path(Root()) / "Log"));
}

TEST_F(CrashHandlerTest, DumpPath_JoinsRootAndFixedName) {
  // A root with or without its final slash must give the same path, without a doubled slash.
  EXPECT_EQ(CStringToUtf8(CrashDumpPath(u"/home/u/.local/state/zalvo/")), "/home/u/.local/state/zalvo/Log/DumpLog/ErrorDebug.dmp");
  EXPECT_EQ(CStringToUtf8(CrashDumpPath(u"/home/u/.local/state/zalvo")), "/home/u/.local/state/zalvo/Log/DumpLog/ErrorDebug.dmp");
}

TEST_F(CrashHandlerTest, Install_PathLongerThanTheBuffer_IsRefused) {
  // The path has 5001 characters, beyond Linux's PATH_MAX of 4096. The refusal comes from the
  // install call, before any crash could need the path.
  EXPECT_FALSE(InstallCrashHandler(Utf8ToCString("/" + std::string(5000, 'a'))));
}

}  // namespace
