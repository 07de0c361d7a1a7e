// The picture viewer: its fit, zoom and panning rules, saving a copy (never over a
// file without asking, the picture's type kept), and the window itself on real files.
#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QScreen>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include "platform/base/TextConv.h"
#include "platform/skin/FileDialog.h"
#include "platform/skin/SkinHelpers.h"
#include "ui/shell/common/MessageBoxForm.h"
#include "ui/dialogs/imageview/ImageViewGeometry.h"
#include "ui/dialogs/imageview/ImageViewWindow.h"
#include "ui/dialogs/imageview/ImageViewer.h"
#include "ui/dialogs/imageview/PictureSave.h"

namespace {

// Checks the viewer in three layers: plain arithmetic on a geometry object, file copying in a
// temporary directory, and a real window driven by synthetic events. The geometry cases need no
// window; the file cases share a fixture that writes a fresh PNG for each test. Message boxes and
// file dialogs are answered by process-wide hooks, set before the action and cleared after it so
// that none leaks into a later test. The current viewer is global too, so the tests that open one
// also close it and flush its deferred deletion by hand, as no event loop runs between their
// steps.
CString C(const QString& s) { return Utf8ToCString(s.toStdString()); }

TEST(ImageViewGeometryTest, Fit_SmallPictureCentredAtZoomOne_LargeOneScaledDownKeepingItsShape) {
  ImageViewGeometry small(100, 80, 1280, 1000);
  EXPECT_EQ(small.ViewWidth(), 400);
  EXPECT_EQ(small.ViewHeight(), 300);
  // A small picture is not enlarged to fill the 400 by 300 minimum view.
  EXPECT_DOUBLE_EQ(small.Zoom(), 1.0);
  const ViewRect t = small.Target();
  EXPECT_EQ(t.width, 100);
  EXPECT_EQ(t.height, 80);
  // Target is in window coordinates: half the view less half the picture, plus the view's offset
  // of 10 from the left and 30 from the top. Here x is 160 and y is 140.
  EXPECT_EQ(t.x, 200 - 50 + 10);
  EXPECT_EQ(t.y, 150 - 40 + 30);

  ImageViewGeometry large(4000, 2000, 1280, 1000);
  // The view may take nine tenths of the available area: 1280 gives 1152 and 1000 gives 900.
  EXPECT_EQ(large.MaxWidth(), 1152);
  EXPECT_EQ(large.MaxHeight(), 900);
  // The window is larger than its view by 20 across and 75 down, so the limit applies to what is
  // left after those are taken off.
  EXPECT_LE(large.WindowWidth() - 20, 1152);
  EXPECT_LE(large.WindowHeight() - 75, 900);
  // The tighter side decides: 1152/4000 is 0.288 while 900/2000 is 0.45, so the width fills its
  // limit and the height becomes 2000 * 0.288 = 576.
  EXPECT_NEAR(large.Zoom(), 1152.0 / 4000, 1e-9);
  EXPECT_EQ(large.Target().width, 1152);
  EXPECT_EQ(large.Target().height, 576);
}

// A notch is a delta of 120 and adds 0.1 to the zoom rather than multiplying it: two notches from
// 1.0 give 1.2, where a factor of 1.1 would give 1.21 and fail the tolerance.
TEST(ImageViewGeometryTest, Wheel_StepsOfATenthWithinTheLimits) {
  struct Case {
    const char* name;
    int picture;
    std::vector<int> deltas;
    double zoom;
  };
  const Case cases[] = {
      {"down from 0.5 stops at 0.1", 1600, {-120, -120, -120, -120, -120, -120, -120}, 0.1},
      {"never above 5.0", 100, std::vector<int>(60, 120), 5.0},
      {"240 is two notches", 100, {240}, 1.2},
      {"60 is none", 100, {60}, 1.0},
  };
  for (const Case& c : cases) {
    ImageViewGeometry g(c.picture, c.picture, 1000, 1000);
    if (c.picture == 1600) {
      // The fit is 900/1600 = 0.5625, and three notches leave 0.2625. The case's own seven then
      // pass 0.1625 and would go below the floor, so the result must be exactly 0.1 and not a
      // remainder such as 0.0625.
      for (int i = 0; i < 3; ++i) g.Wheel(-120, 200, 200);  // from 0.5625 to about 0.26
    }
    for (int d : c.deltas) g.Wheel(d, 200, 200);
    EXPECT_NEAR(g.Zoom(), c.zoom, 1e-9) << c.name;
  }
}

TEST(ImageViewGeometryTest, Drag_NarrowPictureStaysCentred_WideOneKeepsNoGap) {
  // The fit is 900/2000 = 0.45, which makes the picture 45 wide in a 400 wide view. With room on
  // both sides, a sideways drag must not move it.
  ImageViewGeometry narrow(100, 2000, 1280, 1000);
  narrow.BeginDrag();
  narrow.DragBy(150, 0);
  EXPECT_DOUBLE_EQ(narrow.CentreX(), narrow.ViewWidth() / 2.0);

  ImageViewGeometry wide(800, 200, 1280, 1000);  // 800 wide in a 800 view at zoom 1
  // Five notches bring the zoom to 1.5 and the picture to 1200 wide, so there is something to pan.
  // The pointer's x of 410 is the view's middle, 400, plus the left offset of 10.
  for (int i = 0; i < 5; ++i) wide.Wheel(120, 410, 180);
  ASSERT_GT(wide.Zoom(), 1.0);
  wide.BeginDrag();
  wide.DragBy(5000, 0);  // dragged far right: its left edge stops at the view's
  // With the left edge at 0 the centre lies half the scaled width in, at 600. The opposite limit
  // below puts the right edge at 800, so the centre is at 800 - 600 = 200.
  EXPECT_DOUBLE_EQ(wide.CentreX(), 800 * wide.Zoom() / 2);
  wide.BeginDrag();
  wide.DragBy(-10000, 0);
  EXPECT_DOUBLE_EQ(wide.CentreX(), wide.ViewWidth() - 800 * wide.Zoom() / 2);
}

TEST(ImageViewGeometryTest, ExtremeShapes_NoZeroSizedRectangle) {
  // A side of 1 beside 100000 scales to far less than a pixel, and 0 by 0 offers nothing to divide
  // by. Both rectangles must still be at least 1 by 1.
  for (auto [w, h] : {std::pair{1, 100000}, std::pair{100000, 1}, std::pair{1, 1}, std::pair{0, 0}}) {
    ImageViewGeometry g(w, h, 1280, 1000);
    for (int i = 0; i < 20; ++i) g.Wheel(-120, 10, 10);
    g.BeginDrag();
    g.DragBy(3, 3);
    EXPECT_GE(g.Source().width, 1);
    EXPECT_GE(g.Source().height, 1);
    EXPECT_GE(g.Target().width, 1);
    EXPECT_GE(g.Target().height, 1);
    // This also rejects NaN, which compares false with everything.
    EXPECT_GE(g.Zoom(), 0.0);
  }
}

// Gives each test its own directory with a 120 by 90 picture, small enough to open at zoom 1.0 in
// the minimum view.
class PictureFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    picture = dir.filePath("photo.png");
    QImage image(120, 90, QImage::Format_RGB32);
    image.fill(QColor(30, 120, 200));
    ASSERT_TRUE(image.save(picture, "PNG"));
  }
  QByteArray Read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  QTemporaryDir dir;
  QString picture;
};

TEST_F(PictureFilesTest, SaveCopy_KeepsBytesAndType_NeverReplacesWithoutConsent) {
  EXPECT_EQ(CStringToUtf8(PictureExtension(C(picture))), "png");
  // A name without the type gets it; one with it keeps it.
  EXPECT_EQ(CStringToUtf8(WithPictureExtension(u"/t/copy", u"png")), "/t/copy.png");
  // The type is matched without regard to case, and jpeg counts as jpg. Another ending is kept as
  // part of the name, with the type added after it.
  EXPECT_EQ(CStringToUtf8(WithPictureExtension(u"/t/copy.PNG", u"png")), "/t/copy.PNG");
  EXPECT_EQ(CStringToUtf8(WithPictureExtension(u"/t/copy.jpeg", u"jpg")), "/t/copy.jpeg");
  EXPECT_EQ(CStringToUtf8(WithPictureExtension(u"/t/copy.txt", u"png")), "/t/copy.txt.png");
  // A text file pretending to be a picture has no type.
  const QString fake = dir.filePath("fake.png");
  QFile f(fake);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("not a picture");
  f.close();
  EXPECT_EQ(CStringToUtf8(PictureExtension(C(fake))), "");

  const QString target = dir.filePath("copy.png");
  int asked = 0;
  // The callback counts the question and then refuses, so a save that succeeds here proves that no
  // consent was needed for a new name.
  EXPECT_EQ(SavePictureCopy(C(picture), C(target), [&](const CString&) { return ++asked, false; }),
            SaveOutcome::kSaved);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(Read(target), Read(picture));

  // An existing file: asked, and kept when declined.
  QFile other(target);
  ASSERT_TRUE(other.open(QIODevice::WriteOnly));
  other.write("keep me");
  other.close();
  EXPECT_EQ(SavePictureCopy(C(picture), C(target), [&](const CString&) { return ++asked, false; }),
            SaveOutcome::kDeclined);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Read(target), QByteArray("keep me"));
  EXPECT_EQ(SavePictureCopy(C(picture), C(target), [&](const CString&) { return ++asked, true; }),
            SaveOutcome::kSaved);
  EXPECT_EQ(Read(target), Read(picture));
  // Onto itself: nothing written.
  EXPECT_EQ(SavePictureCopy(C(picture), C(picture), [](const CString&) { return true; }),
            SaveOutcome::kDeclined);
  // The source still reads as a PNG, so copying it onto itself did not truncate it, although the
  // callback agreed to replacing.
  EXPECT_EQ(CStringToUtf8(PictureExtension(C(picture))), "png");
}

TEST_F(PictureFilesTest, OpenPicture_ShowsOneViewerWithinTheWorkArea_WheelZooms_EscCloses) {
  // A missing file and a file that is no picture are each told, by name.
  static DuiSkin* skin = OpenSkinW(CString(ZALVO_SKIN_DIR "/Zalvo.dui"), CString(ZALVO_SKIN_DIR "/Zalvo.skn"));
  ASSERT_NE(skin, nullptr);
  // Static because the hook's lambda captures nothing; cleared since it would outlive a repeated
  // run of the test.
  static std::vector<std::string> told;
  told.clear();
  SetMessageBoxShownHook([](CMessageBoxForm* box) {
    told.push_back(CStringToUtf8(DuiGetText(box->Element(u"StaContent"))));
    // Ends the box from within the hook, so OpenPicture can return without a user.
    box->EndDialog(IDOK);
  });
  QFile junk(dir.filePath("junk.png"));
  ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
  junk.write("<b>not a picture</b>");
  junk.close();
  for (const char* name : {"nothing-here.png", "junk.png"}) {
    OpenPicture(C(dir.filePath(name)));
    EXPECT_EQ(CurrentImageViewer(), nullptr);
  }
  SetMessageBoxShownHook(nullptr);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_NE(told[0].find("“nothing-here.png”"), std::string::npos) << told[0];
  EXPECT_NE(told[1].find("“junk.png”"), std::string::npos) << told[1];

  OpenPicture(u"\"" + C(picture) + u"\"");  // quotes in the path are dropped
  ImageViewWindow* viewer = CurrentImageViewer();
  ASSERT_NE(viewer, nullptr);
  EXPECT_TRUE(viewer->isVisible());
  EXPECT_EQ(CStringToUtf8(viewer->Path()), picture.toStdString());
  const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_LE(viewer->width() - 20, work.width() * 9 / 10);
  EXPECT_LE(viewer->height() - 75, work.height() * 9 / 10);
  EXPECT_DOUBLE_EQ(viewer->Geometry().Zoom(), 1.0);

  // The angle delta of 240 is two notches, hence 1.2 below.
  QWheelEvent wheel(QPointF(200, 150), viewer->mapToGlobal(QPointF(200, 150)), QPoint(), QPoint(0, 240),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(viewer, &wheel);
  EXPECT_NEAR(viewer->Geometry().Zoom(), 1.2, 1e-9);

  // A second picture replaces the first viewer.
  QPointer<ImageViewWindow> first = viewer;
  OpenPicture(C(picture));
  // Deletion through deleteLater waits for an event loop, so the pending deletes are sent
  // explicitly before the guarded pointer is checked.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(first.isNull());
  viewer = CurrentImageViewer();
  ASSERT_NE(viewer, nullptr);

  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(viewer, &esc);
  // The viewer stops being the current one at once, before its deferred deletion has run.
  EXPECT_EQ(CurrentImageViewer(), nullptr);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(PictureFilesTest, SaveAs_TheDialogOpensOverTheViewer) {
  OpenPicture(C(picture));
  ImageViewWindow* viewer = CurrentImageViewer();
  ASSERT_NE(viewer, nullptr);
  std::vector<FileDialogView> seen;
  // An empty list stands for a cancelled dialog, so nothing is saved. The hook holds references to
  // locals and must be cleared before they go.
  DuiSetFileDialogHookForTests([&](const FileDialogView& view) {
    seen.push_back(view);
    return std::vector<CString>{};
  });
  viewer->SaveAs();
  DuiSetFileDialogHookForTests(nullptr);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(CStringToUtf8(seen[0].title), "另存为");
  EXPECT_EQ(seen[0].parent, viewer);
  CloseImageViewer();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A name given without the type that then meets an existing file: the question comes up
// over the viewer, not in the middle of the screen, and its answer decides.
TEST_F(PictureFilesTest, SaveAs_ReplaceQuestionOpensOverTheViewer) {
  static DuiSkin* skin = OpenSkinW(CString(ZALVO_SKIN_DIR "/Zalvo.dui"), CString(ZALVO_SKIN_DIR "/Zalvo.skn"));
  ASSERT_NE(skin, nullptr);
  const QString existing = dir.filePath("copy.png");
  QFile old(existing);
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  old.write("old");
  old.close();
  OpenPicture(C(picture));
  ImageViewWindow* viewer = CurrentImageViewer();
  ASSERT_NE(viewer, nullptr);
  const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
  // Moved to a corner so that the viewer's centre differs from the screen's; otherwise a box
  // centred on the screen could pass as well.
  viewer->move(work.topLeft() + QPoint(10, 10));
  // The chosen name has no type. SaveAs adds png to it, and only then does it meet the existing
  // copy.png.
  DuiSetFileDialogHookForTests([&](const FileDialogView&) { return std::vector<CString>{C(dir.filePath("copy"))}; });
  static QPoint boxCentre;
  static std::string boxText;
  // Declining comes first because it needs the old contents intact; agreeing then overwrites them.
  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace);
    // Reset so that a centre left from the first round cannot satisfy the second.
    boxCentre = QPoint();
    static bool answer;
    // Assigned apart from the declaration, since a static's initializer would run only in the
    // first round.
    answer = replace;
    SetMessageBoxShownHook([](CMessageBoxForm* box) {
      const RECT r = box->GetWindowRect();
      boxCentre = QRect(r.left, r.top, r.Width(), r.Height()).center();
      boxText = CStringToUtf8(DuiGetText(box->Element(u"StaContent")));
      DuiSimulateClick(box->Element(answer ? u"BtnOK" : u"BtnCancel"));
    });
    viewer->SaveAs();
    SetMessageBoxShownHook(nullptr);
    EXPECT_NE(boxText.find("copy.png 已存在"), std::string::npos) << boxText;
    const QPoint viewerCentre = viewer->frameGeometry().center();
    // A few pixels are allowed for rounding when the two centres are halved.
    EXPECT_LE((boxCentre - viewerCentre).manhattanLength(), 4)
        << boxCentre.x() << "," << boxCentre.y() << " vs " << viewerCentre.x() << "," << viewerCentre.y();
    EXPECT_EQ(Read(existing) == "old", !replace);
  }
  DuiSetFileDialogHookForTests(nullptr);
  CloseImageViewer();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
