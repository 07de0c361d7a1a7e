#pragma once
// The usual entry points of the log; LogPrint and LogText write at level 1
// ("WARNING"), LogDetail at level 2 ("NORMAL", buffered: for lines written per row or
// per item, which help only beside a warning). Any thread.

#include "core/log/Logger.h"

// printf-style (MSVC conventions: %s is wide text). Finished text from anywhere
// else goes through LogText, never in the format.
template <typename... Args>
void LogPrint(const char16_t* format, const Args&... args) {
  CString text = CString::Formatted(format, args...);
  Logger::Instance().Write(Logger::kWarning, text);
}

template <typename... Args>
void LogDetail(const char16_t* format, const Args&... args) {
  Logger::Instance().Log(Logger::kNormal, format, args...);
}

// Writes the text as it stands; "%" has no meaning here.
inline void LogText(const CString& text) { Logger::Instance().Write(Logger::kWarning, text); }
