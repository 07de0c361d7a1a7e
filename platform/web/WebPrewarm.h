#pragma once
// Starting the web engine ahead of the first chat. UI thread.

#include "platform/base/CString.h"

// Loads the engine's library, makes its profile and starts the renderer process of the
// chat pages' site behind a page nobody sees, kept for the process's life: the first
// chat then opens without the engine's start. Once per process; nothing when the
// engine cannot be loaded.
void PrewarmWebEngine(const CString& pageUrl);

// Whether PrewarmWebEngine ran.
bool IsWebEnginePrewarmed();
