/*
 * Replaces secret values in stanza text with ***, first in attributes, then in elements, after a
 * cheap search that lets text without a telling word skip both.
 */
#include "platform/xmpp/XamvoMask.h"

#include <cctype>
#include <regex>

std::string XamvoMaskSecrets(const std::string& xml) {
  static const std::regex attribute(
      R"(((?:[\w:-]*(?:password|passwd|pwd|secret|token)[\w:-]*)\s*=\s*)(['"])[^'"]*\2)",
      std::regex::icase);
  static const std::regex element(
      R"((<((?:[\w-]+:)?[\w-]*(?:password|passwd|pwd|secret|token)[\w-]*)(?:\s[^>]*)?>)[^<]*(</\2\s*>))",
      std::regex::icase);
  // The lowered copy serves only the search; the result keeps the original case.
  std::string lower = xml;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Most stanzas carry no secret: skip the regular expressions for them.
  if (lower.find("pass") == std::string::npos && lower.find("pwd") == std::string::npos &&
      lower.find("secret") == std::string::npos && lower.find("token") == std::string::npos)
    return xml;
  // Name and quotes are put back from the match: password="abc" becomes password="***".
  std::string text = std::regex_replace(xml, attribute, "$1$2***$2");
  return std::regex_replace(text, element, "$1***$3");
}
