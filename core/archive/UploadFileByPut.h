#pragma once

#include "platform/base/CString.h"

// Sends a local file to an "http://" URL with one HTTP PUT. When the URL's
// path ends with "/" the file's name is appended to it. True only when the
// server took the file (a 2xx answer): a caller may then delete it.
// Blocks the calling thread; any thread. Logs nothing.
bool UploadFileByPut(const CString& filePath, const CString& url);
