// File cards: size texts, bar widths, icons, the state area of every stage and result,
// the notice of a transfer, and file names that must stay text.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/log/InstallRoot.h"
#include "platform/base/TextConv.h"
#include "ui/chatview/fragments/FileCards.h"
#include "ui/chatview/fragments/MessageHtml.h"

namespace {

std::string U(const CString& s) { return CStringToUtf8(s); }

// Replaces the card hooks with lookups in three maps, so a test sets up a card's state by filling
// records, info and online before it asks for markup.
class FileCardsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetInstallRoot(CString(ZALVO_SOURCE_DIR));
    FileCardHooks& hooks = GetFileCardHooks();
    // Without a record the hook returns false and leaves out as it was; the card then has to go by
    // the stored result.
    hooks.getTransfer = [this](const CString& id, TransferItem& out) {
      auto it = records.find(id);
      if (it == records.end()) return false;
      out = it->second;
      return true;
    };
    hooks.findOnlineFile = [this](const CString& id) { return online.count(id) != 0; };
    // Values are stored under "msgId|itemId|key". A value of the whole message has an empty item
    // id, as in "m||LocalSend". A missing value reads the same as a stored empty one.
    hooks.localInfo = [this](const CString& msgId, const CString& itemId, const CString& key) {
      auto it = info.find(msgId + u"|" + itemId + u"|" + key);
      return it == info.end() ? CString() : it->second;
    };
    hooks.setLocalInfo = [this](const CString& msgId, const CString& itemId, const CString& key,
                                const CString& value) { info[msgId + u"|" + itemId + u"|" + key] = value; };
    hooks.ownBareJid = [] { return CString(u"alice@h"); };
  }
  // The hooks are global while their lambdas hold this fixture's pointer, so they must be reset
  // before the fixture is destroyed.
  void TearDown() override { GetFileCardHooks() = FileCardHooks(); }

  static ImMsgItem Item(const CString& id, const CString& name, const CString& size = u"2048") {
    ImMsgItem item;
    item[kAttrId] = id;
    item[kAttrType] = kItemFile;
    item[kAttrText] = name;
    item[kAttrName] = name;
    item[kAttrSize] = size;
    item[kAttrUrl] = u"http://h/f";
    item[kAttrIsAvailable] = u"True";
    return item;
  }
  // Creates or overwrites the record and returns a reference into the map. Adding other records
  // keeps the reference valid, but records.clear() ends it. Fields not set here, such as Result,
  // FilePath and GroupId, keep their earlier values when the id is used again. Half of the size is
  // complete (500 of 1000), which gives the 85px bars expected below. Direction 2 makes alice, the
  // own user, the sender; otherwise bob sends to her.
  TransferItem& Record(const CString& id, int stage, int direction, int type = 1) {
    TransferItem& r = records[id];
    r.Id = id;
    r.Name = u"a.txt";
    r.Stage = stage;
    r.Direction = direction;
    r.Type = type;
    r.Size = 1000;
    r.CompleteSize = 500;
    r.Sender = direction == 2 ? u"alice@h/pc" : u"bob@h/pc";
    r.Receiver = direction == 2 ? u"bob@h" : u"alice@h";
    return r;
  }

  std::map<CString, TransferItem> records;
  std::map<CString, CString> info;
  std::set<CString> online;
};

TEST_F(FileCardsTest, FormatFileSize_TableOfSizes) {
  // The steps are not alike: 1048576 still shows in KB and one byte more turns to MB, while
  // exactly 1073741824 is already GB. The size of 4 GiB + 1 guards against 32-bit arithmetic,
  // where its low half would be just 1.
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.00 KB"},
      {1048576, "1024.00 KB"},
      {1048577, "1.00 MB"},
      {1073741824, "1.00 GB"},
      {5LL * 1024 * 1024 * 1024, "5.00 GB"},
      {4LL * 1024 * 1024 * 1024 + 1, "4.00 GB"},
      {300LL * 1024 * 1024 * 1024, "300.00 GB"},
  };
  for (const auto& [size, text] : cases) EXPECT_EQ(U(FormatFileSize(size)), text) << size;
}

// The full bar is 170 wide: 50 percent gives 50 * 170 / 100 = 85. 150 percent would give 255 and
// is cut to 170, and a negative percentage gives 0.
TEST_F(FileCardsTest, ProgressBarWidth_IsCutAt170) {
  EXPECT_EQ(ProgressBarWidth(50), 85);
  EXPECT_EQ(ProgressBarWidth(150), 170);
  EXPECT_EQ(ProgressBarWidth(-5), 0);
}

TEST_F(FileCardsTest, FileTypeIconPath_KnownExtensionElseDefault) {
  EXPECT_NE(FileTypeIconPath(u"report.docx").Find(u"/fileicon/docx.png"), -1);
  EXPECT_NE(FileTypeIconPath(u"x.unknownext").Find(u"/fileicon/default.png"), -1);
  EXPECT_NE(FileTypeIconPath(u"pdf").Find(u"/fileicon/pdf.png"), -1);  // no dot: the whole name
  EXPECT_NE(FileTypeIconPath(u"a.PDF").Find(u"/fileicon/pdf.png"), -1);
  // After the last dot stands "/x", which is not a known extension, so the default icon is used
  // and the piece of path stays out of the icon's file name.
  EXPECT_NE(FileTypeIconPath(u"a.../../x").Find(u"/fileicon/default.png"), -1);
}

// Each stage of a record gives its state texts and button classes.
TEST_F(FileCardsTest, OfflineCard_EachStageShowsItsStateAndButtons) {
  struct Case {
    int stage;
    int direction;
    int type;
    const char16_t* expect;   // texts and classes that must be there
    const char16_t* klass;
  };
  // Expected parts are separated by "|". They are checked for presence alone, so an extra button
  // would not fail a case. The first two rows differ just in type: 1 expects the button that
  // switches to online sending, 3 expects the sending text.
  const Case cases[] = {
      {6, 2, 1, u"filemsg_btntoonline|filemsg_btncancel|div_file_progressbg|width:85px", u"div_file_state_none"},
      {6, 2, 3, u"发送中...|filemsg_btncancel|width:85px", u"div_file_state_none"},
      {6, 1, 1, u"下载中...|filemsg_btncancel|width:85px", u"div_file_state_none"},
      {4, 1, 1, u"正在等待...|filemsg_btncancel", u"div_file_state_none"},
      {7, 2, 1, u"文件发送取消|filemsg_btnresend", u"div_file_state_fail"},
      {7, 1, 1, u"文件下载取消|filemsg_btnrereceive", u"div_file_state_fail"},
      {0, 1, 1, u"文件下载取消|filemsg_btnrereceive", u"div_file_state_fail"},
  };
  for (const Case& c : cases) {
    records.clear();
    Record(u"t1", c.stage, c.direction, c.type);
    const CString html = OfflineFileCardHtml(Item(u"t1", u"a.txt"), u"MsgIdt1", c.direction);
    int pos = 0;
    // The token is taken before pos is tested, and pos turns negative once nothing is left. That
    // way the last part is still checked and the loop ends right after it.
    for (CString part = CString(c.expect).Tokenize(u"|", pos); pos >= 0; part = CString(c.expect).Tokenize(u"|", pos))
      EXPECT_NE(html.Find(part), -1) << c.stage << " " << U(part) << "\n" << U(html);
    EXPECT_NE(html.Find(c.klass), -1) << c.stage;
    EXPECT_NE(html.Find(u"msgid=\"MsgIdt1\" itemid=\"t1\""), -1);
  }
}

TEST_F(FileCardsTest, OfflineCard_WithoutRecordFollowsTheStoredResult) {
  // Offered: cancel (red), save as, save, forward.
  CString html = OfflineFileCardHtml(Item(u"t2", u"a.txt"), u"m2", 1);
  // The closing quote in "filemsg_btnsave\"" matters: without it the save-as class, which begins
  // with the same letters, would satisfy the search even if the save button were gone.
  for (const char16_t* part : {u"filemsg_btncancel", u"color:red", u"filemsg_btnsaveas", u"filemsg_btnsave\"",
                               u"filemsg_btnforward", u"div_file_state_none"})
    EXPECT_NE(html.Find(part), -1) << U(CString(part));
  // With no transfer record, the result stored for this message and item picks the state: Success
  // turns the offer into open and open folder.
  info[u"m2|t2|Result"] = u"Success";
  html = OfflineFileCardHtml(Item(u"t2", u"a.txt"), u"m2", 1);
  for (const char16_t* part : {u"filemsg_btnopendir", u"filemsg_btnopen\"", u"filemsg_btnforward", u"div_file_state_ok"})
    EXPECT_NE(html.Find(part), -1) << U(CString(part));
  info[u"m2|t2|Result"] = u"FakeCancel";
  html = OfflineFileCardHtml(Item(u"t2", u"a.txt"), u"m2", 1);
  EXPECT_NE(html.Find(u"重新下载"), -1);
  // An empty result counts as none, so the item's availability decides next. For an unavailable
  // file the text depends on the direction: 1 shows the cancelled download, 2 the removed file.
  info[u"m2|t2|Result"] = u"";
  ImMsgItem gone = Item(u"t2", u"a.txt");
  gone[kAttrIsAvailable] = u"False";
  EXPECT_NE(OfflineFileCardHtml(gone, u"m2", 1).Find(u"文件下载取消"), -1);
  EXPECT_NE(OfflineFileCardHtml(gone, u"m2", 2).Find(u"文件已移除"), -1);
}

TEST_F(FileCardsTest, OnlineCard_ResultsAndOffers) {
  ImMsgItem item = Item(u"o1", u"a.txt");
  item[kAttrFileType] = kFileTypeOnline;
  // Neither a record nor the online lookup knows o1 yet, so the card says that the file was
  // removed. Inserting the id below turns the same item into an offer.
  EXPECT_NE(OnlineFileCardHtml(item, u"m").Find(u"文件已移除"), -1);
  online.insert(u"o1");
  CString html = OnlineFileCardHtml(item, u"m");
  EXPECT_NE(html.Find(u"filemsg_btnsave\""), -1);
  // The online offer has no forward button, unlike the offline one.
  EXPECT_EQ(html.Find(u"filemsg_btnforward"), -1);
  EXPECT_NE(html.Find(u"div_file_type_online"), -1);
  info[u"m|o1|Result"] = u"Refuse";
  // LocalSend is stored for the whole message, hence the empty item id. Together with the refusal
  // it gives the sender's resend button.
  info[u"m||LocalSend"] = u"True";
  EXPECT_NE(OnlineFileCardHtml(item, u"m").Find(u"filemsg_btnresend"), -1);
  // A running transfer goes before the stored result: Refuse is still in info, yet the card shows
  // receiving.
  Record(u"o1", 6, 1, 6);
  EXPECT_NE(OnlineFileCardHtml(item, u"m").Find(u"接收中..."), -1);
}

TEST_F(FileCardsTest, FileStateMarkup_EndedDownloadWhoseFileIsGoneOffersSaveAgain) {
  // The record says that the download ended well, but its folder does not exist. The state falls
  // back to the save offer, and the stored Success is emptied through setLocalInfo so that it
  // can't claim a file that is gone.
  TransferItem& r = Record(u"t3", 8, 1);
  r.Result = 1;
  r.FilePath = u"/nonexistent-folder/";
  info[u"m3|t3|Result"] = u"Success";
  CString markup, klass;
  ASSERT_TRUE(FileStateMarkup(u"m3", u"t3", markup, klass));
  EXPECT_NE(markup.Find(u"filemsg_btnsave\""), -1);
  EXPECT_EQ(U(klass), "div_file_state_none");
  EXPECT_TRUE(info[u"m3|t3|Result"].IsEmpty());
  // r refers to the record inside the map, so the hook sees the new result without another Record
  // call.
  r.Result = 3;
  ASSERT_TRUE(FileStateMarkup(u"m3", u"t3", markup, klass));
  EXPECT_NE(markup.Find(u"文件下载取消"), -1);
  EXPECT_EQ(U(klass), "div_file_state_fail");
  // For an id without a record the call returns false and must not write to the markup.
  CString untouched = u"x";
  EXPECT_FALSE(FileStateMarkup(u"m3", u"none", untouched, klass));
  EXPECT_EQ(U(untouched), "x");
}

TEST_F(FileCardsTest, HostileNames_AreTextInCardAndNotice) {
  const CString names[] = {u"<img src=x onerror=alert(1)>.txt", u"\"><script>x()</script>", u"../../x",
                           u"a\r\nb.txt", CString(u'n', 300) + u".txt", u"report\u202Egpj.exe"};
  for (const CString& name : names) {
    ImMsgItem item = Item(u"id\"<", name);
    const CString html = OfflineFileCardHtml(item, u"m\"<", 1);
    EXPECT_EQ(html.Find(u"<img src=x"), -1) << U(html);
    EXPECT_EQ(html.Find(u"<script>"), -1) << U(html);
    // The ids go into attributes and need escaping as well: the id made of id, a quote and "<"
    // must come out as id&quot;&lt;.
    EXPECT_EQ(html.Find(u"id=\"id\"<\""), -1);
    EXPECT_NE(html.Find(u"id=\"id&quot;&lt;\""), -1);
    // Shown, a name keeps the extension it has: no override turns it round.
    EXPECT_EQ(html.Find(u"\u202E"), -1) << U(html);
    TransferItem& r = Record(u"n1", 8, 2);
    r.Name = name;
    r.Result = 1;
    FileTransferNotice notice;
    BuildFileTransferNotice(r, notice, 0);
    EXPECT_EQ(notice.Html.Find(u"<img src=x"), -1);
    EXPECT_EQ(notice.Info.Find(u"<script>"), -1);
  }
}

TEST_F(FileCardsTest, SizeAbove4GiB_ShowsInTheCard) {
  // 6442450944 is 6 * 1073741824, so 6.00 GB. Cut to 32 bits it would leave 2147483648 and show as
  // 2.00 GB.
  const CString html = OfflineFileCardHtml(Item(u"big", u"disk.img", u"6442450944"), u"m", 1);
  EXPECT_NE(html.Find(u">disk.img</SPAN></SPAN><SPAN class=\"span_file_size\">（6.00 GB）</SPAN>"),
            -1)
      << U(html);
}

TEST_F(FileCardsTest, Notice_ReceivedWaitingOffersSaveSaveAsAndRedRefuse) {
  TransferItem& r = Record(u"n2", 0, 1);
  FileTransferNotice notice;
  BuildFileTransferNotice(r, notice, 0);
  // The session is the other side's address without its resource: the sender bob@h/pc becomes
  // bob@h.
  EXPECT_EQ(U(notice.SessionId), "bob@h");
  EXPECT_TRUE(notice.Received);
  for (const char16_t* part : {u"filemsg_btnsave\"", u"filemsg_btnsaveas", u"拒绝", u"color:red"})
    EXPECT_NE(notice.Html.Find(part), -1) << U(CString(part));
  // Record sets type 1 by default, and the returned reference changes it to 3 in the map. The
  // group id set next makes the room the session, in place of a contact.
  Record(u"n3", 6, 2).Type = 3;
  records[u"n3"].GroupId = u"room@riduzezezozo.h";
  BuildFileTransferNotice(records[u"n3"], notice, 40);
  EXPECT_EQ(notice.SessionKind, 2);
  EXPECT_EQ(U(notice.SessionId), "room@riduzezezozo.h");
  // The bar follows the percentage passed in, not the record's 500 of 1000: 40 * 170 / 100 = 68.
  EXPECT_NE(notice.Html.Find(u"width:68px"), -1);
  EXPECT_NE(notice.Html.Find(u"暂停"), -1);
}

}  // namespace

namespace {

// The state area and state class of a drawn card.
void CardState(const CString& card, CString& area, CString& klass) {
  const CString classOpen = u"<DIV class=\"";
  // The state class is taken from the first DIV with a class after the image. Searching from the
  // start of the card would find an outer DIV instead.
  const int img = card.Find(u"div_file_img");
  const int start = card.Find(classOpen, img) + classOpen.GetLength();
  klass = card.Mid(start, card.Find(u"\"", start) - start);
  const CString stateOpen = u"<DIV class=\"div_file_state\">";
  const int at = card.Find(stateOpen) + stateOpen.GetLength();
  // The area reaches from the end of the state DIV's opening tag to the three closing tags at the
  // end of the card. Both helpers' searches rely on this layout, so a card drawn with another
  // nesting needs a change here too.
  area = card.Mid(at, card.GetLength() - at - CString(u"</DIV></DIV></DIV>").GetLength());
}

}  // namespace

// Every record a card can have: the card drawn when a chat opens and the live update of
// the same record show the same state (markup and class), e.g. a stopped download is
// red in both.
TEST_F(FileCardsTest, CardDrawnAndLiveUpdate_SameStateForEveryRecord) {
  // Runs 3 types * 2 directions * 10 stages * 4 results = 240 records.
  for (int type : {1, 2, 6}) {
    for (int direction : {1, 2}) {
      for (int stage = 0; stage <= 9; ++stage) {
        for (int result : {0, 1, 3, 4}) {
          const CString id = u"t";
          records.clear();
          // Drawing or updating can write results through setLocalInfo, so the stored values are
          // emptied along with the records; otherwise one round could change the state of the
          // next.
          info.clear();
          TransferItem& r = Record(id, stage, direction, type);
          r.Result = result;
          r.FilePath = CString(ZALVO_SOURCE_DIR) + u"/";
          r.Name = u"README.md";  // there: an ended download shows done
          const ImMsgItem item = Item(id, u"a.txt");
          const CString card = type == 6 ? OnlineFileCardHtml(item, u"m")
                                         : OfflineFileCardHtml(item, u"m", direction);
          CString area, klass;
          CardState(card, area, klass);
          // A marker that markup would not contain. If it is still there after a call that
          // returned true, the update chose to leave this stage alone, which an empty string could
          // not tell from an update that clears the area.
          CString live = u"unchanged", liveClass = u"unchanged";
          ASSERT_TRUE(FileStateMarkup(u"m", id, live, liveClass));
          SCOPED_TRACE(::testing::Message() << "type " << type << " direction " << direction
                                            << " stage " << stage << " result " << result);
          if (live == u"unchanged") {
            // A stage a live update leaves alone draws nothing when the chat opens.
            EXPECT_TRUE(area.IsEmpty()) << U(area);
            continue;
          }
          EXPECT_EQ(U(area), U(live));
          EXPECT_EQ(U(klass), U(liveClass));
        }
      }
    }
  }
  // The stopped download of the report: red when drawn and when updated.
  records.clear();
  // The comparison above would also hold if both sides were wrong in the same way, so this record
  // is checked against the fixed class and text.
  Record(u"s", 7, 1, 1);
  CString live, liveClass, area, klass;
  ASSERT_TRUE(FileStateMarkup(u"m", u"s", live, liveClass));
  CardState(OfflineFileCardHtml(Item(u"s", u"a.txt"), u"m", 1), area, klass);
  EXPECT_EQ(U(liveClass), "div_file_state_fail");
  EXPECT_EQ(U(klass), "div_file_state_fail");
  EXPECT_NE(live.Find(u"文件下载取消"), -1);
}
