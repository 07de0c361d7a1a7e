/*
 * Tests, filters and rewrites phone numbers held as text, each function working on its own without
 * shared state.
 */
#include "core/util/PhoneNumber.h"

#include <Poco/RegularExpression.h>

#include <string_view>
#include <vector>

#include "platform/base/TextConv.h"

bool IsMobileNumber(const CString& text) {
  static const Poco::RegularExpression pattern(
      "^((13[0-9])|(14[0-9])|(15[0-9])|(17[0-9])|(18[0-9]))\\d{8}");
  // match() wants the whole text, so a longer number does not pass.
  return pattern.match(CStringToAnsi(text));
}

CString FilterDialChars(const CString& text) {
  CString kept;
  for (char16_t ch : text.view()) {
    if ((ch >= u'0' && ch <= u'9') || ch == u'#' || ch == u'*' || ch == u'+' || ch == u'-') {
      kept += ch;
    }
  }
  return kept;
}

CString NormalizeDialNumber(const CString& number) {
  // The test comes before any rewriting, so a conference number keeps its dashes and its "+86".
  if (number.Find(u"met") >= 0) return number;
  std::u16string text = number.str();
  if (text.starts_with(u"+86")) text.replace(0, 3, u"0");

  std::vector<std::u16string_view> groups;
  std::u16string_view rest = text;
  while (true) {
    std::size_t dash = rest.find(u'-');
    if (!rest.substr(0, dash).empty()) groups.push_back(rest.substr(0, dash));
    if (dash == std::u16string_view::npos) break;
    rest.remove_prefix(dash + 1);
  }

  CString dial;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    dial += CString(groups[i]);
    bool last = i + 1 == groups.size();
    // The pause sets an extension apart from the subscriber number before it: "+86755-1234567-89"
    // becomes "0755-1234567-89", whose groups give "07551234567,,,89". Empty groups were dropped
    // above, so doubled or trailing dashes add no pause.
    if (!last && (groups[i].size() == 7 || groups[i].size() == 8)) dial += u",,,";
  }
  return dial;
}
