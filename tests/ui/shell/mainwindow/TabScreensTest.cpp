// Screenshots of the calls, conferences and settings pages and of the call-detail window
// (build/screenshots/); under xvfb-run with QT_QPA_PLATFORM=xcb they are drawn through X.
#include <QColor>
#include <QDir>
#include <QImage>
#include <ctime>

#include "tests/support/SettledPicture.h"
#include "tests/ui/shell/mainwindow/TabPagesFixture.h"
#include "ui/windows/call/CallRecordForm.h"

namespace tabs {
namespace {

class TabScreensTest : public TabPagesTest {
 protected:
  CString Shot(const char* name) {
    QDir().mkpath(ZALVO_SCREENSHOT_DIR);
    return CString(std::string(ZALVO_SCREENSHOT_DIR "/") + name + ".png");
  }
  void AddRecords() {
    const int64_t now = std::time(nullptr);
    AddCall(u"b1", u"8002", kBob, now - 7200, 2, 3600);
    AddCall(u"b2", u"8002", kBob, now - 3600, 0, 3599);
    AddCall(u"b3", u"8002", kBob, now - 60, 1, 0);
    AddCall(u"n1", u"13912345678", u"", now - 1800, 3, 0);
    AddCall(u"c1", u"8003", kCarol, now - 86400 * 3, 0, 75);
  }
};

TEST_F(TabScreensTest, CallsTab_PadWithMatches_TheList_AndTheCallDetails) {
  AddRecords();
  OpenWindow();
  Click(E(u"RdbCall"));
  DuiSimulateTyping(C(u"EdtDialNum"), u"800");
  Pump();
  Post(WM_TIMER, CallsPage::kDialSearchTimer);
  ASSERT_EQ(DuiGetCount(C(u"LisDialResult")), 3);
  EXPECT_TRUE(SaveSettledPicture(main->GetSafeHwnd(), Shot("main_calls_pad_matches")))
      << "main_calls_pad_matches did not settle";
  Click(C(u"BtnDialHide"));
  EXPECT_TRUE(SaveSettledPicture(main->GetSafeHwnd(), Shot("main_calls_list")))
      << "main_calls_list did not settle";
  CCallRecordForm* form = CCallRecordForm::ShowCallRecordForm(kBob);
  ASSERT_NE(form, nullptr);
  EXPECT_TRUE(SaveSettledPicture(form->GetSafeHwnd(), Shot("call_record_window")))
      << "call_record_window did not settle";
  form->CloseForm();
}

TEST_F(TabScreensTest, ConferencesTab_ThreeStates) {
  OpenWindow();
  Click(E(u"RdbConf"));
  const int64_t now = std::time(nullptr);
  std::vector<ConfInfo> list;
  const struct {
    const char16_t* key;
    const char16_t* id;
    const char16_t* subject;
    int state;
    int64_t begin;
  } rows[] = {{u"k2", u"met0002", u"项目评审", 2, now - 600},
              {u"k1", u"met0001", u"周会", 1, now + 3600},
              {u"k3", u"met0003", u"季度复盘", 3, now - 86400}};
  for (const auto& r : rows) {
    ConfInfo info;
    info.Key = r.key;
    info.ConferenceId = r.id;
    info.Subject = r.subject;
    info.State = r.state;
    info.Begin = r.begin;
    info.ChairmanNumber = u"8001";
    ConfMember chair;
    chair.CallNumber = u"8001";
    chair.SipAccount = r.state == 1 ? u"8001" : u"8002";
    info.AddMember(chair);
    list.push_back(info);
  }
  main->Conferences()->FillConferenceList(list);
  EXPECT_TRUE(SaveSettledPicture(main->GetSafeHwnd(), Shot("main_conferences")))
      << "main_conferences did not settle";
}

TEST_F(TabScreensTest, SettingsPopup_WithTheTipShowing) {
  PrivacyConfig answer;
  answer.code = 0;
  answer.isExtCallLimitEnabled = true;
  answer.availableMinute = 120;
  privacy->answers.push_back(answer);
  privacy->answers.push_back(answer);
  OpenWindow();
  Click(E(u"ButtonSetUp"));
  Click(E(u"SetUpCkbAutoLogin"));
  // The tip at full strength: four ticks of its timer.
  for (int i = 0; i < 4; ++i) Post(WM_TIMER, SettingsPage::kSaveTipTimer);
  ASSERT_EQ(Text(E(u"StaSaveTip")), "设置已保存！");
  EXPECT_TRUE(SaveSettledPicture(main->GetSafeHwnd(), Shot("main_settings_tip")))
      << "main_settings_tip did not settle";
}

}  // namespace
}  // namespace tabs

namespace tabs {
namespace {

// Each mark, shown, draws its picture where it sits: a missed call, unread messages,
// schedules and conferences on their tabs, a newer version beside the settings button.
// Without a team the call and conference tabs are drawn as not available.
TEST_F(TabScreensTest, Marks_DrawTheirPictures_TabsWithoutATeamGrey) {
  GetModule<IData_UserSession>()->GetTenementInfo().Valid = 0;
  OpenWindow();
  EXPECT_FALSE(DuiIsEnabled(E(u"RdbCall")));
  EXPECT_FALSE(DuiIsEnabled(E(u"RdbConf")));
  main->Settings()->ShowVersionInfo(true);
  const char16_t* marks[] = {u"LgoConversation", u"LgoSchedule", u"LgoCall", u"LgoConf", u"LgoSetUp", u"LgoUpdate"};
  for (const char16_t* mark : marks) DuiSetVisible(E(mark), true);
  DuiSetVisible(E(u"UIFormSteUp"), true);
  const CString path = Shot("main_marks");
  ASSERT_TRUE(SaveSettledPicture(main->GetSafeHwnd(), path)) << "main_marks did not settle";
  const QImage shot(QString::fromStdString(U(path)));
  ASSERT_FALSE(shot.isNull());
  for (const char16_t* mark : marks) {
    ASSERT_TRUE(DuiIsVisible(E(mark))) << U(mark);
    const RECT r = DuiGetScreenRect(E(mark));
    EXPECT_EQ(r.right - r.left, 8) << U(mark);
    // A strongly red or orange pixel inside the mark: its picture, not the background.
    int coloured = 0;
    for (int y = r.top; y < r.bottom; ++y) {
      for (int x = r.left; x < r.right; ++x) {
        const POINT at = DuiScreenToClient(main->GetSafeHwnd(), POINT{x, y});
        const QColor c = shot.pixelColor(static_cast<int>(at.x), static_cast<int>(at.y));
        if (c.red() > 200 && c.blue() < 110 && c.red() - c.green() > 60) ++coloured;
      }
    }
    EXPECT_GE(coloured, 10) << U(mark);
  }
}

}  // namespace
}  // namespace tabs
