// Fuzz target: a chat message stanza through the envelope decoder and every
// body reader, then back through the writers. Besides not crashing, whatever
// was read must write out as well-formed XML that its own reader takes again,
// and must survive the stored JSON form unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "im/msgformat/ImHtmlParser.h"
#include "im/msgformat/ImHtmlSerializer.h"
#include "im/msgformat/ImJsonSerializer.h"
#include "im/msgformat/ImMsgFromJson.h"
#include "im/msgformat/ImPubAccBroadcastParser.h"
#include "im/msgformat/ImStdParser.h"
#include "im/msgformat/ImWyRichParser.h"
#include "im/msgformat/ImWyRichSerializer.h"
#include "im/msgformat/ImXNodeParser.h"
#include "im/msgformat/ImXNodeSerializer.h"
#include "im/msgformat/MessageEnvelope.h"
#include "im/msgformat/StanzaRead.h"
#include "tools/fuzz/FuzzScratch.h"

namespace {

// The stanza itself is parsed by the XMPP layer, not by these readers; keep
// TinyXML's recursion within what that layer lets through.
constexpr int kMaxStanzaDepth = 256;

bool SameItems(const std::vector<ImMsgItem>& a, const std::vector<ImMsgItem>& b) { return a == b; }

bool SameHeader(const ImMsg& a, const ImMsg& b) {
  return a.Id == b.Id && a.From == b.From && a.FromAs == b.FromAs && a.FromRs == b.FromRs &&
         a.To == b.To && a.ToAs == b.ToAs && a.ToRs == b.ToRs && a.SessionId == b.SessionId &&
         a.MsgType == b.MsgType && a.NeedAck == b.NeedAck && a.SetRead == b.SetRead;
}

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

void CheckWritersRoundTrip(const ImMsg& msg) {
  ImWyRichSerializer rich;
  ImXNodeSerializer xnode;
  ImHtmlSerializer html;
  CString out;
  ImContentParser* reader = nullptr;
  ImWyRichParser richReader;
  ImXNodeParser xnodeReader;
  ImHtmlParser htmlReader;
  if (rich.Serialize(msg, out)) {
    reader = &richReader;
  } else if (xnode.Serialize(msg, out)) {
    reader = &xnodeReader;
  } else {
    Check(html.Serialize(msg, out) == 1, "the XHTML writer takes every message");
    reader = &htmlReader;
  }
  TiXmlDocument doc;
  doc.Parse(CStringToUtf8(out).c_str(), nullptr, TIXML_ENCODING_UTF8);
  Check(!doc.Error() && doc.RootElement(), "written stanza is well-formed");
  StanzaHeader header;
  ParseStanzaHeader(doc.RootElement(), header);
  Check(header.Type == u"chat", "written stanza is a chat message");
  ImMsg back;
  Check(reader->Parse(back, doc.RootElement()) == 1, "the writer's own reader takes the stanza");
}

void CheckStoredFormRoundTrip(const ImMsg& msg) {
  CString json;
  ImJsonSerializer().Serialize(msg, json);
  ImMsg back;
  Check(ImMsgFromJson(json, back) == 1, "stored form parses");
  Check(SameHeader(msg, back), "stored form keeps the header");
  Check(SameItems(msg.CItems, back.CItems) && SameItems(msg.SItems, back.SItems),
        "stored form keeps the items");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzScratchSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzScratchTrimLog();
  // The XMPP layer hands over stanzas in well-formed UTF-8 (TinyXML itself reads
  // past the end of a text that stops inside a UTF-8 sequence).
  std::string text =
      CStringToUtf8(Utf8ToCString(std::string_view(reinterpret_cast<const char*>(data), size)));
  if (XmlNestsDeeperThan(text.c_str(), kMaxStanzaDepth)) return 0;
  TiXmlDocument doc;
  doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
  const TiXmlElement* root = doc.RootElement();
  if (!root) return 0;

  StanzaHeader header;
  ParseStanzaHeader(root, header);
  ImMsg msg;
  int decoded = DecodeMessageEnvelope(msg, header, root, u"zalvo.test", u"me@zalvo.test");

  // Every reader sees the stanza, also those the chain would not reach.
  ImHtmlParser html;
  ImXNodeParser xnode;
  ImWyRichParser rich;
  ImPubAccBroadcastParser broadcast;
  ImStdParser plain;
  ImContentParser* chain[] = {&html, &xnode, &rich, &broadcast, &plain};
  bool taken = false;
  for (ImContentParser* reader : chain) {
    ImMsg copy = msg;
    if (reader->Parse(copy, root) && !taken) {
      taken = true;
      msg = copy;
    }
  }
  if (decoded && taken) {
    CheckWritersRoundTrip(msg);
    CheckStoredFormRoundTrip(msg);
  }
  return 0;
}
