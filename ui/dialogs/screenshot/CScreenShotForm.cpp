/*
 * Takes a picture of the desktop, lets the user mark and draw on a part of it, and hands that part
 * to the clipboard or a file. Canvas mouse events change the corners x1_, y1_, x2_, y2_ and the
 * list shapes_; Compose then rebuilds display_ from the untouched desktop_, and Present asks for
 * the repaint that shows it. The tool bar reports its buttons to the main window as posted
 * kToolMessage commands, while the pen-style panel writes straight into the tool record it was
 * given. StartCapture has to run before the mouse methods have a picture to work on, and
 * EndCapture releases the pictures, so copying or saving comes before it.
 */
#include "ui/dialogs/screenshot/CScreenShotForm.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDateTime>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <algorithm>

#include "core/log/InstallRoot.h"
#include "core/log/Log.h"
#include "platform/base/MessageWindow.h"
#include "platform/base/TextConv.h"
#include "platform/skin/FileDialog.h"
#include "platform/skin/SkinHelpers.h"
#include "ui/shell/common/MessageBoxForm.h"

namespace {

// Set only after Create has succeeded, so a failed creation is tried again at the next call of
// Instance.
CScreenShotForm* g_shotForm = nullptr;
// Alpha 100 of 255 leaves 155/255 of each channel: a white pixel of 255 shows as 155.
const QColor kDim(0, 0, 0, 100);  // ARGB 0x64000000

QString ShotQ(const CString& s) { return QString::fromUtf16(s.GetString(), s.GetLength()); }

// The swatch goes out as encoded PNG bytes because that is the form in which the style panel
// passes pictures to DuiSetImageData.
std::vector<unsigned char> SolidPng(ColorRef color) {
  QImage image(16, 16, QImage::Format_RGB32);
  image.fill(ColorOfRef(color));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

}  // namespace

// The window's client area: shows the composed picture and takes the mouse.
class ScreenShotCanvas : public QWidget {
 public:
  ScreenShotCanvas(CScreenShotForm* form, QWidget* parent) : QWidget(parent), form_(form) {
    // Without tracking, Qt reports moves only while a button is held, and the cursor could not
    // change over the resize handles.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // Qt then skips erasing the background, so Paint has to cover the whole canvas; display_ has
    // the canvas's size during a capture.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
  }

 protected:
  void paintEvent(QPaintEvent*) override { form_->Paint(this); }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) form_->OnLButtonDown(e->pos().x(), e->pos().y());
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    // A move event names no button of its own, so the held buttons are tested instead.
    form_->OnMouseMove(e->pos().x(), e->pos().y(), e->buttons() & Qt::LeftButton);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) form_->OnLButtonUp(e->pos().x(), e->pos().y());
    if (e->button() == Qt::RightButton) form_->OnRButtonUp();
  }
  // Qt delivers the second press of a double click here and not as a mousePressEvent, so it starts
  // neither a shape nor a resize.
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) form_->OnLButtonDblClk(e->pos().x(), e->pos().y());
  }

 private:
  CScreenShotForm* form_;
};

CScreenShotForm* CScreenShotForm::Instance() {
  if (g_shotForm) return g_shotForm;
  auto* form = new CScreenShotForm;
  form->SetClassName(kClassName);
  form->SetStyle(kTopMost | kToolWindow);
  // g_shotForm is still null here, so deleting the failed form leaves nothing pointing at it.
  if (!form->Create(kTemplateId, nullptr)) {
    delete form;
    return nullptr;
  }
  g_shotForm = form;
  return g_shotForm;
}

CScreenShotForm* CScreenShotForm::Existing() { return g_shotForm; }

void CScreenShotForm::DestroyInstance() {
  delete g_shotForm;
  g_shotForm = nullptr;
}

CScreenShotForm::CScreenShotForm() : CDialog(kTemplateId, nullptr), tools_(DefaultScreenShotTools()) {}

// Clearing the global first lets a later Instance build a new form, whichever way this one was
// deleted.
CScreenShotForm::~CScreenShotForm() {
  if (g_shotForm == this) g_shotForm = nullptr;
  // The child windows go before the window that holds them.
  toolBar_.reset();
  style_.reset();
  DestroyWindow();
}

// Builds the canvas and both panels; a result of -1 makes creation fail, and Instance then returns
// null.
int CScreenShotForm::OnCreate() {
  const QImage frame(ShotQ(GetInstallRoot() + u"/accounts/ScreenShot.png"));
  if (frame.isNull()) {
    LogText(u"CScreenShotForm::OnInitDialog the frame picture accounts/ScreenShot.png cannot be loaded");
    return -1;
  }
  // Only the top-left pixel of the picture is used: it gives the colour of the selection frame and
  // its handles.
  frameColor_ = frame.pixelColor(0, 0);
  SetWindowText(u"截图");
  QScreen* primary = QGuiApplication::primaryScreen();
  // The 1 by 1 fallback keeps the upper bound of the mouse clamps at 0, since std::clamp needs a
  // range that is not reversed.
  screen_ = primary ? primary->virtualGeometry() : QRect(0, 0, 1, 1);
  // The pictures (a screen's worth each) are made by a capture and go with it.
  QWidget* host = HostWidgetForKit();
  // The host widget owns the canvas as its Qt parent, so canvas_ is a plain pointer that is not
  // deleted here.
  canvas_ = new ScreenShotCanvas(this, host);
  canvas_->setGeometry(0, 0, screen_.width(), screen_.height());
  host->setGeometry(screen_);

  toolBar_ = std::make_unique<CScreenShotToolForm>(GetSafeHwnd());
  style_ = std::make_unique<CScreenShotStyleForm>(GetSafeHwnd());
  if (!toolBar_->Create(196, GetSafeHwnd()) || !style_->Create(196, GetSafeHwnd())) return -1;
  // As children of the canvas the panels are placed in the same coordinates as the selection, so
  // the Place methods need no conversion.
  for (QWidget* child : {toolBar_->Host(), style_->Host()}) {
    child->setParent(canvas_, Qt::Widget);
    child->hide();
  }
  return 0;
}

// Null images count as 0 bytes, so the sum is 0 after EndCapture. At 4 bytes a pixel, a 1920 by
// 1080 desktop takes 8,294,400 bytes per picture and 16,588,800 for both.
size_t CScreenShotForm::PictureBytes() const {
  return static_cast<size_t>(desktop_.sizeInBytes() + display_.sizeInBytes());
}

void CScreenShotForm::LoadDCByDesktop() {
  desktop_ = QImage(screen_.size(), QImage::Format_RGB32);
  QPainter painter(&desktop_);
  // A new QImage has undefined pixels, and screens of different heights leave areas that no grab
  // covers.
  painter.fillRect(desktop_.rect(), Qt::black);
  for (QScreen* screen : QGuiApplication::screens()) {
    QPixmap shot = screen->grabWindow(0);
    // Screen positions become picture positions: if the virtual desktop starts at x = -1920, the
    // screen at x = 0 is drawn at x = 1920.
    const QRect target = screen->geometry().translated(-screen_.topLeft());
    Logger::Instance().Write(Logger::kWarning,
                             CString::Formatted(u"CScreenShotForm::GetBitmapSizeByDestop BitmapSize Width=%d Height=%d",
                                                shot.width(), shot.height()));
    if (shot.isNull() || shot.width() == 0 || shot.height() == 0) {
      LogText(u"CScreenShotForm::LoadDCByDesktop GetDeskTopBitmapError");
      continue;  // that screen stays black (no grab on this platform)
    }
    // With a ratio of 1 the grab is drawn by its real pixel count and not shrunk by the screen's
    // scaling.
    shot.setDevicePixelRatio(1.0);
    if (shot.size() == target.size()) {
      painter.drawPixmap(target.topLeft(), shot);
    } else {
      // A scaled screen ends up here: at 150 percent, a 1920 by 1080 geometry gives a grab of 2880
      // by 1620 pixels, which is scaled down to the target.
      LogText(u"CScreenShotForm::LoadDCByDesktop BitmapSize Is Different From Desktop");
      painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
      painter.drawPixmap(target, shot, shot.rect());
    }
  }
}

void CScreenShotForm::DimAll() {
  if (desktop_.isNull()) return;  // no capture runs
  // A deep copy keeps desktop_ undimmed, because Compose and RenderSelection start from it.
  display_ = desktop_.copy();
  QPainter painter(&display_);
  painter.fillRect(display_.rect(), kDim);
}

// A negative corner means there is no selection yet and gives a null rectangle. The corners may
// come in any order: (300, 200) and (100, 50) give left 100, top 50, right 300, bottom 200. Both
// edges belong to the selection, so its width is 201.
QRect CScreenShotForm::Selection() const {
  if (x1_ < 0 || x2_ < 0 || y1_ < 0 || y2_ < 0) return QRect();
  return QRect(QPoint(std::min(x1_, x2_), std::min(y1_, y2_)), QPoint(std::max(x1_, x2_), std::max(y1_, y2_)));
}

// Starts from a fresh copy each time, so a shape or frame being dragged leaves no trail. The frame
// is drawn after the shapes and stays on top of them. Without a selection display_ is left as it
// was.
void CScreenShotForm::Compose() {
  const QRect sel = Selection();
  if (sel.isNull() || desktop_.isNull()) return;
  display_ = desktop_.copy();
  QPainter painter(&display_);
  const int w = display_.width(), h = display_.height();
  // The four bands around the selection.
  painter.fillRect(QRect(0, 0, sel.left(), h), kDim);
  // The side bands take the full height and these two only the selection's width, so no pixel is
  // dimmed twice.
  painter.fillRect(QRect(sel.left(), 0, sel.width(), sel.top()), kDim);
  // bottom() is the last selected row, hence the 1: with h = 1080 and bottom 200 the band starts
  // at row 201 and is 879 rows high.
  painter.fillRect(QRect(sel.left(), sel.bottom() + 1, sel.width(), h - sel.bottom() - 1), kDim);
  painter.fillRect(QRect(sel.right() + 1, 0, w - sel.right() - 1, h), kDim);
  DrawShapes(painter, shapes_, sel);
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setPen(Qt::NoPen);
  painter.setBrush(frameColor_);
  painter.fillRect(QRect(sel.left(), sel.top(), sel.width(), 1), frameColor_);
  painter.fillRect(QRect(sel.left(), sel.top(), 1, sel.height()), frameColor_);
  painter.fillRect(QRect(sel.right(), sel.top(), 1, sel.height()), frameColor_);
  painter.fillRect(QRect(sel.left(), sel.bottom(), sel.width(), 1), frameColor_);
  // HitTestHandle computes the same midpoints; change both together, or the drawn handles and the
  // active spots drift apart.
  const int mx = (sel.left() + sel.right()) / 2, my = (sel.top() + sel.bottom()) / 2;
  for (const QPoint& p : {QPoint(sel.left(), sel.top()), QPoint(sel.right(), sel.top()),
                          QPoint(sel.left(), sel.bottom()), QPoint(sel.right(), sel.bottom()),
                          QPoint(mx, sel.top()), QPoint(mx, sel.bottom()), QPoint(sel.left(), my),
                          QPoint(sel.right(), my)}) {
    // The square covers p - 2 to p + 2, exactly the tolerance HitTestHandle allows.
    painter.fillRect(QRect(p.x() - 2, p.y() - 2, 5, 5), frameColor_);
  }
}

void CScreenShotForm::Present() {
  // update() only queues a repaint, so several quick mouse moves can be merged into one paint.
  if (canvas_) canvas_->update();
}

void CScreenShotForm::Paint(QWidget* canvas) {
  QPainter painter(canvas);
  painter.drawImage(0, 0, display_);
}

void CScreenShotForm::StartCapture(HWND previous) {
  // The grab comes before ShowWindow; otherwise this window would be part of its own picture.
  LoadDCByDesktop();
  DimAll();
  selectionDone_ = false;
  x1_ = y1_ = x2_ = y2_ = -1;
  leftDown_ = false;
  ResetTools();
  if (toolBar_) toolBar_->ClearToolButtons();
  if (toolBar_) toolBar_->Host()->hide();
  if (style_) style_->Host()->hide();
  // The lookup has to come before this window is shown and activated, as it would then find
  // itself.
  if (!previous) {
    // The program's window that is active now (the kit marks its windows' widgets).
    if (QWidget* active = QApplication::activeWindow()) {
      // The loop does not stop at a match, so the last direct child with a valid duiHost property
      // supplies the handle.
      for (QWidget* form : active->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        const QVariant host = form->property("duiHost");
        if (host.isValid()) previous = reinterpret_cast<HWND>(host.value<quintptr>());
      }
    }
  }
  previous_ = previous;
  QWidget* host = HostWidgetForKit();
  host->setGeometry(screen_);
  ShowWindow(SW_SHOW);
  host->raise();
  SetForegroundWindow();
  canvas_->setFocus();
  Present();
}

// Ends the capture for copy, save, cancel, Esc and close alike. The corners and selectionDone_
// keep their values until StartCapture resets them, but the pictures are gone, so RenderSelection
// has to be called earlier.
void CScreenShotForm::EndCapture() {
  if (CDialog* previous = CDialog::FromHandle(previous_)) previous->SetForegroundWindow();
  ResetTools();
  if (toolBar_) {
    toolBar_->ClearToolButtons();
    toolBar_->Host()->hide();
  }
  if (style_) style_->Host()->hide();
  leftDown_ = false;
  ShowWindow(SW_HIDE);
  desktop_ = QImage();
  display_ = QImage();
}

// Also discards the drawings. The tool bar's buttons are not touched here, which is why callers
// pair this with ClearToolButtons.
void CScreenShotForm::ResetTools() {
  drawingMode_ = false;
  currentTool_ = -1;
  tools_ = DefaultScreenShotTools();
  shapes_.clear();
  drawing_ = false;
  // With no tool the panel ignores clicks on its sizes and colours until SelectTool gives it one.
  if (style_) style_->SetTool(nullptr);
}

// Numbers the handles: 1 to 3 are top, bottom and middle of the left edge, 4 to 6 the same on the
// right, 7 and 8 the top and bottom middles, and 0 is none. With the left edge at 100, x = 102
// still hits and 103 does not. The left edge is tested first, so it wins where handles of a narrow
// selection overlap.
int CScreenShotForm::HitTestHandle(int x, int y) const {
  if (!selectionDone_) return 0;
  const QRect s = Selection();
  auto near = [](int a, int b) { return a >= b - 2 && a <= b + 2; };
  const int mx = (s.left() + s.right()) / 2, my = (s.top() + s.bottom()) / 2;
  if (near(x, s.left())) return near(y, s.top()) ? 1 : near(y, s.bottom()) ? 2 : near(y, my) ? 3 : 0;
  if (near(x, s.right())) return near(y, s.top()) ? 4 : near(y, s.bottom()) ? 5 : near(y, my) ? 6 : 0;
  if (near(x, mx)) return near(y, s.top()) ? 7 : near(y, s.bottom()) ? 8 : 0;
  return 0;
}

// Turns a handle into a running drag: (x1_, y1_) becomes the fixed corner and (x2_, y2_) the
// moving one. Handle 1 of a selection from (100, 50) to (300, 200) fixes (300, 200) and moves
// (100, 50). hit must be 1 to 8, as it indexes the table. Drawings are dropped.
void CScreenShotForm::BeginResize(int hit) {
  const QRect s = Selection();
  ResetTools();
  if (toolBar_) {
    toolBar_->ClearToolButtons();
    toolBar_->Host()->hide();
  }
  if (style_) style_->Host()->hide();
  // Reopens the selection so that OnMouseMove drags it and OnLButtonUp closes it and brings the
  // tool bar back.
  selectionDone_ = false;
  const int l = s.left(), t = s.top(), r = s.right(), b = s.bottom();
  // axis says what the mouse may move: 0 both coordinates, 1 only x2_, 2 only y2_.
  struct Row { int x1, y1, x2, y2, axis; };
  const Row rows[] = {{r, b, l, t, 0}, {r, t, l, b, 0}, {r, t, l, b, 1}, {l, b, r, t, 0},
                      {l, t, r, b, 0}, {l, t, r, b, 1}, {l, b, r, t, 2}, {l, t, r, b, 2}};
  const Row& row = rows[hit - 1];
  x1_ = row.x1, y1_ = row.y1, x2_ = row.x2, y2_ = row.y2, resizeAxis_ = row.axis;
}

void CScreenShotForm::OnLButtonDown(int x, int y) {
  // Points beyond the screen count as its edge: the selection never leaves it.
  x = std::clamp(x, 0, screen_.width() - 1);
  y = std::clamp(y, 0, screen_.height() - 1);
  leftDown_ = true;
  if (drawingMode_) {
    // A shape can start only inside the selection and with a tool chosen; other presses in drawing
    // mode do nothing.
    if (currentTool_ >= 0 && Selection().contains(x, y)) {
      shapes_.push_back(ScreenShotShape{currentTool_, tools_[static_cast<size_t>(currentTool_)], {QPoint(x, y)}});
      drawing_ = true;
    }
    return;
  }
  if (!selectionDone_) {
    // x2_ and y2_ stay at -1 until the mouse moves, so a click without a drag makes no selection.
    x1_ = x, y1_ = y, resizeAxis_ = 0;
    return;
  }
  if (const int hit = HitTestHandle(x, y)) BeginResize(hit);
}

void CScreenShotForm::OnMouseMove(int x, int y, bool leftDown) {
  x = std::clamp(x, 0, screen_.width() - 1);
  y = std::clamp(y, 0, screen_.height() - 1);
  if (drawingMode_) {
    if (leftDown && drawing_ && !shapes_.empty()) {
      ScreenShotShape& shape = shapes_.back();
      // The line tool collects every point of the path. Other tools keep two points, the start and
      // the latest position, so the second is overwritten on each further move.
      if (shape.tool == kToolLines || shape.points.size() < 2) shape.points.emplace_back(x, y);
      else shape.points[1] = QPoint(x, y);
      Compose();
      Present();
    }
    return;
  }
  // Both flags are needed: the button is down now, and its press arrived at this window.
  if (leftDown && leftDown_ && !selectionDone_ && x1_ >= 0) {
    if (resizeAxis_ == 0) x2_ = x, y2_ = y;
    else if (resizeAxis_ == 1) x2_ = x;
    else y2_ = y;
    Compose();
    Present();
    return;
  }
  // HitTestHandle gives 0 until the selection is done, so the arrow stays until there are handles
  // to grab.
  if (!leftDown && canvas_) {
    switch (HitTestHandle(x, y)) {
      case 1: case 5: canvas_->setCursor(Qt::SizeFDiagCursor); break;
      case 2: case 4: canvas_->setCursor(Qt::SizeBDiagCursor); break;
      case 3: case 6: canvas_->setCursor(Qt::SizeHorCursor); break;
      case 7: case 8: canvas_->setCursor(Qt::SizeVerCursor); break;
      default: canvas_->setCursor(Qt::ArrowCursor); break;
    }
  }
}

void CScreenShotForm::OnLButtonUp(int x, int y) {
  leftDown_ = false;
  if (drawingMode_) {
    // A click without a drag leaves a shape with one point, which is removed again.
    if (drawing_ && !shapes_.empty() && shapes_.back().points.size() == 1) shapes_.pop_back();
    drawing_ = false;
    Compose();
    Present();
    return;
  }
  // A release after a finished selection falls through, so the tool bar is not placed again.
  if (!selectionDone_ && x1_ >= 0 && x2_ >= 0) {
    selectionDone_ = true;
    PlaceToolBar();
  }
}

void CScreenShotForm::OnLButtonDblClk(int, int) {
  if (!selectionDone_) return;
  CopyToClipboard();
  EndCapture();
}

// Goes back to the dimmed desktop but keeps desktop_, so the next selection is made on the same
// frozen picture.
void CScreenShotForm::ClearSelection() {
  DimAll();
  Present();
  selectionDone_ = false;
  x1_ = y1_ = x2_ = y2_ = -1;
  ResetTools();
  if (toolBar_) {
    toolBar_->ClearToolButtons();
    toolBar_->Host()->hide();
  }
  if (style_) style_->Host()->hide();
}

// Works in two steps: the first right click drops a finished selection, the next one ends the
// capture.
void CScreenShotForm::OnRButtonUp() {
  if (selectionDone_) ClearSelection();
  else EndCapture();
}

void CScreenShotForm::OnEscape() { EndCapture(); }

// Tries 5 pixels below the selection, then above it, then inside its top edge. With a screen
// height of 1080, a bar 40 high and a bottom at 1050, 1095 is too low; with the selection's top at
// 20, above would be -25, so the bar goes to 25.
void CScreenShotForm::PlaceToolBar() {
  if (!toolBar_) return;
  QWidget* bar = toolBar_->Host();
  const QRect s = Selection();
  // The wider of the two panels sets the left edge, because the style panel is later aligned with
  // the bar's left side.
  const int width = std::max(bar->width(), style_->Host()->width());
  const int height = bar->height();
  const int deskH = screen_.height();
  int top = s.bottom() + 5;
  if (s.bottom() + 5 + height > deskH) {
    top = s.top() - height - 5;
    if (top < 0) top = s.top() + 5;
  }
  const int left = std::max(0, s.right() - width);
  bar->move(left, top);
  bar->show();
  bar->raise();
}

// Makes room for bar and panel together, moving the bar to the other side of the selection or
// inside it when they do not both fit.
void CScreenShotForm::PlaceStylePanel() {
  QWidget* bar = toolBar_->Host();
  QWidget* panel = style_->Host();
  const QRect s = Selection();
  const int deskH = screen_.height();
  // The 7 is the 5 pixel gap to the selection plus 2 between bar and panel: heights of 40 and 60
  // need 107.
  const int d = bar->height() + panel->height() + 7;
  QRect tb = bar->geometry();
  if (tb.top() > s.bottom() && s.bottom() + d >= deskH) {
    tb.moveTop(s.top() - d > 0 ? s.top() - bar->height() - 5 : s.top() + 5);
  } else if (tb.bottom() < s.top() && s.top() - d <= 0) {
    tb.moveTop(s.top() + 5);
  }
  bar->move(tb.topLeft());
  // The panel goes on the bar's far side when the bar is above the selection, and below the bar
  // otherwise. For a bar ending at row 1044 the panel starts at 1047, leaving two rows free.
  const int panelTop = tb.bottom() < s.top() ? tb.top() - 2 - panel->height() : tb.bottom() + 1 + 2;
  panel->move(tb.left(), panelTop);
  panel->show();
  panel->raise();
}

void CScreenShotForm::SelectTool(int index) {
  if (index == currentTool_) return;
  // This holds for -1 too: unchecking a tool leaves drawing mode on, so the selection cannot be
  // resized until ResetTools runs.
  drawingMode_ = true;
  currentTool_ = index;
  if (index < 0) {
    style_->Host()->hide();
    return;
  }
  // The panel gets a pointer into tools_, so its edits apply to the next shape without a message;
  // the fixed array keeps that address valid.
  style_->SetTool(&tools_[static_cast<size_t>(index)]);
  PlaceStylePanel();
}

QImage CScreenShotForm::RenderSelection() const {
  const QRect sel = Selection();
  if (sel.isNull()) return QImage();
  QImage out = desktop_.copy(sel);
  QPainter painter(&out);
  // Shapes are stored in canvas coordinates: for a selection at (100, 50), the point (120, 70)
  // lands at (20, 20) of the result.
  painter.translate(-sel.topLeft());
  DrawShapes(painter, shapes_, sel);
  return out;
}

void CScreenShotForm::CopyToClipboard() {
  const QImage picture = RenderSelection();
  if (picture.isNull()) return;
  QGuiApplication::clipboard()->setImage(picture);
  // Posted only once the image is on the clipboard, so the receiver finds it there.
  if (previous_) (void)::PostMessage(previous_, kScreenshotReady, 0, 0);
}

bool CScreenShotForm::SaveAs() {
  // Rendered before the dialog opens, so nothing that happens while it is open changes the saved
  // picture.
  const QImage picture = RenderSelection();
  if (picture.isNull()) return false;
  // The disabled bar also stops Enter from confirming, since PreTranslateMessage and OnEnterKey
  // check for it.
  toolBar_->Host()->setEnabled(false);
  style_->Host()->setEnabled(false);
  FileDialogRequest request;
  request.save = true;
  request.noOverwritePrompt = true;  // asked below, after the extension is settled
  const QDateTime now = QDateTime::currentDateTime();
  request.fileName = CString::Formatted(u"Zalvo截图%04d%02d%02d%02d%02d%02d.png", now.date().year(),
                                        now.date().month(), now.date().day(), now.time().hour(),
                                        now.time().minute(), now.time().second());
  request.filter = u"PNG (*.png)|*.png|JPEG (*.jpg;*.jpeg)|*.jpg;*.jpeg|BMP (*.bmp)|*.bmp|GIF (*.gif)|*.gif||";
  // The window may be destroyed while a modal dialog runs. The local handle can still be tested
  // then, without touching a member of a deleted object.
  const HWND self = GetSafeHwnd();
  const std::vector<CString> chosen = DuiRunFileDialog(self, request);
  bool written = false;
  if (IsWindow(self) && !chosen.empty()) {
    // The extension is settled before the existence check, so the question concerns the file that
    // will really be written.
    const ScreenShotSaveTarget target = ScreenShotSaveTargetOf(chosen.front());
    bool replace = true;
    if (QFileInfo::exists(ShotQ(target.path))) {
      replace = ShowMessageBox(self, CString::Formatted(u"%s 已存在。\n要替换它吗？", target.path), 1) == IDOK;
    }
    if (IsWindow(self) && replace) {
      written = WriteScreenShotPicture(picture, target);
      // After a failure the capture goes on with both panels enabled again, so the user can try
      // another place.
      if (!written) ShowMessageBox(self, u"截图保存失败，请检查保存位置后重试。", 0);
    }
  }
  if (!IsWindow(self)) return written;
  toolBar_->Host()->setEnabled(true);
  style_->Host()->setEnabled(true);
  if (written) EndCapture();
  return written;
}

BOOL CScreenShotForm::PreTranslateMessage(MSG* msg) {
  if (msg->message != WM_KEYDOWN) return FALSE;
  if (msg->wParam == VK_ESCAPE) {
    EndCapture();
    return TRUE;
  }
  if (msg->wParam == VK_RETURN) {
    // 完成, while its tool bar is offered: a selection made, no save dialog running.
    QWidget* bar = toolBar_ ? toolBar_->Host() : nullptr;
    // Posted as command 8, so Enter takes the same path as the confirm button. The key is consumed
    // even when the bar is not available.
    if (bar && bar->isVisible() && bar->isEnabled()) (void)::PostMessage(GetSafeHwnd(), kToolMessage, 8, 0);
    return TRUE;
  }
  return FALSE;
}

// Carries out the tool bar's commands: 0 to 5 choose a tool, -1 chooses none, 6 saves, 7 cancels
// and 8 copies and ends.
LRESULT CScreenShotForm::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kToolMessage) {
    // -1 travels as an unsigned WPARAM with all bits set; the signed cast brings it back.
    const int command = static_cast<int>(static_cast<intptr_t>(wParam));
    if ((command >= 0 && command <= 5) || command == -1) SelectTool(command);
    else if (command == 6) (void)SaveAs();
    else if (command == 7) EndCapture();
    else if (command == 8) {
      CopyToClipboard();
      EndCapture();
    }
    return 0;
  }
  // Closing only ends the capture and hides the window; the form stays for the next use.
  if (msg == WM_CLOSE) {
    EndCapture();
    return 0;
  }
  return CDialog::WindowProc(msg, wParam, lParam);
}

void StartScreenshotFrom(HWND previous) {
  CScreenShotForm* form = CScreenShotForm::Instance();
  // A visible window means a capture is running, which a second request must not restart.
  if (form && !form->IsWindowVisible()) form->StartCapture(previous);
}

// --- tool bar ---

CScreenShotToolForm::CScreenShotToolForm(HWND parent) : CDialog(196, parent) {}

ISkinObjResBase* CScreenShotToolForm::Element(const CString& name) const {
  return DuiFindChild(root_, name, true);
}

int CScreenShotToolForm::OnCreate() {
  root_ = DuiCreateForm(kFormName, GetSafeHwnd(), CurrentSkin());
  if (!root_) return -1;
  back_ = DuiFindChild(root_, u"UifBack", false);
  // The order is a contract: the position is posted as the command, indexes the form's tools_, and
  // has to agree with kToolText and kToolMosaic.
  const char16_t* names[] = {u"RdbRectangle", u"RdbEllipse", u"RdbArrow", u"RdbText", u"RdbLines", u"RdbMosaic"};
  for (size_t i = 0; i < tools_.size(); ++i) tools_[i] = DuiFindChild(back_, names[i], true);
  save_ = DuiFindChild(back_, u"BtnSave", true);
  cancel_ = DuiFindChild(back_, u"BtnCancel", true);
  confirm_ = DuiFindChild(back_, u"BtnConfirm", true);
  DuiSetEnabled(tools_[kToolText], false);
  DuiSetEnabled(tools_[kToolMosaic], false);
  return 0;
}

// Posts nothing to the parent, so the form can call it during its own reset without a tool command
// coming back.
void CScreenShotToolForm::ClearToolButtons() {
  for (ISkinObjResBase* tool : tools_) DuiSetCheckState(tool, 0);
  checked_ = nullptr;
}

// Posts its commands, so this handler has returned before the form hides the bar or opens the save
// dialog.
LRESULT CScreenShotToolForm::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == DUISM_LBUTTONUP) {
    auto* element = reinterpret_cast<ISkinObjResBase*>(wParam);
    const HWND parent = GetParentHwnd();
    for (size_t i = 0; i < tools_.size(); ++i) {
      if (element != tools_[i]) continue;
      // A second click on the checked tool unchecks it and reports -1.
      if (checked_ == element) {
        ClearToolButtons();
        (void)::PostMessage(parent, CScreenShotForm::kToolMessage, static_cast<WPARAM>(-1), 0);
      } else {
        ClearToolButtons();
        DuiSetCheckState(element, 1);
        checked_ = element;
        (void)::PostMessage(parent, CScreenShotForm::kToolMessage, i, 0);
      }
      return 0;
    }
    if (element == save_) (void)::PostMessage(parent, CScreenShotForm::kToolMessage, 6, 0);
    if (element == cancel_) (void)::PostMessage(parent, CScreenShotForm::kToolMessage, 7, 0);
    if (element == confirm_) (void)::PostMessage(parent, CScreenShotForm::kToolMessage, 8, 0);
    return 0;
  }
  if (msg == WM_CLOSE) return 0;  // closes only with the screenshot window
  return CDialog::WindowProc(msg, wParam, lParam);
}

void CScreenShotToolForm::OnEnterKey() {
  if (Host() && Host()->isEnabled()) (void)::PostMessage(GetParentHwnd(), CScreenShotForm::kToolMessage, 8, 0);
}

void CScreenShotToolForm::OnCancel() {
  (void)::PostMessage(GetParentHwnd(), CScreenShotForm::kToolMessage, 7, 0);
}

// --- pen-style panel ---

CScreenShotStyleForm::CScreenShotStyleForm(HWND parent) : CDialog(196, parent) {}

ISkinObjResBase* CScreenShotStyleForm::Element(const CString& name) const {
  return DuiFindChild(root_, name, true);
}

int CScreenShotStyleForm::OnCreate() {
  root_ = DuiCreateForm(kFormName, GetSafeHwnd(), CurrentSkin());
  if (!root_) return -1;
  back_ = DuiFindChild(root_, u"UifBack", false);
  small_ = DuiFindChild(back_, u"RdbSmall", true);
  middle_ = DuiFindChild(back_, u"RdbMiddle", true);
  large_ = DuiFindChild(back_, u"RdbLarge", true);
  selectColor_ = DuiFindChild(back_, u"UifSelectColor", true);
  select_ = DuiFindChild(back_, u"BtnSelect", true);
  colors_ = DuiFindChild(back_, u"LisColor", true);
  DuiSetRedraw(colors_, false);
  // Item i has to show kPalette[i], because the click handler turns the item's index straight back
  // into a colour.
  for (int i = 0; i < static_cast<int>(kPalette.size()); ++i) {
    DuiInsertItem(colors_, 0, CString::Formatted(u"screenstyle_color%d", i));
    ISkinObjResBase* item = DuiGetItem(colors_, i);
    DuiSetImageData(DuiFindChild(item, u"UifColor", true), SolidPng(kPalette[static_cast<size_t>(i)]));
  }
  DuiSetRedraw(colors_, true);
  DuiRefresh(colors_);
  return 0;
}

void CScreenShotStyleForm::ShowColor(ColorRef color) {
  DuiSetImageData(selectColor_, SolidPng(color));
  DuiRefresh(selectColor_);
}

// The panel does not own the tool. For null or a kind other than 0 the pointer is stored but the
// controls keep their last look.
void CScreenShotStyleForm::SetTool(ScreenShotTool* tool) {
  tool_ = tool;
  if (!tool || tool->kind != 0) return;
  // Sizes 3 and 7 select middle and large, and any other value small; WindowProc writes the
  // matching 1, 3 and 7.
  ISkinObjResBase* size = tool->size == 3 ? middle_ : tool->size == 7 ? large_ : small_;
  for (ISkinObjResBase* r : {small_, middle_, large_}) DuiSetCheckState(r, r == size ? 1 : 0);
  ShowColor(tool->color);
}

LRESULT CScreenShotStyleForm::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == DUISM_LBUTTONUP) {
    auto* element = reinterpret_cast<ISkinObjResBase*>(wParam);
    if (tool_ && element == small_) tool_->size = 1;
    if (tool_ && element == middle_) tool_->size = 3;
    if (tool_ && element == large_) tool_->size = 7;
    return 0;
  }
  if (msg == DUISM_LISTNOTIFY) {
    const auto* notify = reinterpret_cast<const DUINotify*>(wParam);
    // Only clicks on an item's BtnCtrl child count, and the index is checked against the 16
    // palette entries before use.
    if (notify && notify->pList == colors_ && notify->eDuiMsgId == DUILIST_CHILDCLICK &&
        notify->childName == u"BtnCtrl" && notify->iItem >= 0 && notify->iItem < 16 && tool_) {
      tool_->color = kPalette[static_cast<size_t>(notify->iItem)];
      ShowColor(tool_->color);
    }
    return 0;
  }
  if (msg == WM_CLOSE) return 0;
  return CDialog::WindowProc(msg, wParam, lParam);
}

void CScreenShotStyleForm::OnCancel() {
  (void)::PostMessage(GetParentHwnd(), CScreenShotForm::kToolMessage, 7, 0);
}

// --- saving ---

ScreenShotSaveTarget ScreenShotSaveTargetOf(const CString& chosen) {
  // Only the text after the last dot counts, in any case: A.JPG is written as JPG, while my.shot
  // becomes my.shot.png.
  const QString suffix = QFileInfo(ShotQ(chosen)).suffix().toLower();
  if (suffix == "png") return {chosen, "PNG"};
  if (suffix == "jpg" || suffix == "jpeg") return {chosen, "JPG"};
  if (suffix == "bmp") return {chosen, "BMP"};
  if (suffix == "gif") return {chosen, "GIF"};
  return {chosen + u".png", "PNG"};
}
