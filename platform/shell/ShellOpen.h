#pragma once
// Opening a file with the program the desktop associates with its type, through the
// freedesktop tools: "xdg-mime" says whether a program is associated, "xdg-open"
// opens the file. Both are started with an argument vector, never through a shell,
// so no file name is ever read as a command. Any thread; the association query
// waits for its answer (a few milliseconds; at most kAssociationTimeoutMs).

#include "platform/base/CString.h"

enum class FileAssociation {
  kAssociated,  // a default program is registered for the file's type
  kNone,        // the desktop knows no program for it
  kUnknown,     // the question could not be asked (no xdg-mime)
};

constexpr int kAssociationTimeoutMs = 5000;

// The media type of the file, by name and, when the name says nothing, by content.
CString FileMediaType(const CString& path);

FileAssociation QueryFileAssociation(const CString& path);

// Starts "xdg-open" on the file and returns without waiting; false when it could not
// be started.
bool ShellOpenFile(const CString& path);
