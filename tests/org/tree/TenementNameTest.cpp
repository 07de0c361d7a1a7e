/*
 * Checks where an unnamed department gets its name when no source has been set: from the tenement
 * in the registered session data, or nowhere if there is none.
 */
#include <gtest/gtest.h>

#include "core/module/IModule.h"
#include "core/module/ModuleRegistry.h"
#include "org/tree/Organization.h"
#include "session/usersession/IData_UserSession.h"
#include "tests/org/OrgTestSupport.h"

namespace {

class SessionData : public IData_UserSession, public ModuleBase<SessionData> {
 public:
  ServerInfo& GetServerInfo() override { return server; }
  TenementInfo& GetTenementInfo() override { return tenement; }
  LoginInfo& GetLoginInfo() override { return login; }
  ServerInfo server;
  TenementInfo tenement;
  LoginInfo login;
};

TEST(TenementNameTest, AddDepartment_DefaultSourceIsTheSessionTenement) {
  ModuleRegistry::ResetForTests();
  Organization org;
  org.AddDepartment(Department{u"before", u"", u"", u"v", 0, 0});
  EXPECT_TRUE(org.GetDepartment(u"before")->Name.IsEmpty());  // no session yet

  // `org` was made before the session existed and still finds it, so the default source looks for
  // the session at each add. The department added earlier is not named afterwards.
  RegisterModule<IData_UserSession, SessionData>();
  SessionData::Instance()->tenement.Name = u"租户名";
  org.AddDepartment(Department{u"after", u"", u"", u"v", 0, 0});
  EXPECT_EQ(org.GetDepartment(u"after")->Name, CString(u"租户名"));

  SessionData::Instance()->Release();
  ModuleRegistry::ResetForTests();
}

}  // namespace
