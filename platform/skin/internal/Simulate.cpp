// Synthetic user input, delivered through the same path as the real thing.
#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTabWidget>

#include "platform/skin/SkinHelpers.h"
#include "platform/skin/internal/SkinInternals.h"

using namespace skin;

namespace {

// Builds Qt input events by hand and sends them straight to a widget, so the handlers run before
// each call returns. Elements are resolved through W and host windows through HostWidget, and a
// null result ends the call with nothing sent. Mouse events aim at the widget's centre, so a 100
// by 20 button is hit at (50, 10). Combo and tab choices skip events and set the index on the
// widget itself.
void SendMouse(QWidget* w, QEvent::Type type, Qt::MouseButton button) {
  const QPointF local(w->width() / 2.0, w->height() / 2.0);
  const QPointF global = w->mapToGlobal(local);
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : button;
  QMouseEvent event(type, local, global, button, held, Qt::NoModifier);
  event.setTimestamp(NextSyntheticTimestamp());
  QApplication::sendEvent(w, &event);
}

}  // namespace

void DuiSimulateClick(ISkinObjResBase* element) {
  // A press handler may delete the widget. The QPointer then turns null and the release is dropped
  // instead of reaching freed memory.
  QPointer<QWidget> w = W(element);
  if (!w) return;
  SendMouse(w, QEvent::MouseButtonPress, Qt::LeftButton);
  if (w) SendMouse(w, QEvent::MouseButtonRelease, Qt::LeftButton);
}

void DuiSimulateDoubleClick(ISkinObjResBase* element) {
  QPointer<QWidget> w = W(element);
  if (!w) return;
  SendMouse(w, QEvent::MouseButtonPress, Qt::LeftButton);
  if (w) SendMouse(w, QEvent::MouseButtonRelease, Qt::LeftButton);
  // Qt reports the second press of a double click as MouseButtonDblClick, so the order is press,
  // release, double click, release.
  if (w) SendMouse(w, QEvent::MouseButtonDblClick, Qt::LeftButton);
  if (w) SendMouse(w, QEvent::MouseButtonRelease, Qt::LeftButton);
}

void DuiSimulateRightClick(ISkinObjResBase* element) {
  QPointer<QWidget> w = W(element);
  if (!w) return;
  SendMouse(w, QEvent::MouseButtonPress, Qt::RightButton);
  if (w) SendMouse(w, QEvent::MouseButtonRelease, Qt::RightButton);
}

void DuiSimulateTyping(ISkinObjResBase* edit, const CString& text) {
  QPointer<QWidget> w = W(edit);
  for (QChar ch : Q(text)) {
    if (!w) return;
    // The key code is 0, so only handlers that read the event's text see the character.
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
    press.setTimestamp(NextSyntheticTimestamp());
    QApplication::sendEvent(w, &press);
  }
}

void DuiSimulateComboChoice(ISkinObjResBase* combo, int index) {
  auto* c = qobject_cast<QComboBox*>(W(combo));
  if (!c || index < 0 || index >= c->count()) return;
  c->setCurrentIndex(index);
  // setCurrentIndex does not emit activated, which Qt keeps for a user's choice. It is emitted
  // here even when the index was already current.
  emit c->activated(index);
}

void DuiSimulateTabChoice(ISkinObjResBase* tab, int index) {
  if (auto* t = qobject_cast<QTabWidget*>(W(tab))) t->setCurrentIndex(index);
}

void DuiSimulateFocus(ISkinObjResBase* element, bool in) {
  QWidget* w = W(element);
  if (!w) return;
  // Only the event is delivered; the application's focus widget stays as it was.
  QFocusEvent event(in ? QEvent::FocusIn : QEvent::FocusOut, Qt::OtherFocusReason);
  QApplication::sendEvent(w, &event);
}

void DuiSimulateKey(HWND host, UINT vk, bool ctrl) {
  QWidget* window = HostWidget(host);
  if (!window) return;
  QWidget* target = window->focusWidget() ? window->focusWidget() : window;
  const Qt::KeyboardModifiers mods = ctrl ? Qt::ControlModifier : Qt::NoModifier;
  QString text;
  if (vk == VK_RETURN) text = "\r";
  if (vk == VK_ESCAPE) text = QString(QChar(0x1b));
  // Virtual-key codes of digits and letters equal their ASCII values, so 'A' (65) types "a". With
  // Ctrl held the text stays empty.
  if (!ctrl && ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z'))) text = QChar(vk).toLower();
  QKeyEvent press(QEvent::KeyPress, QtKeyOfVk(vk), mods, text);
  press.setTimestamp(NextSyntheticTimestamp());
  QApplication::sendEvent(target, &press);
}

bool DuiSaveWindowPicture(HWND host, const CString& pngPath) {
  QWidget* window = HostWidget(host);
  if (!window) return false;
  return window->grab().save(Q(pngPath), "PNG");
}

void DuiSimulateDrag(ISkinObjResBase* element, const POINT& to) {
  QPointer<QWidget> w = W(element);
  if (!w) return;
  SendMouse(w, QEvent::MouseButtonPress, Qt::LeftButton);
  if (!w) return;
  const QPointF global(to.x, to.y);
  // A move has no button of its own; the left one is only held.
  QMouseEvent move(QEvent::MouseMove, w->mapFromGlobal(global), global, Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  move.setTimestamp(NextSyntheticTimestamp());
  QApplication::sendEvent(w, &move);
  if (!w) return;
  // The local point is mapped again because the move may have shifted the widget: for a target 50
  // to the right, a shift of 10 leaves 40.
  QMouseEvent release(QEvent::MouseButtonRelease, w->mapFromGlobal(global), global, Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  release.setTimestamp(NextSyntheticTimestamp());
  QApplication::sendEvent(w, &release);
}
