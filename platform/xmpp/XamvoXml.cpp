#include "platform/xmpp/XamvoXml.h"

#include <gloox/parser.h>
#include <gloox/taghandler.h>

namespace {

// The text is parsed inside a wrapper element, so that an unclosed element, a stray
// closing tag or text between the stanzas shows up as a wrapper that is missing,
// doubled or carries character data.
const char kWrapper[] = "xamvo-wrapper";

class Collector : public gloox::TagHandler {
 public:
  void handleTag(gloox::Tag* tag) override {
    if (tag) tags.emplace_back(tag->clone());
  }
  std::vector<std::unique_ptr<gloox::Tag>> tags;
};

bool IsBlank(const std::string& s) {
  for (char c : s) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  }
  return true;
}

}  // namespace

bool ParseStanzas(const std::string& text, std::vector<std::unique_ptr<gloox::Tag>>* out) {
  out->clear();
  if (text.find("<?") != std::string::npos || text.find("<!") != std::string::npos) {
    // Processing instructions, comments, DTDs and CDATA sections are not allowed on an
    // XMPP stream; CDATA would also let text hide a closing wrapper tag.
    return false;
  }
  Collector collector;
  gloox::Parser parser(&collector);
  std::string data = std::string("<") + kWrapper + ">" + text + "</" + kWrapper + ">";
  if (parser.feed(data) >= 0) return false;
  if (collector.tags.size() != 1) return false;
  gloox::Tag* wrapper = collector.tags.front().get();
  if (wrapper->name() != kWrapper || !wrapper->prefix().empty()) return false;
  if (!IsBlank(wrapper->cdata())) return false;
  for (const gloox::Tag* child : wrapper->children()) {
    out->emplace_back(child->clone());
  }
  if (out->empty()) return false;
  return true;
}

std::unique_ptr<gloox::Tag> ParseSingleStanza(const std::string& text, const std::string& name) {
  std::vector<std::unique_ptr<gloox::Tag>> tags;
  if (!ParseStanzas(text, &tags) || tags.size() != 1) return nullptr;
  if (tags.front()->name() != name || !tags.front()->prefix().empty()) return nullptr;
  return std::move(tags.front());
}
