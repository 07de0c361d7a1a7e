#pragma once
// The log package the server asks for with "uploadBlackBox": every log folder of the
// state root (the user's own, where the program writes its logs) packed into one zip.
// Blocking file work; any thread.

#include <Poco/LocalDateTime.h>

#include "platform/base/CString.h"

// "UC_windows-v<version>--<user>--<yyyymmddhhmmss>.zip".
CString LogPackName(const CString& version, const CString& userName,
                    const Poco::LocalDateTime& now);

// stateRoot + "/PackageLog/".
CString LogPackFolder(const CString& stateRoot);

// The upload URL: the folder URL with its host replaced by the server in use, "/" and
// the name. False (url untouched) when the folder URL names no host or there is no
// server, so a push can never send the logs anywhere but to the own server.
bool MakeLogPackUrl(const CString& folderUrl, const CString& serverAddr, const CString& name,
                    CString& url);

// Empties the pack folder, copies "Log/", "bin/XmppLog/" and "bin/VmtSipUA.log" of
// the state root into it (a missing source is skipped) and zips the folder to
// pack folder + name. Returns the zip's path, whether or not zipping succeeded.
CString BuildLogPack(const CString& stateRoot, const CString& name);
