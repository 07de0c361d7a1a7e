#pragma once

#include "platform/base/CString.h"

// The host of a URL: the authority after "://" without user information and
// port. Empty when the URL has no "://" or no host.
CString GetUrlHost(const CString& url);

// Puts serverAddress in place of the URL's host, and only there: the same
// text in the path or query stays. A URL without a host is left unchanged.
void ReplaceUrlHost(CString& url, const CString& serverAddress);

// "file://" URL of a local path, with blanks as "%20" and "#" as "%23", for
// the embedded browser.
CString PathToFileUrl(const CString& path);
// The reverse of PathToFileUrl; a text without the prefix is converted all
// the same.
CString FileUrlToPath(const CString& url);
