// The guard in front of gloox's parser: what passes must be the stream minus the
// stanzas over a limit, however the text is cut into pieces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/xmpp/XamvoStreamGuard.h"

namespace {

const std::string kHeader =
    "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
    "xmlns:stream='http://etherx.jabber.org/streams' id='s1' version='1.0'>";

std::string Nested(int depth, const std::string& inner = "x") {
  std::string s;
  for (int i = 0; i < depth; ++i) s += "<a>";
  s += inner;
  for (int i = 0; i < depth; ++i) s += "</a>";
  return s;
}

struct Fed {
  std::string passed;
  std::vector<XamvoStreamGuard::Dropped> dropped;
};

// Feeds the text in pieces of `piece` bytes (0: all at once).
Fed Feed(XamvoStreamGuard& guard, const std::string& text, size_t piece = 0) {
  Fed run;
  if (piece == 0) piece = text.size();
  for (size_t at = 0; at < text.size(); at += piece) {
    guard.Feed(text.substr(at, piece), run.passed,
               [&](const XamvoStreamGuard::Dropped& d) { run.dropped.push_back(d); });
  }
  return run;
}

TEST(XamvoStreamGuardTest, Feed_StanzasWithinTheLimits_PassUnchangedInAnyPieces) {
  const std::string stream =
      kHeader + "<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>"
                "</stream:features>\n <message to='a@b' x='1>2' y=\"</c>\"><body>a &gt; b"
                "</body><!-- c <d> --><![CDATA[<e>]]><?pi <f>?></message>"
                "<presence/> " + "<iq>" + Nested(254) + "</iq></stream:stream>";
  for (size_t piece : {0, 1, 2, 3, 7, 64}) {
    XamvoStreamGuard guard(256);
    const Fed run = Feed(guard, stream, piece);
    EXPECT_EQ(run.passed, stream) << "pieces of " << piece;
    EXPECT_TRUE(run.dropped.empty()) << "pieces of " << piece;
  }
}

// Of a stanza that nests too deep, only the stanza element's child in which it does
// is left out: the rest, such as a message's plain body, still passes.
TEST(XamvoStreamGuardTest, Feed_StanzaNestedTooDeep_LosesOnlyTheChildThatIsTooDeep) {
  const std::string deepRich = "<html xmlns='http://jabber.org/protocol/xhtml-im'><body>" +
                               Nested(300, "rich") + "</body></html>";
  struct Case {
    const char* name;
    std::string stanza;
    std::string passed;  // what of it passes
  } cases[] = {
      {"at the limit", "<message>" + Nested(255) + "</message>",
       "<message>" + Nested(255) + "</message>"},
      {"one over", "<message>" + Nested(256) + "</message>", "<message></message>"},
      {"self-closing one over", "<message>" + Nested(255, "<br/>") + "</message>",
       "<message></message>"},
      {"200 000 deep", "<message>" + Nested(200000) + "</message>", "<message></message>"},
      {"plain body kept, rich part too deep",
       "<message type='chat' id='m1'><body>plain &amp; text</body>" + deepRich +
           "<delay xmlns='urn:xmpp:delay' stamp='2030-01-02T03:04:05Z'/></message>",
       "<message type='chat' id='m1'><body>plain &amp; text</body>"
       "<delay xmlns='urn:xmpp:delay' stamp='2030-01-02T03:04:05Z'/></message>"},
      {"two deep children, both go", "<iq>" + Nested(300) + "<ok/>" + Nested(260) + "</iq>",
       "<iq><ok/></iq>"},
  };
  const std::string after = "<message><body>after</body></message>";
  for (const Case& c : cases) {
    for (size_t piece : {0, 5}) {
      XamvoStreamGuard guard(256);
      const Fed run = Feed(guard, kHeader + c.stanza + after, piece);
      EXPECT_EQ(run.passed, kHeader + c.passed + after) << c.name;
      const bool cut = c.passed != c.stanza;
      ASSERT_EQ(run.dropped.size(), cut ? 1u : 0u) << c.name;
      if (cut) {
        EXPECT_TRUE(run.dropped[0].tooDeep) << c.name;
        EXPECT_TRUE(run.dropped[0].partly) << c.name;
        EXPECT_EQ(run.dropped[0].bytes, c.stanza.size()) << c.name;
      }
    }
  }
}

// n attributes with quoted values (both quote characters), markup-like text inside.
std::string Attributes(int n) {
  std::string s;
  for (int i = 0; i < n; ++i)
    s += " a" + std::to_string(i) + (i % 2 ? "='<b>&amp;\"'" : "=\"'x'\"");
  return s;
}

// A tag with more attributes than the limit costs a later parser time quadratic in
// their number: a child holding one is cut out, a stanza element holding one goes whole.
TEST(XamvoStreamGuardTest, Feed_TagWithTooManyAttributes_IsCutOutLikeATooDeepOne) {
  struct Case {
    const char* name;
    std::string stanza;
    std::string passed;
    bool partly;
  } cases[] = {
      {"at the limit", "<message><x" + Attributes(256) + "/><body>b</body></message>",
       "<message><x" + Attributes(256) + "/><body>b</body></message>", false},
      {"one over, child", "<message><body>b</body><x" + Attributes(257) + "/></message>",
       "<message><body>b</body></message>", true},
      {"one over, grandchild",
       "<message><body>b</body><x><y" + Attributes(257) + ">t</y></x><z/></message>",
       "<message><body>b</body><z/></message>", true},
      {"100 000 attributes", "<message><x" + Attributes(100000) + "/><body>b</body></message>",
       "<message><body>b</body></message>", true},
      {"on the stanza element", "<message id='m1'" + Attributes(300) + "><body>b</body></message>",
       "", false},
  };
  const std::string after = "<message><body>after</body></message>";
  for (const Case& c : cases) {
    for (size_t piece : {0, 7}) {
      XamvoStreamGuard guard;
      const Fed run = Feed(guard, kHeader + c.stanza + after, piece);
      EXPECT_EQ(run.passed, kHeader + c.passed + after) << c.name;
      const bool cut = c.passed != c.stanza;
      ASSERT_EQ(run.dropped.size(), cut ? 1u : 0u) << c.name;
      if (cut) {
        EXPECT_TRUE(run.dropped[0].tooManyAttributes) << c.name;
        EXPECT_TRUE(run.dropped[0].tooDeep) << c.name;
        EXPECT_EQ(run.dropped[0].partly, c.partly) << c.name;
        EXPECT_EQ(run.dropped[0].bytes, c.stanza.size()) << c.name;
      }
      EXPECT_FALSE(guard.Failed()) << c.name;
    }
  }
}

TEST(XamvoStreamGuardTest, Feed_StanzaOverTheSizeLimit_IsLeftOutWithoutBeingKept) {
  XamvoStreamGuard guard(256, 1000);
  const std::string big = "<message><body>" + std::string(5000, 'z') + "</body></message>";
  const std::string bigChild = "<message><x a='" + std::string(900, 'q') + "'/><body>" +
                               std::string(900, 'z') + "</body></message>";
  const std::string small = "<message><body>" + std::string(900, 'y') + "</body></message>";
  const Fed run = Feed(guard, kHeader + big + bigChild + small, 100);
  EXPECT_EQ(run.passed, kHeader + small);
  ASSERT_EQ(run.dropped.size(), 2u);
  EXPECT_FALSE(run.dropped[0].tooDeep);
  EXPECT_EQ(run.dropped[0].bytes, big.size());
  EXPECT_EQ(run.dropped[1].bytes, bigChild.size());
  EXPECT_FALSE(guard.Failed());
}

// A tag larger than the stanza limit, or a stanza over it that names no one (its id,
// type, from, to and xmlns too long to keep, or not well formed), ends the stream as
// soon as the limit is passed: the rest of the tag is never waited for, nothing more
// passes, and Reset starts a clean stream.
TEST(XamvoStreamGuardTest, Feed_TagPastTheLimitOrUnnamedStanzaPastIt_EndsTheStreamAtOnce) {
  constexpr size_t kLimit = 20000;
  // The text made one byte longer than the limit with the filler.
  auto past = [&](const std::string& text, char filler) {
    return text + std::string(kLimit + 1 - text.size(), filler);
  };
  const std::string pad(1500, 'p');
  const struct {
    const char* name;
    std::string before;  // passes
    std::string text;    // the stream fails at its last byte
  } cases[] = {
      {"StartTag", kHeader, past("<message a='", 'q')},
      {"StartTagOfAChild", kHeader, "<message>" + past("<x a='", 'q')},
      {"EndTag", kHeader, "<message>" + past("</message", ' ')},
      {"CommentBetweenStanzas", kHeader, past("<!--", '-')},
      {"StreamHeader", "<?xml version='1.0'?>",
       past("<stream:stream xmlns='jabber:client' id='", 's')},
      {"LongFrom", kHeader,
       past("<iq type='result' id='1' from='" + std::string(2000, 'f') + "'>", 'z')},
      {"LongId", kHeader, past("<iq type='result' id='" + pad + "' from='s.x'>", 'z')},
      {"AttributeWithoutQuotes", kHeader, past("<iq pad='" + pad + "' id=5 type='result'>", 'z')},
  };
  for (const auto& c : cases) {
    for (size_t piece : {0, 1, 7, 4096}) {
      XamvoStreamGuard guard(256, kLimit);
      // Up to one byte before the limit is passed the stream goes on.
      const std::string almost = c.text.substr(0, c.text.size() - 1);
      Fed run = Feed(guard, c.before + almost, piece);
      ASSERT_FALSE(guard.Failed()) << c.name << " " << c.text.size() << ", pieces of " << piece;
      const Fed rest = Feed(guard, c.text.substr(c.text.size() - 1) + "'/><presence/>", piece);
      EXPECT_TRUE(guard.Failed()) << c.name << ", pieces of " << piece;
      EXPECT_FALSE(guard.Failure().empty()) << c.name;
      EXPECT_TRUE(run.passed + rest.passed == c.before) << c.name << ", pieces of " << piece;
      EXPECT_TRUE(rest.dropped.empty()) << c.name;
      // Nothing more passes.
      EXPECT_TRUE(Feed(guard, "<presence/>").passed.empty()) << c.name;
      guard.Reset();
      EXPECT_FALSE(guard.Failed()) << c.name;
      EXPECT_TRUE(Feed(guard, kHeader + "<presence/>").passed == kHeader + "<presence/>")
          << c.name;
    }
  }
}

// Markup that is not a tag, between stanzas or inside one, and never ended: past the
// limit the stream ends, whatever the pieces; the whole stanza before it (sent in the
// same write) still passes, and nothing after the failure does.
TEST(XamvoStreamGuardTest, Feed_UnendedMarkupOtherThanTagsPastTheLimit_EndsTheStream) {
  constexpr size_t kLimit = 20000;
  const std::string before = kHeader + "<presence id='p1'/>";
  const struct {
    const char* name;
    std::string open;
    char filler;
  } cases[] = {
      {"CdataBetweenStanzas", "<![CDATA[", ']'},
      {"InstructionBetweenStanzas", "<?pi ", '?'},
      {"DeclarationBetweenStanzas", "<!DOCTYPE x [", '<'},
      {"CdataInsideAStanza", "<message id='m1'><body><![CDATA[", ']'},
      {"CommentInsideAStanza", "<message id='m1'><!--", '-'},
      {"InstructionInsideAStanza", "<message id='m1'><?pi ", '?'},
      {"QuotedGreaterThanSigns", "<message id='m1' a='", '>'},
      {"EndTagOfAChild", "<message id='m1'><x></x", ' '},
  };
  for (const auto& c : cases) {
    for (size_t piece : {0, 1, 3, 4096}) {
      XamvoStreamGuard guard(256, kLimit);
      const std::string text = c.open + std::string(2 * kLimit, c.filler);
      const Fed run = Feed(guard, before + text, piece);
      EXPECT_TRUE(guard.Failed()) << c.name << ", pieces of " << piece;
      EXPECT_TRUE(run.passed == before) << c.name << ", pieces of " << piece << ": "
                                        << run.passed.substr(0, 200);
      EXPECT_TRUE(Feed(guard, "<presence/>").passed.empty()) << c.name;
    }
  }
}

// Bytes that XML does not allow reach gloox as U+FFFD, however the stanza is cut.
TEST(XamvoStreamGuardTest, Feed_ForbiddenBytesInAStanza_BecomeReplacementCharacters) {
  const std::string R = "\xEF\xBF\xBD";
  const struct {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"NUL", std::string("<message><body>a\0b</body></message>", 35),
       "<message><body>a" + R + "b</body></message>"},
      {"not UTF-8", "<message><body>a\xFF\xE4\xBD</body></message>",
       "<message><body>a" + R + R + "</body></message>"},
      {"control character and reference", "<message><body>a\x01&#0;&#x1b;b</body></message>",
       "<message><body>a" + R + R + R + "b</body></message>"},
      {"in an attribute", "<message id='a\x02" "b'/>", "<message id='a" + R + "b'/>"},
  };
  for (const auto& c : cases) {
    for (size_t piece : {0, 1, 3}) {
      XamvoStreamGuard guard(256);
      const Fed run = Feed(guard, kHeader + c.in + "<presence/>", piece);
      EXPECT_EQ(run.passed, kHeader + c.out + "<presence/>") << c.name << ", pieces of " << piece;
      EXPECT_TRUE(run.dropped.empty()) << c.name;
    }
  }
}

TEST(XamvoStreamGuardTest, Reset_ForgetsAStanzaCutOff) {
  XamvoStreamGuard guard(256);
  Fed first = Feed(guard, kHeader + "<message><body>cut");
  EXPECT_EQ(first.passed, kHeader);
  guard.Reset();
  const Fed second = Feed(guard, kHeader + "<presence/>");
  EXPECT_EQ(second.passed, kHeader + "<presence/>");
}

// A large iq goes aside whole (not to the parser), after what came before it and
// before what follows, however the text is cut; smaller ones and other stanzas pass.
TEST(XamvoStreamGuardTest, Feed_LargeIq_GoesAsideInStreamOrder) {
  const std::string small = "<iq type='result' id='1'/>";
  const std::string large = "<iq type='result' id='2' from='s.x'><q>" + std::string(3000, 'z') +
                            "<s a='&gt;' b=\"'\"/></q></iq>";
  const std::string message = "<message><body>" + std::string(3000, 'm') + "</body></message>";
  for (size_t piece : {1, 7, 100, 100000}) {
    XamvoStreamGuard guard(256);
    std::string passed;
    std::vector<std::string> order;
    const std::string text = kHeader + small + large + message;
    for (size_t at = 0; at < text.size(); at += piece) {
      guard.Feed(
          text.substr(at, piece), passed, [](const XamvoStreamGuard::Dropped&) {}, 1000,
          [&](std::string& before, std::string& stanza) {
            order.push_back(before);
            order.push_back(stanza);
            before.clear();
          });
    }
    order.push_back(passed);
    ASSERT_EQ(order.size(), 3u) << "pieces of " << piece;
    EXPECT_EQ(order[0] + order[1] + order[2], text) << "pieces of " << piece;
    EXPECT_EQ(order[1], large) << "pieces of " << piece;
  }
}

// A stanza left out for its size still tells whose it was: its start tag.
TEST(XamvoStreamGuardTest, Feed_StanzaOverTheSizeLimit_KeepsItsStartTag) {
  XamvoStreamGuard guard(256, 1000);
  const std::string head = "<iq type='result' id='42' from='wyschedule.x'>";
  const Fed run = Feed(guard, kHeader + head + std::string(5000, 'z') + "</iq>", 64);
  ASSERT_EQ(run.dropped.size(), 1u);
  EXPECT_EQ(run.dropped[0].head, head);
  EXPECT_TRUE(run.passed == kHeader);
}

// Of a start tag too long to keep, what says whose answer it was still comes: its id,
// type, sender and addressee, the rest left out.
TEST(XamvoStreamGuardTest, Feed_StanzaOverTheSizeLimitWithALongStartTag_KeepsWhoseItWas) {
  const std::string pad(3000, 'p');
  const struct {
    const char* name;
    std::string head;
    std::string kept;
  } cases[] = {
      {"PaddingAfter",
       "<iq type='result' id='42' from='wyschedule.x' to='a@x/uc' pad='" + pad + "'>",
       "<iq type='result' id='42' from='wyschedule.x' to='a@x/uc'>"},
      {"PaddingBeforeAndDoubleQuotes",
       "<iq pad=\"" + pad + "\" id=\"7\"\ttype = 'error'\nfrom='s.x' xmlns='jabber:client'>",
       "<iq id=\"7\" type='error' from='s.x' xmlns='jabber:client'>"},
  };
  for (const auto& c : cases) {
    for (size_t piece : {0, 1, 7, 64}) {
      XamvoStreamGuard guard(256, 1000 + pad.size());
      const Fed run = Feed(guard, kHeader + c.head + std::string(5000, 'z') + "</iq>", piece);
      ASSERT_EQ(run.dropped.size(), 1u) << c.name;
      EXPECT_EQ(run.dropped[0].head, c.kept) << c.name << ", pieces of " << piece;
      EXPECT_TRUE(run.passed == kHeader) << c.name;
    }
  }
}

// Hostile but well-formed answers pass whole, however the text is cut: long values
// holding the other quote and brackets, CDATA with brackets, comments, "]]>" as text.
TEST(XamvoStreamGuardTest, Feed_HostileButWellFormedAnswers_PassUnchangedInAnyPieces) {
  const std::string longValue(100000, 'v');
  const struct {
    const char* name;
    std::string stanza;
  } cases[] = {
      {"LongValuesBothQuotes",
       "<iq type='result' id='1' a=\"" + longValue + "'>\" b='" + longValue +
           "\"<'><queryMonth><schedule t=\"it's\"/></queryMonth></iq>"},
      {"CdataWithBrackets", "<iq type='result' id='2'><q><![CDATA[ ]] > <a> ]]]]><![CDATA[>]]>" +
                                longValue + "</q></iq>"},
      {"Comments", "<iq type='result' id='3'><!-- <q> ' \" - > --><q/><!----></iq>"},
      {"CdataEndAsText", "<iq type='result' id='4'><q>a ]]> b ]] > c</q></iq>"},
      {"SameIdTwice", "<iq type='result' id='5'><q/></iq><iq type='result' id='5'><q/></iq>"},
      {"DeclarationInStanza", "<iq type='result' id='6'><?pi a='?>'?><q/></iq>"},
  };
  for (const auto& c : cases) {
    for (size_t piece : {0, 1, 2, 3, 7, 4096}) {
      XamvoStreamGuard guard(256);
      const Fed run = Feed(guard, kHeader + c.stanza, piece);
      EXPECT_TRUE(run.passed == kHeader + c.stanza) << c.name << " in pieces of " << piece;
      EXPECT_TRUE(run.dropped.empty()) << c.name << " in pieces of " << piece;
    }
  }
}

// An answer cut half-way by the connection's end is forgotten; the next connection's
// stream starts clean.
TEST(XamvoStreamGuardTest, Reset_AfterAnAnswerCutInsideAQuotedValueOrCdata) {
  for (const std::string& cut : {std::string("<iq type='result' id='1' a='x>"),
                                 std::string("<iq type='result' id='1'><![CDATA[ <a> ]]"),
                                 std::string("<iq type='result' id='1'><!-- --")}) {
    XamvoStreamGuard guard(256);
    Feed(guard, kHeader + cut, 5);
    guard.Reset();
    const std::string next = "<iq type='result' id='2'/>";
    const Fed second = Feed(guard, kHeader + next, 5);
    EXPECT_TRUE(second.passed == kHeader + next) << cut;
  }
}

}  // namespace

// A hostile long start tag names no other stanza than its own: names that only hold
// "id", an "id=" inside another value, both quotes, white space around "=", and a
// value with no quotes (not XML: nothing kept). The tag is cut at every byte.
TEST(XamvoStreamGuardTest, Feed_HostileLongStartTag_KeepsOnlyItsOwnIdentifyingAttributes) {
  const std::string pad(1500, '"');
  const struct {
    const char* name;
    std::string head;
    std::string kept;
  } cases[] = {
      {"NamesHoldingId",
       "<iq xid='1' data-id='2' idx='3' type='result' id='9' pad='" + pad + "'>",
       "<iq type='result' id='9'>"},
      {"IdInsideAnotherValue",
       "<iq foo=\"x id='victim' from='v'\" id='real' type='error' pad='" + pad + "'>",
       "<iq id='real' type='error'>"},
      {"DuplicateIdKeptInOrder", "<iq id='1' pad='" + pad + "' id=\"2\">",
       "<iq id='1' id=\"2\">"},
      {"SpaceAroundEquals", "<iq pad='" + pad + "' id \t\n= \r'5' from\n=\"a'b\">",
       "<iq id='5' from=\"a'b\">"},
  };
  for (const auto& c : cases) {
    for (size_t piece : {1, 2, 3, 5, 1021}) {
      XamvoStreamGuard guard(256, 200000);
      const Fed run = Feed(guard, kHeader + c.head + std::string(200000, 'z') + "</iq>", piece);
      ASSERT_EQ(run.dropped.size(), 1u) << c.name;
      EXPECT_EQ(run.dropped[0].head, c.kept) << c.name << ", pieces of " << piece;
      EXPECT_TRUE(run.passed == kHeader) << c.name;
    }
  }
}

namespace {

// n empty spans of `perSpan` attributes each: attribute-heavy markup.
std::string Spans(int n, int perSpan) {
  std::string one = "<span";
  for (int i = 0; i < perSpan; ++i) one += " a" + std::to_string(i) + "='v'";
  one += "/>";
  std::string s;
  for (int i = 0; i < n; ++i) s += one;
  return s;
}

// A stanza that is not an answer to the program's own request has lower limits, in bytes
// and in attributes all told: past either it is left out whole (and nothing of it is
// kept), while an answer as large passes.
TEST(XamvoStreamGuardTest, Feed_MessagePastItsOwnLimits_IsLeftOutWhileAnAnswerAsLargePasses) {
  constexpr size_t kMessageBytes = 4000;
  constexpr int kMessageAttributes = 100;
  const std::string text(kMessageBytes, 't');
  const struct {
    const char* name;
    std::string stanza;
    bool passes;
    bool tooManyAttributes;
  } cases[] = {
      {"message within both", "<message id='m'><body>b</body>" + Spans(9, 10) + "</message>", true,
       false},
      {"message past the bytes", "<message id='m'><body>" + text + "</body></message>", false,
       false},
      {"message past the attributes", "<message id='m'>" + Spans(11, 10) + "</message>", false,
       true},
      {"presence past the bytes", "<presence><status>" + text + "</status></presence>", false,
       false},
      {"request past the bytes", "<iq type='set' id='r'><q>" + text + "</q></iq>", false, false},
      {"request past the attributes", "<iq type='get' id='r'>" + Spans(11, 10) + "</iq>", false,
       true},
      {"self-closing message, long start tag", "<message id='m' a='" + text + "'/>", false, false},
      {"result past both", "<iq type='result' id='1'><q>" + text + Spans(11, 10) + "</q></iq>",
       true, false},
      {"error past both", "<iq id='1' type=\"error\"><q>" + text + Spans(11, 10) + "</q></iq>",
       true, false},
  };
  const std::string after = "<message><body>after</body></message>";
  for (const auto& c : cases) {
    for (size_t piece : {0, 1, 7, 1000}) {
      XamvoStreamGuard guard(256, 100000, 256, kMessageBytes, kMessageAttributes);
      const Fed run = Feed(guard, kHeader + c.stanza + after, piece);
      EXPECT_FALSE(guard.Failed()) << c.name << ", pieces of " << piece;
      EXPECT_TRUE(run.passed == kHeader + (c.passes ? c.stanza : "") + after)
          << c.name << ", pieces of " << piece;
      ASSERT_EQ(run.dropped.size(), c.passes ? 0u : 1u) << c.name << ", pieces of " << piece;
      if (c.passes) continue;
      EXPECT_FALSE(run.dropped[0].partly) << c.name;
      EXPECT_EQ(run.dropped[0].tooManyAttributes, c.tooManyAttributes) << c.name;
      EXPECT_EQ(run.dropped[0].bytes, c.stanza.size()) << c.name;
    }
  }
}

// The case the lower limits are for: a message of 20 000 spans of 100 attributes each
// (14 MB) costs a scan, and is gone as soon as its attributes pass the limit.
TEST(XamvoStreamGuardTest, Feed_AttributeHeavyMessageOfManyMegabytes_IsLeftOutAtTheDefaults) {
  const std::string stanza =
      "<message id='rich'><body>b</body><html>" + Spans(20000, 100) + "</html></message>";
  ASSERT_GT(stanza.size(), 14u << 20);
  XamvoStreamGuard guard;
  const Fed run = Feed(guard, kHeader + stanza + "<presence/>", 65536);
  EXPECT_TRUE(run.passed == kHeader + "<presence/>");
  ASSERT_EQ(run.dropped.size(), 1u);
  EXPECT_TRUE(run.dropped[0].tooManyAttributes);
  EXPECT_FALSE(guard.Failed());
}

// A stream cut off inside a stanza reads everything after it as part of that stanza:
// what stays open keeps its number, which the connection times. A message is open
// from its start tag to its end, whole; of an answer only a tag is. Inside a message a
// tag's bytes end the stream at the message's limit, not the answer's.
TEST(XamvoStreamGuardTest, Feed_StanzaOrTagLeftOpen_KeepsItsNumberUntilItEnds) {
  const std::string later = "<message id='later'><body>hi</body></message>";
  for (size_t piece : {1, 3, 64}) {
    XamvoStreamGuard guard(256, 100000, 256, 4000);
    Feed(guard, kHeader + "<presence/>", piece);
    EXPECT_EQ(guard.Open(), 0u);
    // An answer: its tags, one at a time.
    Feed(guard, "<iq type='result' id='1'><q a=\"", piece);
    const unsigned long long tag = guard.Open();
    EXPECT_NE(tag, 0u);
    Feed(guard, later, piece);
    EXPECT_EQ(guard.Open(), tag) << "pieces of " << piece;
    Feed(guard, "\">text", piece);
    EXPECT_EQ(guard.Open(), 0u) << "pieces of " << piece;
    Feed(guard, "<r a='", piece);
    EXPECT_NE(guard.Open(), 0u);
    EXPECT_NE(guard.Open(), tag);
    Feed(guard, "'/></q></iq>", piece);
    EXPECT_EQ(guard.Open(), 0u);
    // A message: open as one, whatever of it ends.
    Feed(guard, "<message id='m'><body>cut", piece);
    const unsigned long long message = guard.Open();
    EXPECT_NE(message, 0u);
    Feed(guard, later + "<x a=\"", piece);
    EXPECT_EQ(guard.Open(), message) << "pieces of " << piece;
    std::string more;
    while (more.size() < 4000) more += later;
    const Fed run = Feed(guard, more, piece);
    EXPECT_TRUE(guard.Failed()) << "pieces of " << piece;
    EXPECT_TRUE(run.passed.empty());
  }
}

}  // namespace
