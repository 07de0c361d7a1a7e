#pragma once
// The program's two roots, each without a final separator. Any thread.
//
// The install root: the parent of the executable's folder. It holds what ships with
// the program (the pinyin table, pages, pictures) and is only read. The UI shell sets it
// once at start-up, before the modules are initialised; tests point it at a temporary
// folder.
//
// The state root: the user's state folder for the program. It holds the log ("Log/",
// the crash dump in "Log/DumpLog/") and the log pack, which an installed program
// cannot write under its install root, and which must not be shared between users:
// $XDG_STATE_HOME/zalvo (when that is an absolute path), else $HOME/.local/state/zalvo.
// Tests point it at a temporary folder.

#include "platform/base/CString.h"

// Stores the install root for the rest of the run; a final "/" is dropped.
void SetInstallRoot(const CString& root);

// The stored install root; when none was set, the one derived from the
// executable's path.
CString GetInstallRoot();

// Stores the state root for the rest of the run; a final "/" is dropped.
void SetStateRoot(const CString& root);

// The stored state root; when none was set, the one the environment gives.
CString GetStateRoot();
