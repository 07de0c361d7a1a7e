// Calls per second of XPathText and Utf8ToCString on a typical chat message
// stanza (plain body, XHTML body, receipt request, delay stamp).
#include <benchmark/benchmark.h>
#include <tinyxml.h>

#include <string>

#include "core/xml/XmlRead.h"
#include "platform/base/TextConv.h"

namespace {

// There are two body elements, told apart by their parents: /message/body is the plain text and
// /message/html/body the formatted one.
const char kStanza[] =
    "<message type='chat' id='9F3B2C1A-4D5E-4F60-8A7B-1C2D3E4F5A6B' "
    "from='13800000001@example.org/uc' to='13800000002@example.org/uc'>"
    "<body>你好，今天下午三点在三楼会议室开项目例会，请带上上周的进度报告。</body>"
    "<html xmlns='http://jabber.org/protocol/xhtml-im'>"
    "<body xmlns='http://www.w3.org/1999/xhtml'>"
    "<p style='font-family:微软雅黑;font-size:10pt;color:#000000;font-weight:normal'>"
    "你好，今天下午三点在三楼会议室开项目例会，请带上上周的进度报告。</p></body></html>"
    "<request xmlns='urn:xmpp:receipts'/>"
    "<delay xmlns='urn:xmpp:delay' from='example.org' stamp='2015-03-07T04:05:06.007Z'/>"
    "</message>";

// Parsed at the first call and kept until the process ends, so the returned element stays valid
// and each benchmark shares one tree. Callers fetch it before their loop, which keeps the parse
// out of the time.
const TiXmlElement* Message() {
  static TiXmlDocument* doc = [] {
    auto* d = new TiXmlDocument;
    d->Parse(kStanza, nullptr, TIXML_ENCODING_UTF8);
    return d;
  }();
  return doc->RootElement();
}

// Call it after the loop, when the iteration count is final; kIsRate divides that count by the
// measured time.
void CallsPerSecond(benchmark::State& state) {
  state.counters["calls/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_XPathText(benchmark::State& state, const char* expression) {
  const TiXmlElement* message = Message();
  CString out;
  for (auto _ : state) {
    XPathText(message, out, expression);
    // Makes the compiler treat the result as used, so that the call cannot be dropped.
    benchmark::DoNotOptimize(out.GetString());
  }
  // Checked once after the loop, at no cost to the time. A path that finds nothing is reported as
  // an error instead of a high speed.
  if (out.IsEmpty()) state.SkipWithError("expression matched nothing");
  CallsPerSecond(state);
}
BENCHMARK_CAPTURE(BM_XPathText, body, "/message/body");
BENCHMARK_CAPTURE(BM_XPathText, from_attribute, "/message/@from");
BENCHMARK_CAPTURE(BM_XPathText, delay_stamp, "/message/delay/@stamp");
BENCHMARK_CAPTURE(BM_XPathText, xhtml_paragraph_style, "/message/html/body/p/@style");

// The byte rate counts UTF-8 input, not characters: the jid text is 26 bytes, so 1000 iterations
// count 26,000.
void BM_Utf8ToCString(benchmark::State& state, std::string text) {
  for (auto _ : state) {
    CString s = Utf8ToCString(text);
    benchmark::DoNotOptimize(s.GetString());
  }
  CallsPerSecond(state);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
// The three inputs differ in their share of multi-byte text: markup mixed with Chinese, almost all
// Chinese, and pure ASCII.
BENCHMARK_CAPTURE(BM_Utf8ToCString, whole_stanza, std::string(kStanza));
BENCHMARK_CAPTURE(BM_Utf8ToCString, body_text,
                  std::string("你好，今天下午三点在三楼会议室开项目例会，请带上上周的进度报告。"));
BENCHMARK_CAPTURE(BM_Utf8ToCString, jid, std::string("13800000001@example.org/uc"));

}  // namespace

BENCHMARK_MAIN();
