#pragma once
// Whether a file is held by another program. Linux has no share modes, so the probe
// asks the advisory locks instead: a file is taken as in use when it cannot be opened
// for reading and writing, when another open of it holds a flock(2) lock, or when
// anyone holds a record lock (fcntl) on it. A missing file counts as in use, as the
// Windows share-mode test reports it. Any thread.

#include "platform/base/CString.h"

bool IsLockedByAnotherProgram(const CString& path);
