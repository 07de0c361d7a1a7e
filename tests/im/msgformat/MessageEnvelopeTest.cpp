/*
 * Checks the envelope of a chat message, which is everything around its body. Building gives two
 * strings: the head is the opening message tag with its addresses, and the tail holds the receipt
 * request and the consult event; the closing tag is in neither. Decoding goes the other way and
 * fills addresses, session id, flags and time from a parsed stanza. Both directions share one
 * idea: a room or public account that stands in for a person is kept in FromAs or ToAs, apart from
 * the person's own address. The session id is then picked from these fields.
 */
#include <gtest/gtest.h>

#include "core/text/LocalDateTimes.h"
#include "im/msgformat/MessageEnvelope.h"
#include "session/proto/ProtocolConstants.h"
#include "tests/core/log/LogFolderFixture.h"
#include "tests/im/msgformat/MsgFormatTestSupport.h"

namespace {

const std::string kNsPublicU8 = CStringToUtf8(kNsPublic);

// FromAs, ToAs and ToRs stay empty, which gives the plain one-to-one envelope. Cases set just the
// fields they are about.
ImMsg MessageEnvelopeOutgoing() {
  ImMsg msg;
  msg.Id = u"m1";
  msg.From = kOwnJid;
  msg.FromRs = u"uc";
  msg.To = u"bob@zalvo.test";
  return msg;
}

// With ToAs set, the public account becomes the sender on the wire and the real sender, resource
// included, moves into the consult element's askerJID. With FromAs set, the account becomes the
// addressee and To moves into consultResp instead. With both set, both addresses are replaced but
// only consultResp is written.
TEST(BuildMessageEnvelopeTest, BuildMessageEnvelope_WritesHeadAndTail) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*edit)(ImMsg&);
    std::string head;
    std::string tail;
  } cases[] = {
      {"plain", [](ImMsg&) {},
       "<message type='chat' id='m1' from='me@zalvo.test/uc' to='bob@zalvo.test'>", ""},
      {"receipt", [](ImMsg& m) { m.NeedAck = 1; },
       "<message type='chat' id='m1' from='me@zalvo.test/uc' to='bob@zalvo.test'>",
       "<request xmlns='urn:xmpp:receipts'/>"},
      {"resources", [](ImMsg& m) { m.ToRs = u"DU_Vuvora"; },
       "<message type='chat' id='m1' from='me@zalvo.test/uc' to='bob@zalvo.test/DU_Vuvora'>", ""},
      {"consult question",
       [](ImMsg& m) {
         m.ToAs = u"help@wypublic.zalvo.test";
         m.NeedAck = 1;
       },
       "<message type='chat' id='m1' from='help@wypublic.zalvo.test' to='bob@zalvo.test'>",
       "<request xmlns='urn:xmpp:receipts'/><wyEvent xmlns='" + kNsPublicU8 +
           "'><consult askerJID='me@zalvo.test/uc' /></wyEvent>"},
      {"consult answer", [](ImMsg& m) { m.FromAs = u"help@wypublic.zalvo.test"; },
       "<message type='chat' id='m1' from='me@zalvo.test/uc' to='help@wypublic.zalvo.test'>",
       "<wyEvent xmlns='" + kNsPublicU8 + "'><consultResp askerJID='bob@zalvo.test' /></wyEvent>"},
      {"both accounts",
       [](ImMsg& m) {
         m.ToAs = u"in@wypublic.zalvo.test";
         m.FromAs = u"out@wypublic.zalvo.test";
       },
       "<message type='chat' id='m1' from='in@wypublic.zalvo.test' to='out@wypublic.zalvo.test'>",
       "<wyEvent xmlns='" + kNsPublicU8 + "'><consultResp askerJID='bob@zalvo.test' /></wyEvent>"},
      // Values from peers are escaped: a quote cannot end an attribute.
      {"hostile values",
       [](ImMsg& m) {
         // Each of these values ends up inside an attribute quoted with apostrophes. In the
         // asker's address the resource is escaped as well, not just the bare part.
         m.Id = u"a'b\"c";
         m.From = u"o'neil&co@zalvo.test";
         m.FromRs = u"<r>";
         m.ToAs = u"p'@wypublic.zalvo.test";
       },
       "<message type='chat' id='a&apos;b&quot;c' from='p&apos;@wypublic.zalvo.test' "
       "to='bob@zalvo.test'>",
       "<wyEvent xmlns='" + kNsPublicU8 +
           "'><consult askerJID='o&apos;neil&amp;co@zalvo.test/&lt;r&gt;' /></wyEvent>"},
  };
  for (const Case& c : cases) {
    ImMsg msg = MessageEnvelopeOutgoing();
    c.edit(msg);
    // Filled beforehand to show that both strings are replaced, not appended to, and that the tail
    // is emptied when there is nothing to write.
    CString head = u"stale", tail = u"stale";
    BuildMessageEnvelope(msg, head, tail);
    EXPECT_EQ(U8(head), c.head) << c.name;
    EXPECT_EQ(U8(tail), c.tail) << c.name;
  }
}

// The id made up for the wire is 36 characters long with its first hyphen at index 8, the usual
// GUID text without braces. It is not stored in the message, so a caller that must match a later
// receipt has to set Id before building.
TEST(BuildMessageEnvelopeTest, BuildMessageEnvelope_EmptyId_GetsGuidOnWireOnly) {
  ImMsg msg = MessageEnvelopeOutgoing();
  msg.Id.Empty();
  CString head, tail;
  BuildMessageEnvelope(msg, head, tail);
  // The head alone is an unclosed element, so the closing tag is added to make it parseable.
  auto parsed = ParseStanza(head + u"</message>");
  ASSERT_NE(parsed->root, nullptr);
  EXPECT_EQ(parsed->header.Id.GetLength(), 36);
  EXPECT_EQ(parsed->header.Id.Find(u'-'), 8);
  EXPECT_TRUE(msg.Id.IsEmpty());
  // Building the same message again draws a new id, which is why the two heads differ.
  CString head2, tail2;
  BuildMessageEnvelope(msg, head2, tail2);
  EXPECT_NE(head, head2);
}

TEST(BuildMessageEnvelopeTest, BuildPlainBody_EscapesEveryItemText) {
  ImMsg msg = MessageEnvelopeOutgoing();
  // A message without items still gets a body element, though an empty one.
  EXPECT_EQ(U8(BuildPlainBody(msg)), "<body></body>");
  // The texts are joined without a separator, and the picture, having no Text here, adds nothing.
  // The escape \x01 ends before the z only because z is not a hex digit; a letter from a to f in
  // its place would become part of the character.
  msg.CItems = {Item({{kAttrId, u"0"}, {kAttrType, kItemText}, {kAttrText, u"a<b>&'\"\x01z"}}),
                Item({{kAttrId, u"1"}, {kAttrType, kItemImage}}),
                Item({{kAttrId, u"2"}, {kAttrType, kItemText}, {kAttrText, u"中文"}})};
  // Characters XML forbids are dropped, or the server would close the stream.
  EXPECT_EQ(U8(BuildPlainBody(msg)), "<body>a&lt;b&gt;&amp;&apos;&quot;z中文</body>");
}

// The expected fields after decoding; an empty string means the field must be empty. The As fields
// hold the room or public account, the Rs fields the resource.
struct DecodeCase {
  const char* name;
  std::u16string stanza;
  const char* from;
  const char* fromAs;
  const char* fromRs;
  const char* to;
  const char* toAs;
  const char* toRs;
  const char* sessionId;
};

TEST(DecodeMessageEnvelopeTest, DecodeMessageEnvelope_FillsHeaderAndSessionId) {
  // A string object rather than the bare constant, so that the literals in the table can be joined
  // to it with a plus sign.
  const std::u16string pub = kNsPublic;
  DecodeCase cases[] = {
      {"one to one",
       u"<message type='chat' id='1' from='bob@zalvo.test/DU_Vuvora' to='me@zalvo.test/uc'/>",
       "bob@zalvo.test", "", "DU_Vuvora", "me@zalvo.test", "", "uc", "bob@zalvo.test"},
      {"own message from another device",
       u"<message type='chat' id='1' from='me@zalvo.test/DU_Vuvora' to='bob@zalvo.test'/>",
       "me@zalvo.test", "", "DU_Vuvora", "bob@zalvo.test", "", "", "bob@zalvo.test"},
      {"chat-room member",
       u"<message type='chat' id='1' from='r1@riduzezezozo.zalvo.test/alice' "
       u"to='me@zalvo.test/uc'/>",
       "alice@zalvo.test", "r1@riduzezezozo.zalvo.test", "", "me@zalvo.test", "", "uc",
       "r1@riduzezezozo.zalvo.test"},
      {"chat room without member",
       u"<message type='chat' id='1' from='r1@riduzezezozo.zalvo.test' to='me@zalvo.test/uc'/>",
       "r1@riduzezezozo.zalvo.test", "", "", "me@zalvo.test", "", "uc",
       "r1@riduzezezozo.zalvo.test"},
      {"consult question",
       u"<message type='chat' id='1' from='help@wypublic.zalvo.test' to='agent@zalvo.test/uc'>"
       u"<wyEvent xmlns='" +
           pub + u"'><consult askerJID='v@zalvo.test/web'/></wyEvent></message>",
       "v@zalvo.test", "", "web", "agent@zalvo.test", "help@wypublic.zalvo.test", "uc",
       "help@wypublic.zalvo.test~v@zalvo.test"},
      // Only a public account asks on another's behalf: from anyone else the event
      // is ignored, or a user could write in another's name.
      {"consult question from a user",
       u"<message type='chat' id='1' from='help@zalvo.test' to='me@zalvo.test/uc'>"
       u"<wyEvent xmlns='" +
           pub + u"'><consult askerJID='v@zalvo.test/web'/></wyEvent></message>",
       "help@zalvo.test", "", "", "me@zalvo.test", "", "uc", "help@zalvo.test"},
      {"consult question from a resource with the mark",
       u"<message type='chat' id='1' from='help@zalvo.test/wypublic' to='me@zalvo.test/uc'>"
       u"<wyEvent xmlns='" +
           pub + u"'><consult askerJID='me@zalvo.test/uc'/></wyEvent></message>",
       "help@zalvo.test", "", "wypublic", "me@zalvo.test", "", "uc", "help@zalvo.test"},
      {"consult answer to a user",
       u"<message type='chat' id='1' from='agent@zalvo.test/uc' to='me@zalvo.test/uc'>"
       u"<wyEvent xmlns='" +
           pub + u"'><consultResp askerJID='v@zalvo.test'/></wyEvent></message>",
       "agent@zalvo.test", "", "uc", "me@zalvo.test", "", "uc", "agent@zalvo.test"},
      {"resource with the rooms' mark",
       u"<message type='chat' id='1' from='bob@zalvo.test/v@x/riduzezezozo' "
       u"to='me@zalvo.test/uc'/>",
       "bob@zalvo.test", "", "v@x/riduzezezozo", "me@zalvo.test", "", "uc", "bob@zalvo.test"},
      {"consult answer",
       u"<message type='chat' id='1' from='agent@zalvo.test/uc' to='help@wypublic.zalvo.test'>"
       u"<wyEvent xmlns='other'><consult askerJID='x@y'/></wyEvent>"
       u"<wyEvent xmlns='" +
           pub +
           u"'><consult askerJID=''/><consultResp askerJID='v@zalvo.test'/>"
           u"</wyEvent></message>",
       "agent@zalvo.test", "help@wypublic.zalvo.test", "uc", "v@zalvo.test", "", "",
       "help@wypublic.zalvo.test~v@zalvo.test"},
      // A resource may hold "/": the bare JID ends at the first one.
      {"resource with slashes",
       u"<message type='chat' id='1' from='bob@zalvo.test/phone/2/x' to='me@zalvo.test/uc/a'/>",
       "bob@zalvo.test", "", "phone/2/x", "me@zalvo.test", "", "uc/a", "bob@zalvo.test"},
      {"chat-room member with slashes",
       u"<message type='chat' id='1' from='r1@riduzezezozo.zalvo.test/al/ice' "
       u"to='me@zalvo.test/uc'/>",
       "al/ice@zalvo.test", "r1@riduzezezozo.zalvo.test", "", "me@zalvo.test", "", "uc",
       "r1@riduzezezozo.zalvo.test"},
      {"escaped values",
       u"<message type='chat' id='1' from='o&apos;neil&amp;co@zalvo.test/r&lt;1' "
       u"to='me@zalvo.test'/>",
       "o'neil&co@zalvo.test", "", "r<1", "me@zalvo.test", "", "", "o'neil&co@zalvo.test"},
  };
  for (const DecodeCase& c : cases) {
    ImMsg msg;
    auto parsed = ParseStanza(c.stanza);
    ASSERT_NE(parsed->root, nullptr) << c.name;
    // The domain completes the address of a room member, and our own JID decides which side is the
    // peer: a message sent by us from another device belongs to the session of its addressee.
    ASSERT_EQ(DecodeMessageEnvelope(msg, parsed->header, parsed->root, kOwnDomain, kOwnJid), 1)
        << c.name;
    EXPECT_EQ(U8(msg.From), c.from) << c.name;
    EXPECT_EQ(U8(msg.FromAs), c.fromAs) << c.name;
    EXPECT_EQ(U8(msg.FromRs), c.fromRs) << c.name;
    EXPECT_EQ(U8(msg.To), c.to) << c.name;
    EXPECT_EQ(U8(msg.ToAs), c.toAs) << c.name;
    EXPECT_EQ(U8(msg.ToRs), c.toRs) << c.name;
    EXPECT_EQ(U8(msg.SessionId), c.sessionId) << c.name;
    EXPECT_EQ(U8(msg.Id), "1") << c.name;
    // The stanzas in the table all have type chat, those from rooms included, so a room is
    // recognised by its address and not by MsgType.
    EXPECT_EQ(msg.MsgType, 0) << c.name;
  }
}

// Only the exact type chat is decoded. A missing type or one in another case, such as Chat, is
// refused as well, and reading ends at the envelope even if there is a body.
TEST(DecodeMessageEnvelopeTest, DecodeMessageEnvelope_OtherTypes_LeaveMessageUntouched) {
  for (const char16_t* stanza :
       {u"<message type='groupchat' id='1' from='a@b' to='c@d'><body>x</body></message>",
        u"<message type='normal' id='1' from='a@b' to='c@d'/>",
        u"<message type='headline' id='1' from='a@b' to='c@d'/>",
        u"<message type='Chat' id='1' from='a@b' to='c@d'/>",
        u"<message id='1' from='a@b' to='c@d'><body>x</body></message>"}) {
    ImMsg msg;
    // A value set beforehand shows that a refused stanza neither overwrites nor clears the
    // message.
    msg.Id = u"keep";
    EXPECT_EQ(ReadStanza(stanza, msg), "envelope") << U8(stanza);
    EXPECT_EQ(U8(msg.Id), "keep");
    EXPECT_TRUE(msg.From.IsEmpty());
  }
}

// The first delay with a non-empty stamp gives the time, so the 2015 stamp wins over the empty one
// before it and the 2016 one after it. For receipts the first request that has a namespace settles
// the matter: with urn:other in front, the real receipt request behind it is not looked at and
// NeedAck stays 0. A request inside the message-state event sets SetRead and leaves NeedAck alone.
TEST(DecodeMessageEnvelopeTest, DecodeMessageEnvelope_FlagsAndTime) {
  struct Case {
    const char* name;
    // Placed directly under the message element, after an otherwise fixed opening tag.
    std::u16string children;
    int needAck;
    int setRead;
    const char* time;  // ISO text of DateTime
  } cases[] = {
      {"no delay", u"", 0, 0, "1970-01-01T00:00:00.000Z"},
      {"first non-empty stamp",
       u"<delay stamp=''/><delay stamp='2015-03-07T04:05:06.007Z'/>"
       u"<delay stamp='2016-01-01T00:00:00.000Z'/>",
       0, 0, "2015-03-07T04:05:06.007Z"},
      {"receipt", u"<request xmlns='urn:xmpp:receipts'/>", 1, 0, "1970-01-01T00:00:00.000Z"},
      {"first namespaced request decides",
       u"<request/><request xmlns='urn:other'/><request xmlns='urn:xmpp:receipts'/>", 0, 0,
       "1970-01-01T00:00:00.000Z"},
      {"read request",
       u"<wyEvent xmlns='x'/><wyEvent xmlns='" + std::u16string(kNsMessageState) +
           u"'><request/></wyEvent>",
       0, 1, "1970-01-01T00:00:00.000Z"},
  };
  for (const Case& c : cases) {
    ImMsg msg;
    std::u16string stanza =
        u"<message type='chat' id='1' from='bob@zalvo.test' to='me@zalvo.test'>" + c.children +
        u"</message>";
    auto parsed = ParseStanza(stanza);
    ASSERT_EQ(DecodeMessageEnvelope(msg, parsed->header, parsed->root, kOwnDomain, kOwnJid), 1);
    EXPECT_EQ(msg.NeedAck, c.needAck) << c.name;
    EXPECT_EQ(msg.SetRead, c.setRead) << c.name;
    EXPECT_EQ(U8(LocalDateTimeToIsoText(msg.DateTime)), c.time) << c.name;
  }
}

// A live message without a server stamp is usual: decoding it logs nothing.
TEST(DecodeMessageEnvelopeTest, DecodeMessageEnvelope_NoStamp_LogsNothing) {
  // Kept so that the state root can be put back once the log folder of this test is gone;
  // otherwise later tests would run with a changed root.
  const CString stateRoot = GetStateRoot();
  {
    LogFolder log;
    ImMsg msg;
    auto parsed = ParseStanza(u"<message type='chat' id='1' from='bob@zalvo.test' to='me@zalvo.test'>"
                              u"<body>hi</body></message>");
    ASSERT_EQ(DecodeMessageEnvelope(msg, parsed->header, parsed->root, kOwnDomain, kOwnJid), 1);
    // The time falls back to the smallest local time, the same 1970 value that the flag cases
    // expect without a delay.
    EXPECT_EQ(msg.DateTime, MinLocalDateTime());
    // The logger is ended before the bytes are read, so the empty result covers its whole life and
    // not just what it had written until then.
    Logger::DestroyInstance();
    EXPECT_EQ(log.Bytes(), "");
  }
  SetStateRoot(stateRoot);
}

// A room in FromAs or ToAs comes first and is the whole session id, even when the other field
// names a public account. Next comes a public account, joined by a tilde to the person on the
// other side: with FromAs that is To, with ToAs it is From, so each asker has a session of their
// own with the account. Without either, the id is To when From is our own JID, and From otherwise.
TEST(AssignSessionIdTest, AssignSessionId_FirstMatchingRuleWins) {
  struct Case {
    const char16_t* from;
    const char16_t* fromAs;
    const char16_t* to;
    const char16_t* toAs;
    const char* sessionId;
  } cases[] = {
      {u"a@x", u"r@riduzezezozo.x", u"b@x", u"p@wypublic.x", "r@riduzezezozo.x"},
      {u"a@x", u"p@wypublic.x", u"b@x", u"r@riduzezezozo.x", "r@riduzezezozo.x"},
      {u"a@x", u"p@wypublic.x", u"b@x", u"", "p@wypublic.x~b@x"},
      {u"a@x", u"", u"b@x", u"p@wypublic.x", "p@wypublic.x~a@x"},
      {kOwnJid, u"", u"b@x", u"", "b@x"},
      {u"a@x", u"", kOwnJid, u"", "a@x"},
  };
  for (const Case& c : cases) {
    ImMsg msg;
    msg.From = c.from;
    msg.FromAs = c.fromAs;
    msg.To = c.to;
    msg.ToAs = c.toAs;
    // Works on the message fields alone, so they must be filled before the call; no stanza is
    // needed.
    AssignSessionId(msg, kOwnJid);
    EXPECT_EQ(U8(msg.SessionId), c.sessionId);
  }
}

}  // namespace
