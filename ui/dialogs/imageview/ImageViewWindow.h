#pragma once
// The viewer's window (ImageViewer.h): draws the visible part of the picture as
// ImageViewGeometry places it, and turns the mouse into zoom, pan, move and resize.
// UI thread.

#include <QImage>
#include <QPoint>
#include <QPushButton>
#include <QWidget>

#include "platform/base/CString.h"
#include "ui/dialogs/imageview/ImageViewGeometry.h"

class ImageViewWindow : public QWidget {
 public:
  // The picture decoded already; `workArea` the screen's work area; `name` the name
  // shown and offered for saving (the file's own when empty).
  ImageViewWindow(const CString& path, QImage picture, const QRect& workArea, const CString& name = CString());

  const ImageViewGeometry& Geometry() const { return geometry_; }
  const CString& Path() const { return path_; }
  const QString& ShownName() const { return name_; }
  QPushButton* CloseButton() const { return close_; }
  QPushButton* SaveButton() const { return save_; }
  // The save-as button's work: the file dialog, then the copy (asking before it
  // replaces a file the dialog did not ask about).
  void SaveAs();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  enum class Drag { kNone, kPicture, kWindow, kResize };
  // 1 inside, 11 right edge, 15 bottom edge, 17 bottom-right corner.
  int EdgeAt(const QPoint& p) const;
  void PlaceButtons();
  void ApplySize();

  CString path_;
  QString name_;
  QImage picture_;
  ImageViewGeometry geometry_;
  QPushButton* close_ = nullptr;
  QPushButton* save_ = nullptr;
  Drag drag_ = Drag::kNone;
  int edge_ = 1;
  QPoint startCursor_;
  QPoint startWindow_;
  QSize startSize_;
};
