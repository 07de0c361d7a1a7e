/*
 * Tells whether Shift, Control or Alt is held by joining the modifiers last noted with those Qt
 * reports for the application.
 */
#include "platform/web/WebKeys.h"

#include <QGuiApplication>

namespace {
Qt::KeyboardModifiers g_noted;
}

void NoteKeyModifiers(bool ctrl, bool shift, bool alt) {
  Qt::KeyboardModifiers m;
  if (ctrl) m |= Qt::ControlModifier;
  if (shift) m |= Qt::ShiftModifier;
  if (alt) m |= Qt::AltModifier;
  // Replaces the whole set, so an event without modifiers clears the earlier ones.
  g_noted = m;
}

short GetKeyState(int virtualKey) {
  const Qt::KeyboardModifiers held = g_noted | QGuiApplication::keyboardModifiers();
  Qt::KeyboardModifier wanted;
  switch (virtualKey) {
    case VK_SHIFT: wanted = Qt::ShiftModifier; break;
    case VK_CONTROL: wanted = Qt::ControlModifier; break;
    case VK_MENU: wanted = Qt::AltModifier; break;
    default: return 0;
  }
  return (held & wanted) ? static_cast<short>(0x8000) : 0;
}
