/*
 * Cuts text at its last "/" and last "."; SplitFilePath and SplitUrlFileName leave the dot to
 * SplitFileExt and empty the extension first, because it stays untouched without a dot.
 */
#include "core/file/PathSplit.h"

void SplitFileExt(CString& base, const CString& name, CString& extension) {
  const int dot = name.ReverseFind(u'.');
  if (dot < 0) {
    base = name;
    return;
  }
  base = name.Left(dot);
  extension = name.Mid(dot + 1);
}

void SplitFilePath(const CString& path, CString& folder, CString& base, CString& extension) {
  folder.Empty();
  base.Empty();
  extension.Empty();
  const int slash = path.ReverseFind(u'/');
  // Without a "/" slash is -1, so Left(0) is empty and Mid(0) below is the whole text.
  folder = path.Left(slash + 1);
  SplitFileExt(base, path.Mid(slash + 1), extension);
}

void SplitDirFile(CString& folder, const CString& path, CString& name) {
  folder.Empty();
  name.Empty();
  const int slash = path.ReverseFind(u'/');
  if (slash < 0) {
    folder = path;
    return;
  }
  folder = path.Left(slash + 1);
  name = path.Mid(slash + 1);
}

void SplitUrlFileName(const CString& url, CString& base, CString& extension) {
  base.Empty();
  extension.Empty();
  const int slash = url.ReverseFind(u'/');
  if (slash < 0) return;
  SplitFileExt(base, url.Mid(slash + 1), extension);
}
