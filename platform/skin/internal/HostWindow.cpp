// Native child windows hosted in form elements.
#include <QElapsedTimer>
#include <QLayout>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <memory>

#include "platform/skin/SkinHelpers.h"
#include "platform/skin/internal/SkinInternals.h"

using namespace skin;

// Reparents the child's widget into the holder, giving the holder a margin-free vertical layout if
// it has no layout, so a lone child fills the element. A child already under this holder is just
// shown again. Returns false if either widget can't be resolved or both are the same.
bool DuiHostWindow(ISkinObjResBase* hostElement, HWND child) {
  QWidget* holder = W(hostElement);
  QWidget* window = HostWidget(child);
  if (!holder || !window || window == holder) return false;
  QLayout* layout = holder->layout();
  if (!layout) {
    layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
  }
  if (window->parentWidget() != holder) {
    window->setParent(holder);
    layout->addWidget(window);
  }
  window->show();
  return true;
}

namespace {

constexpr int kShownCheckMs = 10;

// Polls by rearming a 10 ms timer until the top-level window is visible and exposed or boundMs has
// elapsed, and then queues done in both cases, so done is no proof that the window was shown. If
// the widget is destroyed meanwhile, done is dropped uncalled.
void WaitShown(QPointer<QWidget> widget, std::shared_ptr<QElapsedTimer> age, int boundMs,
               std::function<void()> done) {
  if (!widget) return;
  QWidget* top = widget->window();
  QWindow* handle = top->windowHandle();
  const bool shown = top->isVisible() && handle && handle->isExposed();
  if (!shown && age->elapsed() < boundMs) {
    QTimer::singleShot(kShownCheckMs, widget,
                       [widget, age, boundMs, done = std::move(done)]() mutable {
                         WaitShown(widget, age, boundMs, std::move(done));
                       });
    return;
  }
  // Its frame drawn and handed to the display now, not when the loop next paints.
  if (shown) top->repaint();
  QTimer::singleShot(0, widget, std::move(done));
}

}  // namespace

// The clock starts here, but the first check is queued, so done can't run inside this call.
void DuiAfterShown(HWND window, std::function<void()> done, int boundMs) {
  QWidget* widget = HostWidget(window);
  if (!widget || !done) return;
  auto age = std::make_shared<QElapsedTimer>();
  age->start();
  QTimer::singleShot(
      0, widget, [w = QPointer<QWidget>(widget), age, boundMs, done = std::move(done)]() mutable {
        WaitShown(w, age, boundMs, std::move(done));
      });
}
