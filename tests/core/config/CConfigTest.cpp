/*
 * Runs the configuration module in a real module registry, with small doubles for the session,
 * session data, organisation and application modules. SetUp points the application paths into a
 * scratch folder, registers the modules and initialises them. Tests then act as the other modules
 * would: they fire the login or tenement signal and look at the ini files on disk, the bound paths
 * and the events sent to the session. The registry and the application paths are static, so
 * TearDown has to leave the registry clean for the next test.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/app/IApp.h"
#include "core/config/CConfig.h"
#include "core/config/ConfigSessionBinding.h"
#include "core/module/ModuleRegistry.h"
#include "session/records/LoginInfo.h"
#include "tests/core/file/LogCapture.h"
#include "tests/platform/ini/ScratchFolder.h"

namespace fs = std::filesystem;

namespace {

// Doubles of the modules the configuration talks to, with the members it uses.
class ITestSession {
 public:
  virtual ~ITestSession() = default;
  virtual void DataPrePared(int32_t event) = 0;
  Signal<> OnLogin;
};
class TestSession : public ITestSession, public ModuleBase<TestSession> {
 public:
  // Keeps each event in order, so a test can see a missing report as well as a repeated one.
  void DataPrePared(int32_t event) override { events.push_back(event); }
  std::vector<int32_t> events;
};

class ITestSessionData {
 public:
  virtual ~ITestSessionData() = default;
  virtual LoginInfo& GetLoginInfo() = 0;
};
class TestSessionData : public ITestSessionData, public ModuleBase<TestSessionData> {
 public:
  // Hands out the member itself, so a UserDir that a test writes into login is what the login
  // handlers read.
  LoginInfo& GetLoginInfo() override { return login; }
  LoginInfo login;
};

class ITestOrg {
 public:
  virtual ~ITestOrg() = default;
  Signal<int32_t> OnTenementChanged;
};
class TestOrg : public ITestOrg, public ModuleBase<TestOrg> {};

class TestApp : public IApp, public ModuleBase<TestApp> {
 public:
  void RequestExit() override {}
  int32_t AddJob(const std::vector<int32_t>&, const JobDelegate&, int32_t) override { return 0; }
  void RemoveJob(int32_t) override {}
  void EventDone(int32_t) override {}
  const CString* GetPaths() const override { return paths; }
  // Static, so SetUp can fill the paths before a TestApp object exists.
  static inline CString paths[kPathCount];
};

// A module registered after the configuration that reads the user's file in its own
// login handler, as the database manager and the stores do.
class ILaterModule {
 public:
  virtual ~ILaterModule() = default;
};
class LaterModule : public ILaterModule, public ModuleBase<LaterModule> {
 public:
  void Init() override {
    // Connected during Init, after the configuration was registered, so that the position of this
    // handler in the login signal can be tested.
    GetModule<ITestSession>()->OnLogin.Connect(MakeDelegate(this, &LaterModule::OnLogin));
  }
  // Notes the user path at the moment this handler runs. If the configuration had not bound the
  // file yet, the path would be empty.
  void OnLogin() { seenPath = GetModule<IConfig>()->GetUserConfig()->GetPath(); }
  CString seenPath;
};

class CConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears what an earlier test may have left in the registry before anything is registered.
    ModuleRegistry::ResetForTests();
    dataRoot_ = folder_.Sub("Documents/Zalvo/");
    accounts_ = dataRoot_ / "accounts/";
    // The paths must be in place before InitAllModules, because the configuration creates its
    // files under them while it starts.
    TestApp::paths[kPathDataRoot] = Utf8ToCString(dataRoot_.string());
    TestApp::paths[kPathAccounts] = Utf8ToCString(accounts_.string());
    // The application module has made the accounts folder before the modules start.
    fs::create_directories(accounts_);

    // The configuration comes first and LaterModule after it; the login test relies on this order.
    // The template arguments tie the configuration to the doubles instead of the real session and
    // organisation modules.
    RegisterConfigModule<ITestSession, ITestSessionData, ITestOrg>();
    RegisterModule<ITestSession, TestSession>();
    RegisterModule<ITestSessionData, TestSessionData>();
    RegisterModule<ITestOrg, TestOrg>();
    RegisterModule<ILaterModule, LaterModule>();
    RegisterModule<IApp, TestApp>();
    InitAllModules();
    config_ = GetModule<IConfig>();
  }
  void TearDown() override {
    // Modules are shut down while the registry still knows them, and only then is it emptied.
    UninitAllModules();
    ModuleRegistry::ResetForTests();
    // The binder belongs to the CConfig class and not to a module object, so it is cleared
    // separately to keep these doubles out of other tests.
    CConfig::SetSessionBinder(nullptr);
  }
  // Plays a login: the folder is stored first, because the handlers read it while Fire runs. By
  // the time this returns, their effects can be checked.
  void LoginAs(const fs::path& userDir) {
    TestSessionData::Existing()->login.UserDir = Utf8ToCString(userDir.string());
    TestSession::Existing()->OnLogin.Fire();
  }

  ScratchFolder folder_;
  fs::path dataRoot_;
  fs::path accounts_;
  IConfig* config_ = nullptr;
};

TEST_F(CConfigTest, Init_FreshMachineGetsEmptyFiles) {
  EXPECT_EQ(ScratchFolder::Read(dataRoot_ / "AppConfig.ini"), "");
  EXPECT_EQ(ScratchFolder::Read(accounts_ / "serverConfig.ini"), "");
  EXPECT_EQ(ScratchFolder::Read(accounts_ / "publicConfig.ini"), "");
  // Shows that the empty text above comes from files that really exist.
  EXPECT_TRUE(fs::exists(dataRoot_ / "AppConfig.ini"));
  EXPECT_TRUE(fs::exists(accounts_ / "serverConfig.ini"));
  EXPECT_TRUE(fs::exists(accounts_ / "publicConfig.ini"));
  EXPECT_EQ(U8(config_->GetAppConfig()->GetPath()), (dataRoot_ / "AppConfig.ini").string());
  EXPECT_EQ(U8(config_->GetServerConfig()->GetPath()), (accounts_ / "serverConfig.ini").string());
  EXPECT_EQ(U8(config_->GetPublicConfig()->GetPath()), (accounts_ / "publicConfig.ini").string());
  // Before a login there is no user, so the user configuration exists as an object but has no
  // path.
  EXPECT_TRUE(config_->GetUserConfig()->GetPath().IsEmpty());
}

TEST_F(CConfigTest, Init_AppConfigKeysReadWithDefaultsAndWriteBack) {
  IniFile* app = config_->GetAppConfig();
  EXPECT_EQ(app->GetInt(u"Vmt.EnableICE", 1), 1);
  ASSERT_TRUE(app->SetInt(u"Vmt.SipTransportType", 2));
  // Only the written key is in the file; the default returned for EnableICE is not stored. The
  // name is split at the dot into section and key.
  EXPECT_EQ(ScratchFolder::Read(dataRoot_ / "AppConfig.ini"), "[Vmt]\r\nSipTransportType=2\r\n");
}

TEST_F(CConfigTest, GetXmppServerAddr_ReadsTheServerList) {
  EXPECT_EQ(GetXmppServerAddr(*config_->GetServerConfig()), u"");
  // Written past the configuration object, yet the next read finds it. The value comes back whole,
  // with its port, separators and final semicolon.
  ScratchFolder::Write(accounts_ / "serverConfig.ini",
                       "[XmppServer]\r\nXmppServerAddr=127.0.0.1:5222;127.0.0.2;\r\n");
  EXPECT_EQ(GetXmppServerAddr(*config_->GetServerConfig()), u"127.0.0.1:5222;127.0.0.2;");
}

TEST_F(CConfigTest, OnLogin_BindsTheUsersFileAndReportsEvent15) {
  const fs::path user = accounts_ / "zs#127.0.0.1/";
  LoginAs(user);
  // SetUp made only the accounts folder, so the login has to create the user's folder as well as
  // the file.
  EXPECT_TRUE(fs::is_regular_file(user / "config.ini"));
  EXPECT_EQ(U8(config_->GetUserConfig()->GetPath()), (user / "config.ini").string());
  EXPECT_EQ(TestSession::Existing()->events, std::vector<int32_t>{15});
  // Handlers of later modules run after this one and find the file bound.
  EXPECT_EQ(U8(LaterModule::Existing()->seenPath), (user / "config.ini").string());
  EXPECT_EQ(config_->GetUserConfig()->GetInt(u"User_Profile.MaxUnreadUpdateDay", 30), 30);
}

TEST_F(CConfigTest, OnLogin_AnotherUserSwitchesTheFile) {
  LoginAs(accounts_ / "zs#127.0.0.1/");
  // A key without a dot goes into the [Default] section, as the file check at the end shows.
  ASSERT_TRUE(config_->GetUserConfig()->SetString(u"OldTenement", u"t1"));
  LoginAs(accounts_ / "ls#127.0.0.1/");
  // The second user's file is new, so the first user's value must not show through.
  EXPECT_EQ(config_->GetUserConfig()->GetString(u"OldTenement", u""), u"");
  EXPECT_EQ(TestSession::Existing()->events, (std::vector<int32_t>{15, 15}));
  EXPECT_EQ(ScratchFolder::Read(accounts_ / "zs#127.0.0.1/config.ini"),
            "[Default]\r\nOldTenement=t1\r\n");
}

TEST_F(CConfigTest, OnLogin_UnusableUserFolderIsLoggedAndWithholdsEvent15) {
  LogCapture log;
  // A plain file stands where a parent folder is needed, so "blocker/user/" cannot be created.
  ScratchFolder::Write(accounts_ / "blocker", "a file where the folder should go");
  LoginAs(accounts_ / "blocker/user/");
  EXPECT_NE(log.Text().find("Open config.ini fail"), std::string::npos) << log.Text();
  // Event 15 is withheld when no file could be bound, and the path stays empty.
  EXPECT_TRUE(TestSession::Existing()->events.empty());
  EXPECT_TRUE(config_->GetUserConfig()->GetPath().IsEmpty());
}

TEST_F(CConfigTest, OnLogin_EmptyUserFolderWritesNothingIntoTheCurrentFolder) {
  LogCapture log;
  const fs::path cwd = fs::current_path();
  // With an empty folder name the file path would be just "config.ini", relative to the current
  // folder. Moving into the scratch folder makes such a stray file visible there, and the old
  // folder is restored before the checks.
  fs::current_path(folder_.path());
  LoginAs(fs::path());
  fs::current_path(cwd);
  EXPECT_FALSE(fs::exists(folder_.Sub("config.ini")));
  EXPECT_NE(log.Text().find("Open config.ini fail"), std::string::npos);
  EXPECT_TRUE(TestSession::Existing()->events.empty());
}

TEST_F(CConfigTest, OnTenementChanged_OneClearsTheFirstLoginFlag) {
  const fs::path user = accounts_ / "zs#127.0.0.1/";
  LoginAs(user);
  // The value 0 must leave the file untouched; only the 1 fired below writes the flag.
  TestOrg::Existing()->OnTenementChanged.Fire(0);
  EXPECT_EQ(ScratchFolder::Read(user / "config.ini"), "");
  TestOrg::Existing()->OnTenementChanged.Fire(1);
  EXPECT_EQ(ScratchFolder::Read(user / "config.ini"), "[User_Profile]\r\nIsFirstLogin=0\r\n");
  EXPECT_EQ(config_->GetUserConfig()->GetInt(u"User_Profile.IsFirstLogin", 1), 0);
}

}  // namespace
