#pragma once
// Web pages the server names: the configured address of one general setting
// ("web.serviceLicense.url", "web.customerService.url") or a link the server returned,
// opened in the desktop's browser through xdg-open, http and https only. UI thread.

#include "platform/base/CString.h"

// Asks the server for the setting and opens its first value when there is one.
void OpenConfiguredWebPage(const CString& propName);
// False when the address is not http(s) or xdg-open could not start.
bool OpenServerWebPage(const CString& url);
