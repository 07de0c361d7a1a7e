#pragma once
// GetKeyState for the keys the chat windows test while handling a key a browser passed
// on: the modifiers of the latest key event seen by a browser or the application.
// UI thread.

#include "platform/base/WinTypes.h"

constexpr int VK_SHIFT = 0x10;
constexpr int VK_CONTROL = 0x11;
constexpr int VK_MENU = 0x12;

// The high bit (negative result) when the key is held.
short GetKeyState(int virtualKey);
// Called by the browsers' key filter with each key event's modifiers.
void NoteKeyModifiers(bool ctrl, bool shift, bool alt);
