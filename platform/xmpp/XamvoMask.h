#pragma once
// Stanza text with secrets masked (attributes and elements whose name holds password,
// pwd, secret or token), for logs and the XML trace.

#include <string>

std::string XamvoMaskSecrets(const std::string& xml);
