#include "session/xmpp/MaskSecrets.h"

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
  if (text.find_first_of("pPsStT") == std::string::npos) return xml;
  text = std::regex_replace(text, attribute, "$1$2***$2");
  text = std::regex_replace(text, element, "$1***$3");
  return Utf8ToCString(text);
}
