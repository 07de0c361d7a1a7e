// The avatar dialog driven through its own operations and the kit's messages: the fit
// of wide, tall and small pictures, the crop frame's moves and limits, the 600 x 600 PNG
// written into the user's folder (and a write that fails reported, never returned), and
// the own profile saving the chosen picture.
#include "ui/dialogs/avatar/CSetPhotoForm.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include "platform/skin/FileDialog.h"
#include "tests/ui/dialogs/contact/DirectoryFixture.h"
#include "ui/dialogs/profile/CPersonalInfoForm.h"
#include "ui/shell/common/MessageBoxForm.h"

namespace {

class PictureSavingOrg : public CCtrl_Org {
 public:
  std::vector<CString> pictures;
  void SetVCard(const OrgMember&, const CString& picture) override { pictures.push_back(picture); }
};

struct PictureSavingOrgModule {
  static inline PictureSavingOrg* object = nullptr;
  static PictureSavingOrg* Instance() {
    if (!object) object = new PictureSavingOrg;
    return object;
  }
  static IModule* ModuleInstance() { return Instance(); }
  static IModule* Existing() { return object; }
};

CString AvatarShot(const char* name) {
  QDir().mkpath(ZALVO_SCREENSHOT_DIR);
  return CString(std::string(ZALVO_SCREENSHOT_DIR "/") + name + ".png");
}

int g_boxes = 0;
CString g_boxText;

class AvatarDialogTest : public DirectoryFixture {
 protected:
  void RegisterOrg() override {
    PictureSavingOrgModule::object = nullptr;
    RegisterModule<ICtrl_Org, PictureSavingOrgModule>();
  }
  void SetUp() override {
    DirectoryFixture::SetUp();
    ASSERT_TRUE(files.isValid());
    CSetPhotoForm::SetResultFolderForTests(CString(files.path().toStdString()) + u"/user");
    g_boxes = 0;
    SetMessageBoxShownHook([](CMessageBoxForm* box) {
      ++g_boxes;
      g_boxText = DuiGetText(box->Element(u"StaContent"));
      box->EndDialog(IDOK);
    });
  }
  void TearDown() override {
    form.reset();
    CSetPhotoForm::SetShownHook(nullptr);
    CSetPhotoForm::SetResultFolderForTests(CString());
    SetMessageBoxShownHook(nullptr);
    DirectoryFixture::TearDown();
  }
  // A picture file of the size: a colour gradient, so crops differ.
  CString Picture(int w, int h, const char* name = "p.png") {
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) image.setPixel(x, y, qRgb(x * 255 / w, y * 255 / h, 128));
    const QString path = files.path() + "/" + name;
    EXPECT_TRUE(image.save(path));
    return CString(path.toStdString());
  }
  CSetPhotoForm* Open() {
    form = std::make_unique<CSetPhotoForm>(nullptr);
    if (!form->Create()) return nullptr;
    form->ShowWindow(SW_SHOW);
    Pump();
    return form.get();
  }
  QTemporaryDir files;
  std::unique_ptr<CSetPhotoForm> form;
};

TEST_F(AvatarDialogTest, Fit_WideTallAndSmallPictures) {
  CSetPhotoForm* f = Open();
  ASSERT_NE(f, nullptr);
  const int W = f->AreaWidth(), H = f->AreaHeight();
  ASSERT_EQ(W, 400);
  ASSERT_EQ(H, 300);
  struct Case { int w, h, dispW, dispH; } cases[] = {
      {800, 400, 400, 200},  // wide: the area's width
      {300, 900, 100, 300},  // tall: the area's height
      {50, 40, 375, 300},    // small: enlarged
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(f->LoadPicture(Picture(c.w, c.h)));
    EXPECT_EQ(f->DisplayWidth(), c.dispW) << c.w << "x" << c.h;
    EXPECT_EQ(f->DisplayHeight(), c.dispH) << c.w << "x" << c.h;
    EXPECT_EQ(f->CropSide(), std::min(c.dispW, c.dispH));
    EXPECT_EQ(f->CropLeft(), 0);
    EXPECT_EQ(f->CropTop(), 0);
  }
  // A file that gives no picture leaves the last one.
  QFile junk(files.path() + "/junk.png");
  ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
  junk.write("not a picture");
  junk.close();
  EXPECT_FALSE(f->LoadPicture(CString((files.path() + "/junk.png").toStdString())));
  EXPECT_TRUE(f->HasPicture());
  EXPECT_EQ(f->DisplayWidth(), 375);
  // Chosen through the file dialog, such a file is reported by name.
  static CString junkPath;
  junkPath = CString((files.path() + "/junk.png").toStdString());
  DuiSetFileDialogHookForTests([](const FileDialogView&) { return std::vector<CString>{junkPath}; });
  DuiSimulateClick(f->Element(u"BtnLoad"));
  Pump();
  DuiSetFileDialogHookForTests(nullptr);
  EXPECT_EQ(g_boxes, 1);
  EXPECT_NE(U(g_boxText).find("“junk.png”"), std::string::npos) << U(g_boxText);
  EXPECT_EQ(f->DisplayWidth(), 375);
}

TEST_F(AvatarDialogTest, CropFrame_MovesResizesAndStaysInsideThePicture) {
  CSetPhotoForm* f = Open();
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(f->LoadPicture(Picture(800, 400)));  // displayed 400 x 200, square 200
  // Moving: dragged from inside, the square follows and stops at the right edge.
  f->OnPress(POINT{100, 100});
  EXPECT_EQ(f->DragMode(), CSetPhotoForm::kMove);
  f->OnMove(POINT{150, 100}, true);
  EXPECT_EQ(f->CropLeft(), 50);
  f->OnMove(POINT{399, 100}, true);
  EXPECT_EQ(f->CropLeft(), 200);
  EXPECT_EQ(f->CropTop(), 0);
  f->OnMove(POINT{399, 100}, false);
  EXPECT_EQ(f->DragMode(), CSetPhotoForm::kNone);
  // Bottom-right corner: shrinks, and never below 10 pixels.
  f->OnPress(POINT{398, 198});
  EXPECT_EQ(f->DragMode(), CSetPhotoForm::kBottomRight);
  f->OnMove(POINT{298, 198}, true);
  EXPECT_EQ(f->CropSide(), 100);
  f->OnMove(POINT{200, 198}, true);
  EXPECT_EQ(f->CropSide(), 100);  // 2 pixels: refused
  f->OnMove(POINT{208, 198}, true);
  EXPECT_EQ(f->CropSide(), 10);
  // Enlarging stops at the bottom of the picture.
  f->OnMove(POINT{399, 198}, true);
  EXPECT_EQ(f->CropSide(), 200);
  EXPECT_LE(f->CropTop() + f->CropSide(), f->DisplayHeight());
  EXPECT_LE(f->CropLeft() + f->CropSide(), f->DisplayWidth());
  f->OnMove(POINT{0, 0}, false);
  // Top-left corner: the left edge follows the mouse.
  f->OnPress(POINT{201, 1});
  EXPECT_EQ(f->DragMode(), CSetPhotoForm::kTopLeft);
  f->OnMove(POINT{251, 1}, true);
  EXPECT_EQ(f->CropLeft(), 250);
  EXPECT_EQ(f->CropSide(), 150);
  f->OnMove(POINT{0, 0}, false);
  // Outside the square nothing is dragged.
  f->OnPress(POINT{10, 10});
  EXPECT_EQ(f->DragMode(), CSetPhotoForm::kNone);
  // The same through the window's messages: a move with the button held, in the
  // dialog's client coordinates.
  const RECT screen = DuiGetScreenRect(f->Element(u"HwndPicture"));
  const POINT origin = DuiScreenToClient(f->GetSafeHwnd(), POINT{screen.left, screen.top});
  f->OnPress(POINT{300, 100});
  ASSERT_EQ(f->DragMode(), CSetPhotoForm::kMove);
  const auto at = [&](int x, int y) {
    return static_cast<LPARAM>(((origin.y + y) << 16) | ((origin.x + x) & 0xFFFF));
  };
  f->SendMessage(WM_MOUSEMOVE, 0x0001, at(260, 100));
  EXPECT_EQ(f->CropLeft(), 210);
  f->SendMessage(WM_MOUSEMOVE, 0, at(260, 100));
  EXPECT_EQ(f->DragMode(), CSetPhotoForm::kNone);
  DuiSaveWindowPicture(f->GetSafeHwnd(), AvatarShot("avatar_dialog"));
}

TEST_F(AvatarDialogTest, Confirm_Writes600PngIntoTheUserFolder_OrReportsAFailure) {
  CSetPhotoForm* f = Open();
  ASSERT_NE(f, nullptr);
  // Without a picture nothing is written.
  f->OnConfirm();
  EXPECT_TRUE(f->ResultPath().IsEmpty());
  form.reset();

  f = Open();
  ASSERT_TRUE(f->LoadPicture(Picture(40, 30)));
  f->OnConfirm();
  const CString path = f->ResultPath();
  EXPECT_EQ(U(path), files.path().toStdString() + "/user/TempLogo.png");
  QImage written(QString::fromStdString(U(path)));
  ASSERT_FALSE(written.isNull());
  EXPECT_EQ(written.width(), 600);
  EXPECT_EQ(written.height(), 600);
  EXPECT_EQ(g_boxes, 0);
  form.reset();

  // A folder where no file can be written: reported, no path.
  QFile blocker(files.path() + "/blocked");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  CSetPhotoForm::SetResultFolderForTests(CString((files.path() + "/blocked").toStdString()));
  f = Open();
  ASSERT_TRUE(f->LoadPicture(Picture(40, 30)));
  f->OnConfirm();
  EXPECT_TRUE(f->ResultPath().IsEmpty());
  EXPECT_EQ(g_boxes, 1);
}

TEST_F(AvatarDialogTest, ProfileHeadButton_SavesTheChosenPicture) {
  static CString source;
  source = Picture(640, 480, "head.png");
  CSetPhotoForm::SetShownHook([](CSetPhotoForm* f) {
    ASSERT_TRUE(f->LoadPicture(source));
    DuiSimulateClick(f->Element(u"BtnConfirm"));
  });
  CPersonalInfoForm::ShowPersonalInfoForm();
  Pump();
  CPersonalInfoForm* profile = CPersonalInfoForm::Existing();
  ASSERT_NE(profile, nullptr);
  DuiSimulateClick(profile->Element(u"BtnHead"));
  Pump();
  ASSERT_EQ(PictureSavingOrgModule::Instance()->pictures.size(), 1u);
  EXPECT_EQ(U(PictureSavingOrgModule::Instance()->pictures[0]), files.path().toStdString() + "/user/TempLogo.png");
  EXPECT_TRUE(DuiHasImage(profile->Element(u"LgoHead")));
}

}  // namespace
