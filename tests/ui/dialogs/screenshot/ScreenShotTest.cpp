// The screenshot tool on a private X server. A known picture covers the screen; a
// capture freezes it, a selection cuts exactly its pixels, the tools draw their shapes
// at the chosen size and colour onto the copy, the copy reaches the clipboard and the
// window that started the capture, and saving writes the type the name asks for.
// Screenshots of the tool go to build/screenshots/.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/log/InstallRoot.h"
#include "platform/base/MessageWindow.h"
#include "platform/base/TextConv.h"
#include "platform/skin/FileDialog.h"
#include "platform/skin/SkinHelpers.h"
#include "tests/support/FlushPosted.h"
#include "ui/dialogs/screenshot/CScreenShotForm.h"
#include "ui/shell/common/MessageBoxForm.h"

namespace {

void PumpFor(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
}

template <typename F>
bool PumpUntil(F done, int ms = 5000) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    if (done()) return true;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return done();
}

QImage Pattern(QSize size) {
  QImage image(size, QImage::Format_RGB32);
  for (int y = 0; y < size.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < size.width(); ++x) line[x] = qRgb((x * 7) & 0xFF, (y * 5) & 0xFF, (x / 37 + y / 29 * 3) & 0x3F);
  }
  return image;
}

// A window showing the known picture over the whole screen.
class PatternWindow : public QWidget {
 public:
  explicit PatternWindow(const QImage& picture)
      : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint),
        picture_(picture) {
    setGeometry(QRect(QPoint(0, 0), picture.size()));
  }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).drawImage(0, 0, picture_); }

 private:
  QImage picture_;
};

// The screen as the user sees it: the test's picture window (which X keeps above
// every managed window) steps aside; the tool shows its frozen copy of it.
void SaveScreen(QWidget* picture, const char* name, QRect part = QRect()) {
  QDir().mkpath(ZALVO_SCREENSHOT_DIR);
  picture->hide();
  PumpFor(400);
  QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
  if (!part.isNull()) shot = shot.copy(part);
  shot.save(QString(ZALVO_SCREENSHOT_DIR "/") + name);
  picture->show();
  PumpFor(300);
}

QColor At(const QImage& image, int x, int y) { return image.pixelColor(x, y); }
bool Near(QColor a, QColor b, int tolerance = 0) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

class ScreenShotTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SetInstallRoot(CString(ZALVO_BUILD_DIR));
    static DuiSkin* skin = OpenSkinW(CString(ZALVO_SKIN_DIR "/Zalvo.dui"), CString(ZALVO_SKIN_DIR "/Zalvo.skn"));
    ASSERT_NE(skin, nullptr);
    pattern_ = new QImage(Pattern(QGuiApplication::primaryScreen()->geometry().size()));
    window_ = new PatternWindow(*pattern_);
    window_->show();
    // Shown once the screen gives the picture back.
    ASSERT_TRUE(PumpUntil([] {
      return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32) ==
             *pattern_;
    }));
  }
  static void TearDownTestSuite() {
    delete window_;
    delete pattern_;
  }
  void TearDown() override {
    CScreenShotForm::DestroyInstance();
    DuiSetFileDialogHookForTests(nullptr);
    SetMessageBoxShownHook(nullptr);
  }

  CScreenShotForm* Start(HWND previous = nullptr) {
    CScreenShotForm* form = CScreenShotForm::Instance();
    if (form) form->StartCapture(previous);
    return form;
  }
  static void Drag(CScreenShotForm* form, int x1, int y1, int x2, int y2) {
    form->OnLButtonDown(x1, y1);
    form->OnMouseMove((x1 + x2) / 2, (y1 + y2) / 2, true);
    form->OnMouseMove(x2, y2, true);
    form->OnLButtonUp(x2, y2);
  }
  static void Click(CDialog* window, const char16_t* name, ISkinObjResBase* element = nullptr) {
    ISkinObjResBase* e = element;
    if (!e) {
      if (auto* bar = dynamic_cast<CScreenShotToolForm*>(window)) e = bar->Element(name);
      if (auto* style = dynamic_cast<CScreenShotStyleForm*>(window)) e = style->Element(name);
    }
    ASSERT_NE(e, nullptr) << CStringToUtf8(name);
    DuiSimulateClick(e);
    PumpFor(30);
  }
  static void PickColor(CScreenShotForm* form, int index) {
    ISkinObjResBase* list = form->StylePanel()->Element(u"LisColor");
    ISkinObjResBase* button = DuiFindChild(DuiGetItem(list, index), u"BtnCtrl", true);
    Click(form->StylePanel(), u"BtnCtrl", button);
  }

  static QImage* pattern_;
  static PatternWindow* window_;
};
QImage* ScreenShotTest::pattern_ = nullptr;
PatternWindow* ScreenShotTest::window_ = nullptr;

TEST_F(ScreenShotTest, CaptureOfAKnownPicture_CutToASelection_GivesExactlyThosePixels) {
  CScreenShotForm* form = Start();
  ASSERT_NE(form, nullptr);
  EXPECT_TRUE(form->IsWindowVisible());
  // Named for the window manager, not by the program's file name.
  EXPECT_EQ(CStringToUtf8(form->GetWindowText()), "截图");
  EXPECT_EQ(form->DesktopCopy().convertToFormat(QImage::Format_RGB32), *pattern_);
  // Dragged right to left, bottom to top: the same selection as the other way.
  Drag(form, 300, 200, 100, 50);
  ASSERT_TRUE(form->SelectionDone());
  const QRect selection(QPoint(100, 50), QPoint(300, 200));
  EXPECT_EQ(form->Selection(), selection);
  EXPECT_EQ(form->RenderSelection().convertToFormat(QImage::Format_RGB32), pattern_->copy(selection));
  // Around it the desktop is dimmed; the frame and the eight handles have the frame colour.
  const QImage& display = form->Display();
  const QColor frame = QImage(QString::fromUtf16(GetInstallRoot().GetString()) + "/accounts/ScreenShot.png").pixelColor(0, 0);
  EXPECT_EQ(At(display, 150, 50), frame);
  EXPECT_EQ(At(display, 100, 120), frame);
  EXPECT_EQ(At(display, 98, 48), frame);    // top-left handle
  EXPECT_EQ(At(display, 302, 127), frame);  // right-middle handle ((50 + 200) / 2 = 125)
  EXPECT_EQ(At(display, 150, 120), At(*pattern_, 150, 120));
  const QColor outside = At(*pattern_, 500, 600), dimmed = At(display, 500, 600);
  EXPECT_NEAR(dimmed.red(), outside.red() * 155 / 255, 2);
  // The tool bar lies under the selection, its right edge at the selection's.
  QWidget* bar = form->ToolBar()->Host();
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(bar->y(), 205);
  EXPECT_EQ(bar->x(), std::max(0, 300 - std::max(bar->width(), form->StylePanel()->Host()->width())));
  EXPECT_FALSE(form->StylePanel()->Host()->isVisible());
  SaveScreen(window_, "screenshot_selection.png");

  // Another capture while one is shown does nothing; the right button clears, twice ends.
  StartScreenshotFrom(nullptr);
  EXPECT_TRUE(form->SelectionDone());
  form->OnRButtonUp();
  EXPECT_FALSE(form->SelectionDone());
  EXPECT_FALSE(bar->isVisible());
  EXPECT_TRUE(form->IsWindowVisible());
  form->OnRButtonUp();
  EXPECT_FALSE(form->IsWindowVisible());
}

TEST_F(ScreenShotTest, Selection_StaysOnTheScreen) {
  CScreenShotForm* form = Start();
  ASSERT_NE(form, nullptr);
  Drag(form, 1200, 900, 5000, 7000);
  EXPECT_EQ(form->Selection(), QRect(QPoint(1200, 900), QPoint(1279, 999)));
  EXPECT_EQ(form->RenderSelection().size(), QSize(80, 100));
  form->OnRButtonUp();
  Drag(form, 40, 30, -300, -5);
  EXPECT_EQ(form->Selection(), QRect(QPoint(0, 0), QPoint(40, 30)));
  EXPECT_EQ(form->RenderSelection().convertToFormat(QImage::Format_RGB32), pattern_->copy(0, 0, 41, 31));
}

TEST_F(ScreenShotTest, Handles_HitWithinTwoPixelsAndResizeTheirEdges) {
  CScreenShotForm* form = Start();
  ASSERT_NE(form, nullptr);
  Drag(form, 100, 100, 301, 201);
  EXPECT_EQ(form->HitTestHandle(98, 98), 1);
  EXPECT_EQ(form->HitTestHandle(97, 100), 0);
  EXPECT_EQ(form->HitTestHandle(303, 203), 5);
  EXPECT_EQ(form->HitTestHandle(100, 150), 3);
  EXPECT_EQ(form->HitTestHandle(200, 100), 7);
  EXPECT_EQ(form->HitTestHandle(200, 150), 0);
  // The left-middle handle moves only the left edge, whatever the pointer does.
  form->OnLButtonDown(100, 150);
  form->OnMouseMove(60, 400, true);
  form->OnLButtonUp(60, 400);
  EXPECT_EQ(form->Selection(), QRect(QPoint(60, 100), QPoint(301, 201)));
}

struct ShapeCase {
  const char16_t* tool;
  const char16_t* size;  // null: the tool's own
  int color;
  int expectedSize;
};

TEST_F(ScreenShotTest, EachToolDrawsItsShapeAtTheChosenSizeAndColour) {
  CScreenShotForm* form = Start();
  ASSERT_NE(form, nullptr);
  Drag(form, 200, 150, 900, 700);  // selection (200,150)-(900,700)
  CScreenShotToolForm* bar = form->ToolBar();
  CScreenShotStyleForm* style = form->StylePanel();
  const ColorRef* palette = CScreenShotStyleForm::kPalette.data();

  // Rectangle: large pen, palette green.
  Click(bar, u"RdbRectangle");
  EXPECT_EQ(form->CurrentTool(), kToolRectangle);
  EXPECT_TRUE(style->Host()->isVisible());
  Click(style, u"RdbLarge");
  PickColor(form, 4);
  Drag(form, 250, 200, 400, 300);
  // Ellipse: middle pen, palette blue; it starts with its own (small) size.
  Click(bar, u"RdbEllipse");
  EXPECT_EQ(DuiGetCheckState(style->Element(u"RdbSmall")), 1);
  Click(style, u"RdbMiddle");
  PickColor(form, 13);
  Drag(form, 500, 200, 700, 300);
  // Arrow: its own large pen, palette black; a long arrow gets the large head.
  Click(bar, u"RdbArrow");
  EXPECT_EQ(DuiGetCheckState(style->Element(u"RdbLarge")), 1);
  PickColor(form, 0);
  Drag(form, 300, 450, 400, 450);
  // Freehand: middle pen, palette magenta, through three points.
  Click(bar, u"RdbLines");
  Click(style, u"RdbMiddle");
  PickColor(form, 14);
  form->OnLButtonDown(500, 450);
  form->OnMouseMove(550, 450, true);
  form->OnMouseMove(550, 490, true);
  form->OnLButtonUp(550, 490);
  // A click without a drag leaves no shape; text and mosaic cannot be chosen.
  form->OnLButtonDown(800, 600);
  form->OnLButtonUp(800, 600);
  ASSERT_EQ(form->Shapes().size(), 4u);
  EXPECT_FALSE(DuiIsEnabled(bar->Element(u"RdbText")));
  EXPECT_FALSE(DuiIsEnabled(bar->Element(u"RdbMosaic")));

  const QImage shot = form->RenderSelection();
  auto px = [&](int x, int y) { return At(shot, x - 200, y - 150); };
  auto plain = [&](int x, int y) { return At(*pattern_, x, y); };
  const QColor green = ColorOfRef(palette[4]), blue = ColorOfRef(palette[13]);
  const QColor black = ColorOfRef(palette[0]), magenta = ColorOfRef(palette[14]);
  // Rectangle edge at x 250, 7 wide: 247..253 coloured, 246 and 254 untouched.
  for (int x = 247; x <= 253; ++x) EXPECT_EQ(px(x, 250), green) << x;
  EXPECT_EQ(px(246, 250), plain(246, 250));
  EXPECT_EQ(px(254, 250), plain(254, 250));
  EXPECT_EQ(px(325, 250), plain(325, 250));  // inside stays as it was
  for (int y = 297; y <= 303; ++y) EXPECT_EQ(px(325, y), green) << y;
  // Ellipse's leftmost point (500, 250), 3 wide.
  for (int x = 499; x <= 501; ++x) EXPECT_TRUE(Near(px(x, 250), blue, 40)) << x;
  EXPECT_EQ(px(496, 250), plain(496, 250));
  EXPECT_EQ(px(600, 250), plain(600, 250));
  EXPECT_TRUE(Near(px(600, 200), blue, 40));
  // Arrow of length 100: shaft to x 378, head 22 wide from there to the tip at 400.
  EXPECT_EQ(px(340, 450), black);
  EXPECT_EQ(px(340, 456), plain(340, 456));
  EXPECT_EQ(px(380, 457), black);
  EXPECT_EQ(px(396, 450), black);
  EXPECT_EQ(px(403, 450), plain(403, 450));
  // Freehand line, 3 wide, along its two segments.
  for (int y = 449; y <= 451; ++y) EXPECT_EQ(px(525, y), magenta) << y;
  EXPECT_EQ(px(525, 453), plain(525, 453));
  for (int x = 549; x <= 551; ++x) EXPECT_EQ(px(x, 470), magenta) << x;
  SaveScreen(window_, "screenshot_shapes.png");

  // The tool bar and the style panel, close up.
  const QRect around = bar->Host()->geometry().united(style->Host()->geometry()).adjusted(-20, -20, 20, 20);
  SaveScreen(window_, "screenshot_toolbar.png", around);

  // Clicking the checked tool again unchecks it: the panel goes, nothing is drawn.
  Click(bar, u"RdbLines");
  EXPECT_EQ(form->CurrentTool(), -1);
  EXPECT_FALSE(style->Host()->isVisible());
  Drag(form, 600, 600, 700, 650);
  EXPECT_EQ(form->Shapes().size(), 4u);
}

TEST_F(ScreenShotTest, Arrow_HeadFollowsLengthAndSize) {
  const struct { int length, size, head; } rows[] = {
      {20, 7, 10}, {21, 7, 16}, {50, 7, 16}, {51, 7, 22}, {200, 1, 10}, {200, 3, 16}, {30, 3, 16}};
  for (const auto& row : rows) {
    const ArrowPolygons arrow = BuildArrowPolygons(QPoint(100, 100), QPoint(100 + row.length, 100), row.size);
    EXPECT_EQ(arrow.head[0], QPoint(100 + row.length, 100));
    EXPECT_EQ(arrow.head[2].y() - arrow.head[1].y(), row.head) << row.length << " " << row.size;
    EXPECT_EQ(arrow.head[0].x() - arrow.head[1].x(), row.head);
  }
  // Pointing left and down turns the whole arrow about its start.
  const ArrowPolygons back = BuildArrowPolygons(QPoint(100, 100), QPoint(0, 100), 7);
  EXPECT_EQ(back.head[0].x(), 0);
  EXPECT_NEAR(back.head[0].y(), 100, 1);  // truncated after turning by a rounded pi
  const ArrowPolygons down = BuildArrowPolygons(QPoint(100, 100), QPoint(100, 200), 7);
  EXPECT_NEAR(down.head[0].x(), 100, 1);
  EXPECT_EQ(down.head[0].y(), 200);
}

TEST_F(ScreenShotTest, Copy_PutsThePictureOnTheClipboardAndTellsTheWindowThatStartedIt) {
  int told = 0;
  const HWND chat = CreateMessageWindow([&told](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg == CScreenShotForm::kScreenshotReady) ++told;
    return 0;
  });
  StartScreenshotFrom(chat);
  CScreenShotForm* form = CScreenShotForm::Existing();
  ASSERT_NE(form, nullptr);
  Drag(form, 400, 300, 600, 420);
  Click(form->ToolBar(), u"RdbRectangle");
  Drag(form, 420, 320, 500, 400);
  const QImage expected = form->RenderSelection();
  Click(form->ToolBar(), u"BtnConfirm");
  ASSERT_TRUE(PumpUntil([&] { return told == 1; }));
  EXPECT_EQ(QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32),
            expected.convertToFormat(QImage::Format_RGB32));
  EXPECT_FALSE(form->IsWindowVisible());
  EXPECT_FALSE(form->ToolBar()->Host()->isVisible());
  DestroyWindow(chat);
}

TEST_F(ScreenShotTest, Return_IsConfirm_OnceASelectionIsMade_InTheWindowOrItsToolBar) {
  int told = 0;
  const HWND chat = CreateMessageWindow([&told](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg == CScreenShotForm::kScreenshotReady) ++told;
    return 0;
  });
  for (bool fromToolBar : {false, true}) {
    SCOPED_TRACE(fromToolBar ? "tool bar" : "window");
    told = 0;
    StartScreenshotFrom(chat);
    CScreenShotForm* form = CScreenShotForm::Existing();
    ASSERT_NE(form, nullptr);
    // Nothing selected yet: Return copies nothing and the capture goes on.
    DuiSimulateKey(form->GetSafeHwnd(), VK_RETURN);
    ASSERT_TRUE(FlushPosted());
    ASSERT_TRUE(form->IsWindowVisible());
    Drag(form, 400, 300, 600, 420);
    Click(form->ToolBar(), u"RdbRectangle");
    Drag(form, 420, 320, 500, 400);
    const QImage expected = form->RenderSelection();
    DuiSimulateKey(fromToolBar ? form->ToolBar()->GetSafeHwnd() : form->GetSafeHwnd(), VK_RETURN);
    ASSERT_TRUE(PumpUntil([&] { return told == 1; })) << "Return did not copy";
    EXPECT_EQ(QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32),
              expected.convertToFormat(QImage::Format_RGB32));
    EXPECT_FALSE(form->IsWindowVisible());
  }
  DestroyWindow(chat);
}

// The save dialog answers with `name` in a temporary folder; a replace question is
// answered with `replace`.
struct SaveCase {
  const char* chosen;
  const char* written;
  const char* magic;
};

bool g_replace = false;
int g_asked = 0;
void AnswerReplace(CMessageBoxForm* box) {
  ++g_asked;
  DuiSimulateClick(box->Element(g_replace ? u"BtnOK" : u"BtnCancel"));
}

TEST_F(ScreenShotTest, SaveAs_WritesTheTypeTheNameAsksForAndNeverReplacesUnasked) {
  QTemporaryDir dir;
  const SaveCase cases[] = {{"a.png", "a.png", "\x89PNG"}, {"b.JPG", "b.JPG", "\xFF\xD8\xFF"},
                            {"c.jpeg", "c.jpeg", "\xFF\xD8\xFF"}, {"d.bmp", "d.bmp", "BM"},
                            {"e.gif", "e.gif", "GIF89a"}, {"f.txt", "f.txt.png", "\x89PNG"},
                            {"g", "g.png", "\x89PNG"}};
  SetMessageBoxShownHook(AnswerReplace);
  for (const SaveCase& c : cases) {
    CScreenShotForm* form = Start();
    ASSERT_NE(form, nullptr);
    Drag(form, 10, 10, 73, 41);
    const QString chosen = dir.path() + "/" + c.chosen;
    DuiSetFileDialogHookForTests([&](const FileDialogView&) {
      return std::vector<CString>{CString(reinterpret_cast<const char16_t*>(chosen.utf16()), chosen.size())};
    });
    EXPECT_TRUE(form->SaveAs()) << c.chosen;
    EXPECT_FALSE(form->IsWindowVisible());
    QFile file(dir.path() + "/" + c.written);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << c.written;
    EXPECT_TRUE(file.read(8).startsWith(QByteArray(c.magic))) << c.written;
    const QImage back(file.fileName());
    EXPECT_EQ(back.size(), QSize(64, 32)) << c.written;
    const QImage original = pattern_->copy(10, 10, 64, 32);
    if (QByteArray(c.magic) == "GIF89a") {
      // 256 colours at most: near the original on average.
      long error = 0;
      for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) error += std::abs(back.pixelColor(x, y).red() - original.pixelColor(x, y).red());
      EXPECT_LT(error / (64 * 32), 24) << c.written;
    } else if (QByteArray(c.magic) != "\xFF\xD8\xFF") {
      EXPECT_EQ(back.convertToFormat(QImage::Format_RGB32), original) << c.written;
    }
  }
  EXPECT_EQ(g_asked, 0);

  // An existing file: the question comes; "no" keeps the file and the capture.
  const QString target = dir.path() + "/a.png";
  const QByteArray before = [&] { QFile f(target); f.open(QIODevice::ReadOnly); return f.readAll(); }();
  CScreenShotForm* form = Start();
  Drag(form, 500, 500, 520, 520);
  DuiSetFileDialogHookForTests([&](const FileDialogView&) {
    return std::vector<CString>{CString(reinterpret_cast<const char16_t*>(target.utf16()), target.size())};
  });
  g_replace = false;
  EXPECT_FALSE(form->SaveAs());
  EXPECT_EQ(g_asked, 1);
  EXPECT_TRUE(form->IsWindowVisible());
  EXPECT_TRUE(form->ToolBar()->Host()->isEnabled());
  { QFile f(target); f.open(QIODevice::ReadOnly); EXPECT_EQ(f.readAll(), before); }
  g_replace = true;
  EXPECT_TRUE(form->SaveAs());
  EXPECT_EQ(g_asked, 2);
  EXPECT_EQ(QImage(target).size(), QSize(21, 21));
  // Cancelling the dialog writes nothing and the capture goes on.
  CScreenShotForm* again = Start();
  Drag(again, 5, 5, 9, 9);
  DuiSetFileDialogHookForTests([&](const FileDialogView&) { return std::vector<CString>{}; });
  EXPECT_FALSE(again->SaveAs());
  EXPECT_TRUE(again->IsWindowVisible());
}

// The window is made at login and waits hidden: it holds the screen's pictures only
// while a capture runs.
TEST_F(ScreenShotTest, Pictures_HeldOnlyWhileACaptureRuns) {
  CScreenShotForm* form = CScreenShotForm::Instance();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->PictureBytes(), 0u);
  Start();
  EXPECT_GE(form->PictureBytes(), static_cast<size_t>(2 * pattern_->width() * pattern_->height() * 4));
  Drag(form, 100, 100, 400, 300);
  form->OnEscape();
  EXPECT_FALSE(form->IsWindowVisible());
  EXPECT_EQ(form->PictureBytes(), 0u);
  // A second capture shows the screen again.
  Start();
  EXPECT_EQ(form->DesktopCopy().convertToFormat(QImage::Format_RGB32), *pattern_);
  form->OnEscape();
  EXPECT_EQ(form->PictureBytes(), 0u);
}

TEST_F(ScreenShotTest, ToolWindows_CloseWithTheScreenshotWindow) {
  CScreenShotForm* form = Start();
  ASSERT_NE(form, nullptr);
  Drag(form, 100, 100, 400, 300);
  Click(form->ToolBar(), u"RdbArrow");
  QPointer<QWidget> bar = form->ToolBar()->Host();
  QPointer<QWidget> style = form->StylePanel()->Host();
  ASSERT_TRUE(bar && style && bar->isVisible() && style->isVisible());
  // Esc, wherever the focus is, ends the capture and hides both.
  DuiSimulateKey(form->StylePanel()->GetSafeHwnd(), VK_ESCAPE);
  PumpFor(50);
  EXPECT_FALSE(form->IsWindowVisible());
  EXPECT_FALSE(bar->isVisible());
  EXPECT_FALSE(style->isVisible());
  EXPECT_EQ(form->CurrentTool(), -1);
  // Made again (a new resolution) or at exit: both go with it.
  Start();
  CScreenShotForm::DestroyInstance();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(bar.isNull());
  EXPECT_TRUE(style.isNull());
}

}  // namespace
