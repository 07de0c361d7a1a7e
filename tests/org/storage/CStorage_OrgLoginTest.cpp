/*
 * Checks how the organisation store follows the login event and the database manager when it is
 * reached through the module registry. SetUp registers the real manager and store beside fake
 * session and configuration modules, points these at a temporary folder, and calls Init, after
 * which the store is listed with the manager and subscribed to OnLogin. The tests then open the
 * store by firing that event, through the manager, or both, and look at the files, the log and the
 * stored rows. The modules are singletons shared within a test, so the registry is reset before
 * and after it.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/config/IConfig.h"
#include "core/config/IniFile.h"
#include "core/module/IModule.h"
#include "core/module/ModuleRegistry.h"
#include "core/sqlite/DbManager.h"
#include "org/storage/CStorage_Org.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "session/usersession/IData_UserSession.h"
#include "tests/org/OrgTestSupport.h"
#include "tests/support/FakeUserSession.h"

namespace {

class FakeSessionData : public IData_UserSession, public ModuleBase<FakeSessionData> {
 public:
  ServerInfo& GetServerInfo() override { return server; }
  TenementInfo& GetTenementInfo() override { return tenement; }
  LoginInfo& GetLoginInfo() override { return login; }
  ServerInfo server;
  TenementInfo tenement;
  LoginInfo login;
};

class FakeConfig : public IConfig, public ModuleBase<FakeConfig> {
 public:
  // The user configuration is the one backed by an object here; code under test that asked for
  // another would get null.
  IniFile* GetAppConfig() override { return nullptr; }
  IniFile* GetServerConfig() override { return nullptr; }
  IniFile* GetUserConfig() override { return &user; }
  IniFile* GetPublicConfig() override { return nullptr; }
  IniFile user;
};

// The store wired the way the program wires it: through the module registry.
class CStorage_OrgLoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reset comes before registration so that no instance from an earlier test is picked up by
    // Instance().
    ModuleRegistry::ResetForTests();
    RegisterModule<IDbManager, DbManager>();
    RegisterModule<IStorage_Org, CStorage_Org>();
    RegisterModule<ICtrl_UserSession, FakeUserSession>();
    RegisterModule<IData_UserSession, FakeSessionData>();
    RegisterModule<IConfig, FakeConfig>();
    // The folder and the configuration path must be in place before a login fires, because the
    // store opens Org.db under UserDir and the clean marker is kept in config.ini.
    FakeSessionData::Instance()->login.UserDir = folder.Folder();
    FakeConfig::Instance()->user.SetPath(Utf8ToCString(folder.File("config.ini").string()));
    CStorage_Org::Instance()->Init();
  }
  void TearDown() override {
    CStorage_Org::Instance()->Release();
    DbManager::Instance()->Release();
    FakeUserSession::Instance()->Release();
    FakeSessionData::Instance()->Release();
    FakeConfig::Instance()->Release();
    ModuleRegistry::ResetForTests();
  }

  OrgTestFolder folder;
};

TEST_F(CStorage_OrgLoginTest, Init_RegistersWithTheDatabaseManager) {
  const auto& stores = DbManager::Instance()->Stores();
  ASSERT_EQ(stores.size(), 1u);
  EXPECT_EQ(stores[0], static_cast<IDb*>(CStorage_Org::Instance()));
  EXPECT_EQ(FakeUserSession::Instance()->OnLogin.Count(), 1u);
}

TEST_F(CStorage_OrgLoginTest, OnLogin_FirstLoginDiscardsOldStoreOnce) {
  // A store and a stale journal an older client left behind.
  WriteBytes(folder.File("Org.db"), std::string(1024, 'o'));
  WriteBytes(folder.File("Org.db-journal"), std::string(512, 'j'));

  // The clean key is absent here, so this login discards the old files, creates a usable store and
  // sets the key to 1. The next login finds 1 and keeps the data.
  FakeUserSession::Instance()->OnLogin.Fire();
  CStorage_Org* store = CStorage_Org::Instance();
  ASSERT_TRUE(store->IsOpened());
  EXPECT_FALSE(std::filesystem::exists(folder.File("Org.db-journal")));
  EXPECT_EQ(FakeConfig::Instance()->user.GetInt(CStorage_Org::kCleanVersionKey, 0), 1);
  EXPECT_NE(folder.Log().find("Clear Org Data"), std::string::npos);

  // The second login keeps what the first one stored.
  ASSERT_EQ(store->SetMember(u"m@x", u"1", u"<vCard/>"), 1);
  FakeUserSession::Instance()->OnLogin.Fire();
  ASSERT_TRUE(store->IsOpened());
  CString version, content;
  store->GetMember(u"m@x", version, content);
  EXPECT_EQ(version, CString(u"1"));
}

TEST_F(CStorage_OrgLoginTest, DbManager_OpensClosesAndClearsTheStore) {
  FakeConfig::Instance()->user.SetInt(CStorage_Org::kCleanVersionKey, 1);
  DbManager* manager = DbManager::Instance();
  CStorage_Org* store = CStorage_Org::Instance();
  EXPECT_EQ(manager->GetDb()->Open(), 1);
  ASSERT_TRUE(store->IsOpened());
  store->SetMember(u"m@x", u"1", u"c");
  manager->ClearAll();
  std::vector<OrgMemberRow> rows;
  // Zero means an open store without rows; a closed one would give -1. ClearAll therefore empties
  // the store without closing it.
  EXPECT_EQ(store->GetAllMembers(rows), 0);
  manager->GetDb()->Close();
  EXPECT_FALSE(store->IsOpened());
  EXPECT_TRUE(std::filesystem::exists(folder.File("Org.db")));
}

// The database manager and the store's own handler both open the store at a login:
// the second finds the user's file open and keeps that connection (no second damage
// check, no second read of the file).
TEST_F(CStorage_OrgLoginTest, Login_KeepsTheStoreTheDatabaseManagerOpened) {
  FakeConfig::Instance()->user.SetInt(CStorage_Org::kCleanVersionKey, 1);
  CStorage_Org* store = CStorage_Org::Instance();
  ASSERT_EQ(DbManager::Instance()->Open(), 1);
  // The open transaction serves as a marker: SQLite rolls it back when its connection closes, so a
  // reopening inside OnLogin would lose both the transaction and the row.
  ASSERT_EQ(store->Begin(), 1);
  ASSERT_EQ(store->SetMember(u"a@x", u"v1", u"<vCard/>"), 1);
  store->OnLogin();
  // Still the same connection: its transaction is open.
  EXPECT_TRUE(store->IsOpened());
  EXPECT_TRUE(store->InTransaction());
  store->Commit();
  CString version, content;
  EXPECT_EQ(store->GetMember(u"a@x", version, content), 1);
  EXPECT_EQ(version, CString(u"v1"));
}

}  // namespace
