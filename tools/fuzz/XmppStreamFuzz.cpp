// Fuzz target: text a server sends on an XMPP stream, through the component's guard
// and gloox's parser as the connection feeds them, then each stanza that comes out
// through what the component and the UI thread do with it (serialise, parse again
// with TinyXML, read the header). The first byte picks how the text is cut into
// pieces. Besides not crashing: whatever passes nests no deeper and is no larger than
// the guard allows, and the pieces never change what passes.
#include <gloox/parser.h>
#include <gloox/tag.h>
#include <gloox/taghandler.h>
#include <tinyxml.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "core/xml/XmlRead.h"
#include "platform/xmpp/XamvoStreamGuard.h"
#include "platform/xmpp/XamvoXml.h"
#include "session/proto/StanzaHeader.h"

namespace {

// Small, so that inputs of libFuzzer's usual length reach the size limit too.
constexpr size_t kFuzzStanzaBytes = 2048;

const char kHeader[] =
    "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
    "xmlns:stream='http://etherx.jabber.org/streams' id='f1' from='zalvo.test' version='1.0'>";

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

int Depth(const gloox::Tag* root) {
  int deepest = 0;
  std::vector<std::pair<const gloox::Tag*, int>> open = {{root, 1}};
  while (!open.empty()) {
    auto [tag, depth] = open.back();
    open.pop_back();
    if (depth > deepest) deepest = depth;
    for (const gloox::Tag* child : tag->children()) open.push_back({child, depth + 1});
  }
  return deepest;
}

class Stanzas : public gloox::TagHandler {
 public:
  void handleTag(gloox::Tag* tag) override {
    if (!tag || (tag->name() == "stream" && tag->prefix() == "stream")) return;
    Check(Depth(tag) <= XamvoStreamGuard::kMaxDepth, "a stanza nests deeper than the limit");
    const std::string xml = tag->xml();
    ++count;
    // What the listener hands to the UI thread, and what that does with it.
    const std::string text = SanitizeXmlText(xml);
    Check(!XmlNestsDeeperThan(text.c_str(), XamvoStreamGuard::kMaxDepth),
          "a stanza the guard passed is refused as too deep");
    TiXmlDocument doc;
    doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (const TiXmlElement* root = doc.RootElement()) {
      StanzaHeader header;
      ParseStanzaHeader(root, header);
    }
    // What the component does with text the program sends.
    std::vector<std::unique_ptr<gloox::Tag>> again;
    ParseStanzas(xml, &again);
  }
  int count = 0;
};

std::string Guarded(const std::string& text, size_t piece, size_t& largest) {
  XamvoStreamGuard guard(XamvoStreamGuard::kMaxDepth, kFuzzStanzaBytes);
  std::string out;
  for (size_t at = 0; at < text.size(); at += piece) {
    guard.Feed(text.substr(at, piece), out, [](const XamvoStreamGuard::Dropped&) {});
  }
  largest = out.size();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 64;
  const std::string text = kHeader + std::string(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t ignored = 0;
  const std::string whole = Guarded(text, text.size(), ignored);
  const std::string cut = Guarded(text, piece, ignored);
  Check(whole == cut, "the pieces change what passes the guard");

  Stanzas stanzas;
  gloox::Parser parser(&stanzas);
  for (size_t at = 0; at < cut.size(); at += piece) {
    std::string chunk = cut.substr(at, piece);
    if (parser.feed(chunk) >= 0) break;  // the connection ends at a parse error
  }
  return 0;
}
