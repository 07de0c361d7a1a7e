// Moves of top-level windows: those the kit or the window makes, those the user makes
// with the kit's dragging (WM_MOVING before the move), and those the window manager
// makes (WM_MOVING after the move, the changed rectangle applied then).
#include <QCursor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QVariant>
#include <QWidget>
#include <optional>

#include "platform/base/MessageWindow.h"
#include "platform/skin/Dialog.h"
#include "platform/skin/SkinHelpers.h"
#include "platform/skin/internal/SkinInternals.h"

namespace skin {

namespace {

std::optional<POINT> g_cursor;
std::optional<RECT> g_screen;
std::optional<RECT> g_workArea;

constexpr char kPlaced[] = "duiPlacedAt";
constexpr int kPlacedKept = 64;
constexpr qint64 kAnswerMs = 500;

RECT FromQ(const QRect& r) { return RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }
QRect ToQ(const RECT& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }

const QElapsedTimer& Clock() {
  static const QElapsedTimer clock = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return clock;
}

// The positions asked for in the last half second, oldest first: each a list of the
// point and the time it was asked for. The system's answer comes well within that.
QVariantList Recent(const QWidget* window) {
  QVariantList placed = window->property(kPlaced).toList();
  const qint64 now = Clock().elapsed();
  while (!placed.isEmpty() && now - placed.first().toList().value(1).toLongLong() > kAnswerMs) placed.removeFirst();
  return placed;
}

}  // namespace

void PlaceTopLevel(QWidget* window, const QRect& rect) {
  if (window->geometry() == rect) return;
  // The system reports a move later (X11 answers with its own event): the positions
  // asked for lately are remembered, so that the report is not taken for a move by
  // someone else.
  QVariantList placed = Recent(window);
  placed.append(QVariantList{rect.topLeft(), Clock().elapsed()});
  while (placed.size() > kPlacedKept) placed.removeFirst();
  window->setProperty(kPlaced, placed);
  window->setGeometry(rect);
}

void MoveByUser(QWidget* window, const QRect& proposed) {
  RECT r = FromQ(proposed);
  if (const HWND hwnd = HwndOfHostWidget(window)) (void)::SendMessage(hwnd, WM_MOVING, 0, reinterpret_cast<LPARAM>(&r));
  PlaceTopLevel(window, ToQ(r));
}

void OnHostMoved(QWidget* window, const QPoint& at, bool spontaneous) {
  if (!spontaneous) return;  // the widget's own pending move at showing
  QVariantList placed = Recent(window);
  for (qsizetype i = 0; i < placed.size(); ++i) {
    if (placed[i].toList().value(0).toPoint() == at) {
      placed.erase(placed.begin(), placed.begin() + i + 1);
      window->setProperty(kPlaced, placed);
      return;
    }
  }
  window->setProperty(kPlaced, QVariantList());
  // The window manager placed the window elsewhere than just asked (it keeps windows
  // on the screen, say): its answer, not a move by the user.
  if (!placed.isEmpty()) return;
  const HWND hwnd = HwndOfHostWidget(window);
  if (!hwnd || !window->isVisible() || window->isMinimized()) return;
  const QRect now = window->geometry();
  RECT r = FromQ(now);
  (void)::SendMessage(hwnd, WM_MOVING, 0, reinterpret_cast<LPARAM>(&r));
  if (ToQ(r) != now) PlaceTopLevel(window, ToQ(r));
}

}  // namespace skin

using namespace skin;

RECT CDialog::GetScreenRect() {
  if (g_screen) return *g_screen;
  QScreen* screen = QGuiApplication::primaryScreen();
  return FromQ(screen ? screen->geometry() : QRect(0, 0, 1024, 768));
}

RECT CDialog::GetWorkArea() {
  if (g_workArea) return *g_workArea;
  QScreen* screen = QGuiApplication::primaryScreen();
  return FromQ(screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768));
}

POINT DuiGetCursorPos() {
  if (g_cursor) return *g_cursor;
  const QPoint p = QCursor::pos();
  return POINT{p.x(), p.y()};
}

void DuiSetCursorPosForTests(const POINT* pos) {
  g_cursor = pos ? std::optional<POINT>(*pos) : std::nullopt;
}

bool DuiOwnPlacementsAnswered(HWND window) {
  QWidget* host = HostWidget(window);
  return !host || Recent(host->window()).isEmpty();
}

void DuiSetScreenForTests(const RECT* screen, const RECT* workArea) {
  g_screen = screen ? std::optional<RECT>(*screen) : std::nullopt;
  g_workArea = workArea ? std::optional<RECT>(*workArea) : std::nullopt;
}
