/*
 * Gives the message format tests a process-wide environment, a way to run one stanza through the
 * readers, and a text form of messages to compare. The environment registers itself while globals
 * are constructed, so GoogleTest makes the scratch install root before the first test and removes
 * it after the last. ReadStanza goes from text to XML tree, then to the envelope, then along a
 * chain of body readers that stops at the first taker. Describe turns the resulting message into
 * one string, so a single comparison covers its fields and items.
 */
#include "tests/im/msgformat/MsgFormatTestSupport.h"

#include <stdlib.h>

#include <filesystem>

#include "core/log/InstallRoot.h"
#include "core/smiley/SmileyCatalogue.h"
#include "core/text/LocalDateTimes.h"
#include "im/msgformat/ImHtmlParser.h"
#include "im/msgformat/ImPubAccBroadcastParser.h"
#include "im/msgformat/ImStdParser.h"
#include "im/msgformat/ImWyRichParser.h"
#include "im/msgformat/ImXNodeParser.h"
#include "im/msgformat/MessageEnvelope.h"

namespace {

namespace fs = std::filesystem;

// Empty until the environment's SetUp has run, so UseShippedEmoticons can only be called from
// within a test.
fs::path g_scratchRoot;

// As the program at start-up: text nodes keep their white space; and the
// install root (log, emoticons) is a scratch folder that sees the shipped
// emoticon set.
class MsgFormatEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    TiXmlBase::SetCondenseWhiteSpace(false);
    // mkdtemp writes the unique suffix over the XXXXXX in place, which is why the path is kept in
    // a writable string.
    std::string pattern = (fs::temp_directory_path() / "zalvo-msgformat-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    fs::create_directories(root_ / "res");
    // Only res/smiley is a link; res itself is a real folder inside the scratch root.
    fs::create_directory_symlink(fs::path(ZALVO_SOURCE_DIR) / "res" / "smiley",
                                 root_ / "res" / "smiley");
    SetInstallRoot(Utf8ToCString(root_.string()));
    g_scratchRoot = root_;
  }
  void TearDown() override {
    std::error_code ignored;
    // remove_all deletes the link itself and does not follow it, so the emoticons in the source
    // tree survive. The error_code overload keeps a failed clean-up from throwing.
    fs::remove_all(root_, ignored);
  }

 private:
  fs::path root_;
};

// GoogleTest takes ownership of the environment and deletes it; the pointer exists only to make
// the registration run during static initialization.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new MsgFormatEnvironment);

}  // namespace

void UseShippedEmoticons() {
  SetInstallRoot(Utf8ToCString(g_scratchRoot.string()));
  SmileyCatalogue::DestroyInstance();
}

// The root points into the document held by the same object, so the result must stay alive as long
// as the root is used. After a parse error the header also keeps its default values.
std::unique_ptr<ParsedStanza> ParseStanza(const CString& xml) {
  auto parsed = std::make_unique<ParsedStanza>();
  parsed->doc.Parse(CStringToUtf8(xml).c_str(), nullptr, TIXML_ENCODING_UTF8);
  if (parsed->doc.Error()) return parsed;
  parsed->root = parsed->doc.RootElement();
  ParseStanzaHeader(parsed->root, parsed->header);
  return parsed;
}

std::string ReadStanza(const CString& xml, ImMsg& msg) {
  auto parsed = ParseStanza(xml);
  if (!parsed->root) return "not well-formed";
  if (!DecodeMessageEnvelope(msg, parsed->header, parsed->root, kOwnDomain, kOwnJid)) {
    return "envelope";
  }
  ImHtmlParser html;
  ImXNodeParser xnode;
  ImWyRichParser rich;
  ImPubAccBroadcastParser broadcast;
  ImStdParser plain;
  // The order matters, because a stanza may suit several readers: one with a rich list and a plain
  // body must reach the rich reader before the plain one.
  std::pair<ImContentParser*, const char*> chain[] = {{&html, "html"},
                                                      {&xnode, "xnode"},
                                                      {&rich, "rich"},
                                                      {&broadcast, "broadcast"},
                                                      {&plain, "plain"}};
  for (auto& [parser, name] : chain) {
    if (parser->Parse(msg, parsed->root)) return name;
  }
  return "none";
}

std::string Describe(const std::vector<ImMsgItem>& items) {
  std::string out = "[";
  for (const ImMsgItem& item : items) {
    out += "{";
    for (const auto& [k, v] : item) out += U8(k) + "=" + U8(v) + ";";
    out += "}";
  }
  return out + "]";
}

std::string Describe(const ImMsg& msg) {
  return "Id=" + U8(msg.Id) + " From=" + U8(msg.From) + " FromAs=" + U8(msg.FromAs) +
         " FromRs=" + U8(msg.FromRs) + " To=" + U8(msg.To) + " ToAs=" + U8(msg.ToAs) +
         " ToRs=" + U8(msg.ToRs) + " SessionId=" + U8(msg.SessionId) +
         " MsgType=" + std::to_string(msg.MsgType) + " NeedAck=" + std::to_string(msg.NeedAck) +
         " SetRead=" + std::to_string(msg.SetRead) +
         " DateTime=" + std::to_string(LocalDateTimeToTimestamp(msg.DateTime)) +
         " CItems=" + Describe(msg.CItems) + " SItems=" + Describe(msg.SItems);
}

// A key given twice keeps its last value, because each pair is assigned over the one before.
ImMsgItem Item(std::initializer_list<std::pair<const char16_t*, const char16_t*>> attributes) {
  ImMsgItem item;
  for (const auto& [k, v] : attributes) item[k] = v;
  return item;
}
