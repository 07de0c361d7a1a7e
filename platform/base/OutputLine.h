#pragma once
// Lines the program prints for scripts (the headless mode): one event, one line. Text
// from outside (names, bodies, subjects, file names) may hold line breaks and other
// control characters, so every line is written through EscapeLine: a backslash becomes
// "\\", line feed, carriage return and tab "\n", "\r", "\t", any other C0 or C1 control
// and DEL "\xHH", and the line and paragraph separators "\u2028", "\u2029". The
// printed line then holds no character that a reader could take for the end of a line.
//
// A line is "what: key=value key=value ... text=rest"; a reader takes a value up to the
// next blank, so a value with blanks of its own (an id, a name, a path from a peer) could
// put fields before the real ones. Such values go through LineValue, whose blanks
// EscapeLine prints as "\x20". LineValue marks them with the noncharacter U+FDD0, so a
// U+FDD0 in text from outside prints as "\x20" too and reads back as a blank
// (noncharacters are not for interchange).

#include <string>
#include <string_view>

#include "platform/base/CString.h"

// A field value whose blanks EscapeLine prints escaped; linear in its length.
CString LineValue(const CString& value);

// The text as UTF-8 with the characters above escaped; linear in its length.
std::string EscapeLine(std::u16string_view text);
// The inverse of EscapeLine, for readers of the lines (UTF-8 in and out); an escape it
// does not know stays as it is.
std::string UnescapeLine(std::string_view line);

// Writes the escaped line and a line feed to standard output and flushes it.
void PrintLine(const CString& line);
