#include "platform/base/SecretText.h"

#include <cctype>
#include <regex>

namespace {

bool NamesASecret(const std::string& text) {
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("pass") != std::string::npos || lower.find("pwd") != std::string::npos ||
         lower.find("secret") != std::string::npos || lower.find("token") != std::string::npos;
}

bool EndsUrl(char c) {
  return std::isspace(static_cast<unsigned char>(c)) || c == '"' || c == '\'' || c == '<' ||
         c == '>' || c == '`';
}

// Cuts "?..." from every "scheme://" (also JSON's escaped "scheme:\/\/") URL.
std::string WithoutUrlQueries(const std::string& text) {
  if (text.find(":/") == std::string::npos && text.find(":\\/") == std::string::npos) return text;
  static const std::regex scheme(R"([A-Za-z][A-Za-z0-9+.-]*:(?://|\\/\\/))");
  std::string out;
  size_t done = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), scheme);
       it != std::sregex_iterator(); ++it) {
    const size_t start = static_cast<size_t>(it->position()) + static_cast<size_t>(it->length());
    if (start < done) continue;
    size_t end = start;
    while (end < text.size() && !EndsUrl(text[end])) ++end;
    const size_t query = text.find('?', start);
    if (query == std::string::npos || query >= end) continue;
    out.append(text, done, query - done);
    done = end;
  }
  if (done == 0) return text;
  out.append(text, done, std::string::npos);
  return out;
}

}  // namespace

std::string MaskSecretText(const std::string& text) {
  std::string out = WithoutUrlQueries(text);
  // Most lines carry no secret: skip the regular expressions for them.
  if (!NamesASecret(out)) return out;
  static const std::regex attribute(
      R"(([\w:-]*(?:password|passwd|pwd|secret|token)[\w:-]*\s*=\s*)(['"])[^'"]*\2)",
      std::regex::icase);
  static const std::regex element(
      R"((<((?:[\w-]+:)?[\w-]*(?:password|passwd|pwd|secret|token)[\w-]*)(?:\s[^>]*)?>)[^<]*(</\2\s*>))",
      std::regex::icase);
  static const std::regex json(
      R"(("[^"]*(?:password|passwd|pwd|secret|token)[^"]*"\s*:\s*")(?:[^"\\]|\\.)*")",
      std::regex::icase);
  out = std::regex_replace(out, attribute, "$1$2***$2");
  out = std::regex_replace(out, element, "$1***$3");
  return std::regex_replace(out, json, "$1***\"");
}
