// The soft-phone bind notice through the UI agent's bind helpers, headless: the bind
// answer's text (as the CTI server sends it) in the single notice while the login
// module is in its binding state, the notice's self-closing time-out and close button,
// and its closing by a device binding's notification, Esc or Return. Plus the picture of the notice
// under xvfb-run with QT_QPA_PLATFORM=xcb.
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/log/InstallRoot.h"
#include "cti/VmtRecords.h"
#include "platform/base/TextConv.h"
#include "platform/skin/SkinHelpers.h"
#include "telephony/agent/SessionGlobals.h"
#include "telephony/agent/UCAgentImpl_LoginModule.h"
#include "ui/shell/agents/UIAgentImpl.h"
#include "ui/windows/call/BindNoticeForm.h"
#include "ui/windows/call/CallWindowWiring.h"

namespace {

void Pump(int ms = 50) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The bind answer as the CTI server sends it: flag, result, then the device text.
WY::BindPhoneAck Answer(const std::string& text) {
  WY::BindPhoneAck ack{};
  ack.flag = 1;
  std::memcpy(ack.device, text.data(), std::min(text.size(), sizeof(ack.device) - 1));
  return ack;
}

void Tell(const WY::BindPhoneAck& ack) {
  UIAgentImpl::Instance()->OnBindPhoneAckUI(reinterpret_cast<const char*>(&ack), sizeof(ack));
  Pump();
}

class BindNoticeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetInstallRoot(CString(ZALVO_BUILD_DIR));
    static DuiSkin* skin = CurrentSkin() ? CurrentSkin()
                                         : OpenSkinW(CString(ZALVO_SKIN_DIR "/Zalvo.dui"),
                                                     CString(ZALVO_SKIN_DIR "/Zalvo.skn"));
    ASSERT_NE(skin, nullptr);
    GetSessionGlobals() = SessionGlobals();
    ConnectCallWindows();
    login = UCAgentImpl_LoginModule::Instance();
  }
  void TearDown() override {
    DisconnectCallWindows();
    Pump();
    UCAgentImpl_LoginModule::DestroyInstance();
    UIAgentImpl::DestroyInstance();
  }
  static CString Text() { return DuiGetText(CBindNoticeForm::Existing()->Element(u"StaContent")); }

  UCAgentImpl_LoginModule* login = nullptr;
};

TEST_F(BindNoticeTest, BindAnswer_ShowsItsTextOnlyWhileBinding_InOneNotice) {
  Tell(Answer("WY_RZ_PC 8001"));
  EXPECT_EQ(CBindNoticeForm::Existing(), nullptr);  // login state 0: not binding
  login->SetLoginStateForTest(6);
  Tell(Answer(""));
  EXPECT_EQ(CBindNoticeForm::Existing(), nullptr);  // nothing to say
  Tell(Answer("WY_RZ_PC 8001"));
  CBindNoticeForm* notice = CBindNoticeForm::Existing();
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(UIAgentImpl::Instance()->GetForm(kFormBindNotice), notice);
  EXPECT_TRUE(notice->IsWindowVisible());
  EXPECT_EQ(CStringToUtf8(Text()), "WY_RZ_PC 8001");
  // A second answer reuses the notice; markup in it is shown as typed.
  Tell(Answer("<b>分机</b> 8002"));
  EXPECT_EQ(CBindNoticeForm::Existing(), notice);
  EXPECT_EQ(CStringToUtf8(Text()), "<b>分机</b> 8002");
  for (const char16_t* name : {u"UifBack", u"UifTitle", u"StaTitle", u"BtnClose", u"UifContent", u"StaContent"})
    EXPECT_NE(notice->Element(name), nullptr) << CStringToUtf8(name);
}

TEST_F(BindNoticeTest, Notice_GoesByItsTimeOutOrItsCloseButton) {
  for (int way = 0; way < 2; ++way) {
    SCOPED_TRACE(way);
    CBindNoticeForm* notice = CBindNoticeForm::ShowBindNoticeForm(u"绑定中");
    ASSERT_NE(notice, nullptr);
    if (way == 0) {
      notice->SendMessage(WM_TIMER, CBindNoticeForm::kCloseTimer);
    } else {
      DuiSimulateClick(notice->Element(u"BtnClose"));
    }
    Pump();
    EXPECT_EQ(CBindNoticeForm::Existing(), nullptr);
    EXPECT_EQ(UIAgentImpl::Instance()->GetForm(kFormBindNotice), nullptr);
  }
}

// Esc, and Return as the notice's one button, close it as the close button does: it
// goes, and is no longer registered.
TEST_F(BindNoticeTest, EscAndReturn_CloseTheNoticeAsItsCloseButton) {
  for (UINT key : {VK_ESCAPE, VK_RETURN}) {
    SCOPED_TRACE(key);
    CBindNoticeForm* notice = CBindNoticeForm::ShowBindNoticeForm(u"绑定中");
    ASSERT_NE(notice, nullptr);
    DuiSimulateKey(notice->GetSafeHwnd(), key);
    Pump();
    EXPECT_EQ(CBindNoticeForm::Existing(), nullptr) << "the key left the notice open";
    EXPECT_EQ(UIAgentImpl::Instance()->GetForm(kFormBindNotice), nullptr);
    CBindNoticeForm::CloseForm(CBindNoticeForm::Existing());
  }
}

TEST_F(BindNoticeTest, BindNotification_ClosesTheNoticeOnlyForADeviceBinding) {
  struct Case {
    int bindType;
    bool closes;
  };
  for (const Case& c : {Case{1, false}, Case{0, false}, Case{2, true}}) {
    SCOPED_TRACE(c.bindType);
    CBindNoticeForm::ShowBindNoticeForm(u"绑定中");
    GetSessionGlobals().BindType = c.bindType;
    UIAgentImpl::Instance()->OnBindPhoneNtyUI(0);
    Pump();
    EXPECT_EQ(CBindNoticeForm::Existing() == nullptr, c.closes);
  }
  // The bind state's code 2 closes it as well.
  CBindNoticeForm::ShowBindNoticeForm(u"绑定中");
  UIAgentImpl::Instance()->OnBindState(1, CString());
  EXPECT_NE(CBindNoticeForm::Existing(), nullptr);
  UIAgentImpl::Instance()->OnBindState(2, CString());
  Pump();
  EXPECT_EQ(CBindNoticeForm::Existing(), nullptr);
}

TEST_F(BindNoticeTest, Screenshot_TheNoticeAsAPersonSeesIt) {
  if (QGuiApplication::platformName() != QLatin1String("xcb"))
    GTEST_SKIP() << "needs an X server (xvfb-run, QT_QPA_PLATFORM=xcb)";
  login->SetLoginStateForTest(6);
  Tell(Answer("WY_RZ_PC 8001"));
  CBindNoticeForm* notice = CBindNoticeForm::Existing();
  ASSERT_NE(notice, nullptr);
  Pump(600);
  QDir().mkpath(ZALVO_SCREENSHOT_DIR);
  // The notice stands 10 px inside the work area's bottom-right corner.
  const RECT size = notice->GetWindowRect();
  const RECT work = CDialog::GetWorkArea();
  const RECT r{work.right - 10 - size.Width(), work.bottom - 10 - size.Height(), work.right - 10,
               work.bottom - 10};
  const QString path = QString(ZALVO_SCREENSHOT_DIR "/bind_notice.png");
  QGuiApplication::primaryScreen()->grabWindow(0, r.left, r.top, r.Width(), r.Height()).save(path);
  const QImage shot(path);
  EXPECT_GT(shot.width(), 200);
  EXPECT_TRUE(notice->IsWindowVisible());
}

}  // namespace
