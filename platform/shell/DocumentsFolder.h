#pragma once
// The user's documents folder (the XDG "DOCUMENTS" user folder, $HOME/Documents when
// none is configured), without a trailing "/"; empty when it cannot be told (no home
// folder). Any thread.

#include "platform/base/CString.h"

CString GetDocumentsFolder();
