// The running conference's window on a real X server, keys typed through XTest: Escape
// asks once whether to leave (however often the window was minimised and brought back),
// Enter asks nothing, and Escape typed twice and answered with OK leaves the conference
// once.
#include <QDir>
#include <QWidget>

#include "../conf/ConfWindowFixture.h"
#include "platform/skin/internal/SkinButton.h"
#include "platform/skin/internal/SkinInternals.h"
#include "tests/support/SettledPicture.h"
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

namespace {

// Members with hostile names in the preparation window drawn through X: each row's
// name reads back whole, stays inside its row and clear of the number, and the window
// lays them out (a picture in build/screenshots/ to look at).
TEST_F(ConfWindowKeysX11Test, HostileNamesInThePreparationWindow_StayInTheirRowsAndReadBackWhole) {
  auto repeat = [](const std::u16string& unit, int times) {
    std::u16string out;
    for (int i = 0; i < times; ++i) out += unit;
    return out;
  };
  const std::u16string sixteen(16, u'\u0301');
  const std::u16string names[] = {
      u"a" + repeat(sixteen + u"\u200C", 120) + u"b 非连接符",
      u"c" + repeat(u"\u0301", 100000) + u"d 十万",
      u"\U0001D400" + repeat(u"\u20D0", 3000) + u" 平面外",
      repeat(u"\u0E49", 500) + u"开头 ‍" + repeat(u"\u200D\u0301", 500),
  };
  const char16_t* jids[] = {u"h1@example.org", u"h2@example.org", u"h3@example.org", u"h4@example.org"};
  const char16_t* phones[] = {u"8101", u"8102", u"8103", u"8104"};
  ConfMemberList members;
  for (int i = 0; i < 4; ++i) members.push_back({jids[i], names[i].c_str(), phones[i], phones[i], 1});
  CConfPrepareForm* form = CConfPrepareForm::ShowConfPrepareForm(0);
  ASSERT_NE(form, nullptr);
  CConfPrepareForm::SetMembers(form, members);
  form->MoveWindow(40, 40, 420, 540);
  ASSERT_TRUE(PumpUntil([&] { return form->IsWindowVisible(); }));
  ISkinObjResBase* rows = form->Element(u"LisContact");
  ASSERT_EQ(DuiGetCount(rows), 4);
  for (int i = 0; i < DuiGetCount(rows); ++i) {
    ISkinObjResBase* row = DuiGetItem(rows, i);
    ISkinObjResBase* nameElement = DuiFindChild(row, u"StaName", true);
    ASSERT_NE(nameElement, nullptr);
    const CString name = DuiGetText(nameElement);
    bool known = false;
    for (const auto& n : names) known = known || name == CString(n.c_str());
    EXPECT_TRUE(known) << "row " << i << " reads back " << name.GetLength() << " characters";
    const RECT r = DuiGetScreenRect(row);
    const RECT n = DuiGetScreenRect(nameElement);
    const RECT p = DuiGetScreenRect(DuiFindChild(row, u"StaPhone", true));
    EXPECT_GE(n.left, r.left) << "row " << i;
    EXPECT_LE(n.right, r.right) << "row " << i;
    EXPECT_FALSE(n.left < p.right && p.left < n.right && n.top < p.bottom && p.top < n.bottom)
        << "row " << i << ": the name lies over the number";
  }
  QDir().mkpath(ZALVO_SCREENSHOT_DIR);
  EXPECT_TRUE(SaveSettledPicture(form->GetSafeHwnd(),
                                 CString(ZALVO_SCREENSHOT_DIR "/conf_prepare_hostile_names.png")));
}

// The subject of a new conference, short or cut with "…", opens its editor when the user
// clicks on it anywhere, and Escape gives it back.
TEST_F(ConfWindowKeysX11Test, Subject_ShortOrCut_AClickOnItOpensItsEditor) {
  CString longSubject;
  // 48 characters: the subject's edit takes 60.
  for (int i = 0; i < 3; ++i) longSubject += u"研发中心第三季度产品设计评审会议";
  CConfPrepareForm* form = CConfPrepareForm::ShowConfPrepareForm(0);
  ASSERT_NE(form, nullptr);
  CConfPrepareForm::SetMembers(form, {{u"h1@example.org", u"韩梅梅", u"8101", u"8101", 1}});
  form->MoveWindow(40, 40, 420, 540);
  ASSERT_TRUE(PumpUntil([&] { return form->IsWindowVisible(); }));
  const auto xWindow =
      static_cast<xcb_window_t>(skin::HostWidget(form->GetSafeHwnd())->window()->winId());
  ISkinObjResBase* title = form->Element(u"BtnTitle");
  ISkinObjResBase* edit = form->Element(u"EdtTitle");
  struct Case {
    const char* what;
    CString subject;
    double across;  // where on the subject's width the click goes
  };
  const Case cases[] = {
      {"short, on its middle", u"周会", 0.5},
      {"cut, on its start", longSubject, 0.1},
      {"cut, on its middle", longSubject, 0.5},
      {"cut, near its end", longSubject, 0.9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CConfPrepareForm::SetTitle(form, c.subject);
    ConfPump();
    x.Activate(xWindow);
    ASSERT_TRUE(PumpUntil([&] { return form->IsActiveWindow() && x.InputFocus() == xWindow; }))
        << "the window did not get the keys";
    ASSERT_TRUE(DuiIsVisible(title));
    auto* name = dynamic_cast<skin::NameButton*>(reinterpret_cast<QWidget*>(title));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->ShownText().endsWith(QStringLiteral("…")), c.subject == longSubject)
        << name->ShownText().toStdString();
    // The window manager has placed the window where Qt has it: the click lands there.
    QWidget* top = skin::HostWidget(form->GetSafeHwnd())->window();
    ASSERT_TRUE(PumpUntil([&] {
      int wx = 0, wy = 0;
      return x.ScreenOrigin(xWindow, wx, wy) && QPoint(wx, wy) == top->mapToGlobal(QPoint(0, 0));
    })) << "the window was not placed";
    const RECT r = DuiGetScreenRect(title);
    x.Click(r.left + static_cast<int>((r.right - r.left) * c.across), (r.top + r.bottom) / 2);
    EXPECT_TRUE(PumpUntil([&] { return DuiIsVisible(edit); }))
        << "the click did not open the subject's editor";
    if (!DuiIsVisible(edit)) continue;
    EXPECT_EQ(DuiGetText(edit), c.subject);
    if (c.across == 0.5) {
      QDir().mkpath(ZALVO_SCREENSHOT_DIR);
      const CString before = c.subject == longSubject ? u"cut" : u"short";
      x.Press({kXkEscape});
      ASSERT_TRUE(PumpUntil([&] { return !DuiIsVisible(edit) && DuiIsVisible(title); }));
      EXPECT_TRUE(SaveSettledPicture(
          form->GetSafeHwnd(),
          CString(ZALVO_SCREENSHOT_DIR "/conf_prepare_subject_") + before + u".png"));
      continue;
    }
    x.Press({kXkEscape});
    ASSERT_TRUE(PumpUntil([&] { return !DuiIsVisible(edit) && DuiIsVisible(title); }))
        << "Escape kept the editor";
  }
  EXPECT_TRUE(::PostMessage(form->GetSafeHwnd(), WM_CLOSE, 0, 0));
  ASSERT_TRUE(PumpUntil([] { return CConfPrepareForm::Existing() == nullptr; }));
}

}  // namespace
