/*
 * Splits a server list at ";" and each element at its first ":", and appends the pairs that Next
 * later hands out in order.
 */
#include "core/util/HostPortList.h"

#include "core/util/WToI.h"

int HostPortList::Next(HostPort& out) {
  if (cursor_ >= entries_.size()) return 0;
  out = entries_[cursor_++];
  return 1;
}

void ParseHostPort(const CString& text, HostPort& out) {
  CString compact = text;
  compact.Remove(u' ');
  int colon = compact.Find(u':');
  if (colon < 0) {
    out.host.Empty();
    out.port = WToI(compact.view());
    return;
  }
  out.host = compact.Left(colon);
  out.port = WToI(compact.view().substr(colon + 1));
}

void ParseHostPortList(const CString& text, HostPortList& list) {
  std::u16string_view rest = text.view();
  while (!rest.empty()) {
    std::size_t end = rest.find(u';');
    std::u16string_view element = rest.substr(0, end);
    // Only a zero-length element is skipped, as in "a:1;;b:2"; one made of blanks still adds an
    // entry with an empty host and port 0.
    if (!element.empty()) {
      HostPort entry;
      ParseHostPort(CString(element), entry);
      list.Add(entry);
    }
    if (end == std::u16string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
}
