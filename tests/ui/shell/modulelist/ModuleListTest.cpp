// The program's module list: every registered interface is one of the program's
// modules, in the fixed registration order, and the application module comes last.
#include <gtest/gtest.h>

#include <cxxabi.h>

#include <cstdlib>
#include <map>
#include <string>

#include "core/app/CMyApp.h"
#include "core/module/ModuleRegistry.h"
#include "ui/shell/ModuleList.h"

namespace {

// Names are matched as whole strings against the demangled type names, so an entry must be spelled
// exactly as the demangler prints it. A registered module missing from this table fails the test;
// a listed module that is not registered does not fail the order check, which allows gaps.
const char* const kOrder[] = {
    "IConfig",           "IDbManager",          "IHz2Py",
    "IJsonRpc",          "ITrdDispatch",        "ITimer",
    "IBGTask",           "IRuvClient",          "IProto_LoginWeb",
    "ICtrl_Group",       "IProto_Group",        "IStorage_Group",
    "ICtrl_CmnConversation", "IProto_CmnConversation", "IStorage_CmnConversation",
    "ICtrl_Org",         "IProto_Org",          "IStorage_Org",
    "ICtrl_Subscribe",   "IProto_Subscribe",    "ICtrl_UserSession",
    "IData_UserSession", "IProto_UserSession",  "ISearch",
    "ICtrl_Conf",        "IData_Conf",          "IProto_Conf",
    "ICtrl_Call",        "IProto_Call",         "IStorage_Call",
    "ICtrl_PublicAccount", "IProto_PublicAccount", "ICtrl_FileTransfer",
    "IData_FileTransfer", "IFileTransfer",      "IHttpServer",
    "IProto_FileTransfer", "IStorage_FileTransfer", "ITrans_FileTransfer",
    "ICtrl_Im",          "IProto_Im",           "IStorage_Im",
    "ICtrl_AccountManage", "IProto_AccountManage", "ICtrl_Update",
    "IProto_Update",     "IStorage_LastConv",
    "IScheduleService",  "IProto_Schedule",     "IStorage_Schedule",
    "IApp",
};

// __cxa_demangle returns a malloc'd buffer, or null on failure, so the text is copied into a
// string before free releases it, and free accepts the null. On failure the mangled name is
// returned, which then matches no entry of kOrder and is named in the failure message.
std::string Demangle(const std::type_info& type) {
  int status = 0;
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string out = status == 0 && name ? name : type.name();
  std::free(name);
  return out;
}

TEST(ModuleListTest, RegisteredInTheFixedOrder_AppLast) {
  ModuleRegistry::ResetForTests();
  RegisterAllModules();
  RegisterModule<IApp, CMyApp>();  // what CMyApp::Start appends
  std::map<std::string, int> position;
  // Positions start at 1 so that the initial last of 0 lies below them all: IConfig, at 1, passes
  // as the first module.
  for (int i = 0; i < static_cast<int>(std::size(kOrder)); ++i) position[kOrder[i]] = i + 1;

  int last = 0;
  std::string lastName;
  for (int i = 0; i < ModuleRegistry::Count(); ++i) {
    const std::string name = Demangle(*ModuleRegistry::At(i).type);
    auto it = position.find(name);
    // This has to be an ASSERT: the next line reads through the iterator, which must not be end().
    ASSERT_NE(it, position.end()) << name << " is not one of the program's modules";
    // Strictly greater also rejects a repeated module. IHz2Py (3) followed by ITimer (6) passes,
    // while ITimer twice compares 6 with 6 and fails.
    EXPECT_GT(it->second, last) << name << " registered after " << lastName;
    last = it->second;
    lastName = name;
  }
  // With nothing registered the loop never runs and lastName stays empty, so an empty registry
  // fails here.
  EXPECT_EQ(lastName, "IApp");
  // The modules this program has had since its first logins stay registered.
  for (const char* required : {"IConfig", "IDbManager", "IRuvClient", "IProto_LoginWeb",
                               "ICtrl_UserSession", "ICtrl_Im", "IProto_AccountManage",
                               "IProto_Update", "IStorage_LastConv"}) {
    // The order check accepts omissions, so presence is looked for separately.
    bool found = false;
    for (int i = 0; i < ModuleRegistry::Count(); ++i)
      found = found || Demangle(*ModuleRegistry::At(i).type) == required;
    EXPECT_TRUE(found) << required;
  }
  ModuleRegistry::ResetForTests();
}

}  // namespace
