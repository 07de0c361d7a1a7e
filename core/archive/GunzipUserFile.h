#pragma once

#include "platform/base/CString.h"

// Inflates the gzip file source into target (created or truncated); both are
// full paths. False when the source is missing (no target is made), cannot be
// read, or is not whole gzip data. Blocks; any thread.
bool GunzipFile(const CString& sourcePath, const CString& targetPath);

// GunzipFile with both names relative to the logged-in user's folder.
bool GunzipUserFile(const CString& sourceName, const CString& targetName);
