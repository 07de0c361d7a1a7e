#pragma once
// Starting the program with the desktop session: the XDG autostart entry
// "$XDG_CONFIG_HOME/autostart/zalvo.desktop" ($HOME/.config when the variable is unset
// or not absolute), written and removed by the program. UI thread.

#include "platform/base/CString.h"

CString AutostartEntryPath();
// Writes the entry (on) or removes it (off); false, with a log line, when the folder
// or the file cannot be written or removed.
bool SetAutoRun(bool on);
// The entry is there and readable.
bool IsAutoRun();
// The entry's text for the program at `program`: it runs that program, and only while
// the program is there (TryExec).
CString AutostartEntryText(const CString& program);
