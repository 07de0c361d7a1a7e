#pragma once
// Text for a log line or a trace with its secrets taken out: the value of every XML
// attribute or element and every JSON key whose name holds password, passwd, pwd,
// secret or token becomes "***", and every URL loses its query ("?..." up to the end
// of the URL), where download and login tokens travel. Any thread.

#include <string>

std::string MaskSecretText(const std::string& text);
