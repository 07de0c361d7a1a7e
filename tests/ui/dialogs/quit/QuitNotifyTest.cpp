// The close-or-minimise question: what each answer stores, and what it never stores.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <cstdlib>

#include "platform/skin/SkinHelpers.h"
#include "telephony/agent/SessionGlobals.h"
#include "tests/support/FlushPosted.h"
#include "ui/dialogs/quit/CQuitNotifyForm.h"
#include "ui/shell/settings/DataModule_IniConfig.h"

namespace {

// One row of the table: what Act does to the dialog, then what must come back and be stored.
struct Answer {
  const char* name;
  bool quit;
  bool noNotify;
  int how;  // 0 confirm, 1 cancel button, 2 Escape, 3 Return (as confirm)
  int result;
  int closeTips;
  int closeAction;
};

// The hook gets nothing but the form, so the current row reaches Act through this variable. It
// must be set before the dialog is shown.
Answer g_answer;

// Only ticks, never unticks: a row with both flags false relies on the state the dialog opens in,
// which has to mean tray and ask again.
void Act(CQuitNotifyForm* form) {
  if (g_answer.quit) DuiSetCheckState(form->Element(u"RdbQuit"), 1);
  if (g_answer.noNotify) DuiSetCheckState(form->Element(u"CkbNoNotify"), 1);
  switch (g_answer.how) {
    case 0: DuiSimulateClick(form->Element(u"BtnConfirm")); break;
    case 1: DuiSimulateClick(form->Element(u"BtnCancel")); break;
    case 2: DuiSimulateKey(form->GetSafeHwnd(), VK_ESCAPE); break;
    default:
      DuiSimulateKey(form->GetSafeHwnd(), VK_RETURN);
      // Return is 确定. Where it did nothing the question is ended here, cancelled,
      // and the stored choices tell.
      EXPECT_TRUE(FlushPosted()) << "a marker posted after Return was not handled";
      form->EndDialog(IDCANCEL);  // no effect once Return ended it
      break;
  }
}

TEST(QuitNotifyTest, Answers_StoreTheirChoices_CancelStoresNothing) {
  // Static, so the skin is opened once and stays for the rest of the process.
  static DuiSkin* skin =
      OpenSkinW(CString(ZALVO_SKIN_DIR "/Zalvo.dui"), CString(ZALVO_SKIN_DIR "/Zalvo.skn"));
  ASSERT_NE(skin, nullptr);
  QTemporaryDir home;
  // Home and documents point into the temporary directory before InitUserDirs runs, so that the
  // stored choices do not land in the real user's files.
  setenv("HOME", home.path().toUtf8().constData(), 1);
  setenv("XDG_DOCUMENTS_DIR", (home.path() + "/Documents").toUtf8().constData(), 1);
  QDir(home.path()).mkpath("Documents");
  DataModule_IniConfig::Instance()->InitUserDirs(u"alice#example.test");
  const Answer answers[] = {
      {"quit, never ask", true, true, 0, IDOK, 0, 1},
      {"tray, ask again", false, false, 0, IDOK, 1, 0},
      {"cancel button", true, true, 1, IDCANCEL, 7, 7},
      {"escape", true, true, 2, IDCANCEL, 7, 7},
      {"return", true, true, 3, IDOK, 0, 1},
  };
  CQuitNotifyForm::SetShownHook(&Act);
  for (const Answer& a : answers) {
    SessionGlobals& g = GetSessionGlobals();
    // 7 is neither of the values an answer stores (0 or 1), so finding it afterwards proves that a
    // cancelled question wrote nothing.
    g.CloseTips = 7;
    g.CloseAction = 7;
    g_answer = a;
    // Returns once the dialog has ended; Act has answered it from the shown hook by then.
    EXPECT_EQ(CQuitNotifyForm::ShowQuitNotifyForm(nullptr), a.result) << a.name;
    EXPECT_EQ(g.CloseTips, a.closeTips) << a.name;
    EXPECT_EQ(g.CloseAction, a.closeAction) << a.name;
    EXPECT_EQ(CQuitNotifyForm::Running(), nullptr) << a.name;
  }
  CQuitNotifyForm::SetShownHook(nullptr);
  DataModule_IniConfig::DestroyInstance();
}

}  // namespace
