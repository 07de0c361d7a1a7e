#pragma once
// Lines the program prints for scripts (the headless mode): one event, one line. Text
// from outside (names, bodies, subjects, file names) may hold line breaks and other
// control characters, so every line is written through EscapeLine: a backslash becomes
// "\\", line feed, carriage return and tab "\n", "\r", "\t", any other C0 or C1 control
// and DEL "\xHH", and the line and paragraph separators "\u2028", "\u2029". The
// printed line then holds no character that a reader could take for the end of a line.

#include <string>
#include <string_view>

#include "platform/base/CString.h"

// The text as UTF-8 with the characters above escaped; linear in its length.
std::string EscapeLine(std::u16string_view text);
// The inverse of EscapeLine, for readers of the lines (UTF-8 in and out); an escape it
// does not know stays as it is.
std::string UnescapeLine(std::string_view line);

// Writes the escaped line and a line feed to standard output and flushes it.
void PrintLine(const CString& line);
