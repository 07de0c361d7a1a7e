// Moves of top-level windows: those the kit or the window makes, those the user makes
// with the kit's dragging (WM_MOVING before the move), and those the window manager
// makes (WM_MOVING after the move, the changed rectangle applied then).
#include <QCursor>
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

RECT FromQ(const QRect& r) { return RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }
QRect ToQ(const RECT& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }

}  // namespace

void PlaceTopLevel(QWidget* window, const QRect& rect) {
  // The system reports a move later (X11 answers with its own event): the positions
  // asked for are remembered, so that the report is not taken for a move by someone else.
  QVariantList placed = window->property(kPlaced).toList();
  placed.append(rect.topLeft());
  while (placed.size() > kPlacedKept) placed.removeFirst();
  window->setProperty(kPlaced, placed);
  if (window->geometry() != rect) window->setGeometry(rect);
}

void MoveByUser(QWidget* window, const QRect& proposed) {
  RECT r = FromQ(proposed);
  if (const HWND hwnd = HwndOfHostWidget(window)) (void)::SendMessage(hwnd, WM_MOVING, 0, reinterpret_cast<LPARAM>(&r));
  PlaceTopLevel(window, ToQ(r));
}

void OnHostMoved(QWidget* window, const QPoint& at, bool spontaneous) {
  if (!spontaneous) return;  // the widget's own pending move at showing
  QVariantList placed = window->property(kPlaced).toList();
  const int index = placed.indexOf(QVariant(at));
  if (index >= 0) {
    placed.erase(placed.begin(), placed.begin() + index + 1);
    window->setProperty(kPlaced, placed);
    return;
  }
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

void DuiSetScreenForTests(const RECT* screen, const RECT* workArea) {
  g_screen = screen ? std::optional<RECT>(*screen) : std::nullopt;
  g_workArea = workArea ? std::optional<RECT>(*workArea) : std::nullopt;
}
