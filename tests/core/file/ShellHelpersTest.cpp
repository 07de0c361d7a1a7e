/*
 * Checks opening a file with the desktop's program and finding the documents folder, without
 * touching the real desktop. FakeDesktop puts scripts in a scratch folder that is the whole PATH,
 * so a test decides which tools exist and what they answer. The opener script leaves its arguments
 * in a file, which the test waits for and reads back. ScopedEnv restores each changed variable at
 * the end of the test.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "core/file/ShellHelpers.h"
#include "tests/platform/ini/ScratchFolder.h"

namespace fs = std::filesystem;

namespace {

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The old value is copied before setenv, which may invalidate the pointer that getenv
    // returned.
    if (const char* old = ::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  // A variable that was not set before is removed again, which is different from leaving it empty.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the callers pass literals.
  const char* name_;
  std::optional<std::string> old_;
};

// Stand-ins for the desktop tools, alone on PATH. The fake xdg-open writes each of its
// arguments followed by a NUL into "open.args" and then creates "open.done"; the fake
// xdg-mime answers with the text given.
class FakeDesktop {
 public:
  // path_ saves the real PATH and sets it to empty for a moment; the body then points it at bin_
  // once that folder exists.
  explicit FakeDesktop(const ScratchFolder& folder) : bin_(folder.Sub("bin")), path_("PATH", "") {
    fs::create_directories(bin_);
    ::setenv("PATH", bin_.c_str(), 1);
  }
  // The done marker is created last, so whoever sees it finds open.args complete.
  void InstallOpener() {
    Script("xdg-open", "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"" +
                           (bin_ / "open.args").string() + "\"\n: > \"" +
                           (bin_ / "open.done").string() + "\"\n");
  }
  // The answer is placed between single quotes in the script, so it must not contain one itself.
  void InstallMimeQuery(const std::string& answer) {
    Script("xdg-mime", "printf '%s' '" + answer + "'\n");
  }
  // The opener's arguments once it has run; nothing when it did not run in time.
  std::optional<std::vector<std::string>> OpenerArgs() const {
    // Polls up to 500 times at 10 ms, about 5 seconds, because the opener may still be running
    // when the call under test returns.
    for (int i = 0; i < 500 && !fs::exists(bin_ / "open.done"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!fs::exists(bin_ / "open.done")) return std::nullopt;
    std::vector<std::string> args;
    const std::string bytes = ScratchFolder::Read(bin_ / "open.args");
    size_t start = 0;
    // Cutting at NUL keeps spaces and quotes inside an argument: "a b", NUL, "c", NUL gives the
    // two arguments "a b" and "c".
    for (size_t nul; (nul = bytes.find('\0', start)) != std::string::npos; start = nul + 1)
      args.push_back(bytes.substr(start, nul - start));
    return args;
  }
  // Looks once without waiting, unlike OpenerArgs.
  bool OpenerRan() const { return fs::exists(bin_ / "open.done"); }

 private:
  void Script(const std::string& name, const std::string& body) {
    // The interpreter is named by its full path, so the script starts although PATH holds only
    // bin_. It also needs the execute bit set below.
    ScratchFolder::Write(bin_ / name, "#!/bin/sh\n" + body);
    ::chmod((bin_ / name).c_str(), 0755);
  }
  fs::path bin_;
  ScopedEnv path_;
};

class ShellHelpersTest : public ::testing::Test {
 protected:
  ScratchFolder folder_;
  // Must stay below folder_, since its constructor creates the bin folder inside it.
  FakeDesktop desktop_{folder_};
};

TEST_F(ShellHelpersTest, OpenWithAssociatedProgram_PassesThePathAsOneArgument) {
  desktop_.InstallOpener();
  desktop_.InstallMimeQuery("org.example.Viewer.desktop");
  // Text a shell would act on: it must reach the program untouched.
  const std::string name = "a b; touch pwned $(touch pwned2) 'q' \"d\".PDF";
  ScratchFolder::Write(folder_.Sub(name), "%PDF");
  EXPECT_EQ(OpenWithAssociatedProgram(folder_.File(name)), 0);
  const auto args = desktop_.OpenerArgs();
  ASSERT_TRUE(args.has_value());
  // A single element equal to the full path proves that nothing was split or expanded on the way.
  EXPECT_EQ(*args, std::vector<std::string>{folder_.Sub(name).string()});
  EXPECT_FALSE(fs::exists(folder_.Sub("pwned")));
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned2"));
}

TEST_F(ShellHelpersTest, OpenWithAssociatedProgram_FailuresTable) {
  desktop_.InstallOpener();
  desktop_.InstallMimeQuery("");  // the desktop knows no program
  ScratchFolder::Write(folder_.Sub("README"), "x");
  ScratchFolder::Write(folder_.Sub("report.DOCX"), "x");
  // A missing file and a folder give -1; an existing file without an associated program gives -2,
  // with or without an extension.
  EXPECT_EQ(OpenWithAssociatedProgram(folder_.File("missing.txt")), -1);
  EXPECT_EQ(OpenWithAssociatedProgram(folder_.Dir()), -1);
  EXPECT_EQ(OpenWithAssociatedProgram(folder_.File("README")), -2);
  EXPECT_EQ(OpenWithAssociatedProgram(folder_.File("report.DOCX")), -2);
  EXPECT_FALSE(desktop_.OpenerRan());
}

TEST_F(ShellHelpersTest, OpenWithAssociatedProgram_WithoutOpenerIsMinusThree) {
  desktop_.InstallMimeQuery("org.example.Writer.desktop");
  ScratchFolder::Write(folder_.Sub("report.docx"), "x");
  // The query names a program but there is no xdg-open on PATH to start it, hence -3.
  EXPECT_EQ(OpenWithAssociatedProgram(folder_.File("report.docx")), -3);
}

TEST_F(ShellHelpersTest, OpenWithAssociatedProgram_WithoutMimeQueryTheOpenerDecides) {
  desktop_.InstallOpener();
  ScratchFolder::Write(folder_.Sub("photo.jpg"), "x");
  // A missing xdg-mime is not taken as "no program known": the file is still handed to the opener.
  EXPECT_EQ(OpenWithAssociatedProgram(folder_.File("photo.jpg")), 0);
  EXPECT_TRUE(desktop_.OpenerArgs().has_value());
}

TEST(GetMyDocumentsDirTest, FollowsTheUserDirsFileAndHasNoFinalSlash) {
  ScratchFolder home;
  ScopedEnv homeEnv("HOME", home.path().string());
  ScopedEnv config("XDG_CONFIG_HOME", home.Sub("config").string());
  // No user-dirs file exists yet, so the answer falls back to Documents under HOME, even though
  // that folder was not created.
  EXPECT_EQ(U8(GetMyDocumentsDir()), home.Sub("Documents").string());

  fs::create_directories(home.Sub("config"));
  fs::create_directories(home.Sub("Dokumente"));
  // The entry tests two steps at once: $HOME is expanded and the final slash is dropped.
  ScratchFolder::Write(home.Sub("config/user-dirs.dirs"),
                       "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente/\"\n");
  EXPECT_EQ(U8(GetMyDocumentsDir()), home.Sub("Dokumente").string());
}

}  // namespace
