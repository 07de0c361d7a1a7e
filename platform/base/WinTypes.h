#pragma once
// The handful of Win32 scalar types and message numbers the program's own code uses
// with message windows. Widths follow the 32-bit Windows ABI where the wire or the
// stored data depends on them (DWORD, UINT); pointer-sized ones are pointer-sized.

#include <cstdint>

using DWORD = uint32_t;
using UINT = uint32_t;
using BOOL = int;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using UINT_PTR = uintptr_t;

// A message window's handle: an opaque id, never dereferenced and never reused within
// a run, so a stale handle is simply unknown.
struct HWND__;
using HWND = HWND__*;

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

// SetTimer clamps its interval into this range, as Win32 does.
constexpr UINT USER_TIMER_MINIMUM = 0x0000000A;
constexpr UINT USER_TIMER_MAXIMUM = 0x7FFFFFFF;
