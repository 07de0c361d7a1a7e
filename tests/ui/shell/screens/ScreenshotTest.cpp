// Each window drawn with realistic data and saved as a PNG under build/screenshots/
// for a person to look at; the checks here are what a script can tell: size, not
// blank, the key elements visible. Run under xvfb-run to draw through a real X server.
#include <gtest/gtest.h>

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <set>

#include "core/log/InstallRoot.h"
#include "platform/base/TextConv.h"
#include "platform/skin/Dialog.h"
#include "platform/skin/SkinHelpers.h"
#include "platform/skin/internal/SkinLabel.h"
#include "ui/shell/common/MessageBoxForm.h"
#include "ui/shell/common/MessageTipForm.h"
#include "ui/shell/settings/StringResource.h"

namespace {

// The install root is set on each call, but the skin is opened once, on the first, and shared by
// the tests that follow. If opening gives null, the null is kept too, and each test stops at its
// own check of Skin().
DuiSkin* Skin() {
  // The pictures under "accounts" of the build tree.
  SetInstallRoot(CString(ZALVO_BUILD_DIR));
  static DuiSkin* skin =
      OpenSkinW(CString(ZALVO_SKIN_DIR "/Zalvo.dui"), CString(ZALVO_SKIN_DIR "/Zalvo.skn"));
  return skin;
}

// Handling one event can post another, such as a paint after a layout, so one pass may not be
// enough. processEvents does not wait for events still to come.
void ScreensPump() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// mkpath also succeeds when the folder is already there, so each test can ask for its path without
// any set-up. "message_tip" gives message_tip.png in the screenshot folder.
CString ScreensShot(const char* name) {
  QDir().mkpath(ZALVO_SCREENSHOT_DIR);
  return CString(std::string(ZALVO_SCREENSHOT_DIR "/") + name + ".png");
}

// Distinct colours in a coarse sample: a blank or one-colour picture has one or two.
size_t ColourCount(const QImage& image) {
  std::set<QRgb> colours;
  // Every third pixel both ways is enough: a 420 by 420 picture gives 140 * 140 = 19600 samples.
  for (int y = 0; y < image.height(); y += 3) {
    for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
  }
  return colours.size();
}

void ExpectDrawn(const CString& path, int width, int height) {
  // The picture is read back from disk, so the saved file is what gets checked. A failed ASSERT
  // here leaves only this helper; the calling test goes on.
  QImage image(QString::fromUtf16(path.GetString(), path.GetLength()));
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.width(), width);
  EXPECT_EQ(image.height(), height);
  EXPECT_GT(ColourCount(image), 8u);
}

// Serves as the window under test in KitTestForm and as a plain owner for the box and tip tests.
// Find needs root, which is null until OnCreate has run.
class KitForm : public CDialog {
 public:
  ISkinObjResBase* root = nullptr;
  ISkinObjResBase* Find(const CString& name) { return DuiFindChild(root, name, true); }

 protected:
  int OnCreate() override {
    root = DuiCreateForm(u"DuiKitTest", GetSafeHwnd(), CurrentSkin());
    // As in MFC, -1 from OnCreate refuses the window, so a template that cannot be built shows up
    // as a failed Create() in the test.
    return root ? 0 : -1;
  }
};

TEST(ScreenshotTest, KitTestForm) {
  ASSERT_NE(Skin(), nullptr);
  KitForm form;
  ASSERT_TRUE(form.Create());
  DuiSetText(form.Find(u"EdtInput"), u"张三");
  DuiAddComboItem(form.Find(u"CmbChoice"), u"在线");
  DuiAddComboItem(form.Find(u"CmbChoice"), u"离开");
  DuiSetImage(form.Find(u"LgoPicture"), DuiGetImage(Skin(), u"kit_test_picture"));
  ISkinObjResBase* list = form.Find(u"LisItems");
  const char16_t* people[][2] = {{u"zhang@x", u"张三"}, {u"li@x", u"李四"}, {u"wang@x", u"王五"}};
  ISkinObjResBase* group = DuiInsertRootItem(list, 1, 0, u"dept-1");
  DuiSetText(DuiFindChild(group, u"StaGroupName", false), u"研发部");
  DuiSetItemExpanded(group, true);
  // The people take ids 10, 11 and 12, clear of the group's id 1, which each of them names as its
  // parent.
  int id = 10;
  for (auto& p : people) {
    ISkinObjResBase* item = DuiInsertChildItem(list, id++, 1, p[0]);
    DuiSetText(DuiFindChild(item, u"StaName", false), p[1]);
    DuiSetImage(DuiFindChild(item, u"LgoHead", false), DuiGetImage(Skin(), u"lgo_state_pc"));
  }
  DuiSelectItem(DuiFindItem(list, u"li@x"));
  // The size must agree with the one given to ExpectDrawn below.
  form.MoveWindow(60, 60, 420, 420);
  form.ShowWindow(SW_SHOW);
  ScreensPump();
  for (const char16_t* name : {u"StaTitle", u"BtnClick", u"EdtInput", u"LisItems", u"PgbProgress"}) {
    // Standard streams do not print char16_t text, so a failure shows the pointer's value rather
    // than the element's name.
    EXPECT_TRUE(DuiIsVisible(form.Find(name))) << static_cast<const void*>(name);
  }
  const CString path = ScreensShot("kit_test_form");
  ASSERT_TRUE(DuiSaveWindowPicture(form.GetSafeHwnd(), path));
  ExpectDrawn(path, 420, 420);
}

// The hook is a plain function that gets only the box, so the path goes in and the findings come
// out through globals. Set the path before showing a box.
CString g_boxShot;
bool g_boxVisible = false;

// Runs while ShowMessageBox is still waiting for an answer. The click on BtnCancel comes last
// because it ends that wait, and it is the source of the IDCANCEL the test expects.
void ShootBox(CMessageBoxForm* box) {
  g_boxVisible = DuiIsVisible(box->Element(u"StaContent")) &&
                 DuiIsVisible(box->Element(u"BtnOK")) && DuiIsVisible(box->Element(u"BtnCancel"));
  ScreensPump();
  DuiSaveWindowPicture(box->GetSafeHwnd(), g_boxShot);
  DuiSimulateClick(box->Element(u"BtnCancel"));
}

TEST(ScreenshotTest, MessageBox) {
  ASSERT_NE(Skin(), nullptr);
  KitForm owner;
  ASSERT_TRUE(owner.Create());
  g_boxShot = ScreensShot("message_box");
  SetMessageBoxShownHook(&ShootBox);
  EXPECT_EQ(ShowMessageBox(owner.GetSafeHwnd(), u"确定要退出Zalvo吗？未发送完的文件将被取消。", 1, 1),
            IDCANCEL);
  // The hook is global: left in place, it would also answer boxes shown by later tests.
  SetMessageBoxShownHook(nullptr);
  EXPECT_TRUE(g_boxVisible);
  ExpectDrawn(g_boxShot, 360, 170);
}

// What the box showed of its text, and its size.
struct BoxSeen {
  std::string shown;
  QSize size;
};
BoxSeen g_boxSeen;

void ReadBox(CMessageBoxForm* box) {
  // Pending layout is handled first, so that the text and size read below are those of the box as
  // it settles.
  ScreensPump();
  auto* content =
      dynamic_cast<skin::SkinLabel*>(reinterpret_cast<QWidget*>(box->Element(u"StaContent")));
  g_boxSeen.shown = content ? content->ShownText().toStdString() : "(not a skin label)";
  // window() goes from the label up to its top-level widget, so this is the size of the whole box.
  g_boxSeen.size = reinterpret_cast<QWidget*>(box->Element(u"StaContent"))->window()->size();
  DuiSaveWindowPicture(box->GetSafeHwnd(), g_boxShot);
  DuiSimulateClick(box->Element(u"BtnCancel"));
}

// The notices the program writes itself show whole, however many lines they take (the
// box grows); a text from outside far longer than a box is cut within a box the screen
// holds.
TEST(ScreenshotTest, MessageBox_TheProgramsNoticesShowWhole) {
  ASSERT_NE(Skin(), nullptr);
  KitForm owner;
  ASSERT_TRUE(owner.Create());
  struct Case {
    const char* shot;
    CString text;
  } cases[] = {
      {"message_box_short", u"设置已保存！"},
      {"message_box_feedback",
       u"客服帐号 customerservice@wypublic.127.0.0.1 "
       u"不存在或暂不可用，无法打开意见反馈，请联系管理员设置客服帐号"
       u"（AppConfig.ini 中的 CustomerService.Jid）"},
      {"message_box_no_service",
       u"未设置客服帐号（AppConfig.ini 中的 CustomerService.Jid），无法打开意见反馈"},
  };
  SetMessageBoxShownHook(&ReadBox);
  // Only the width is fixed at 360; the height may differ with the text. EXPECT lets the remaining
  // notices be tried after one fails.
  for (const Case& c : cases) {
    g_boxShot = ScreensShot(c.shot);
    ShowMessageBox(owner.GetSafeHwnd(), c.text, 1, 1);
    EXPECT_EQ(g_boxSeen.shown, CStringToUtf8(c.text)) << c.shot;
    EXPECT_EQ(g_boxSeen.size.width(), 360) << c.shot;
  }
  CString huge;
  // 8 characters 2000 times over make 16000, far more than a box 480 high can show.
  for (int i = 0; i < 2000; ++i) huge += u"很长的外来文字 ";
  g_boxShot = ScreensShot("message_box_huge");
  ShowMessageBox(owner.GetSafeHwnd(), huge, 1, 1);
  SetMessageBoxShownHook(nullptr);
  EXPECT_NE(g_boxSeen.shown.find("…"), std::string::npos);
  EXPECT_LE(g_boxSeen.size.height(), 480);
  EXPECT_EQ(g_boxSeen.size.width(), 360);
}

// 124 messages come from three senders (1, 3 and 120), and the tip grows by one 40-pixel row per
// sender, not per message: the expected height is kEmptyHeight + 120.
TEST(ScreenshotTest, MessageTip) {
  ASSERT_NE(Skin(), nullptr);
  KitForm owner;
  ASSERT_TRUE(owner.Create());
  CMessageTipForm tip;
  ASSERT_TRUE(tip.Create(CMessageTipForm::kTemplateId, owner.GetSafeHwnd()));
  tip.SetNotifyWindow(owner.GetSafeHwnd());
  tip.MoveWindow(800, 600, 260, CMessageTipForm::kEmptyHeight);
  tip.ShowWindow(SW_SHOWNOACTIVATE);
  tip.AddTipMessage(u"zhangsan@example.org");
  for (int i = 0; i < 3; ++i) tip.AddTipMessage(u"dev-team@riduzezezozo.example.org");
  for (int i = 0; i < 120; ++i) tip.AddTipMessage(u"news@wypublic.example.org");
  ScreensPump();
  EXPECT_EQ(tip.GetWindowRect().Height(), CMessageTipForm::kEmptyHeight + 3 * 40);
  const CString path = ScreensShot("message_tip");
  ASSERT_TRUE(DuiSaveWindowPicture(tip.GetSafeHwnd(), path));
  ExpectDrawn(path, 260, CMessageTipForm::kEmptyHeight + 3 * 40);
}

}  // namespace
