#pragma once
// Small helpers shared by the protocol layers. Stateless apart from reading the
// signed-in user's records (see SessionRecords.h); UI thread where they do.

#include <Poco/LocalDateTime.h>

#include <vector>

#include "platform/base/CString.h"

// Whether a stanza's sender is the own server's service (service + "." + domain,
// any resource) or, when allowDomain is set, the server itself. Pushes that change
// the user's state are taken only from there; false while the domain is unknown.
bool IsFromOwnService(const CString& from, const CString& domain, const char16_t* service,
                      bool allowDomain);

// Clears both lists, then splits each text at "," dropping empty pieces.
void SplitCommaLists(const CString& a, const CString& b, std::vector<CString>& listA,
                     std::vector<CString>& listB);

// "true" or "false".
CString BoolToText(int flag);

// "image/" + the extension as written (after the last "." of the file name part
// of the path); "application/octet-stream" without an extension.
CString GetImageMimeType(const CString& fileName);

// A new temporary path for a received picture or voice clip: the user folder +
// "temp/Imgtemp/" (item type "Image") or "temp/Voicetemp/" (item type "Voice")
// + a new GUID + "." + the letters and digits (at most 16) of the text after the
// last "." of the file name, which comes from the sender. Any other
// item type gives an empty text.
CString MakeMediaTempPath(const CString& itemType, const CString& fileName);
CString MakeMediaTempPath(const CString& itemType, const CString& fileName, const CString& userDir,
                          const CString& guid);

// Local time now corrected by the server time offset.
Poco::LocalDateTime GetServerNow();
