#pragma once
// XML text from a peer made safe for an XML parser while keeping all its valid
// text: bytes that are not UTF-8 and characters XML does not allow (NUL, other
// control characters, surrogates), whether written raw or as character references,
// become U+FFFD. TinyXML would otherwise stop the text at a NUL or swallow the markup
// after a cut-off sequence, and gloox would end the stream. Stateless; any thread.

#include <string>
#include <string_view>

std::string SanitizeXmlText(std::string_view text);
