// The main window as the directory agent reaches it: the end of a directory update is
// reported in the settings popup's tip only when the user asked for the update, once.
// The window is made as the program makes it (its login hands over at once).
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/log/InstallRoot.h"
#include "core/module/ModuleRegistry.h"
#include "org/ctrl/ICtrl_Org.h"
#include "platform/base/TextConv.h"
#include "platform/skin/SkinHelpers.h"
#include "telephony/agent/SessionGlobals.h"
#include "tests/support/UiSingletons.h"
#include "tests/support/WaitUntil.h"
#include "ui/dialogs/login/CLoginForm.h"
#include "ui/shell/agents/GroupAgent.h"
#include "ui/shell/agents/OrgAgent.h"
#include "ui/shell/agents/UIAgentImpl.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/UIDataModule.h"
#include "ui/shell/mainwindow/CDovraDlg.h"
#include "ui/shell/mainwindow/SettingsPage.h"
#include "ui/shell/menus/PopupMenuManager.h"
#include "ui/shell/settings/DataModule_IniConfig.h"

namespace {

void MainWindowAgentsPump(int rounds = 5) {
  for (int i = 0; i < rounds; ++i) QCoreApplication::processEvents();
}

class MainWindowAgentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    setenv("HOME", home.path().toUtf8().constData(), 1);
    setenv("XDG_DOCUMENTS_DIR", (home.path() + "/Documents").toUtf8().constData(), 1);
    QDir(home.path()).mkpath("Documents");
    SetInstallRoot(CString(ZALVO_BUILD_DIR));
    static DuiSkin* skin = OpenSkinW(CString(ZALVO_SKIN_DIR "/Zalvo.dui"), CString(ZALVO_SKIN_DIR "/Zalvo.skn"));
    ASSERT_NE(skin, nullptr);
    ModuleRegistry::ResetForTests();
    DataModule_IniConfig::DestroyInstance();
    GetSessionGlobals() = SessionGlobals();
    DataModule_IniConfig::Instance()->InitUserDirs(u"13800000001");
    UIDataModule::Instance();
    PopupMenuManager::Instance();
    SkinImageCache::Instance();
    CLoginForm::SetShownHook([](CLoginForm* form) { form->EndDialog(IDOK); });
    main = new CDovraDlg;
    ASSERT_TRUE(main->Create());
    MainWindowAgentsPump();
  }
  void TearDown() override {
    CLoginForm::SetShownHook(nullptr);
    delete main;
    main = nullptr;
    MainWindowAgentsPump();
    DestroyUiSingletons();
    ModuleRegistry::ResetForTests();
  }

  // The tip's text once every queued tip has been shown.
  std::string Tip() const {
    EXPECT_TRUE(WaitUntil([this] { return main->Settings()->PendingTips() == 0; }, 5000));
    return CStringToUtf8(DuiGetText(main->Element(u"StaSaveTip")));
  }

  static void Finish(int succeeded) {
    DirectoryUpdate update;
    update.Succeeded = succeeded;
    OrgAgent::Instance()->OnOrgUpdated(&update);
  }

  QTemporaryDir home;
  CDovraDlg* main = nullptr;
};

TEST_F(MainWindowAgentsTest, OrgUpdated_IsReportedOnceAndOnlyWhenTheUserAskedForIt) {
  const std::string before = Tip();
  // The background updates of the contacts tab say nothing.
  Finish(1);
  EXPECT_EQ(Tip(), before);
  main->RequestOrganizationUpdate();
  Finish(0);
  EXPECT_EQ(Tip(), "更新失败！");
  Finish(1);  // not asked for again
  EXPECT_EQ(Tip(), "更新失败！");
  main->RequestOrganizationUpdate();
  Finish(1);
  EXPECT_EQ(Tip(), "更新成功！");
}

}  // namespace
