/*
 * Sends a crash dump as one blocking HTTP PUT. The dump's modification time goes into the name and
 * the name into the URL. The file is removed only after the upload reports success, so a failed
 * attempt leaves it in place to be tried again.
 */
#include "session/bgtask/CrashDumpUpload.h"

#include <Poco/DateTime.h>
#include <Poco/Timestamp.h>
#include <sys/stat.h>

#include <cstdio>

#include "core/archive/UploadFileByPut.h"
#include "platform/base/TextConv.h"

CString CrashDumpName(const CString& userName, const CString& version,
                      const Poco::LocalDateTime& modified) {
  return CString::Formatted(u"%s_%s_%d-%d-%d_%02d-%02d-%02d", userName, version, modified.year(),
                            modified.month(), modified.day(), modified.hour(), modified.minute(),
                            modified.second());
}

CString CrashDumpUrl(const CString& serverAddr, const CString& name) {
  return CString::Formatted(u"http://%s:9090/plugins/rodiruvid/webdav/logs/windows/%s.dmp",
                            serverAddr, name);
}

CrashDumpOutcome UploadCrashDumpFile(const CrashDumpJob& job) {
  const std::string path = CStringToUtf8(job.dumpPath);
  struct stat info {};
  // Anything but a regular file, such as a directory at that path, also counts as no dump.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return CrashDumpOutcome::kNoDump;
  // The time comes from the file, not the clock, so repeating the same job on an unchanged dump
  // gives the same URL.
  const Poco::LocalDateTime modified(
      Poco::DateTime(Poco::Timestamp::fromEpochTime(info.st_mtim.tv_sec)));
  const CString url =
      CrashDumpUrl(job.serverAddr, CrashDumpName(job.userName, job.version, modified));
  if (!UploadFileByPut(job.dumpPath, url)) return CrashDumpOutcome::kFailed;
  std::remove(path.c_str());
  return CrashDumpOutcome::kUploaded;
}
