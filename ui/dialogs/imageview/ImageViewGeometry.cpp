/*
 * Computes how a picture is placed in the viewer from its size, a zoom and a centre in view
 * coordinates. Fit sets the starting state, Wheel and BeginDrag/DragBy change it and pass the
 * centre through Clamp, and Target and Source derive the rectangles from it on demand.
 */
#include "ui/dialogs/imageview/ImageViewGeometry.h"

#include <algorithm>

namespace {
// A picture drawn smaller than a pixel still covers one: no rectangle has a zero side,
// so no ratio divides by zero.
double AtLeastOne(double v) { return std::max(1.0, v); }
}  // namespace

ImageViewGeometry::ImageViewGeometry(int pictureWidth, int pictureHeight, int workWidth,
                                     int workHeight)
    : pictureWidth_(std::max(1, pictureWidth)),
      pictureHeight_(std::max(1, pictureHeight)),
      maxWidth_(std::max(kMinWidth, workWidth * 9 / 10)),
      maxHeight_(std::max(kMinHeight, workHeight * 9 / 10)) {
  Fit(pictureWidth_, pictureHeight_);
}

void ImageViewGeometry::Fit(int wantedWidth, int wantedHeight) {
  viewWidth_ = std::min(maxWidth_, std::max(kMinWidth, wantedWidth));
  viewHeight_ = std::min(maxHeight_, std::max(kMinHeight, wantedHeight));
  // The tighter side decides. A 4000 x 3000 picture in a 1728 x 972 view has ratios 0.432 and
  // 0.324, so the zoom is 0.324.
  const double scale = std::min(static_cast<double>(viewHeight_) / pictureHeight_,
                                static_cast<double>(viewWidth_) / pictureWidth_);
  const double scaledWidth = scale < 1 ? pictureWidth_ * scale : pictureWidth_;
  zoom_ = scaledWidth / pictureWidth_;
  // The zooms at which the picture exactly fills the view's width and height; above them that axis
  // can be panned.
  fitX_ = static_cast<double>(viewWidth_) / pictureWidth_;
  fitY_ = static_cast<double>(viewHeight_) / pictureHeight_;
  centreX_ = viewWidth_ / 2.0;
  centreY_ = viewHeight_ / 2.0;
}

// Keeps a larger picture's edges from coming inside the view. With view 1000 and scaled 1500 the
// centre stays within 250 to 750.
void ImageViewGeometry::Clamp(double& centre, double scaled, int view, double fit, double zoom) {
  if (zoom <= fit) {
    centre = view / 2.0;  // not larger than the view: centred
  } else if (centre + scaled / 2 < view) {
    centre = view - scaled / 2;
  } else if (centre - scaled / 2 > 0) {
    centre = scaled / 2;
  }
}

void ImageViewGeometry::Wheel(int delta, int cursorX, int cursorY) {
  const int steps = delta / 120;
  const double zoom = std::clamp(zoom_ + 0.1 * steps, kMinZoom, kMaxZoom);
  const double scaledWidth = AtLeastOne(pictureWidth_ * zoom);
  const double scaledHeight = AtLeastOne(pictureHeight_ * zoom);
  // zoom_ is never below kMinZoom here: the division is safe.
  if (zoom > fitX_) {
    // Scales the cursor's distance from the centre by new zoom over old, so zoom_ must still hold
    // the old value. From 1.0 to 1.1 with centre 500 and cursor 710, the distance 200 becomes 220
    // and the centre 480.
    centreX_ = cursorX - static_cast<int>(zoom * (cursorX - centreX_ - kMarginX) / zoom_) - kMarginX;
  }
  if (zoom > fitY_) {
    centreY_ = cursorY - static_cast<int>(zoom * (cursorY - centreY_ - kMarginTop) / zoom_) - kMarginTop;
  }
  Clamp(centreX_, scaledWidth, viewWidth_, fitX_, zoom);
  Clamp(centreY_, scaledHeight, viewHeight_, fitY_, zoom);
  zoom_ = std::max(zoom, kMinZoom);
}

void ImageViewGeometry::BeginDrag() {
  dragCentreX_ = centreX_;
  dragCentreY_ = centreY_;
}

// Takes the total offset since BeginDrag, not a step, so movement lost to clamping does not add
// up.
void ImageViewGeometry::DragBy(int dx, int dy) {
  centreX_ = dragCentreX_ + dx;
  centreY_ = dragCentreY_ + dy;
  Clamp(centreX_, AtLeastOne(pictureWidth_ * zoom_), viewWidth_, fitX_, zoom_);
  Clamp(centreY_, AtLeastOne(pictureHeight_ * zoom_), viewHeight_, fitY_, zoom_);
}

ViewRect ImageViewGeometry::Target() const {
  const double scaledWidth = AtLeastOne(pictureWidth_ * zoom_);
  const double scaledHeight = AtLeastOne(pictureHeight_ * zoom_);
  ViewRect r;
  r.width = static_cast<int>(std::min(scaledWidth, static_cast<double>(viewWidth_)));
  r.height = static_cast<int>(std::min(scaledHeight, static_cast<double>(viewHeight_)));
  r.x = viewWidth_ / 2 - r.width / 2 + kMarginX;
  r.y = viewHeight_ / 2 - r.height / 2 + kMarginTop;
  return r;
}

ViewRect ImageViewGeometry::Source() const {
  const double scaledWidth = AtLeastOne(pictureWidth_ * zoom_);
  const double scaledHeight = AtLeastOne(pictureHeight_ * zoom_);
  const ViewRect target = Target();
  ViewRect r;
  r.width = std::max(1, static_cast<int>(pictureWidth_ / scaledWidth * target.width));
  r.height = std::max(1, static_cast<int>(pictureHeight_ / scaledHeight * target.height));
  // Maps the view's centre back to picture pixels. Picture width 2000, zoom 1, view 1000 and
  // centre 600 give 500 - 600 + 1000 = 900, so the part shown starts at 900 - 500 = 400.
  const int cx = static_cast<int>(pictureWidth_ / scaledWidth * (viewWidth_ / 2.0 - centreX_) +
                                  pictureWidth_ / 2.0);
  const int cy = static_cast<int>(pictureHeight_ / scaledHeight * (viewHeight_ / 2.0 - centreY_) +
                                  pictureHeight_ / 2.0);
  r.x = cx - r.width / 2;
  r.y = cy - r.height / 2;
  return r;
}
