#pragma once
// Stanza text for the log with secrets masked: password attributes and elements
// (SIP account answers, conference passwords) never reach the log file.

#include "platform/base/CString.h"

CString MaskSecrets(const CString& xml);
