// The registration and password-reset pages of the login dialog are never a dead end:
// "返回登录" on any of their steps, and Escape, bring the login page back; Return does
// not log in behind them.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <cstdlib>
#include <memory>

#include "core/log/InstallRoot.h"
#include "core/module/ModuleRegistry.h"
#include "core/timer/CTimer.h"
#include "platform/base/TextConv.h"
#include "platform/skin/SkinHelpers.h"
#include "session/usersession/CData_UserSession.h"
#include "telephony/agent/SessionGlobals.h"
#include "tests/support/FakeUserSession.h"
#include "ui/dialogs/login/CLoginForm.h"
#include "ui/shell/agents/UIAgentImpl.h"
#include "ui/shell/common/MessageBoxForm.h"
#include "ui/shell/settings/DataModule_IniConfig.h"

namespace {

// Runs the login dialog over a fake user session and a temporary home directory, and drives it
// through simulated clicks and keys. SetUp goes from skin and environment to modules, then
// settings, then the dialog; each step relies on those before it. TearDown destroys the dialog
// first, while the modules and settings it was created over still exist. The helpers look elements
// up by name and pump the event loop, so a check made after them sees the finished page change.
class AccountPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetInstallRoot(CString(ZALVO_BUILD_DIR));
    // Being static, the skin is opened once per process and shared by the later tests. When a
    // check in SetUp fails, gtest skips the test body but still runs TearDown, which therefore has
    // to cope with a null form.
    static DuiSkin* skin =
        OpenSkinW(CString(ZALVO_SKIN_DIR "/Zalvo.dui"), CString(ZALVO_SKIN_DIR "/Zalvo.skn"));
    ASSERT_NE(skin, nullptr);
    ASSERT_TRUE(home.isValid());
    // These must be set before the settings are first used, so that paths derived from them lie in
    // the temporary directory and not in the home of whoever runs the tests.
    setenv("HOME", home.path().toUtf8().constData(), 1);
    setenv("XDG_DOCUMENTS_DIR", (home.path() + "/Documents").toUtf8().constData(), 1);
    QDir(home.path()).mkpath("Documents");
    ModuleRegistry::ResetForTests();
    RegisterModule<ITimer, CTimer>();
    RegisterModule<ICtrl_UserSession, FakeUserSession>();
    RegisterModule<IData_UserSession, CData_UserSession>();
    InitAllModules();
    // Dropping the old instance and assigning default globals keep one test's accounts and servers
    // out of the next. The server settings are then loaded before the dialog is created.
    DataModule_IniConfig::DestroyInstance();
    GetSessionGlobals() = SessionGlobals();
    DataModule_IniConfig::Instance()->LoadServerConfig(GetSessionGlobals());
    form = std::make_unique<CLoginForm>();
    ASSERT_TRUE(form->Create());
    form->ShowWindow(SW_SHOW);
    Pump();
  }
  void TearDown() override {
    form.reset();
    UIAgentImpl::DestroyInstance();
    DataModule_IniConfig::DestroyInstance();
    // The hook would otherwise stay installed and answer message boxes raised by the next test.
    SetMessageBoxShownHook(nullptr);
    UninitAllModules();
    ModuleRegistry::ResetForTests();
  }
  // Handling one event may queue another, so several passes are made. This does not wait for time
  // to pass: a timer that is not yet due stays pending.
  static void Pump() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  ISkinObjResBase* E(const char16_t* name) { return form->Element(name); }
  void Click(ISkinObjResBase* element) {
    DuiSimulateClick(element);
    Pump();
  }
  bool OnLoginPage() { return DuiIsVisible(E(u"UifLogin")) && DuiIsVisible(E(u"BtnLogin")); }

  // Declared before the form, so it is destroyed after it; the directory and its contents are
  // deleted at that point.
  QTemporaryDir home;
  std::unique_ptr<CLoginForm> form;
};

TEST_F(AccountPagesTest, EachPageAndStep_ReturnLoginAndEscape_BringTheLoginPageBack) {
  // UifUserInput and UifUserSecurity exist under both pages, so a step is looked up beneath its
  // page and not in the whole form.
  struct Case {
    const char16_t* opener;  // the login page's button
    const char16_t* page;
    const char16_t* step;    // the step whose "返回登录" is pressed
  } cases[] = {{u"BtnUserRegister", u"UifUserRegister", u"UifUserInput"},
               {u"BtnUserRegister", u"UifUserRegister", u"UifUserExisted"},
               {u"BtnUserRegister", u"UifUserRegister", u"UifUserSecurity"},
               {u"BtnResetPsd", u"UifResetPsd", u"UifUserInput"},
               {u"BtnResetPsd", u"UifResetPsd", u"UifUserSecurity"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(CStringToUtf8(c.page) + "/" + CStringToUtf8(c.step));
    ISkinObjResBase* page = E(c.page);
    ASSERT_NE(page, nullptr);
    Click(DuiFindChild(E(u"UifLogin"), c.opener, false));
    ASSERT_TRUE(DuiIsVisible(page));
    ASSERT_FALSE(OnLoginPage());
    // The step shown as the page's first one would be; the others stay as the form has them.
    ISkinObjResBase* step = DuiFindChild(page, c.step, false);
    ASSERT_NE(step, nullptr);
    // A step that was already showing has to stay so; only one forced visible here is hidden
    // again, which leaves the page as it was for the second opening below.
    const bool wasShown = DuiIsVisible(step);
    DuiSetVisible(step, true);
    Click(DuiFindChild(step, u"BtnReturnLogin", false));
    EXPECT_TRUE(OnLoginPage());
    EXPECT_FALSE(DuiIsVisible(page));
    if (!wasShown) DuiSetVisible(step, false);

    Click(DuiFindChild(E(u"UifLogin"), c.opener, false));
    ASSERT_TRUE(DuiIsVisible(page));
    // Return on the page neither logs in nor leaves it; Escape goes back.
    DuiSimulateKey(form->GetSafeHwnd(), VK_RETURN);
    Pump();
    EXPECT_TRUE(DuiIsVisible(page));
    EXPECT_FALSE(DuiIsVisible(E(u"UifLogining")));
    DuiSimulateKey(form->GetSafeHwnd(), VK_ESCAPE);
    Pump();
    EXPECT_TRUE(OnLoginPage());
    // Escape must only change the page; this catches a dialog that closes or hides itself on that
    // key.
    EXPECT_TRUE(form->IsWindowVisible());
  }
}

// Escape on a page where something is typed asks first; the typed text stays when the
// user keeps it. Nothing typed: it goes back without a question.
TEST_F(AccountPagesTest, Escape_AsksFirstWhenSomethingTypedWouldGo) {
  // The hook is a lambda without captures, so it can reach these two only because they are static.
  // Their values outlive a row, which is why the loop sets both again.
  static int boxes = 0;
  static bool agree = false;
  SetMessageBoxShownHook([](CMessageBoxForm* box) {
    ++boxes;
    DuiSimulateClick(box->Element(agree ? u"BtnOK" : u"BtnCancel"));
  });
  struct Case {
    const char16_t* opener;
    const char16_t* page;
    const char16_t* step;  // null: the page's first step
    const char16_t* edit;  // typed into; null: nothing typed
    // The answer to the question: true clicks BtnOK, false clicks BtnCancel.
    bool agree;
    // Whether the login page shows after the first Escape.
    bool returns;
  } cases[] = {
      {u"BtnUserRegister", u"UifUserRegister", nullptr, nullptr, false, true},
      {u"BtnUserRegister", u"UifUserRegister", nullptr, u"EdtPhoneNo", false, false},
      {u"BtnUserRegister", u"UifUserRegister", nullptr, u"EdtPhoneNo", true, true},
      {u"BtnUserRegister", u"UifUserRegister", u"UifUserInfo", u"EdtUserName", false, false},
      {u"BtnResetPsd", u"UifResetPsd", nullptr, u"EdtPhoneNo", false, false},
      {u"BtnResetPsd", u"UifResetPsd", u"UifUserSecurity", u"EdtSecurityCode", false, false},
      {u"BtnResetPsd", u"UifResetPsd", u"UifUserPsd", u"EdtUserPsd", true, true},
  };
  // Take the row with EdtPhoneNo, false, false: the number is set, Escape raises one box,
  // BtnCancel is clicked, and the page stays with its number. A second Escape, now answered with
  // BtnOK, leaves it.
  for (const Case& c : cases) {
    SCOPED_TRACE(CStringToUtf8(c.page) + "/" + (c.edit ? CStringToUtf8(c.edit) : "nothing"));
    boxes = 0;
    agree = c.agree;
    ISkinObjResBase* page = E(c.page);
    Click(DuiFindChild(E(u"UifLogin"), c.opener, false));
    ASSERT_TRUE(DuiIsVisible(page));
    ISkinObjResBase* step = c.step ? DuiFindChild(page, c.step, false) : nullptr;
    if (c.step) {
      ASSERT_NE(step, nullptr);
      DuiSetVisible(step, true);
    }
    ISkinObjResBase* edit = c.edit ? DuiFindChild(page, c.edit, true) : nullptr;
    if (c.edit) {
      ASSERT_NE(edit, nullptr);
      DuiSetText(edit, u"13900000005");
    }
    DuiSimulateKey(form->GetSafeHwnd(), VK_ESCAPE);
    Pump();
    // Counted before the second Escape below, which can raise a box of its own.
    EXPECT_EQ(boxes, c.edit ? 1 : 0);
    EXPECT_EQ(OnLoginPage(), c.returns);
    if (!c.returns) {
      EXPECT_TRUE(DuiIsVisible(page));
      // The edit is not null here, because each row that stays on its page also names an edit.
      EXPECT_EQ(DuiGetText(edit), CString(u"13900000005")) << "the typed text went";
      agree = true;
      DuiSimulateKey(form->GetSafeHwnd(), VK_ESCAPE);
      Pump();
    }
    // Text left behind could raise a question in a later row, and a step left visible would change
    // the page that row opens.
    if (edit) DuiSetText(edit, u"");
    if (step) DuiSetVisible(step, false);
    ASSERT_TRUE(OnLoginPage());
  }
}

}  // namespace

namespace {

// The remembered accounts' list opens inside the dialog, not past its right edge.
TEST_F(AccountPagesTest, AccountList_OpensInsideTheDialog) {
  ISkinObjResBase* combo = E(u"CmbUserNo");
  ASSERT_NE(combo, nullptr);
  for (const char16_t* account : {u"13800000001", u"13800000002", u"13912345678"}) DuiAddComboItem(combo, account);
  DuiShowComboDropDown(combo, true);
  Pump();
  ASSERT_TRUE(DuiIsComboDropped(combo));
  // The cast relies on the element handle being the address of the Qt widget itself; qobject_cast
  // then gives null if that widget is not a combo box.
  auto* qcombo = qobject_cast<QComboBox*>(reinterpret_cast<QWidget*>(combo));
  ASSERT_NE(qcombo, nullptr);
  const QRect list = qcombo->view()->window()->geometry();
  const RECT dialog = form->GetWindowRect();
  EXPECT_GE(list.left(), dialog.left);
  // QRect::right() is the last column inside, while the dialog's right edge is one past it. A list
  // at 100 that is 200 wide has right() 299 and just fits a dialog whose right is 300.
  EXPECT_LE(list.right(), dialog.right - 1);
  EXPECT_GE(list.top(), dialog.top);
  EXPECT_LE(list.bottom(), dialog.bottom - 1);
  DuiShowComboDropDown(combo, false);
  Pump();
}

// The accounts' drop-down beside the number shows only its arrow: the chosen number is
// the edit's, never a clipped first digit in the narrow combo.
TEST_F(AccountPagesTest, AccountList_ShowsOnlyItsArrow) {
  ISkinObjResBase* combo = E(u"CmbUserNo");
  ASSERT_NE(combo, nullptr);
  auto* qcombo = qobject_cast<QComboBox*>(reinterpret_cast<QWidget*>(combo));
  ASSERT_NE(qcombo, nullptr);
  Pump();
  // The look with nothing chosen is the baseline. The comparison below is exact, so a single
  // differing pixel fails it.
  const QImage empty = qcombo->grab().toImage();
  DuiAddComboItem(combo, u"13800000001");
  DuiSetComboSel(combo, 0);
  Pump();
  // Proves that the number really is chosen; without this, equal pictures could simply mean that
  // the selection did nothing.
  EXPECT_EQ(qcombo->currentText(), QStringLiteral("13800000001"));
  EXPECT_TRUE(qcombo->grab().toImage() == empty) << "the combo draws its chosen number";
  DuiSetText(E(u"EdtUserNo"), u"13800000001");
  Pump();
  QDir().mkpath(ZALVO_SCREENSHOT_DIR);
  EXPECT_TRUE(DuiSaveWindowPicture(form->GetSafeHwnd(),
                                   CString(ZALVO_SCREENSHOT_DIR "/login_account_chosen.png")));
  // The list itself shows the numbers, below the number and the arrow, as wide as both.
  DuiShowComboDropDown(combo, true);
  Pump();
  ASSERT_TRUE(DuiIsComboDropped(combo));
  QWidget* popup = qcombo->view()->window();
  const auto* edit = reinterpret_cast<QWidget*>(E(u"EdtUserNo"));
  const QPoint editTopLeft = edit->mapToGlobal(QPoint(0, 0));
  const QPoint comboBottomRight = qcombo->mapToGlobal(QPoint(qcombo->width(), qcombo->height()));
  const QRect list = popup->geometry();
  // The mapped corner lies one past the combo's last row, so the list may overlap the combo by a
  // single row at most.
  EXPECT_GE(list.top(), comboBottomRight.y() - 1) << "the list covers the number";
  EXPECT_EQ(list.left(), editTopLeft.x());
  EXPECT_EQ(list.right() + 1, comboBottomRight.x());
  const QImage shown = popup->grab().toImage();
  // Pixels with a grey value under 100 count as text. A blank list would give none, and the limit
  // of 20 keeps a few stray dark pixels from passing as digits.
  int dark = 0;
  for (int y = 0; y < shown.height(); ++y)
    for (int x = 0; x < shown.width(); ++x)
      if (qGray(shown.pixel(x, y)) < 100) ++dark;
  EXPECT_GT(dark, 20) << "the list draws no number";
  DuiShowComboDropDown(combo, false);
  Pump();
}

}  // namespace
