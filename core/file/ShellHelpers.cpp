/*
 * Opens a file through the desktop after checks, in a fixed order, that give each kind of refusal
 * its own code.
 */
#include "core/file/ShellHelpers.h"

#include "core/file/FileChecks.h"
#include "core/file/PathSplit.h"
#include "platform/shell/DocumentsFolder.h"
#include "platform/shell/ShellOpen.h"

CString GetMyDocumentsDir() { return GetDocumentsFolder(); }

int OpenWithAssociatedProgram(const CString& path) {
  if (!FileExists(path)) return -1;
  CString folder, base, extension;
  SplitFilePath(path, folder, base, extension);
  // A name ending in a dot, such as "report.", also has an empty extension.
  if (extension.IsEmpty()) return -2;
  // When the desktop cannot be asked, the opener itself decides.
  if (QueryFileAssociation(path) == FileAssociation::kNone) return -2;
  return ShellOpenFile(path) ? 0 : -3;
}
