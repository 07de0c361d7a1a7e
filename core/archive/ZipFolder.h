#pragma once

#include "platform/base/CString.h"

// Writes a zip archive (deflate, maximum level) of every file under folder,
// subfolders included, depth first. Entries keep their path below the folder,
// so files of one name in different subfolders do not collide. The archive
// itself is left out when it lies inside the folder. False when a file cannot
// be read or the archive cannot be written. Blocks; any thread.
bool ZipFolder(const CString& folder, const CString& zipPath);
