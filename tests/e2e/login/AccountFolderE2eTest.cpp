// Two homes whose account folders are one folder (the second's account folder, or its
// whole accounts folder, a link into the first's): the second program's login is
// refused as another instance before it opens any of the account's stores, which stay
// the running program's alone, and before it connects, so the running program keeps
// its session.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <string>

#include "tests/support/DevServer.h"
#include "tests/support/ProgramClient.h"
#include "tests/support/SeedUsers.h"

namespace {

namespace fs = std::filesystem;

TEST(AccountFolderE2eTest, SecondInstanceThroughALinkedFolder_IsRefusedBeforeItsStoresOpen) {
  DevServer server(ClientServerOptions({"alice"}));
  ProgramClient first(server, "alice", "alice123", {});
  ASSERT_TRUE(first.WaitReady()) << first.Output();
  const fs::path firstFolder = first.UserFolder("alice", server.Domain());
  ASSERT_TRUE(fs::is_directory(firstFolder));

  const struct Case {
    const char* name;
    bool wholeAccountsFolder;  // else the account's folder alone
  } cases[] = {{"the account's folder", false}, {"the accounts folder", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir otherHome;
    ASSERT_TRUE(otherHome.isValid());
    const fs::path accounts = fs::path(otherHome.path().toStdString()) / "Documents/Zalvo/accounts";
    if (c.wholeAccountsFolder) {
      fs::create_directories(accounts.parent_path());
      fs::create_directory_symlink(firstFolder.parent_path(), accounts);
    } else {
      fs::create_directories(accounts);
      fs::create_directory_symlink(firstFolder, accounts / firstFolder.filename());
    }
    ProgramClient second(server, "alice", "alice123", {}, "", otherHome.path().toStdString());
    ASSERT_TRUE(second.WaitForExit(30000)) << "the second did not end within 30 s\n"
                                           << second.Output();
    EXPECT_EQ(second.ExitCode(), 3) << second.Output();
    EXPECT_EQ(second.Count("login failed: code 11: another instance is running with the "
                           "account's folder"),
              1)
        << second.Output();
    for (const char* never : {"logged in:", "store ", "data prepared"})
      EXPECT_EQ(second.Count(never), 0) << never << "\n" << second.Output();
    EXPECT_TRUE(first.IsRunning()) << first.Output();
    // Refused before it connected: the running one's session was not taken over.
    EXPECT_EQ(first.Count("disconnected"), 0) << first.Output();
  }
}

}  // namespace
