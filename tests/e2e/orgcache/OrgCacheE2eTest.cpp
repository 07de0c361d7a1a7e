// The windowed client logs alice in, out and in again against a live development
// server, through the login dialog and the main window as a person does: the second
// login must take the directory from "Org.db" (no digest asked for or fetched), and a
// directory changed at the server meanwhile must show at the next login, through the
// incremental update or the full download as the size of the change decides.
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/app/CMyApp.h"
#include "core/config/IConfig.h"
#include "core/log/InstallRoot.h"
#include "core/module/ModuleRegistry.h"
#include "org/ctrl/CCtrl_Org.h"
#include "org/storage/IStorage_Org.h"
#include "platform/base/TextConv.h"
#include "platform/skin/SkinHelpers.h"
#include "platform/xmpp/Xamvo.h"
#include "session/proto/ProtocolConstants.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "session/usersession/IData_UserSession.h"
#include "telephony/agent/SessionGlobals.h"
#include "tests/support/DevServer.h"
#include "tests/support/SeedUsers.h"
#include "tests/support/WindowedClient.h"
#include "tests/support/WaitUntil.h"
#include "ui/dialogs/login/CLoginForm.h"
#include "ui/shell/ModuleList.h"
#include "ui/shell/agents/AgentBundle.h"
#include "ui/shell/agents/GroupAgent.h"
#include "ui/shell/agents/OrgAgent.h"
#include "ui/shell/agents/UIAgentImpl.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/UIDataModule.h"
#include "ui/shell/mainwindow/CDovraDlg.h"
#include "ui/shell/menus/PopupMenuManager.h"
#include "ui/shell/settings/DataModule_IniConfig.h"

namespace {

DevServer* g_server = nullptr;

std::string OrgCacheU(const CString& s) { return CStringToUtf8(s); }

void OrgCachePump(int rounds = 5) {
  for (int i = 0; i < rounds; ++i) QCoreApplication::processEvents();
}

void TypeAndLogin(CLoginForm* form) {
  DuiSetText(form->Element(u"EdtUserNo"), u"");
  DuiSimulateTyping(form->Element(u"EdtUserNo"), u"13800000001");
  OrgCachePump();  // the typed account is looked up first: its profile is read
  DuiSetText(form->Element(u"EdtUserPsd"), u"alice123");
  DuiSimulateClick(form->Element(u"BtnLogin"));
}

// The directory as the tree holds it: every member with its name and departments,
// every department with its parent and name.
struct Directory {
  std::map<std::string, std::pair<std::string, std::vector<std::string>>> members;
  std::map<std::string, std::pair<std::string, std::string>> departments;
  bool operator==(const Directory&) const = default;
};

Directory Snapshot(CCtrl_Org* org) {
  Directory d;
  for (auto it = org->MembersBegin(); it != org->MembersEnd(); ++it) {
    const OrgMember& m = it->second;
    std::vector<std::string> in;
    for (const CString& id : m.DepartmentIds) in.push_back(OrgCacheU(id));
    std::sort(in.begin(), in.end());
    d.members[OrgCacheU(m.Id())] = {OrgCacheU(m.NickName()), in};
  }
  std::vector<const DepartmentNode*> open = {&org->GetRootDepartment()};
  while (!open.empty()) {
    const DepartmentNode* node = open.back();
    open.pop_back();
    for (const CString& child : node->ChildIds) {
      if (const DepartmentNode* c = org->GetDepartment(child)) {
        d.departments[OrgCacheU(c->Id)] = {OrgCacheU(c->ParentId), OrgCacheU(c->Name)};
        open.push_back(c);
      }
    }
  }
  return d;
}

class OrgCacheE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_server = new DevServer(ClientServerOptions({"alice", "bob"}, SeedNames::kHan));
  }
  static void TearDownTestSuite() {
    delete g_server;
    g_server = nullptr;
  }

  void SetUp() override {
    g_server->Reset();
    ASSERT_TRUE(StartWindowedProgram(*g_server, home));
    CLoginForm::SetShownHook(&TypeAndLogin);
  }

  void TearDown() override {
    CLoginForm::SetShownHook(nullptr);
    Close();
    StopProgramModules();
  }

  // The main window as the program makes it: its initialisation runs the login dialog,
  // which closes once the login's data are prepared (the directory loaded and updated).
  void Login() {
    g_server->ClearReceivedIqs();
    main = new CDovraDlg;
    main->SetAgentBundle(AgentBundle::Instance());
    ASSERT_TRUE(main->Create());
    ASSERT_TRUE(GetModule<ICtrl_UserSession>()->IsLogin());
    org = dynamic_cast<CCtrl_Org*>(GetModule<ICtrl_Org>());
    ASSERT_NE(org, nullptr);
  }
  void Close() {
    if (!main) return;
    if (auto* session = GetModule<ICtrl_UserSession>(); session && session->IsLogin()) {
      session->Logout(3);
      WaitUntil([&] { return !session->IsConnected(); }, 5000);
    }
    delete main;
    main = nullptr;
    OrgCachePump();
  }

  int IqCount(const std::string& tag) const {
    int n = 0;
    for (const Json::Value& iq : g_server->ReceivedIqs()) n += iq["tag"].asString() == tag;
    return n;
  }
  std::string IqXml(const std::string& tag) const {
    std::string all;
    for (const Json::Value& iq : g_server->ReceivedIqs())
      if (iq["tag"].asString() == tag) all += iq["xml"].asString();
    return all;
  }
  int StoredMembers() const {
    std::vector<OrgMemberRow> rows;
    GetModule<IStorage_Org>()->GetAllMembers(rows);
    return static_cast<int>(rows.size());
  }
  int CleanVersion() const {
    return GetModule<IConfig>()->GetUserConfig()->GetInt(u"User_Profile.OrgCleanVersion", -1);
  }
  std::string Jid(const std::string& user) const { return g_server->UserJid(user); }
  std::string UserDir() const {
    return OrgCacheU(GetModule<IData_UserSession>()->GetLoginInfo().UserDir);
  }

  QTemporaryDir home;
  CDovraDlg* main = nullptr;
  CCtrl_Org* org = nullptr;
};

// 2 accounts and 5 fixed members of the seed tenant.
constexpr int kSeedMembers = 7;

TEST_F(OrgCacheE2eTest, SecondLogin_LoadsTheStoredDirectoryWithoutTheDigest) {
  Login();
  ASSERT_EQ(IqCount("downloadOrgDigestCsv"), 1);
  const Directory first = Snapshot(org);
  ASSERT_EQ(first.members.size(), static_cast<size_t>(kSeedMembers));
  // The profile the login dialog saved keeps the store's mark of its one clearing.
  EXPECT_EQ(CleanVersion(), 1);
  const std::string digest = UserDir() + "OrgDigest.csv.gz";
  ASSERT_TRUE(std::filesystem::exists(digest));
  Close();
  // A download would write it again.
  std::filesystem::remove(digest);

  Login();
  EXPECT_EQ(IqCount("downloadOrgDigestCsv"), 0);
  EXPECT_FALSE(std::filesystem::exists(digest));
  // The update asked the tenant and found nothing to fetch.
  EXPECT_GE(IqCount("getTenement"), 1);
  EXPECT_EQ(IqXml("getUsersByDepartment").find("<department"), std::string::npos);
  EXPECT_EQ(org->Loader().LastResult().IsReload, 0);
  EXPECT_EQ(org->Loader().LastResult().Code, 0);
  EXPECT_EQ(Snapshot(org), first);
  EXPECT_EQ(StoredMembers(), kSeedMembers);
  EXPECT_EQ(CleanVersion(), 1);
  Close();

  // A third login is no different from the second.
  Login();
  EXPECT_EQ(IqCount("downloadOrgDigestCsv"), 0);
  EXPECT_EQ(Snapshot(org), first);
}

TEST_F(OrgCacheE2eTest, DirectoryChangedAtTheServer_ShowsAtTheNextLogin) {
  Login();
  ASSERT_EQ(IqCount("downloadOrgDigestCsv"), 1);
  Close();

  struct Case {
    const char* name;
    std::function<void()> change;
    int digests;  // 0: incremental; 1: the full download
    std::function<void(const Directory&)> check;
  };
  const std::vector<Case> cases = {
      {"a member joins 测试组, another leaves the tenant",
       [&] {
         Json::Value joins;
         joins["user"] = "newbie";
         joins["nickname"] = "新人";
         joins["departments"].append("d-qa");
         g_server->Control("POST", "org/member", joins);
         Json::Value leaves;
         leaves["user"] = "sunqi";
         leaves["remove"] = true;
         g_server->Control("POST", "org/member", leaves);
       },
       0,
       [&](const Directory& d) {
         ASSERT_EQ(d.members.count(Jid("newbie")), 1u);
         EXPECT_EQ(d.members.at(Jid("newbie")).first, "新人");
         EXPECT_EQ(d.members.at(Jid("newbie")).second, std::vector<std::string>{"d-qa"});
         EXPECT_EQ(d.members.count(Jid("sunqi")), 0u);
         EXPECT_EQ(d.members.size(), static_cast<size_t>(kSeedMembers));
         EXPECT_EQ(StoredMembers(), kSeedMembers);
         const std::string lists = IqXml("getUsersByDepartment");
         EXPECT_NE(lists.find("id='d-qa'"), std::string::npos);
         EXPECT_NE(lists.find("id='d-ops'"), std::string::npos);
         EXPECT_EQ(lists.find("id='d-rd'"), std::string::npos);
       }},
      {"a member renamed and moved from 市场部 to 总部",
       [&] {
         Json::Value moved;
         moved["user"] = "zhaoliu";
         moved["nickname"] = "赵六六";
         moved["departments"].append("d-hq");
         g_server->Control("POST", "org/member", moved);
       },
       0,
       [&](const Directory& d) {
         ASSERT_EQ(d.members.count(Jid("zhaoliu")), 1u);
         EXPECT_EQ(d.members.at(Jid("zhaoliu")).first, "赵六六");
         EXPECT_EQ(d.members.at(Jid("zhaoliu")).second, std::vector<std::string>{"d-hq"});
       }},
      {"31 new departments: too many for the update",
       [&] {
         Json::Value add;
         add["count"] = 31;
         add["parentId"] = "d-hq";
         g_server->Control("POST", "org/departments/add", add);
       },
       1,
       [&](const Directory& d) {
         EXPECT_EQ(d.departments.count("d-new-31"), 1u);
         EXPECT_EQ(d.departments.at("d-new-31").first, "d-hq");
         EXPECT_EQ(d.members.count(Jid("newbie")), 1u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    Login();
    EXPECT_EQ(IqCount("downloadOrgDigestCsv"), c.digests);
    c.check(Snapshot(org));
    Close();
  }
}

}  // namespace
