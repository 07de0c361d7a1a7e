#pragma once
// Phone numbers and e-mail addresses of a member card, with their kind flags.
// Plain values.

#include "platform/base/CString.h"

// Bits of TelEntry::Kind; several may be set.
enum TelKind : int {
  kTelHome = 0x1,
  kTelWork = 0x2,
  kTelVoice = 0x200,
  kTelFax = 0x400,
  kTelPager = 0x800,
  kTelCell = 0x2000,
  // The combinations the rest of the program asks for.
  kTelWorkCell = kTelWork | kTelCell,    // mobile
  kTelWorkVoice = kTelWork | kTelVoice,  // office phone
  kTelWorkPager = kTelWork | kTelPager,  // extension
  kTelHomeCell = kTelHome | kTelCell,
  kTelHomeVoice = kTelHome | kTelVoice,
};

// Bits of EmailEntry::Kind.
enum EmailKind : int {
  kEmailHome = 0x1,
  kEmailWork = 0x2,
};

struct TelEntry {
  int Kind = 0;
  CString Number;

  friend bool operator==(const TelEntry&, const TelEntry&) = default;
};

struct EmailEntry {
  int Kind = 0;
  CString UserId;  // the address

  friend bool operator==(const EmailEntry&, const EmailEntry&) = default;
};
