/*
 * Paints the marks on a screenshot selection from each shape's points and settings. DrawShapes
 * goes through the list in order, so later shapes cover earlier ones, and holds them to the
 * selection by clamping points as well as by clipping. Arrows become two filled triangles from
 * BuildArrowPolygons. Nothing is kept between calls.
 */
#include "ui/dialogs/screenshot/ScreenShotShapes.h"

#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

std::array<ScreenShotTool, 6> DefaultScreenShotTools() {
  return {ScreenShotTool{0, 1, 0x3838FB}, ScreenShotTool{0, 1, 0x3838FB},
          ScreenShotTool{0, 7, 0x3838FB}, ScreenShotTool{1, 12, 0x3838FB},
          ScreenShotTool{0, 1, 0x3838FB}, ScreenShotTool{2, 1, 0x3838FB}};
}

// right() and bottom() are the last pixels inside: in a rectangle from x 0, 100 wide, x 150
// becomes 99. The rectangle must not be empty, as std::clamp needs ordered bounds.
QPoint ClampInto(QPoint p, const QRect& rect) {
  return QPoint(std::clamp(p.x(), rect.left(), rect.right()),
                std::clamp(p.y(), rect.top(), rect.bottom()));
}

ArrowPolygons BuildArrowPolygons(QPoint s, QPoint e, int size) {
  const int dx = e.x() - s.x();
  const int dy = e.y() - s.y();
  const int length = static_cast<int>(std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy));
  // At length 100 and size 7 these values stand: m is 78, the shaft widens to 10 there, and the
  // head runs from 78 to 100 with a base of 22.
  int w = 10, k = 22, g = 22;
  if (length <= 20 || size == 1) {
    w = 4, k = 10, g = 10;
  } else if (length <= 50 || size == 3) {
    w = 8, k = 16, g = 16;
  }
  const int m = length - k;
  // An arrow without length points along the x axis (its angle is undefined).
  double theta = dx == 0 ? (dy > 0 ? M_PI / 2 : (dy < 0 ? -M_PI / 2 : 0.0))
                         : std::atan(static_cast<double>(dy) / dx);
  // atan covers only the right half plane, so an arrow to the left needs half a turn more: dx -10
  // and dy 10 give -45 degrees, plus 180 makes 135.
  if (dx < 0 && dy > 0) theta += M_PI;
  if (dx < 0 && dy <= 0) theta -= M_PI;
  const double c = std::cos(theta), sn = std::sin(theta);
  auto rotate = [&](int x, int y) {
    const double rx = (x - s.x()) * c - (y - s.y()) * sn + s.x();
    const double ry = (x - s.x()) * sn + (y - s.y()) * c + s.y();
    return QPoint(static_cast<int>(rx), static_cast<int>(ry));  // truncated toward zero
  };
  ArrowPolygons out;
  out.shaft << s << rotate(s.x() + m, s.y() - w / 2) << rotate(s.x() + m, s.y() + w / 2);
  out.head << rotate(s.x() + length, s.y()) << rotate(s.x() + m, s.y() - g / 2)
           << rotate(s.x() + m, s.y() + g / 2);
  return out;
}

void DrawShapes(QPainter& painter, const std::vector<ScreenShotShape>& shapes, const QRect& clip) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  // Set before the half pixel shift below, so that the clip edges stay on whole pixels of the
  // selection.
  painter.setClipRect(clip);
  // Pixel centres at whole coordinates, as GDI+ draws: a pen of odd width then covers
  // whole pixels.
  painter.translate(0.5, 0.5);
  for (const ScreenShotShape& shape : shapes) {
    const QColor color = ColorOfRef(shape.settings.color);
    QPen pen(color, shape.settings.size);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    // An arrow leaves its fill brush set; without this the next rectangle or ellipse would be
    // filled.
    painter.setBrush(Qt::NoBrush);
    switch (shape.tool) {
      case kToolRectangle:
      case kToolEllipse: {
        if (shape.points.size() < 2) break;
        QRect r = QRect(shape.points[0], shape.points[1]).normalized();
        r.setLeft(std::max(r.left(), clip.left()));
        r.setTop(std::max(r.top(), clip.top()));
        r.setRight(std::min(r.right(), clip.right()));
        r.setBottom(std::min(r.bottom(), clip.bottom()));
        // (left, top, width, height) as GDI+ takes it: right - left wide.
        const QRectF f(r.left(), r.top(), r.right() - r.left(), r.bottom() - r.top());
        if (shape.tool == kToolRectangle) painter.drawRect(f);
        else painter.drawEllipse(f);
        break;
      }
      case kToolLines: {
        QPolygon line;
        for (const QPoint& p : shape.points) line << ClampInto(p, clip);
        painter.drawPolyline(line);
        break;
      }
      case kToolArrow: {
        if (shape.points.size() < 2) break;
        const ArrowPolygons arrow =
            BuildArrowPolygons(shape.points[0], ClampInto(shape.points[1], clip), shape.settings.size);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawPolygon(arrow.shaft);
        painter.drawPolygon(arrow.head);
        // Both triangles are filled without a pen and meet along the head's base; this line paints
        // over that edge.
        painter.setPen(QPen(color, 1));
        painter.drawLine(arrow.head[1], arrow.head[2]);
        break;
      }
      default:
        break;  // text and mosaic draw nothing
    }
  }
  painter.restore();
}
