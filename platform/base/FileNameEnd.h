#pragma once
// Where the end of a file name that a cut keeps starts: its extension, a copy's mark
// (" (1)", "(2)") and a few characters before them, so that two names cut to the same
// width still tell which is which. A name is cut in the middle: its start, then "…",
// then this end. Any thread.

#include <cstddef>
#include <string>
#include <string_view>

// The index in `name` (UTF-16) where the kept end starts; never inside a surrogate pair,
// and 0 for a name short enough to be kept whole as its end.
size_t FileNameEndStart(std::u16string_view name);

// A file name as it is shown: without direction marks and overrides, which could turn
// "report\u202Egpj.exe" into "reportexe.jpg" on the screen, and with control characters
// as spaces. For showing only; the name itself is kept as it came.
std::u16string ShownFileName(std::u16string_view name);
