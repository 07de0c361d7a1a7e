// Checks on outgoing stanza text before it goes on the stream: one malformed stanza,
// or a stray "</stream:stream>", would make the server end the whole connection.
// Stateless; callable from any thread.
#pragma once

#include <gloox/tag.h>

#include <memory>
#include <string>
#include <vector>

// Parses text that must be a sequence of complete elements with nothing but white
// space between them. Returns false (and leaves out empty) for anything else.
bool ParseStanzas(const std::string& text, std::vector<std::unique_ptr<gloox::Tag>>* out);
// The same check, without keeping the stanzas.
bool IsStanzaText(const std::string& text);

// Parses text that must be exactly one element named `name`; null otherwise.
std::unique_ptr<gloox::Tag> ParseSingleStanza(const std::string& text, const std::string& name);
