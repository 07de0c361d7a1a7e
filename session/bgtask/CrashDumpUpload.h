#pragma once
// The upload of the crash dump an earlier run left behind. The job is built on the
// UI thread from the session's records; the upload itself blocks and runs on a
// worker thread.

#include <Poco/LocalDateTime.h>

#include "platform/base/CString.h"

struct CrashDumpJob {
  CString dumpPath;
  CString userName;    // the account's user name
  CString version;     // the program's version text
  CString serverAddr;  // the server in use
};

enum class CrashDumpOutcome { kNoDump, kUploaded, kFailed };

// "<user>_<version>_<y>-<m>-<d>_<hh>-<mm>-<ss>" of the dump's modification time.
CString CrashDumpName(const CString& userName, const CString& version,
                      const Poco::LocalDateTime& modified);

// The server's WebDAV place for Windows-client dumps, on port 9090.
CString CrashDumpUrl(const CString& serverAddr, const CString& name);

// Sends the dump when there is one and deletes it once the server has taken it (a 2xx
// answer); on any failure the file stays for the next login.
CrashDumpOutcome UploadCrashDumpFile(const CrashDumpJob& job);
