#pragma once
// XML text from a peer made safe for an XML parser while keeping all its valid
// text: bytes that are not UTF-8 and characters XML does not allow (NUL, other
// control characters, surrogates), whether written raw or as character references,
// become U+FFFD. TinyXML would otherwise stop the text at a NUL or swallow the markup
// after a cut-off sequence, and gloox would end the stream. Stateless; any thread.

#include <string>
#include <string_view>

std::string SanitizeXmlText(std::string_view text);

// The index of the '>' that ends the tag whose '<' is at `open`, passing over '>' inside
// quoted attribute values (either quote); npos when the text ends first. Linear.
inline size_t FindTagEnd(std::string_view text, size_t open) {
  char quote = 0;
  for (size_t q = open + 1; q < text.size(); ++q) {
    const char c = text[q];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '>') {
      return q;
    }
  }
  return std::string_view::npos;
}
