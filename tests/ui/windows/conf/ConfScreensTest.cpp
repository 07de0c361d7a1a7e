// Pictures of the conference windows with realistic data, saved to build/screenshots/
// (run under xvfb-run with QT_QPA_PLATFORM=xcb to draw through X) and looked at by hand.
#include <QDir>
#include <QImage>

#include "ConfWindowFixture.h"
#include "tests/support/SettledPicture.h"

namespace {

// Creates the folder if it is not there yet and returns the path, so "conf_prepare" becomes
// conf_prepare.png in that folder.
CString Shot(const char* name) {
  QDir().mkpath(ZALVO_SCREENSHOT_DIR);
  return CString(std::string(ZALVO_SCREENSHOT_DIR "/") + name + ".png");
}

// Saves the window and checks the picture is not one flat colour.
void Save(CDialog* window, const char* name) {
  // A failed ASSERT leaves only this helper; the calling test goes on with its next step.
  const CString path = Shot(name);
  ASSERT_TRUE(SaveSettledPicture(window->GetSafeHwnd(), path)) << name;
  QImage image(QString::fromStdString(U(path)));
  ASSERT_FALSE(image.isNull()) << name;
  EXPECT_GT(image.width(), 200);
  EXPECT_GT(image.height(), 150);
  // The centre pixel is the reference. Every seventh pixel in both directions is compared with it,
  // and the search stops at the first one that differs.
  const QRgb first = image.pixel(image.width() / 2, image.height() / 2);
  bool varied = false;
  for (int y = 0; y < image.height() && !varied; y += 7)
    for (int x = 0; x < image.width() && !varied; x += 7) varied = image.pixel(x, y) != first;
  EXPECT_TRUE(varied) << name << " is blank";
}

class ConfScreensTest : public ConfWindowTest {};

TEST_F(ConfScreensTest, PreparationWindowWithMembers) {
  CConfPrepareForm* form = CConfPrepareForm::ShowConfPrepareForm(0);
  CConfPrepareForm::SetMembers(form, {{kAlice, u"爱丽丝", u"8001", u"8001", 2},
                                      {kBob, u"鲍勃", u"8002", u"8002", 1},
                                      {kCarol, u"卡罗尔", u"13800000003", u"8003", 1},
                                      {u"", u"02088886666", u"02088886666", u"", 1}});
  Save(form, "conf_prepare");
  DuiSimulateClick(form->Element(u"BtnConfig"));
  ConfPump();
  CConfConfigForm* config = CConfConfigForm::Existing();
  ASSERT_NE(config, nullptr);
  DuiSetText(config->Element(u"EdtSubject"), u"爱丽丝召开的会议");
  // The time is written straight into the box, so no picker opens and the picture shows the same
  // date on each run.
  DuiSetText(config->Element(u"EdtTime"), u"2026-12-15  10:30");
  Save(config, "conf_settings");
}

// Runs while the editor is up. The cancel click is what ends the editor and makes the call in the
// test return 2.
void ShootEditor(CConfEditUserForm* editor) {
  Save(editor, "conf_number_editor");
  DuiSimulateClick(editor->Element(u"BtnCancel"));
}

TEST_F(ConfScreensTest, NumberEditorAndPicker) {
  OrgMember* bob = CCtrl_Org::Instance()->Tree().GetMember(kBob);
  ASSERT_NE(bob, nullptr);
  // Added before the editor opens, so bob has another number to list besides his extension and
  // mobile.
  bob->AddTel({514, u"010-62000002"});
  ConfNumberEdit edit{kBob, u"鲍勃", u"8002", {}};
  CConfEditUserForm::SetShownHook(&ShootEditor);
  EXPECT_EQ(CConfEditUserForm::ShowConfEditUserForm(&edit, nullptr), 2);

  CConfAddUserForm* picker = CConfAddUserForm::ShowConfAddUserForm(0);
  ASSERT_NE(picker, nullptr);
  ConfPump();
  ISkinObjResBase* members = picker->Element(u"LisMembers");
  DuiSimulateClick(
      DuiFindChild(DuiFindItem(members, u"bob@example.org~13800000002"), u"CkbSelect", true));
  ConfPump();
  Save(picker, "conf_picker");
}

TEST_F(ConfScreensTest, RunningConferenceWithMembers) {
  // Bob gets state 3, the same as the chairman, in place of the fixture's default 2.
  Announce("8001", "3");
  CConfChatForm* form = Joined(41);
  ASSERT_NE(form, nullptr);
  // 8004 is neither in the announced conference nor in the directory, so it adds a fourth member
  // under the new id 4. The next push reuses bob's id 2 and changes his row.
  MemberPush("8004", 2, 1, 4);
  MemberPush("8002", 3, 0, 2);  // bob muted by the chairman
  Save(form, "conf_running");
}

}  // namespace
