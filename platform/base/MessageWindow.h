#pragma once
// Message windows: the stand-in for hidden Win32 windows that receive messages.
//
// A message window has a handle (HWND), a window procedure and an owning thread (the
// thread that created it). Its procedure only ever runs on the owning thread, inside
// that thread's message loop (RunMessageLoop, ModalLoop, PumpMessages) or, for
// SendMessage, directly when the sender is the owner.
//
// - PostMessage may be called from any thread. It never runs the procedure inline;
//   messages posted to windows of one thread are handled in the order they were
//   posted, from whichever threads they came. It returns false when the window does
//   not exist (never created, destroyed, or its thread ended): the caller still owns
//   any payload it meant to hand over.
// - A message that was accepted but whose window is destroyed before handling it is
//   dropped; the optional drop function is then called with it (once, on the owning
//   thread) so a heap payload can be freed. It is never called for a handled message.
// - SendMessage runs the procedure at once on the owning thread and returns its result.
//   From another thread it blocks until the owner has handled it; while blocked, the
//   sender still handles messages sent to its own windows, so two threads sending to
//   each other do not deadlock. Returns 0 when the window does not exist or is
//   destroyed before handling the message.
// - DestroyWindow may be called from any thread. Once it returns, the handle is unknown
//   and no new procedure call starts. When called from another thread while the
//   procedure is running, it waits until that call has returned (handling messages sent
//   to its own windows meanwhile), so the caller may then free what the procedure
//   uses. Do not call it while holding a lock the procedure may take.
// - Timers belong to the owning thread: SetTimer and KillTimer must be called there.
//   Ticks arrive as WM_TIMER with wParam = the timer id, lParam = 0.

#include <functional>
#include <string_view>

#include "platform/base/WinTypes.h"

using WindowProc = std::function<LRESULT(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)>;

// Called for a posted message that was accepted but never handled.
using MessageDropFn = void (*)(UINT msg, WPARAM wParam, LPARAM lParam);

// Creates a message window owned by the calling thread. Returns null without a
// QCoreApplication or without a procedure.
HWND CreateMessageWindow(WindowProc proc, std::u16string_view className = {},
                         std::u16string_view windowName = {});
bool DestroyWindow(HWND hwnd);
bool IsWindow(HWND hwnd);

// The id (GetCurrentThreadId) of the window's owning thread, 0 for unknown handles.
DWORD GetWindowThreadId(HWND hwnd);

// The oldest live window whose class name and window name match; an empty argument
// matches any name. Null when none.
HWND FindWindow(std::u16string_view className, std::u16string_view windowName = {});

[[nodiscard]] bool PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam,
                               MessageDropFn onDrop = nullptr);
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Starts or restarts the window's timer `id` (owning thread only). An existing timer
// with that id is replaced: its next tick comes one full new interval from now. Ticks
// that fall due while the thread is busy are delivered once, not queued up. The
// interval is clamped to [USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM]. Returns the id
// (1 for id 0), or 0 for an unknown window or a call from another thread.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMilliseconds);
// Stops the timer; no tick for it is delivered afterwards, even one already due.
// False when there was no such timer. A procedure may kill the timer it is handling.
bool KillTimer(HWND hwnd, UINT_PTR id);
