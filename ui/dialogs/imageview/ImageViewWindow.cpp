/*
 * Shows a decoded picture in a frameless, translucent window that stays on top, and turns mouse
 * input into zoom, pan, move and resize. geometry_ holds the scale and placement: the handlers
 * change it, and painting asks it which part of the picture goes where. A press picks the drag
 * mode and records the cursor, window position and size; moves measure from that record, and a
 * release ends the mode. The close paths here go through CloseImageViewer, which also clears the
 * global pointer to the window.
 */
#include "ui/dialogs/imageview/ImageViewWindow.h"

#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include "platform/skin/FileDialog.h"
#include "platform/skin/SkinTypes.h"
#include "ui/dialogs/imageview/ImageViewer.h"
#include "ui/dialogs/imageview/PictureSave.h"
#include "ui/shell/common/MessageBoxForm.h"

namespace {

QString ViewQ(const CString& s) { return QString::fromUtf16(s.GetString(), s.GetLength()); }

// The backdrop's help text.
const char16_t kHelp[] =
    u"缩放=>\n  1、滚轮\n拖动图片=>\n  1、左键点击图片\n  （图片未超出窗口则无法拖动）\n拖动窗口=>\n"
    u"  1、右键点击图片或窗口\n  2、左键点击窗口\n关闭=>\n  1、双击\n  2、按ESC键\n  3、点击关闭按钮";

}  // namespace

// Members are initialised in the order of their declaration, so picture_ must stay declared before
// geometry_, which reads its size. The parameter `picture` is moved from by then and must not be
// read.
ImageViewWindow::ImageViewWindow(const CString& path, QImage picture, const QRect& workArea,
                                 const CString& name)
    : QWidget(nullptr, Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint),
      path_(path),
      name_(name.IsEmpty() ? QFileInfo(ViewQ(path)).fileName() : ViewQ(name)),
      picture_(std::move(picture)),
      geometry_(picture_.width(), picture_.height(), workArea.width(), workArea.height()) {
  // The window has no parent to free it, so closing has to. Whoever keeps a pointer to it needs
  // one that notices the deletion.
  setAttribute(Qt::WA_DeleteOnClose);
  setAttribute(Qt::WA_TranslucentBackground);
  // Without tracking, moves arrive only while a button is down, and the resize cursors would not
  // show on hover.
  setMouseTracking(true);
  setToolTip(QString::fromUtf16(kHelp));
  setWindowTitle(name_);
  close_ = new QPushButton(QStringLiteral("✕"), this);
  close_->setObjectName(QStringLiteral("BtnClose"));
  close_->setToolTip(QStringLiteral("关闭"));
  close_->setStyleSheet(QStringLiteral(
      "QPushButton{color:white;background:rgba(255,255,255,60);border:none;border-radius:11px;"
      "font-size:13px;font-weight:bold;padding:0;}QPushButton:hover{background:rgba(255,255,255,110);}"));
  save_ = new QPushButton(QStringLiteral("另存为"), this);
  save_->setObjectName(QStringLiteral("BtnSaveAs"));
  save_->setStyleSheet(QStringLiteral(
      "QPushButton{color:white;background:#2f6fd0;border:none;border-radius:4px;}"
      "QPushButton:hover{background:#3d80e6;}"));
  connect(close_, &QPushButton::clicked, this, [] { CloseImageViewer(); });
  connect(save_, &QPushButton::clicked, this, [this] { SaveAs(); });
  ApplySize();
  // A 1920 x 1040 work area at the origin has its centre at (959, 519), so an 820 x 675 window
  // goes to (549, 182).
  move(workArea.center() - QPoint(width() / 2, height() / 2));
}

void ImageViewWindow::ApplySize() {
  resize(geometry_.WindowWidth(), geometry_.WindowHeight());
  PlaceButtons();
}

// Places the buttons from the view size, so it must run again once that changes. A view of 800 x
// 600 puts the close button at (793, 5) and the save button at (720, 636).
void ImageViewWindow::PlaceButtons() {
  close_->setGeometry(geometry_.ViewWidth() - 7, 5, 22, 22);
  save_->setGeometry(geometry_.ViewWidth() - 80, geometry_.ViewHeight() + 36, 90, 34);
}

void ImageViewWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The translucent window starts fully transparent; this black at alpha 160 of 255 is the whole
  // backdrop.
  p.fillRect(rect(), QColor(0, 0, 0, 160));
  const ViewRect s = geometry_.Source();
  const ViewRect t = geometry_.Target();
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(QRect(t.x, t.y, t.width, t.height), picture_, QRect(s.x, s.y, s.width, s.height));
}

void ImageViewWindow::wheelEvent(QWheelEvent* event) {
  const QPoint at = event->position().toPoint();
  geometry_.Wheel(event->angleDelta().y(), at.x(), at.y());
  update();
}

int ImageViewWindow::EdgeAt(const QPoint& p) const {
  // A running drag keeps the edge it began with, wherever the cursor goes.
  if (drag_ == Drag::kResize || drag_ == Drag::kPicture) return edge_;
  const int vw = geometry_.ViewWidth();
  const int vh = geometry_.ViewHeight();
  // The corner is tested first because its zone overlaps both strips. With a view of 800 x 600,
  // (815, 665) is the corner, (815, 300) the right edge and (400, 670) the bottom edge.
  if (p.x() > vw + 5 && p.y() > vh + 60) return 17;
  if (p.x() > vw + 13) return 11;
  if (p.y() > vh + 68) return 15;
  return 1;
}

void ImageViewWindow::mousePressEvent(QMouseEvent* event) {
  startCursor_ = event->globalPosition().toPoint();
  startWindow_ = pos();
  startSize_ = size();
  const QPoint at = event->position().toPoint();
  if (event->button() == Qt::RightButton) {
    // A right press does not turn a running picture drag into a window move.
    if (drag_ != Drag::kPicture) drag_ = Drag::kWindow;
    return;
  }
  if (event->button() != Qt::LeftButton || drag_ == Drag::kWindow) return;
  edge_ = EdgeAt(at);
  const ViewRect t = geometry_.Target();
  if (edge_ != 1) {
    drag_ = Drag::kResize;
  } else if (QRect(t.x, t.y, t.width, t.height).contains(at)) {
    drag_ = Drag::kPicture;
    geometry_.BeginDrag();
  } else {
    drag_ = Drag::kWindow;
  }
}

void ImageViewWindow::mouseMoveEvent(QMouseEvent* event) {
  // Global coordinates are needed because the window itself moves during a drag, which would shift
  // local ones.
  const QPoint delta = event->globalPosition().toPoint() - startCursor_;
  switch (drag_) {
    case Drag::kPicture:
      close_->hide();
      save_->hide();
      geometry_.DragBy(delta.x(), delta.y());
      repaint();
      return;
    case Drag::kWindow:
      move(startWindow_ + delta);
      return;
    case Drag::kResize:
      close_->hide();
      save_->hide();
      // Takes the frame around the view off the wanted window size: 820 x 675 dragged by (30, 10)
      // asks for a view of 830 x 610. The window then takes the size the geometry settled on.
      geometry_.Fit(startSize_.width() + delta.x() - 20, startSize_.height() + delta.y() - 75);
      resize(geometry_.WindowWidth(), geometry_.WindowHeight());
      repaint();
      return;
    case Drag::kNone:
      break;
  }
  const int edge = EdgeAt(event->position().toPoint());
  setCursor(edge == 11 ? Qt::SizeHorCursor
                       : edge == 15 ? Qt::SizeVerCursor
                                    : edge == 17 ? Qt::SizeFDiagCursor : Qt::ArrowCursor);
}

void ImageViewWindow::mouseReleaseEvent(QMouseEvent*) {
  // The buttons were hidden while resizing, so they are placed once, at the final size, before
  // they show again.
  if (drag_ == Drag::kResize) PlaceButtons();
  drag_ = Drag::kNone;
  close_->show();
  save_->show();
}

void ImageViewWindow::mouseDoubleClickEvent(QMouseEvent*) { CloseImageViewer(); }

void ImageViewWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    CloseImageViewer();
    return;
  }
  event->accept();  // Return and the rest do nothing
}

void ImageViewWindow::SaveAs() {
  FileDialogRequest request;
  request.save = true;
  request.fileName = name_.toStdU16String().c_str();
  const std::vector<CString> chosen = DuiRunFileDialogOver(this, request);
  if (chosen.empty()) return;
  // The type comes from the file's content: a PNG saved as "photo" becomes "photo.png", a name the
  // dialog never checked.
  const CString target = WithPictureExtension(chosen.front(), PictureExtension(path_));
  // The dialog asked about the name it returned; a name it did not show is asked here.
  const bool dialogAsked = target == chosen.front();
  SavePictureCopy(path_, target, [&](const CString& existing) {
    if (dialogAsked) return true;
    const QString name = QFileInfo(ViewQ(existing)).fileName();
    return ShowMessageBoxOver(this, CString((name + QStringLiteral(" 已存在，是否替换？")).toStdU16String().c_str()),
                              1) == IDOK;
  });
}
