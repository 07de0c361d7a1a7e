// The installed program run by an ordinary user: nothing is written under the install
// prefix, the log lies in the user's state folder, and everything the program writes
// (the data root, the user folder, the stores, the INI files, the log) is the user's
// alone, also what an earlier version left readable by others.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/DevServer.h"
#include "tests/support/SeedUsers.h"

namespace fs = std::filesystem;

namespace {

constexpr char kUser[] = "alice";
constexpr char kPassword[] = "alice123";

std::string RunTool(const QString& program, const QStringList& args, int* code) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  if (!p.waitForStarted(10000) || !p.waitForFinished(300000)) {
    p.kill();
    p.waitForFinished(5000);
    *code = -1;
    return "did not finish";
  }
  *code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  return p.readAll().toStdString();
}

// The account the program runs as: as root, "nobody"; otherwise the own one, with the
// prefix made read-only (an ordinary user cannot write it either way).
struct Account {
  uid_t uid = 0;
  gid_t gid = 0;
  bool switched = false;
};

bool ChooseAccount(Account& account, std::string& why) {
  if (::geteuid() != 0) {
    account.uid = ::geteuid();
    account.gid = ::getegid();
    return true;
  }
  const passwd* entry = ::getpwnam("nobody");
  if (!entry || entry->pw_uid == 0) {
    why = "running as root and no \"nobody\" account to run the program as";
    return false;
  }
  account.uid = entry->pw_uid;
  account.gid = entry->pw_gid;
  account.switched = true;
  return true;
}

// Folders 0755 and files 0644, owned by the account: as a home and an earlier version
// of the program would have left them.
void GiveToAccount(const fs::path& path, const Account& account, mode_t mode) {
  ASSERT_EQ(::chown(path.c_str(), account.uid, account.gid), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 07777;
  return st.st_mode & 07777;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
  return text;
}

// Takes the write permission off the prefix for as long as it lives.
class ReadOnlyTree {
 public:
  explicit ReadOnlyTree(const fs::path& root) : root_(root) { Set(fs::perm_options::remove); }
  ~ReadOnlyTree() { Set(fs::perm_options::add); }
  ReadOnlyTree(const ReadOnlyTree&) = delete;
  ReadOnlyTree& operator=(const ReadOnlyTree&) = delete;

 private:
  void Set(fs::perm_options how) {
    const fs::perms bits =
        how == fs::perm_options::add
            ? fs::perms::owner_write
            : fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    std::error_code ignored;
    for (const auto& e : fs::recursive_directory_iterator(root_, ignored))
      if (!e.is_symlink()) fs::permissions(e.path(), bits, how, ignored);
    fs::permissions(root_, bits, how, ignored);
  }
  fs::path root_;
};

TEST(InstalledProgramE2eTest, OrdinaryUser_LogsInItsStateFolderAndKeepsEverythingPrivate) {
  Account account;
  std::string why;
  if (!ChooseAccount(account, why)) GTEST_SKIP() << why;

  // The program as it is installed.
  QTemporaryDir prefixDir;
  ASSERT_TRUE(prefixDir.isValid());
  const fs::path prefix = prefixDir.path().toStdString();
  int code = 0;
  const std::string installed =
      RunTool(ZALVO_CMAKE, {"--install", ZALVO_BUILD_DIR, "--prefix", prefixDir.path()}, &code);
  ASSERT_EQ(code, 0) << installed;
  // Readable by everybody, writable by nobody but root, as under /opt.
  ASSERT_EQ(::chmod(prefix.c_str(), 0755), 0);
  std::unique_ptr<ReadOnlyTree> readOnly;
  if (!account.switched) readOnly = std::make_unique<ReadOnlyTree>(prefix);

  // The user's home, with what an earlier version left: a data root and a settings
  // file readable by every local user.
  QTemporaryDir homeDir;
  ASSERT_TRUE(homeDir.isValid());
  const fs::path home = homeDir.path().toStdString();
  const fs::path data = home / "Documents" / "Zalvo";
  fs::create_directories(data / "accounts");
  std::ofstream(data / "accounts" / "publicConfig.ini") << "[Options]\r\nm_iAutoRun=0\r\n";
  GiveToAccount(home, account, 0755);
  GiveToAccount(home / "Documents", account, 0755);
  GiveToAccount(data, account, 0755);
  GiveToAccount(data / "accounts", account, 0755);
  GiveToAccount(data / "accounts" / "publicConfig.ini", account, 0644);

  DevServer server(ClientServerOptions({"alice", "bob"}));
  // The certificate where the account can read it.
  const fs::path ca = home / "ca.pem";
  fs::copy_file(server.CertFile(), ca);
  GiveToAccount(ca, account, 0644);
  // A file to send: its upload fails, and the failure logs the upload's URL.
  const fs::path report = home / "report.txt";
  std::ofstream(report) << "quarterly figures";
  GiveToAccount(report, account, 0644);
  server.SetHttpFailure("/plugins/rodiruvid/files", 500);

  QProcess program;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", QString::fromStdString(home.string()));
  env.remove("XDG_STATE_HOME");
  env.remove("XDG_DOCUMENTS_DIR");
  env.remove("XDG_CONFIG_HOME");
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("ZALVO_XMPP_CA_FILE", QString::fromStdString(ca.string()));
  program.setProcessEnvironment(env);
  program.setWorkingDirectory(QString::fromStdString(home.string()));
  program.setProcessChannelMode(QProcess::MergedChannels);
  const Account as = account;
  program.setChildProcessModifier([as] {
    // The umask most users have: the program must not rely on a stricter one.
    ::umask(022);
    if (!as.switched) return;
    if (::setgroups(0, nullptr) != 0 || ::setgid(as.gid) != 0 || ::setuid(as.uid) != 0)
      ::_exit(126);
  });
  program.start(
      QString::fromStdString((prefix / "bin" / "zalvo").string()),
      {"--server", QString::fromStdString(server.Host() + ":" + std::to_string(server.C2sPort())),
       "--user", kUser, "--password", kPassword, "--send-file", "report.txt", "--to", "bob",
       "--print-files"});
  ASSERT_TRUE(program.waitForStarted(10000));
  const fs::path state = home / ".local" / "state" / "zalvo";
  const fs::path logFolder = state / "Log";
  auto logText = [&] {
    std::string all;
    std::error_code error;
    for (const auto& e : fs::directory_iterator(logFolder, error))
      if (e.is_regular_file()) all += ReadAll(e.path());
    return all;
  };
  // Until the failed upload is logged, then the user ends the program.
  std::string output;
  QElapsedTimer clock;
  clock.start();
  while (program.state() != QProcess::NotRunning && clock.elapsed() < 60000 &&
         logText().find("Url : ") == std::string::npos) {
    program.waitForReadyRead(200);
    output += program.readAll().toStdString();
  }
  program.terminate();
  if (!program.waitForFinished(20000)) {
    program.kill();
    program.waitForFinished(5000);
  }
  output += program.readAll().toStdString();
  ASSERT_NE(output.find("file sending:"), std::string::npos) << output;
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << output;

  // Nothing under the prefix.
  EXPECT_FALSE(fs::exists(prefix / "Log")) << output;
  EXPECT_FALSE(fs::exists(prefix / "PackageLog"));

  // The log: in the user's state folder, the user's alone, without the password, the
  // token or any URL's query.
  std::vector<fs::path> logs;
  std::error_code error;
  for (const auto& e : fs::directory_iterator(logFolder, error))
    if (e.is_regular_file()) logs.push_back(e.path());
  ASSERT_EQ(logs.size(), 1u) << "no log in " << logFolder << "\n" << output;
  EXPECT_EQ(Octal(ModeOf(state)), "0700");
  EXPECT_EQ(Octal(ModeOf(logFolder)), "0700");
  EXPECT_EQ(Octal(ModeOf(logs[0])), "0600");
  const std::string log = ReadAll(logs[0]);
  EXPECT_NE(log.find("Url : http://"), std::string::npos) << log << "\n" << output;
  EXPECT_EQ(log.find(kPassword), std::string::npos) << log;
  EXPECT_EQ(log.find("token="), std::string::npos) << log;

  // Every folder the program keeps 0700, every file 0600, what was there before too.
  const fs::path userFolder = data / "accounts" / (std::string(kUser) + "#" + server.Domain());
  ASSERT_TRUE(fs::is_directory(userFolder)) << output;
  int files = 0;
  EXPECT_EQ(Octal(ModeOf(data)), "0700");
  for (const auto& e : fs::recursive_directory_iterator(data)) {
    if (e.is_symlink()) continue;
    if (e.is_directory()) {
      EXPECT_EQ(Octal(ModeOf(e.path())), "0700") << e.path();
    } else if (e.is_regular_file()) {
      ++files;
      EXPECT_EQ(Octal(ModeOf(e.path())), "0600") << e.path();
    } else {  // the single-instance socket
      EXPECT_EQ(ModeOf(e.path()) & 077, 0u) << e.path();
    }
  }
  // The stores with their journals, config.ini, the INI files: more than a few.
  EXPECT_GT(files, 3);
  EXPECT_TRUE(fs::exists(userFolder / "config.ini"));
}

}  // namespace
