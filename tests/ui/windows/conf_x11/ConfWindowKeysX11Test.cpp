// The running conference's window on a real X server, keys typed through XTest: Escape
// asks once whether to leave (however often the window was minimised and brought back),
// Enter asks nothing, and Escape typed twice and answered with OK leaves the conference
// once.
#include <QWidget>

#include "../conf/ConfWindowFixture.h"
#include "platform/skin/internal/SkinInternals.h"
#include "tests/support/XKeyClient.h"

namespace {

class ConfWindowKeysX11Test : public ConfWindowTest {
 protected:
  void SetUp() override {
    ConfWindowTest::SetUp();
    ASSERT_TRUE(x.Ok());
  }
  XKeyClient x;
};

TEST_F(ConfWindowKeysX11Test, EscapeAsksOnceEachTime_EnterAsksNothing_AcrossMinimiseAndRestore) {
  Announce();
  CConfChatForm* form = Joined(41);
  ASSERT_NE(form, nullptr);
  const auto xWindow = static_cast<xcb_window_t>(skin::HostWidget(form->GetSafeHwnd())->window()->winId());
  // The window manager has given the window the keys (Qt may think it active before).
  auto hasTheKeys = [&] { return form->IsActiveWindow() && !form->IsIconic() && x.InputFocus() == xWindow; };
  const std::vector<CString> question{u"是否退出会议?"};
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    if (round > 0) {
      // Minimised, then brought back, as a user does through the window manager.
      x.Iconify(xWindow);
      ASSERT_TRUE(PumpUntil([&] { return form->IsIconic(); })) << "not minimised";
      x.Activate(xWindow);
    }
    ASSERT_TRUE(PumpUntil(hasTheKeys))
        << "the conference window was not active again";
    ConfBoxTexts().clear();
    // Enter twice: no question, the conference goes on.
    x.Press({kXkReturn});
    x.Press({kXkReturn});
    // Escape (the question answered with Cancel): one question, the conference goes on.
    x.Press({kXkEscape});
    ASSERT_TRUE(PumpUntil([] { return !ConfBoxTexts().empty(); })) << "Escape asked nothing";
    ConfPump();
    EXPECT_EQ(ConfBoxTexts(), question);
    EXPECT_NE(CConfChatForm::FindConfChatForm(41), nullptr);
    EXPECT_TRUE(call->ended.empty());
  }
  // Escape twice quickly, the first answered with OK: the conference is left, the
  // question asked once and its call ended once.
  ASSERT_TRUE(PumpUntil(hasTheKeys)) << "the conference window did not get the keys";
  ConfBoxTexts().clear();
  BoxActions().push_back([](CMessageBoxForm* box) { DuiSimulateClick(box->Element(u"BtnOK")); });
  x.Press({kXkEscape});
  x.Press({kXkEscape});
  EXPECT_TRUE(PumpUntil([] { return CConfChatForm::FindConfChatForm(41) == nullptr; }))
      << "Escape with OK did not close the conference window within 5 s";
  ConfPump();
  EXPECT_EQ(ConfBoxTexts(), question);
  EXPECT_EQ(call->ended, std::vector<int>{41});
}

}  // namespace
