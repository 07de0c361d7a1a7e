#pragma once
// Text for a log line or a trace with its secrets taken out: the value of every XML
// attribute or element and every JSON key whose name holds password, passwd, pwd,
// secret or token becomes "***", and every URL loses its query ("?..." up to the end
// of the URL), where download and login tokens travel. Text over 32 KiB is cut there
// first (the cut named at the end); a value the cut leaves open is masked to the end.
// One pass, linear in the (cut) text. Any thread.

#include <string>

std::string MaskSecretText(const std::string& text);
