#include "platform/xmpp/XamvoXml.h"

#include <gloox/parser.h>
#include <gloox/taghandler.h>

namespace {

// The text is parsed inside a wrapper element, so that an unclosed element, a stray
// closing tag or text between the stanzas shows up as a wrapper that is missing,
// doubled or carries character data.
const char kWrapper[] = "xamvo-wrapper";

bool IsBlank(const std::string& s) {
  for (char c : s) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  }
  return true;
}

// Judges the wrapper as the parser hands it over (it is freed right after); copies the
// stanzas only for a caller that wants them.
class Checker : public gloox::TagHandler {
 public:
  explicit Checker(std::vector<std::unique_ptr<gloox::Tag>>* out) : out_(out) {}
  void handleTag(gloox::Tag* tag) override {
    ++roots;
    sound = roots == 1 && tag && tag->name() == kWrapper && tag->prefix().empty() &&
            IsBlank(tag->cdata()) && !tag->children().empty();
    if (!out_) return;
    out_->clear();
    if (!sound) return;
    for (const gloox::Tag* child : tag->children()) out_->emplace_back(child->clone());
  }
  int roots = 0;
  bool sound = false;

 private:
  std::vector<std::unique_ptr<gloox::Tag>>* out_;
};

// ParseStanzas, with the stanzas copied to out only when out is given.
bool CheckStanzas(const std::string& text, std::vector<std::unique_ptr<gloox::Tag>>* out) {
  if (out) out->clear();
  if (text.find("<?") != std::string::npos || text.find("<!") != std::string::npos) {
    // Processing instructions, comments, DTDs and CDATA sections are not allowed on an
    // XMPP stream; CDATA would also let text hide a closing wrapper tag.
    return false;
  }
  Checker checker(out);
  gloox::Parser parser(&checker);
  std::string data = std::string("<") + kWrapper + ">" + text + "</" + kWrapper + ">";
  if (parser.feed(data) >= 0 || checker.roots != 1 || !checker.sound) {
    if (out) out->clear();
    return false;
  }
  return true;
}

}  // namespace

bool ParseStanzas(const std::string& text, std::vector<std::unique_ptr<gloox::Tag>>* out) {
  return CheckStanzas(text, out);
}

bool IsStanzaText(const std::string& text) { return CheckStanzas(text, nullptr); }

std::unique_ptr<gloox::Tag> ParseSingleStanza(const std::string& text, const std::string& name) {
  std::vector<std::unique_ptr<gloox::Tag>> tags;
  if (!ParseStanzas(text, &tags) || tags.size() != 1) return nullptr;
  if (tags.front()->name() != name || !tags.front()->prefix().empty()) return nullptr;
  return std::move(tags.front());
}
