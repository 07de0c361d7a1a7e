// The avatar dialog under the real pointer (XTest on a private X server): a press and
// drag inside the crop frame moves or resizes the frame and leaves the dialog where it
// is, and the pointer takes the shape of what a press there would do.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "core/log/InstallRoot.h"
#include "platform/skin/SkinHelpers.h"
#include "tests/support/XKeyClient.h"
#include "ui/dialogs/avatar/CSetPhotoForm.h"

namespace {

void Pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
}

bool WaitFor(const std::function<bool()>& done) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 5000) {
    if (done()) return true;
    Pump(20);
  }
  return done();
}

class AvatarPointerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(files.isValid());
    SetInstallRoot(CString(ZALVO_BUILD_DIR));
    static DuiSkin* skin = OpenSkinW(CString(ZALVO_SKIN_DIR "/Zalvo.dui"), CString(ZALVO_SKIN_DIR "/Zalvo.skn"));
    ASSERT_NE(skin, nullptr);
    ASSERT_TRUE(pointer.Ok());
    CSetPhotoForm::SetResultFolderForTests(CString(files.path().toStdString()));
    form = std::make_unique<CSetPhotoForm>(nullptr);
    ASSERT_TRUE(form->Create());
    form->ShowWindow(SW_SHOW);
    Pump(300);
    // A wide picture: shown 400 x 200, the frame a 200 square at the top left.
    QImage image(800, 400, QImage::Format_RGB32);
    for (int y = 0; y < 400; ++y)
      for (int x = 0; x < 800; ++x) image.setPixel(x, y, qRgb(x * 255 / 800, y * 255 / 400, 128));
    const QString path = files.path() + "/wide.png";
    ASSERT_TRUE(image.save(path));
    ASSERT_TRUE(form->LoadPicture(CString(path.toStdString())));
    ASSERT_EQ(form->CropSide(), 200);
    const RECT area = DuiGetScreenRect(form->Element(u"HwndPicture"));
    origin = POINT{area.left, area.top};
  }
  void TearDown() override {
    if (form) pointer.LeftButton(false);
    form.reset();
    CSetPhotoForm::SetResultFolderForTests(CString());
  }
  // The pointer at a point of the picture, by small steps as a hand moves it.
  void MoveTo(int x, int y) {
    for (int i = 1; i <= 4; ++i) {
      pointer.MoveTo(from.x + (x - from.x) * i / 4 + origin.x, from.y + (y - from.y) * i / 4 + origin.y);
      Pump(30);
    }
    from = POINT{x, y};
  }
  void Drag(POINT a, POINT b) {
    MoveTo(a.x, a.y);
    pointer.LeftButton(true);
    Pump(50);
    MoveTo(b.x, b.y);
    pointer.LeftButton(false);
    Pump(100);
  }
  int Cursor() { return DuiGetCursor(form->Element(u"HwndPicture")); }

  QTemporaryDir files;
  XKeyClient pointer;
  std::unique_ptr<CSetPhotoForm> form;
  POINT origin{0, 0};
  POINT from{0, 0};
};

TEST_F(AvatarPointerTest, PointerShape_FollowsTheFramesZones) {
  const struct {
    int x, y, cursor;
  } cases[] = {
      {100, 100, IDC_SIZEALL},   // inside: moves
      {196, 196, IDC_SIZENWSE},  // bottom-right handle
      {3, 3, IDC_SIZENWSE},      // top-left handle
      {196, 3, IDC_SIZENESW},    // top-right handle
      {3, 196, IDC_SIZENESW},    // bottom-left handle
      {300, 100, IDC_ARROW},     // beside the frame
      {100, 250, IDC_ARROW},     // below the picture
  };
  for (const auto& c : cases) {
    MoveTo(c.x, c.y);
    EXPECT_TRUE(WaitFor([&] { return Cursor() == c.cursor; })) << c.x << "," << c.y << ": " << Cursor();
  }
}

TEST_F(AvatarPointerTest, DragInsideTheFrame_MovesAndResizesTheFrameNotTheDialog) {
  const RECT before = form->GetWindowRect();
  Drag(POINT{100, 100}, POINT{160, 100});
  EXPECT_TRUE(WaitFor([&] { return form->CropLeft() == 60; })) << form->CropLeft();
  EXPECT_EQ(form->CropTop(), 0);
  EXPECT_EQ(form->CropSide(), 200);
  RECT after = form->GetWindowRect();
  EXPECT_EQ(after.left, before.left);
  EXPECT_EQ(after.top, before.top);
  // The bottom-right handle: the frame gets smaller, the pointer keeps its sizing shape.
  MoveTo(257, 197);
  pointer.LeftButton(true);
  Pump(50);
  MoveTo(207, 197);
  EXPECT_EQ(Cursor(), IDC_SIZENWSE);
  pointer.LeftButton(false);
  Pump(100);
  EXPECT_TRUE(WaitFor([&] { return form->CropSide() == 150; })) << form->CropSide();
  EXPECT_EQ(form->CropLeft(), 60);
  EXPECT_EQ(form->DragMode(), CSetPhotoForm::kNone);
  after = form->GetWindowRect();
  EXPECT_EQ(after.left, before.left);
  EXPECT_EQ(after.top, before.top);
  QDir().mkpath(ZALVO_SCREENSHOT_DIR);
  EXPECT_TRUE(DuiSaveWindowPicture(form->GetSafeHwnd(), CString(ZALVO_SCREENSHOT_DIR "/avatar_dialog_dragged.png")));
}

}  // namespace
