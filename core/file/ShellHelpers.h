#pragma once
// The user's documents folder and opening a file with its program. Any thread;
// OpenWithAssociatedProgram waits for the desktop's association query.

#include "platform/base/CString.h"

// The user's documents folder without a trailing "/"; empty on failure.
CString GetMyDocumentsDir();

// Opens the file with the program the desktop associates with its type: 0 when the
// program was started, -1 when the file cannot be opened for reading, -2 when it has
// no extension or no program is associated, -3 when the opener could not be started.
int OpenWithAssociatedProgram(const CString& path);
