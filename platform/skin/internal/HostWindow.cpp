// Native child windows hosted in form elements.
#include <QLayout>
#include <QVBoxLayout>

#include "platform/skin/SkinHelpers.h"
#include "platform/skin/internal/SkinInternals.h"

using namespace skin;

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
