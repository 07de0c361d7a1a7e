#include "session/xmpp/MaskSecrets.h"

#include <cctype>
#include <regex>

#include "platform/base/TextConv.h"

CString MaskSecrets(const CString& xml) {
  static const std::regex attribute(
      R"(((?:[\w:-]*(?:password|passwd|pwd|secret|token)[\w:-]*)\s*=\s*)(['"])[^'"]*\2)",
      std::regex::icase);
  static const std::regex element(
      R"((<((?:[\w-]+:)?[\w-]*(?:password|passwd|pwd|secret|token)[\w-]*)(?:\s[^>]*)?>)[^<]*(</\2\s*>))",
      std::regex::icase);
  std::string text = CStringToUtf8(xml);
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Most stanzas carry no secret: skip the regular expressions for them.
  if (lower.find("pass") == std::string::npos && lower.find("pwd") == std::string::npos &&
      lower.find("secret") == std::string::npos && lower.find("token") == std::string::npos)
    return xml;
  text = std::regex_replace(text, attribute, "$1$2***$2");
  text = std::regex_replace(text, element, "$1***$3");
  return Utf8ToCString(text);
}
