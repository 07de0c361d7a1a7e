/*
 * Looks up the download entry point once, on the first call; a null result is kept and makes later
 * calls return false.
 */
#include "platform/download/Download.h"

#include "platform/base/ProgramLibrary.h"

bool DownloadUrlToFile(const QString& url, const QString& target, int64_t maxBytes) {
  using Entry = bool (*)(const QString&, const QString&, int64_t);
  static const Entry entry =
      reinterpret_cast<Entry>(LoadProgramLibraryEntry("libzalvo_download.so", "ZalvoDownloadUrlToFile"));
  return entry && entry(url, target, maxBytes);
}
