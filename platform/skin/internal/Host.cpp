#include <QLayout>
#include <QVBoxLayout>
#include <QWidget>

#include "platform/skin/SkinHelpers.h"
#include "platform/skin/internal/SkinInternals.h"

using namespace skin;

void DuiUnhostWindow(ISkinObjResBase* host, HWND window) {
  QWidget* holder = W(host);
  QWidget* hosted = HostWidget(window);
  if (!holder || !hosted || hosted->parentWidget() != holder) return;
  if (holder->layout()) holder->layout()->removeWidget(hosted);
  hosted->hide();
  // Parked under a hidden widget rather than made a window of its own: no native
  // window is made (and activated) for a window that is about to go.
  static QWidget* parking = [] {
    auto* w = new QWidget;  // process lifetime
    w->setAttribute(Qt::WA_DontShowOnScreen);
    return w;
  }();
  hosted->setParent(parking);
}

HWND DuiGetHostingWindow(HWND window) {
  QWidget* hosted = HostWidget(window);
  for (QWidget* w = hosted ? hosted->parentWidget() : nullptr; w; w = w->parentWidget()) {
    if (HWND hwnd = HwndOfHostWidget(w)) return hwnd;
  }
  return nullptr;
}

RECT DuiGetScreenRect(ISkinObjResBase* element) {
  QWidget* w = W(element);
  if (!w) return RECT{};
  const QPoint topLeft = w->mapToGlobal(QPoint(0, 0));
  return RECT{topLeft.x(), topLeft.y(), topLeft.x() + w->width(), topLeft.y() + w->height()};
}

POINT DuiScreenToClient(HWND window, const POINT& screen) {
  QWidget* w = HostWidget(window);
  if (!w) return screen;
  const QPoint at = w->mapFromGlobal(QPoint(screen.x, screen.y));
  return POINT{at.x(), at.y()};
}
