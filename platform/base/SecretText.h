#pragma once
// Text for a log line or a trace with its secrets taken out: the value of every XML
// attribute or element, JSON key, "name=value" and "Name: value" header whose name
// holds password, passwd, pwd, secret or token becomes "***", and so do the values of
// the Authorization, Proxy-Authorization, Cookie and Set-Cookie headers, the text of
// SASL's auth, response, challenge and success elements and a URL's password; every
// URL, and an HTTP request line's target, loses its query ("?..." up to the end of
// the URL), where download and login tokens travel. Values escaped as XML text
// (&quot;) or as a JSON text inside a JSON string are found as well. Text over 32 KiB is
// cut there first (the cut named at the end); a value the cut leaves open is masked to
// the end. Linear in the (cut) text. Any thread.

#include <string>

std::string MaskSecretText(const std::string& text);
