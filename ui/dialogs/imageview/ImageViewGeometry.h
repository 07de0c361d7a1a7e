#pragma once
// What the picture viewer shows: the view's size within 90 % of the work area (at
// least 400 x 300), the zoom (0.1 to 5.0, the wheel's notches a tenth each), where the
// picture's centre lies when it is dragged, and the source and target rectangles of
// the visible part. Plain values; any thread.

struct ViewRect {
  int x = 0, y = 0, width = 0, height = 0;  // x, y: the top-left corner
};

class ImageViewGeometry {
 public:
  static constexpr int kMinWidth = 400;
  static constexpr int kMinHeight = 300;
  static constexpr double kMinZoom = 0.1;
  static constexpr double kMaxZoom = 5.0;
  // The view's margins in the window: 10 left and right, 30 above, 45 below.
  static constexpr int kMarginX = 10;
  static constexpr int kMarginTop = 30;

  // A picture of at least 1 x 1 pixel; the work area's size.
  ImageViewGeometry(int pictureWidth, int pictureHeight, int workWidth, int workHeight);

  // The view for a wanted size (kept within the limits); the picture fits it, never
  // larger than itself, centred, and zoom and panning start again.
  void Fit(int wantedWidth, int wantedHeight);
  // Wheel notches (delta / 120, truncated) over the window point; the point under the
  // cursor stays put while the picture is wider (higher) than the view.
  void Wheel(int delta, int cursorX, int cursorY);
  // The picture dragged by (dx, dy) from where it was when the drag began.
  void BeginDrag();
  void DragBy(int dx, int dy);

  double Zoom() const { return zoom_; }
  int ViewWidth() const { return viewWidth_; }
  int ViewHeight() const { return viewHeight_; }
  int MaxWidth() const { return maxWidth_; }
  int MaxHeight() const { return maxHeight_; }
  double CentreX() const { return centreX_; }
  double CentreY() const { return centreY_; }
  // The window: the view plus the margins and the button row.
  int WindowWidth() const { return viewWidth_ + 20; }
  int WindowHeight() const { return viewHeight_ + 75; }
  // The part of the picture shown (picture pixels) and where (window pixels).
  ViewRect Source() const;
  ViewRect Target() const;

 private:
  void Clamp(double& centre, double scaled, int view, double fit, double zoom);

  int pictureWidth_, pictureHeight_;
  int maxWidth_, maxHeight_;
  int viewWidth_ = kMinWidth, viewHeight_ = kMinHeight;
  double zoom_ = 1.0;
  double fitX_ = 1.0, fitY_ = 1.0;
  double centreX_ = 0, centreY_ = 0;
  double dragCentreX_ = 0, dragCentreY_ = 0;
};
