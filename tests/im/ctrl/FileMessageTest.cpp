// The message that shows a file transfer in a conversation.
#include <gtest/gtest.h>

#include "im/ctrl/ImMsgFileTransfer.h"
#include "platform/base/TextConv.h"

namespace {

// Turns a transfer record into the archived message a conversation shows and checks its fields.
// Both tests start from the same open incoming offer from Alice to Bob; the first reads the
// message built from it as it stands, the second changes type, state, direction and room and
// follows what they alter: the kind, the link, the session, the processed flag and the
// availability.
TransferItem Record() {
  TransferItem r;
  r.Id = u"f1";
  r.Name = u"plan.doc";
  r.Sender = u"alice@example.org/uc";
  r.Receiver = u"bob@example.org";
  r.Url = u"http://h/files/f1";
  r.DownloadUrl = u"http://h/files/stored";
  r.Digest = u"d";
  // Above 4294967295, the most 32 bits hold, so a size cut to 32 bits on its way to the message's
  // size attribute would show.
  r.Size = 5000000000LL;
  r.Type = 1;
  r.State = 1;
  r.Direction = TransferItem::kIncoming;
  return r;
}

TEST(BuildFileMessage, OpenOfferFromAPeer_IsUnreadInThePeersConversation) {
  ArchivedMessage m;
  BuildFileMessage(Record(), m);
  EXPECT_EQ(m.IsProcessed, 0);
  EXPECT_EQ(m.Msg.Id, u"MsgIdf1");
  EXPECT_EQ(m.Msg.From, u"alice@example.org");
  EXPECT_EQ(m.Msg.FromRs, u"uc");
  EXPECT_EQ(m.Msg.SessionId, u"alice@example.org");
  ASSERT_EQ(m.Msg.CItems.size(), 1u);
  const ImMsgItem& item = m.Msg.CItems[0];
  EXPECT_EQ(GetItemValue(kAttrType, item), u"File");
  EXPECT_EQ(GetItemValue(kAttrFileType, item), u"Offline");
  EXPECT_EQ(GetItemValue(kAttrUrl, item), u"http://h/files/f1");
  EXPECT_EQ(GetItemValue(kAttrSize, item), u"5000000000");
  EXPECT_EQ(GetItemValue(kAttrIsAvailable, item), u"True");
  ASSERT_EQ(m.Msg.SItems.size(), 1u);
  EXPECT_EQ(GetItemValue(kAttrLayoutType, m.Msg.SItems[0]), u"Special-File");
}

TEST(BuildFileMessage, KindsDirectionsAndRooms) {
  // Of the four rows only the one in state 1 is unprocessed and only the one in state 2 is
  // unavailable. The room's row takes its session from GroupId, the others from the sender, even
  // with direction 2.
  struct Case {
    int type, state, direction;
    const char16_t* group;
    const char16_t* fileType;
    const char16_t* url;
    const char16_t* session;
    int processed;
    bool available;
  } cases[] = {
      {3, 16, 1, u"r@riduzezezozo.example.org", u"ChatRoom", u"http://h/files/f1",
       u"r@riduzezezozo.example.org", 1, true},
      {1, 4, 2, u"", u"Offline", u"http://h/files/stored", u"alice@example.org", 1, true},
      {6, 2, 1, u"", u"Online", u"http://h/files/f1", u"alice@example.org", 1, false},
      {5, 1, 1, u"", u"", u"http://h/files/f1", u"alice@example.org", 0, true},
  };
  for (const Case& c : cases) {
    TransferItem r = Record();
    r.Type = c.type;
    r.State = c.state;
    r.Direction = c.direction;
    r.GroupId = c.group;
    ArchivedMessage m;
    BuildFileMessage(r, m);
    const ImMsgItem& item = m.Msg.CItems[0];
    EXPECT_EQ(GetItemValue(kAttrFileType, item), CString(c.fileType)) << c.type;
    EXPECT_EQ(GetItemValue(kAttrUrl, item), CString(c.url)) << c.type;
    EXPECT_EQ(m.Msg.SessionId, CString(c.session)) << c.type;
    EXPECT_EQ(m.IsProcessed, c.processed) << c.type;
    EXPECT_EQ(GetItemValue(kAttrIsAvailable, item) == u"True", c.available) << c.type;
  }
}

}  // namespace
