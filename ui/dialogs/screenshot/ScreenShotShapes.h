#pragma once
// The screenshot tool's drawing: the six tools' settings, the shapes drawn on a
// selection and how each is painted (rectangle, ellipse, arrow, freehand line; text and
// mosaic draw nothing). Pure painting on a QPainter; UI thread.

#include <QColor>
#include <QPoint>
#include <QPolygon>
#include <QRect>

#include <array>
#include <vector>

class QPainter;

// COLORREF 0x00BBGGRR.
using ColorRef = unsigned int;
inline QColor ColorOfRef(ColorRef c) {
  return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                static_cast<int>((c >> 16) & 0xFF));
}

struct ScreenShotTool {
  int kind = 0;  // 0 pen, 1 text, 2 mosaic
  int size = 1;
  ColorRef color = 0x3838FB;
};

enum ScreenShotToolIndex : int {
  kToolRectangle = 0,
  kToolEllipse = 1,
  kToolArrow = 2,
  kToolText = 3,
  kToolLines = 4,
  kToolMosaic = 5,
};

// The settings every reset returns to.
std::array<ScreenShotTool, 6> DefaultScreenShotTools();

struct ScreenShotShape {
  int tool = 0;
  ScreenShotTool settings;
  std::vector<QPoint> points;
};

// The arrow's shaft and head triangles from start to end (the end already clamped).
struct ArrowPolygons {
  QPolygon shaft;
  QPolygon head;
};
ArrowPolygons BuildArrowPolygons(QPoint start, QPoint end, int size);

QPoint ClampInto(QPoint p, const QRect& rect);

// Draws every shape in order, clipped to the selection.
void DrawShapes(QPainter& painter, const std::vector<ScreenShotShape>& shapes, const QRect& clip);
