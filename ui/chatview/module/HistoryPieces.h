#pragma once
// Pieces of the history page shared by the normal history and the search's located
// view: time bars, "more" links and the history marker. UI thread.

#include <cstdint>

#include "platform/base/CString.h"

namespace history_pieces {

inline constexpr int64_t kBarGapMinutes = 5;

inline constexpr char16_t kHistoryMarker[] =
    u"<div id = imtab_history Class = \"imtab_history\">以上是历史消息</div>";

// `<div id = imtab_time ...>` with the message time (seconds since 1970).
CString TimeBar(int64_t time);
// The "more" link with the id ("gethistory", "getdescim", "getescim").
CString MoreLink(const char16_t* id);
// A bar is due for the first message of a batch or 5 whole minutes after the last bar
// of the clock; a due bar moves the clock.
bool BarDue(int64_t& clock, int64_t time, bool first);

}  // namespace history_pieces
