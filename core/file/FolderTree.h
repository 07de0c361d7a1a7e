#pragma once
// Walks over folders: counting, emptying, listing and copying trees. A folder may be
// given with or without its final "/". Links are never followed into folders they
// point to, so a walk stays inside its tree. Any thread.

#include <vector>

#include "platform/base/CString.h"

// Entries of the folder that are not folders; not recursive. 0 for a missing folder.
int CountFiles(const CString& folder);

// Deletes every file of the folder and, depth first, every subfolder with its
// contents; the folder itself stays. A link is removed, never what it points to.
void DeleteDirectoryContents(const CString& folder);

// Appends the full path of every file in the folder and, depth first, in its
// subfolders, in directory order.
void CollectFilesRecursive(const CString& folder, std::vector<CString>& files);

// Copies the source tree into the target folder (created with its parents): 1 when
// everything was copied, 0 at the first failure (an empty source included). An
// existing target file is replaced unless failIfExists is set, which makes it a
// failure.
int CopyDirectory(const CString& source, const CString& target, bool failIfExists);
