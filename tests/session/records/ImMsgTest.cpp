/*
 * Checks the message record and the attribute maps that make up its content. Items are built by a
 * helper and placed in CItems, from which the message derives its kinds, its plain text and
 * whether it carries a file. Direction and peer come from the address fields and the user's bare
 * JID, passed in or taken from the signed-in session.
 */
#include <Poco/Timespan.h>
#include <gtest/gtest.h>

#include "FakeSession.h"
#include "session/records/ImMsg.h"
#include "tests/support/CaseName.h"

namespace {

// A null text leaves the attribute out altogether, so such an item has two entries and not three.
ImMsgItem Item(const char16_t* id, const char16_t* type, const char16_t* text = nullptr) {
  ImMsgItem item;
  item[kAttrId] = id;
  item[kAttrType] = type;
  if (text) item[kAttrText] = text;
  return item;
}

TEST(ImMsg, Constructor_EmptyWithCurrentTime) {
  Poco::LocalDateTime before;
  ImMsg msg;
  Poco::LocalDateTime after;
  EXPECT_TRUE(msg.Id.IsEmpty() && msg.From.IsEmpty() && msg.FromAs.IsEmpty() &&
              msg.FromRs.IsEmpty() && msg.To.IsEmpty() && msg.ToAs.IsEmpty() &&
              msg.ToRs.IsEmpty() && msg.SessionId.IsEmpty());
  EXPECT_EQ(msg.MsgType, 0);
  EXPECT_EQ(msg.NeedAck, 0);
  EXPECT_EQ(msg.SetRead, 0);
  EXPECT_TRUE(msg.CItems.empty());
  EXPECT_TRUE(msg.SItems.empty());
  // The creation time is bracketed by two clock readings, as an exact value cannot be known.
  EXPECT_GE(msg.DateTime.timestamp(), before.timestamp());
  EXPECT_LE(msg.DateTime.timestamp(), after.timestamp());
}

TEST(ImMsgItem, GetItemValue_MissingKeyDoesNotInsert) {
  ImMsgItem item = Item(u"1", kItemText, u"hi");
  EXPECT_EQ(GetItemValue(u"Url", item), u"");
  // Compares addresses: a missing key yields a reference to the one shared empty text. Nothing is
  // inserted, so the item keeps its three entries.
  EXPECT_EQ(&GetItemValue(u"Url", item), &EmptyText());
  EXPECT_EQ(item.size(), 3u);
  EXPECT_EQ(GetItemIdOrEmpty(item), u"1");
  EXPECT_EQ(LineFeedText(), u"\n");
}

TEST(ImMsgItem, GetItemType_InsertsEmptyWhenMissing) {
  ImMsgItem item;
  EXPECT_EQ(GetItemType(item), u"");
  EXPECT_EQ(item.count(kAttrType), 1u);
  // These accessors return writable references and insert a missing key, so reading through them
  // can grow an item. Three keys touched give a size of 3.
  GetItemId(item) = u"x";
  GetItemText(item) = u"t";
  EXPECT_EQ(item.size(), 3u);
  EXPECT_EQ(GetItemIdOrEmpty(item), u"x");
}

TEST(ImMsgItem, AttributesOrderedByCodeUnits) {
  ImMsgItem item;
  item[u"b"] = u"2";
  item[u"B"] = u"1";
  item[u"a"] = u"3";
  std::u16string keys;
  for (const auto& [k, v] : item) keys += k.str();
  // Upper case sorts first because B is 0x42, while a is 0x61 and b is 0x62.
  EXPECT_EQ(keys, u"Bab");
}

TEST(ImMsg, GetItemTypes_KindsInFixedOrderOnce) {
  ImMsg msg;
  msg.CItems = {Item(u"1", kItemText, u"a"), Item(u"2", kItemImage), Item(u"3", kItemText, u"b")};
  EXPECT_EQ(msg.GetItemTypes(), u"(Image)(Text)");
  msg.CItems.push_back(Item(u"4", kItemMsgFile));
  msg.CItems.push_back(Item(u"5", kItemVoice));
  msg.CItems.push_back(Item(u"6", kItemBr));
  msg.CItems.push_back(Item(u"7", kItemFile));
  // The order is that of the kinds and not of the items: Text comes first in the list but last
  // here. A repeated kind is named once, and the line break item adds nothing.
  EXPECT_EQ(msg.GetItemTypes(), u"(Image)(Voice)(File)(MsgFile)(Text)");
  EXPECT_EQ(ImMsg().GetItemTypes(), u"");
}

TEST(ImMsg, GetTextOnly_FindItem_HasFileItem) {
  ImMsg msg;
  msg.CItems = {Item(u"1", kItemText, u"你好"), Item(u"2", kItemBr), Item(u"3", kItemText, u" x")};
  // Texts are joined with nothing between them; the line break item does not add a line feed.
  EXPECT_EQ(msg.GetTextOnly(), u"你好 x");
  EXPECT_FALSE(msg.HasFileItem());
  ASSERT_NE(msg.FindItem(u"3"), nullptr);
  EXPECT_EQ(GetItemValue(kAttrText, *msg.FindItem(u"3")), u" x");
  EXPECT_EQ(msg.FindItem(u"9"), nullptr);
  msg.CItems.push_back(Item(u"4", kItemMsgFile));
  EXPECT_TRUE(msg.HasFileItem());
  msg.CItems.back()[kAttrType] = kItemFile;
  EXPECT_TRUE(msg.HasFileItem());
}

struct DirectionCase {
  const char16_t* from;
  const char16_t* fromAs;
  const char16_t* fromRs;
  const char16_t* to;
  const char16_t* toAs;
  int direction;
};

class ImMsgDirectionTest : public ::testing::TestWithParam<DirectionCase> {};

TEST_P(ImMsgDirectionTest, GetDirection) {
  const DirectionCase& c = GetParam();
  ImMsg msg;
  msg.From = c.from;
  msg.FromAs = c.fromAs;
  msg.FromRs = c.fromRs;
  msg.To = c.to;
  msg.ToAs = c.toAs;
  EXPECT_EQ(msg.GetDirection(u"me@d"), c.direction);
  // Direction 2 means sent by the user, so the peer is To; for 1 the peer is From.
  EXPECT_EQ(msg.GetPeerJid(u"me@d"), c.direction == 2 ? msg.To : msg.From);
}

// A From other than the user gives 1, and a different To then gives 2. When both are the user, the
// remaining fields decide: the FromAs case gives 2 even with resource DU_Vuvora, and the ToAs case
// gives 1 even with uc. With neither set, resource uc gives 2 and the others give 1, UC included,
// since case matters.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImMsgDirectionTest,
    ::testing::Values(DirectionCase{u"peer@d", u"", u"uc", u"me@d", u"", 1},
                      DirectionCase{u"me@d", u"", u"uc", u"peer@d", u"", 2},
                      DirectionCase{u"ME@d", u"", u"uc", u"peer@d", u"", 1},  // case-sensitive
                      DirectionCase{u"me@d", u"r@riduzezezozo.d", u"DU_Vuvora", u"me@d", u"", 2},
                      DirectionCase{u"me@d", u"", u"uc", u"me@d", u"svc@wypublic.d", 1},
                      DirectionCase{u"me@d", u"", u"uc", u"me@d", u"", 2},
                      DirectionCase{u"me@d", u"", u"DU_Vuvora", u"me@d", u"", 1},
                      DirectionCase{u"me@d", u"", u"zv_iOS", u"me@d", u"", 1},
                      DirectionCase{u"me@d", u"", u"UC", u"me@d", u"", 1}),
    CaseName());

TEST(ImMsg, GetDirection_UsesSignedInUser) {
  ImMsg msg;
  msg.From = u"me@d";
  msg.To = u"peer@d";
  EXPECT_EQ(msg.GetDirection(), 1);  // nobody signed in
  // Installed midway on purpose: the same unchanged message turns from 1 to 2 once its From
  // matches the signed-in user.
  FakeSession session;
  session.login.BareJid = u"me@d";
  EXPECT_EQ(msg.GetDirection(), 2);
  EXPECT_EQ(msg.GetPeerJid(), u"peer@d");
}

TEST(ImMsg, IsChatRoomSession) {
  ImMsg msg;
  msg.SessionId = u"peer@d";
  EXPECT_FALSE(msg.IsChatRoomSession());
  // The session id alone settles this; From and To are still empty.
  msg.SessionId = u"room1@riduzezezozo.d";
  EXPECT_TRUE(msg.IsChatRoomSession());
}

}  // namespace
