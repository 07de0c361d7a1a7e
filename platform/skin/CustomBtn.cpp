/*
 * Puts a Qt push button inside a dialog's host widget and paints it from pictures the caller keeps
 * alive. The state is not stored but worked out on request from Qt's enabled and down flags plus
 * one hover flag, and painting turns it into a picture index. Mouse moves set the hover flag and
 * start the timer; the timer's poll clears it and stops the timer. Create has to come first, since
 * the other calls do nothing or report defaults without a button.
 */
#include "platform/skin/CustomBtn.h"

#include <QAbstractButton>
#include <QCursor>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include "platform/base/MessageWindow.h"
#include "platform/skin/Dialog.h"
#include "platform/skin/internal/SkinInternals.h"

PngPicture::PngPicture() = default;
// Defined here because the header only forward-declares QImage, and unique_ptr needs the full type
// to delete it.
PngPicture::~PngPicture() = default;
bool PngPicture::IsNull() const { return !image_ || image_->isNull(); }

int LoadPngResource(PngPicture& out, int resourceId) {
  auto image = std::make_unique<QImage>(QString(":/skn/images/png_%1.png").arg(resourceId));
  if (image->isNull()) return 0;
  // Reached only after a good load, so a failure leaves the picture already in out untouched.
  out.image_ = std::move(image);
  return 1;
}

class CCustomBtn::Button : public QAbstractButton {
 public:
  Button(QWidget* parent, HWND owner, UINT id) : QAbstractButton(parent), owner_(owner), id_(id) {
    // Without tracking, Qt reports moves only while a mouse button is held, and plain hovering
    // would go unnoticed.
    setMouseTracking(true);
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
    QObject::connect(this, &QAbstractButton::clicked, this,
                     [this] { (void)::PostMessage(owner_, WM_COMMAND, id_, 0); });
  }

  int State() const {
    // The order sets the priority: disabled hides pressed, and pressed hides hover.
    if (!isEnabled()) return kDisabled;
    if (isDown()) return kPressed;
    return hover_ ? kHover : kNormal;
  }

  void Poll() {
    if (hover_ && !rect().contains(mapFromGlobal(QCursor::pos()))) {
      timer_.stop();
      hover_ = false;
      update();
    }
  }

  const PngPicture* pictures[4] = {};
  QTimer timer_;

 protected:
  void mouseMoveEvent(QMouseEvent* e) override {
    // While pressed, the button also gets moves from outside its area, so the cursor's position is
    // checked.
    if (!hover_ && rect().contains(mapFromGlobal(QCursor::pos()))) {
      hover_ = true;
      update();
      timer_.start();
    }
    QAbstractButton::mouseMoveEvent(e);
  }

  void paintEvent(QPaintEvent*) override {
    // States are multiples of 16: kPressed, 48, gives 48 / 16 - 1 = 2, the third picture.
    const int index = State() / 16 - 1;
    const PngPicture* picture = index >= 0 && index < 4 ? pictures[index] : nullptr;
    if (!picture || picture->IsNull()) return;
    QPainter painter(this);  // double-buffered by the toolkit
    painter.drawImage(QPoint(0, 0), *picture->Image());
  }

 private:
  HWND owner_;
  UINT id_;
  bool hover_ = false;
};

CCustomBtn::CCustomBtn() = default;

CCustomBtn::~CCustomBtn() {
  // Deletion waits for the event loop, so an event the button is still handling can finish.
  if (button_) button_->deleteLater();
}

bool CCustomBtn::Create(CDialog* parent, const RECT& rect, UINT id) {
  if (button_ || !parent) return false;
  QWidget* host = skin::HostWidget(parent->GetSafeHwnd());
  if (!host) return false;
  button_ = new Button(host, parent->GetSafeHwnd(), id);
  button_->setGeometry(rect.left, rect.top, rect.Width(), rect.Height());
  button_->show();
  return true;
}

void CCustomBtn::SetPictures(const PngPicture* normal, const PngPicture* hover,
                             const PngPicture* pressed, const PngPicture* disabled) {
  if (!button_) return;
  button_->pictures[0] = normal;
  button_->pictures[1] = hover;
  button_->pictures[2] = pressed;
  button_->pictures[3] = disabled;
  button_->update();
}

void CCustomBtn::EnableWindow(bool enabled) {
  if (button_) button_->setEnabled(enabled);
}

int CCustomBtn::CurrentState() const { return button_ ? button_->State() : kNormal; }

void CCustomBtn::PollHover() {
  if (button_) button_->Poll();
}

bool CCustomBtn::IsHoverTimerRunning() const { return button_ && button_->timer_.isActive(); }
