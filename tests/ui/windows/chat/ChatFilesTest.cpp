// File messages in the chat window over the real message store, IM controller and
// file-transfer controller: each card state and its buttons, names that must stay text
// and land as one plain name in the receive folder, the agent's progress and state
// events, and forwarding to several recipients.
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <filesystem>
#include <set>

#include "filetransfer/controller/CCtrl_FileTransfer.h"
#include "filetransfer/data/CData_FileTransfer.h"
#include "filetransfer/jobs/FileTransfer.h"
#include "filetransfer/proto/CProto_FileTransfer.h"
#include "filetransfer/server/HttpServer.h"
#include "filetransfer/store/CStorage_FileTransfer.h"
#include "filetransfer/window/CTrans_FileTransfer.h"
#include "org/records/Department.h"
#include "platform/skin/FileDialog.h"
#include "platform/skin/internal/SkinLabel.h"
#include "platform/web/WebDrop.h"
#include "tests/org/search/SearchFakes.h"
#include "tests/support/HostileHttpServer.h"
#include "tests/support/PageSource.h"
#include "tests/ui/windows/chat/ChatWindowFixture.h"
#include "ui/chatview/fragments/FileCards.h"
#include "ui/dialogs/forward/CFileForwardContactsForm.h"
#include "ui/shell/agents/UIAgent_FileTransfer.h"
#include "ui/shell/common/MessageBoxForm.h"
#include "ui/shell/settings/StringResource.h"

namespace {


// Puts the transfer modules beside the chat fixture's own, with FakeOrg as the organisation, and
// keeps received files in a folder of the test's home. The tests work the page by script: Click
// presses a card's button, Probe reads a value back, and Local reads what the store holds about an
// item on this machine.
class ChatFilesTest : public ChatWindowTest {
 protected:
  void RegisterMoreModules() override {
    RegisterModule<ICtrl_FileTransfer, CCtrl_FileTransfer>();
    RegisterModule<IData_FileTransfer, CData_FileTransfer>();
    RegisterModule<IFileTransfer, FileTransfer>();
    RegisterModule<IHttpServer, HttpServer>();
    RegisterModule<IProto_FileTransfer, CProto_FileTransfer>();
    RegisterModule<IStorage_FileTransfer, CStorage_FileTransfer>();
    RegisterModule<ITrans_FileTransfer, CTrans_FileTransfer>();
    RegisterModule<ICtrl_Org, FakeOrg>();
  }
  void SetUp() override {
    ChatWindowTest::SetUp();
    files = GetModule<ICtrl_FileTransfer>();
    // The closing slash is part of the value: paths are built as receiveDir plus a name, and a
    // record's FilePath is compared with it, slash included.
    receiveDir = Utf8ToCString(home.filePath("recv/").toStdString());
    GetSessionGlobals().DefaultFilePath = receiveDir;
    // Notes the request where the program would open something; the prefix tells the open button
    // from the folder button. The lambda holds this, so TearDown takes it out before the fixture
    // goes.
    SetChatFileOpener([this](const CString& path, bool folder) {
      opened.push_back((folder ? u"folder:" : u"file:") + path);
      return 0;
    });
  }
  // The hooks go first, as they reach into the test. The agent goes last: closing a chat makes it
  // forget that chat's bindings, so it should still be there while the base takes the chats down.
  void TearDown() override {
    SetChatFileOpener(nullptr);
    CFileForwardContactsForm::SetShownHook(nullptr);
    ChatWindowTest::TearDown();
    UIAgent_FileTransfer::DestroyInstance();
  }

  // A file bob offered (what the IM module makes of the server's offer).
  ImMsg Offered(const CString& id, const CString& name, const CString& size = u"2048") {
    ImMsg m;
    // The message's id differs from the item's, "MsgIdf1" for "f1". The page's cards and the
    // controller's records go by the item's id, while the store's local values need both.
    m.Id = u"MsgId" + id;
    m.From = kPeer;
    m.To = kSelf;
    m.SessionId = kPeer;
    ImMsgItem item;
    item[kAttrId] = id;
    item[kAttrType] = kItemFile;
    item[kAttrText] = name;
    item[kAttrName] = name;
    // The address stays on this machine. The tests that save such an offer check what is settled
    // when the receive starts, the record and the path, and do not wait for the bytes.
    item[kAttrUrl] = u"http://127.0.0.1:9/files/" + id;
    // The size is a count of bytes written as text; the card turns 2048 into 2.00 KB and 12582912
    // into 12.00 MB.
    item[kAttrSize] = size;
    item[kAttrDigest] = u"digest-" + id;
    item[kAttrState] = u"1";
    item[kAttrFileType] = kFileTypeOffline;
    item[kAttrIsAvailable] = u"True";
    m.CItems.push_back(item);
    // The message is stored before it is shown, so that a test can set local values on its item
    // first and have the card drawn from them.
    store->Set(m);
    return m;
  }
  // A message of bob's received at that time, and a picture item of one.
  static ImMsg FromPeer(const CString& id, const Poco::LocalDateTime& time) {
    ImMsg m;
    m.Id = id;
    m.From = kPeer;
    m.To = kSelf;
    m.SessionId = kPeer;
    m.DateTime = time;
    return m;
  }
  static ImMsgItem Picture(const CString& id, const CString& name, const CString& url) {
    return {{kAttrId, id}, {kAttrType, kItemImage}, {kAttrText, u"[图片]"}, {kAttrName, name}, {kAttrUrl, url}};
  }
  // Runs a script in the history page and reads what it left in the body's "data-probe".
  static CString Probe(CChatModule_IM* chat, const CString& expression) {
    // The result is put between square brackets, so that an empty one still counts as an answer:
    // the wait looks for the opening bracket and not for text after it.
    chat->Viewer().GetBrowser()->ExecuteJavaScript(
        u"document.body.setAttribute('data-probe', '[' + String(" + expression + u") + ']');");
    CString html;
    PumpUntil([&] {
      html = PageSource(chat->Viewer().GetBrowser());
      return html.Find(u"data-probe=\"[") >= 0;
    }, 5000);
    const int at = html.Find(u"data-probe=\"[");
    if (at < 0) return CString();
    const int end = html.Find(u"]\"", at);
    // 13 is the length of the searched text, from data-probe to the opening bracket. With that
    // text at 100 and the closing bracket at 120, the 7 characters from 113 on are the result.
    return html.Mid(at + 13, end - at - 13);
  }
  static void Click(CChatModule_IM* chat, const CString& itemId, const CString& button) {
    // Finds the button by the item's id and its class, "btnsave" giving filemsg_btnsave. A missing
    // button is passed over in silence, and the click happens later in the page, so a test has to
    // wait for its effect.
    chat->Viewer().GetBrowser()->ExecuteJavaScript(u"var b = document.querySelector('[itemid=\"" + itemId +
                                                   u"\"].filemsg_" + button + u"'); if (b) b.click();");
  }
  CString Local(const CString& msgId, const CString& itemId, const char16_t* key) {
    CString value;
    store->GetLocalInfo(msgId, itemId, key, value);
    return value;
  }

  ICtrl_FileTransfer* files = nullptr;
  CString receiveDir;
  // What the file opener was asked for, in order, as "file:" or "folder:" and the path.
  std::vector<CString> opened;
};

TEST_F(ChatFilesTest, Offer_SaveStartsTheReceiveIntoTheFolder) {
  CSingleChatForm* form = Open(kPeer);
  CChatModule_IM* chat = form->Module();
  const ImMsg m = Offered(u"f1", u"report.pdf");
  chat->ShowIM(m);
  ASSERT_NE(ViewerHtml(chat, u"filemsg_btnsave").Find(u"report.pdf"), -1);
  // 2048 bytes divided by 1024 give the 2.00 KB, written after the name in full-width brackets on
  // the same line.
  EXPECT_EQ(U(Probe(chat, u"document.querySelector('#f1 .div_file_name').textContent")), "report.pdf（2.00 KB）");
  EXPECT_EQ(U(Probe(chat, u"document.querySelectorAll('#f1 .filemsg_btnforward').length")), "1");
  Click(chat, u"f1", u"btnsave");
  // The receive started into the folder: the controller holds its record.
  TransferItem record;
  ASSERT_TRUE(PumpUntil([&] { return files->FindTransfer(u"f1", record) == 1 || !Local(m.Id, u"f1", u"FullPath").IsEmpty(); }, 5000));
  EXPECT_EQ(U(Local(m.Id, u"f1", u"FullPath")), U(receiveDir + u"report.pdf"));
  ASSERT_TRUE(PumpUntil([&] { return files->FindTransfer(u"f1", record) == 1; }, 5000));
  // A record keeps the folder in FilePath and the file's own name in Name, whereas the FullPath in
  // the store is the two joined.
  EXPECT_EQ(U(record.FilePath), U(receiveDir));
  EXPECT_EQ(U(record.Name), "report.pdf");
  // The card's name is the name the file is saved under.
  EXPECT_EQ(U(Probe(chat, u"document.querySelector('#f1 .div_file_name').textContent")), "report.pdf（2.00 KB）");
}

// 另存为 onto a file that is there: the dialog asked before replacing it, so the download
// takes the chosen name instead of moving to a name of its own.
TEST_F(ChatFilesTest, SaveAs_OverAFileTheUserAgreedToReplace_KeepsTheChosenName) {
  CSingleChatForm* form = Open(kPeer);
  CChatModule_IM* chat = form->Module();
  const ImMsg m = Offered(u"f2", u"report.pdf");
  chat->ShowIM(m);
  ASSERT_NE(ViewerHtml(chat, u"filemsg_btnsaveas").Find(u"filemsg_btnsaveas"), -1);
  const CString chosenDir = receiveDir + u"chosen/";
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(U(chosenDir))));
  const CString chosen = chosenDir + u"old.pdf";
  {
    // The file has to be there before the save: a free name would be kept in either case and the
    // test would show nothing. The inner block closes it, so its bytes are written before the
    // dialog is answered.
    QFile old(QString::fromStdString(U(chosen)));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("the old file");
  }
  DuiSetFileDialogHookForTests([&](const FileDialogView&) { return std::vector<CString>{chosen}; });
  Click(chat, u"f2", u"btnsaveas");
  TransferItem record;
  const bool started = PumpUntil([&] { return files->FindTransfer(u"f2", record) == 1; }, 10000);
  // The hook is taken out before the assertion, because a failing ASSERT leaves the function at
  // once and the hook refers to the local chosen.
  DuiSetFileDialogHookForTests(nullptr);
  ASSERT_TRUE(started) << "no receive started after 另存为";
  EXPECT_EQ(U(record.FilePath), U(chosenDir));
  EXPECT_EQ(U(record.Name), "old.pdf") << "the download moved away from the name the user chose";
}

// 另存为 onto the target or the part file of a download still going: the user's yes to
// "replace" does not reach another download's file; it stays whole and nothing starts.
TEST_F(ChatFilesTest, SaveAs_OntoAnotherDownloadsFile_RefusedAndItsFileKept) {
  CSingleChatForm* form = Open(kPeer);
  CChatModule_IM* chat = form->Module();
  chat->ShowIM(Offered(u"f3", u"report.pdf"));
  ASSERT_NE(ViewerHtml(chat, u"filemsg_btnsaveas").Find(u"filemsg_btnsaveas"), -1);
  const CString big = receiveDir + u"big.txt";
  // Stands for a download still going: the name is held for the owner "another". Nothing else
  // holds it, so it comes back unchanged, and the same owner string gives it up at the end.
  ASSERT_EQ(CStringToUtf8(CCtrl_FileTransfer::Instance()->Targets().Reserve(receiveDir, u"big.txt",
                                                                            u"another")),
            CStringToUtf8(big));
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(U(receiveDir))));
  // Static so that the hook below, a lambda that captures nothing, can reach it.
  static std::vector<CString> boxes;
  SetMessageBoxShownHook([](CMessageBoxForm* box) {
    boxes.push_back(DuiGetText(box->Element(u"StaContent")));
    // Clicks whichever of the two buttons the box shows, so that it goes away whether it has an OK
    // button or not.
    ISkinObjResBase* ok = box->Element(u"BtnOK");
    DuiSimulateClick(DuiIsVisible(ok) ? ok : box->Element(u"BtnCancel"));
  });
  // The name big.txt is the one reserved. The second round, big.txt.part, has no reservation of
  // its own, so the refusal there has to follow from the download that big.txt belongs to.
  for (const CString& chosen : {big, big + u".part"}) {
    SCOPED_TRACE(CStringToUtf8(chosen));
    // Without this the second round's wait would be met at once by the notice left from the first.
    boxes.clear();
    {
      QFile part(QString::fromStdString(U(chosen)));
      ASSERT_TRUE(part.open(QIODevice::WriteOnly));
      part.write("bytes already here");
    }
    DuiSetFileDialogHookForTests([&](const FileDialogView&) { return std::vector<CString>{chosen}; });
    Click(chat, u"f3", u"btnsaveas");
    const bool told = PumpUntil([&] { return !boxes.empty(); }, 10000);
    DuiSetFileDialogHookForTests(nullptr);
    ASSERT_TRUE(told) << "no notice after 另存为 onto another download's file";
    EXPECT_EQ(U(boxes.front()), U(StringTable::QuitNoticeForm::NoticeFileIsUsed));
    // The user's yes to "replace" must not remove the file before the refusal, so its presence is
    // checked as well as the notice.
    EXPECT_TRUE(QFile::exists(QString::fromStdString(U(chosen)))) << "another download's file went";
    TransferItem record;
    EXPECT_NE(files->FindTransfer(u"f3", record), 1) << "a receive started over it";
  }
  SetMessageBoxShownHook(nullptr);
  // The reservation was made by the test under this owner and belongs to no real transfer, so the
  // test gives it back itself.
  CCtrl_FileTransfer::Instance()->Targets().ReleaseOwner(u"another");
}

// A long file name is cut on the card (whole in its tool tip); the size after it shows.
TEST_F(ChatFilesTest, LongName_CardCutsTheNameAndShowsTheSize) {
  CSingleChatForm* form = Open(kPeer);
  CChatModule_IM* chat = form->Module();
  CString name;
  // The part is 14 characters long, so the name has 6 × 14 + 5 = 89 with its extension, far more
  // than a card's line holds. The tool tip's length is checked against this at the end.
  for (int i = 0; i < 6; ++i) name += u"研发中心第三季度产品设计评审";
  name += u".docx";
  chat->ShowIM(Offered(u"f9", name, u"12582912"));
  ASSERT_NE(ViewerHtml(chat, u"filemsg_btnsave").Find(u"f9"), -1);
  // What of the name line shows: the size's characters lie inside the line's box, the
  // card and the page's width.
  const CString shown = Probe(
      chat, u"(function () { var line = document.querySelector('#f9 .div_file_name');"
            u" var box = line.getBoundingClientRect(); var text = line.textContent;"
            u" var at = text.lastIndexOf('（'); if (at < 0) return 'no size';"
            u" var walker = document.createTreeWalker(line, NodeFilter.SHOW_TEXT); var node, seen = 0;"
            u" while ((node = walker.nextNode())) { if (seen + node.length > at) break; seen += node.length; }"
            u" var range = document.createRange(); range.setStart(node, at - seen); range.setEnd(node, node.length);"
            u" var r = range.getBoundingClientRect();"
            u" var clipped = r.right > box.right + 1 || r.width < 10;"
            u" var cut = line.scrollWidth > line.clientWidth + 1;"
            u" var card = line.closest('.div_file_templet').getBoundingClientRect();"
            u" if (r.right > card.right + 1 || r.right > document.documentElement.clientWidth) clipped = true;"
            u" return text.slice(at) + (clipped || cut ? ' hidden' : ' shown') ; })()");
  // The script adds up the lengths of the text nodes to find the one with the last opening
  // bracket, and measures the range from there to the line's end. It says "shown" if that range
  // ends inside the line, the card and the page, and the line itself does not overflow; 1 px is
  // allowed for rounding. The size is 12 × 1024 × 1024 bytes.
  EXPECT_EQ(U(shown), "（12.00 MB） shown");
  EXPECT_EQ(U(Probe(chat, u"document.querySelector('#f9 .div_file_name [title]').title.length")),
            std::to_string(name.GetLength()));
}

// A long file name is cut in the middle wherever it is cut: its end (a copy's " (1)" and
// the extension) shows on the card, on a card renamed after it landed, in the file list
// and in the forwarding dialog; a short name shows whole.
TEST_F(ChatFilesTest, LongName_CutInTheMiddle_ItsEndShowsOnCardsTheFileListAndForwarding) {
  CString longName;
  for (int i = 0; i < 6; ++i) longName += u"研发中心第三季度产品设计评审";
  const CString longEnd = u"设计评审 (1).docx";
  const ImMsg shortOne = Offered(u"n1", u"plan.pdf");
  const ImMsg longOne = Offered(u"n2", longName + u" (1).docx");
  // Left as not yet received, unlike the other two: its file lands further down, after its card is
  // drawn, and the card has to take the new name then.
  const ImMsg renamed = Offered(u"n3", u"notes.txt");
  for (const ImMsg* m : {&shortOne, &longOne})
    store->SetLocalInfo(m->Id, m->CItems.front().at(kAttrId), u"Result", u"Success");
  CSingleChatForm* form = Open(kPeer);
  CChatModule_IM* chat = form->Module();
  for (const ImMsg* m : {&shortOne, &longOne, &renamed}) chat->ShowIM(*m);
  ASSERT_NE(ViewerHtml(chat, u"id=\"n3\"").Find(u"n2"), -1);
  // The file landed under another name.
  store->SetLocalInfo(renamed.Id, u"n3", u"FullPath", receiveDir + longName + u"(2).txt");
  // The test does both steps of a landing itself: the path goes into the store and the new name to
  // the card that is already drawn.
  chat->Viewer().UpdateFileName(u"n3", longName + u"(2).txt");
  // What of a name line shows: its end whole inside the line, and whether its start is cut.
  const auto shown = [&](const CString& line) {
    // Answers with three things, as in "plan.pdf shown whole": the text of the end part, whether
    // that part lies whole inside the line, and whether the start part is clipped. The page writes
    // a name's spaces as no-break ones, so these are turned back before comparing.
    return Probe(
        chat,
        u"(function () { var line = document.querySelector('" + line +
            u"');"
            u" if (!line) return 'no line'; var start = line.querySelector('.span_name_start');"
            u" var end = line.querySelector('.span_name_end'); if (!start || !end) return 'not in "
            u"parts';"
            u" var box = line.getBoundingClientRect(), r = end.getBoundingClientRect();"
            u" var whole = end.scrollWidth <= end.clientWidth + 1 && r.right <= box.right + 1 && "
            u"r.width > 0;"
            u" var cut = start.scrollWidth > start.clientWidth + 1;"
            u" return end.textContent.replace(/\\u00a0/g, ' ') + (whole ? ' shown' : ' hidden') +"
            u" (cut ? ' cut' : ' whole'); })()");
  };
  struct Case {
    const char* where;
    const char16_t* line;
    const char* expected;
  };
  // The end part holds the last four characters of the name proper, a copy's number and the
  // extension. For the long name that is 设计评审, " (1)" and ".docx"; plan.pdf fits in it entirely,
  // so its start is empty and nothing can be cut.
  const Case cards[] = {
      {"a short name's card", u"#n1 .div_file_name", "plan.pdf shown whole"},
      {"a long name's card", u"#n2 .div_file_name", "设计评审 (1).docx shown cut"},
      {"a card renamed", u"#n3 .div_file_name", "设计评审(2).txt shown cut"},
  };
  for (const Case& c : cards) EXPECT_EQ(U(shown(c.line)), c.expected) << c.where;
  // The pictures, for a person to look at (the engine draws a moment later).
  CChatFoundation* container = CChatFoundation::Containers().front();
  // Away from an X server it returns at once, so the checks before and after it run in either
  // case.
  const auto shoot = [&](const char* name) {
    if (!ChatScreensOnX()) return;
    container->MoveWindow(30, 30, 820, 640);
    PumpFor(1500);
    ChatScreensShoot(container, name);
  };
  shoot("chat_file_names_cards");

  // The forwarding dialog names the file in its bottom row.
  for (const ImMsg* m : {&shortOne, &longOne}) {
    const CString id = m->CItems.front().at(kAttrId);
    QString label;
    bool shownForm = false;
    CFileForwardContactsForm::SetShownHook([&](CFileForwardContactsForm* f) {
      shownForm = true;
      auto* info =
          dynamic_cast<skin::SkinLabel*>(reinterpret_cast<QWidget*>(f->Element(u"StaFileInfo")));
      PumpFor(50);
      if (info) label = info->ShownText();
      if (ChatScreensOnX())
        ChatScreensShoot(f, m == &longOne ? "forward_long_file_name" : "forward_short_file_name");
      DuiSimulateClick(f->Element(u"BtnClose"));
    });
    Click(chat, id, u"btnforward");
    // The first condition is needed because Running() is null before the dialog comes up as well
    // as after it has gone.
    ASSERT_TRUE(PumpUntil(
        [&] { return shownForm && CFileForwardContactsForm::Running() == nullptr; }, 15000))
        << "no forwarding dialog for " << U(id);
    if (m == &shortOne) {
      EXPECT_EQ(label.toStdString(), "plan.pdf");
    } else {
      // Cut in the middle means all three together: the end with the copy's number is whole, an
      // ellipsis stands in the text, and the start is still the name's own.
      EXPECT_TRUE(label.endsWith(QString::fromUtf16(longEnd.GetString(), longEnd.GetLength())))
          << label.toStdString();
      EXPECT_TRUE(label.contains(QStringLiteral("…"))) << label.toStdString();
      EXPECT_TRUE(label.startsWith(QStringLiteral("研发"))) << label.toStdString();
    }
  }
  CFileForwardContactsForm::SetShownHook(nullptr);

  // SwitchTab goes by which filter box is ticked, so both boxes are set before it is called.
  DuiSetCheckState(form->Element(u"RdbAll"), 0);
  DuiSetCheckState(form->Element(u"RdbFile"), 1);
  chat->SwitchTab();
  ViewerHtml(chat, u"class=\"span_file_month\"");
  const Case list[] = {
      {"a short name in the file list", u"[id=\"n1\"] .div_file_name", "plan.pdf shown whole"},
      {"a long name in the file list", u"[id=\"n2\"] .div_file_name",
       "设计评审 (1).docx shown cut"},
  };
  for (const Case& c : list) EXPECT_EQ(U(shown(c.line)), c.expected) << c.where;
  shoot("chat_file_names_list");
}

TEST_F(ChatFilesTest, Records_EachStageRendersAndItsButtonSendsTheRequest) {
  CSingleChatForm* form = Open(kPeer);
  CChatModule_IM* chat = form->Module();
  struct Case {
    const char16_t* id;
    int stage;
    int result;
    const char16_t* text;    // what the state area says
    const char16_t* button;  // the button clicked
  };
  // Stage 4 draws the waiting text, 6 the running one and 7 with result 2 the cancelled one. The
  // stage alone does not settle the card: with result 1, stage 7 is a completed transfer.
  const Case cases[] = {
      {u"w1", 4, 0, u"正在等待...", u"btncancel"},
      {u"p1", 6, 0, u"下载中...", u"btncancel"},
      {u"s1", 7, 2, u"文件下载取消", u"btnrereceive"},
  };
  for (const Case& c : cases) {
    TransferItem r;
    // The same id is given to the offered item below, which is how the card finds this record.
    r.Id = r.XmppId = c.id;
    r.Name = u"a.bin";
    r.Sender = CString(kPeer) + u"/pc";
    r.Type = 1;
    r.Stage = c.stage;
    r.Result = c.result;
    r.Size = 1000;
    r.CompleteSize = 500;
    r.FilePath = receiveDir;
    r.Url = u"http://127.0.0.1:9/files/x";
    // The record goes in before the card is drawn, so the card comes up in that stage and not as a
    // fresh offer.
    ASSERT_FALSE(files->AddIncomingRecord(r).IsEmpty());
    chat->ShowIM(Offered(c.id, u"a.bin"));
    const CString html = ViewerHtml(chat, CString(u"itemid=\"") + c.id);
    EXPECT_NE(Probe(chat, CString(u"document.getElementById('") + c.id + u"').textContent").Find(c.text), -1)
        << U(CString(c.id));
    if (c.stage == 6) {
      // 500 of 1000 bytes are there, half of the bar's 170 px.
      EXPECT_NE(html.Find(u"width:85px"), -1);  // 50 % of 170 px
    }
  }
  // The progress event of the controller reaches the bar of the shown card.
  files->OnProgress.Fire(u"p1", 1000, 0.0, 0.25);
  // A quarter of 170 px is 42.5; the page is expected to get whole pixels with the fraction
  // dropped, so 42px.
  EXPECT_TRUE(PumpUntil([&] {
    return Probe(chat, u"document.querySelector('#p1 .div_file_progress').style.width") == u"42px";
  }, 5000));
  // Cancel on the waiting one: the controller ends it, the agent redraws the state area.
  Click(chat, u"w1", u"btncancel");
  // Either outcome counts as ended: the record is gone, or it stands at one of the two final
  // stages.
  EXPECT_TRUE(PumpUntil([&] {
    TransferItem r;
    return !files->FindTransfer(u"w1", r) || r.Stage == 8 || r.Stage == 7;
  }, 5000));
  EXPECT_TRUE(PumpUntil([&] {
    return Probe(chat, u"document.getElementById('w1').textContent").Find(u"正在等待") < 0;
  }, 5000)) << U(Probe(chat, u"document.getElementById('w1').outerHTML"));
}

TEST_F(ChatFilesTest, Done_OpensTheFileAndItsFolderAndCancelOfAnUnknownTransferToggles) {
  CSingleChatForm* form = Open(kPeer);
  CChatModule_IM* chat = form->Module();
  // No receive has run in this test, so nothing has made the folder yet and opening the file for
  // writing would fail.
  QDir().mkpath(home.filePath("recv"));
  const CString path = receiveDir + u"done.txt";
  QFile f(home.filePath("recv/done.txt"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("done");
  f.close();
  const ImMsg done = Offered(u"d1", u"done.txt");
  // The result and the path are stored before the message is shown, so that the card is drawn as
  // received, with the buttons that open the file and its folder.
  store->SetLocalInfo(done.Id, u"d1", u"Result", u"Success");
  store->SetLocalInfo(done.Id, u"d1", u"FullPath", path);
  chat->ShowIM(done);
  ViewerHtml(chat, u"filemsg_btnopendir");
  Click(chat, u"d1", u"btnopen");
  // Waiting between the two clicks fixes their order in opened, which the checks below go by.
  ASSERT_TRUE(PumpUntil([&] { return opened.size() == 1; }, 5000));
  Click(chat, u"d1", u"btnopendir");
  ASSERT_TRUE(PumpUntil([&] { return opened.size() == 2; }, 5000));
  EXPECT_EQ(U(opened[0]), U(u"file:" + path));
  // The folder button hands over the path of the file too, not that of the folder; the opener is
  // told by its flag which of the two is wanted.
  EXPECT_EQ(U(opened[1]), U(u"folder:" + path));

  // A path outside the user's folders is not opened.
  store->SetLocalInfo(done.Id, u"d1", u"FullPath", u"/etc/hostname");
  Click(chat, u"d1", u"btnopen");
  // The wait's result is not used: it ends with a message box or after 3 seconds, and what counts
  // is that opened still holds the two earlier requests.
  PumpUntil([&] { return !BoxTexts().empty(); }, 3000);
  EXPECT_EQ(opened.size(), 2u);

  // A file the transfer module does not know: cancel marks it, a second clears it.
  const ImMsg offer = Offered(u"c1", u"c.txt");
  chat->ShowIM(offer);
  ViewerHtml(chat, u"itemid=\"c1\"");
  Click(chat, u"c1", u"btncancel");
  // With no transfer to cancel, the cancel is kept as a local mark, "FakeCancel", on the item. The
  // second click finds the mark and clears it, which leaves the value empty.
  ASSERT_TRUE(PumpUntil([&] { return Local(offer.Id, u"c1", u"Result") == u"FakeCancel"; }, 5000));
  EXPECT_TRUE(PumpUntil([&] {
    return Probe(chat, u"document.getElementById('c1').textContent").Find(u"重新下载") >= 0;
  }, 5000));
  Click(chat, u"c1", u"btncancel");
  EXPECT_TRUE(PumpUntil([&] { return Local(offer.Id, u"c1", u"Result").IsEmpty(); }, 5000));
}

TEST_F(ChatFilesTest, HostileNames_RenderAsTextAndLandAsOnePlainNameInTheFolder) {
  CSingleChatForm* form = Open(kPeer);
  CChatModule_IM* chat = form->Module();
  // One name for each danger: markup that would run a script, a path that climbs out of the
  // folder, a name far too long and one with a line break.
  const CString names[] = {u"<img src=x onerror=\"window.zvHit=1\">.txt", u"../../x",
                           CString(u'长', 300) + u".txt", u"line\r\nbreak.txt"};
  int n = 0;
  for (const CString& name : names) {
    const CString id = CString::Formatted(u"h%d", n++);
    const ImMsg m = Offered(id, name);
    chat->ShowIM(m);
    ViewerHtml(chat, u"itemid=\"" + id);
    // Finding the tag in textContent means that the page took it as characters; as an element it
    // would not be in the text.
    if (id == u"h0") {
      EXPECT_EQ(U(Probe(chat, u"document.getElementById('h0').textContent.indexOf('<img src=x onerror=') >= 0")),
                "true");
    }
    Click(chat, id, u"btnsave");
    ASSERT_TRUE(PumpUntil([&] { return !Local(m.Id, id, u"FullPath").IsEmpty(); }, 5000)) << U(id);
    const CString path = Local(m.Id, id, u"FullPath");
    // What is left after the folder's prefix has to be one plain name. A slash in it would mean a
    // folder further down, or a way out through "..".
    const CString file = path.Mid(receiveDir.GetLength());
    EXPECT_EQ(U(path.Left(receiveDir.GetLength())), U(receiveDir));
    EXPECT_EQ(file.FindOneOf(u"/\\\r\n<>\""), -1) << U(path);
    EXPECT_FALSE(file.IsEmpty());
    EXPECT_NE(file, u"..");
    // Counted in UTF-8 bytes, as Linux file systems count names, with a usual limit of 255. The
    // third name comes in at 300 × 3 + 4 = 904 bytes and has to be cut.
    EXPECT_LE(CStringToUtf8(file).size(), 255u);
  }
  // Adds the images that carry the handler to the mark the handler would set, so 0 means that the
  // markup neither stands in the page nor ran.
  EXPECT_EQ(U(Probe(chat, u"document.querySelectorAll('img[onerror]').length + (window.zvHit || 0)")), "0");
}

// The file list names a received file by the name it landed under in the folder (a
// copy's number), a file not received by its own name; both as text.
TEST_F(ChatFilesTest, FileList_NamesAReceivedFileByTheNameItLandedUnder) {
  // The messages are only stored, before the chat opens; it is the switch to the file list that
  // reads them back with their local values.
  const ImMsg copy = Offered(u"l1", u"季度报告.docx");
  store->SetLocalInfo(copy.Id, u"l1", u"Result", u"Success");
  store->SetLocalInfo(copy.Id, u"l1", u"FullPath", receiveDir + u"季度报告(2).docx");
  const ImMsg hostile = Offered(u"l2", u"plain.txt");
  store->SetLocalInfo(hostile.Id, u"l2", u"Result", u"Success");
  store->SetLocalInfo(hostile.Id, u"l2", u"FullPath", receiveDir + u"<b>bold<b>.txt");
  Offered(u"l3", u"waiting.pdf");
  CSingleChatForm* form = Open(kPeer);
  CChatModule_IM* chat = form->Module();
  DuiSetCheckState(form->Element(u"RdbAll"), 0);
  DuiSetCheckState(form->Element(u"RdbFile"), 1);
  chat->SwitchTab();
  const CString html = ViewerHtml(chat, u"class=\"span_file_month\"");
  // 季度报告 has four characters and so belongs to the end part together with "(2).docx", which leaves
  // the start part empty.
  EXPECT_GE(html.Find(u"<div class=\"div_file_name\"><span class=\"span_name_start\"></span><span "
                      u"class=\"span_name_end\">季度报告(2).docx</span></div>"),
            0)
      << U(html);
  EXPECT_LT(html.Find(u">季度报告.docx<"), 0);
  // Eight characters make the end part, "d<b>" and ".txt". The name is split first and each part
  // escaped by itself, so the split cannot fall inside an entity such as &lt;.
  EXPECT_GE(html.Find(u"<span class=\"span_name_start\">&lt;b&gt;bol</span><span "
                      u"class=\"span_name_end\">d&lt;b&gt;.txt</span>"),
            0)
      << U(html);
  // A file not received goes by its offered name, split in the same way: "ting" and ".pdf" make
  // the end, "wai" is left as the start.
  EXPECT_GE(html.Find(u"<span class=\"span_name_start\">wai</span><span "
                      u"class=\"span_name_end\">ting.pdf</span>"),
            0);
}

// 另存为 offers the file's own type in the program's language.
TEST_F(ChatFilesTest, Offer_SaveAs_FilterReadsInChinese) {
  CSingleChatForm* form = Open(kPeer);
  CChatModule_IM* chat = form->Module();
  const ImMsg m = Offered(u"sa1", u"firmware.bin");
  chat->ShowIM(m);
  ASSERT_NE(ViewerHtml(chat, u"filemsg_btnsaveas").Find(u"firmware.bin"), -1);
  std::vector<FileDialogView> seen;
  // The hook notes what the dialog would show and returns no path, as a cancelled dialog does, so
  // no receive follows.
  DuiSetFileDialogHookForTests([&](const FileDialogView& view) {
    seen.push_back(view);
    return std::vector<CString>{};
  });
  Click(chat, u"sa1", u"btnsaveas");
  const bool asked = PumpUntil([&] { return !seen.empty(); }, 5000);
  DuiSetFileDialogHookForTests(nullptr);
  ASSERT_TRUE(asked);
  ASSERT_FALSE(seen[0].filters.empty());
  EXPECT_EQ(U(seen[0].filters[0]), "bin 文件 (*.bin)");
}

TEST_F(ChatFilesTest, FileList_SenderNameAndDepartmentStandApart) {
  FakeOrg* org = FakeOrg::Instance();
  ::Department d;
  d.Id = u"d1";
  d.Name = u"研发部";
  org->tree.AddDepartment(d);
  org->tree.LinkDepartment(u"", u"d1");
  // The sender's record has to be in the tree before the list is drawn, since the row takes the
  // name and the department from there. The name has a space of its own, so the brackets are what
  // sets the department apart.
  OrgMember m;
  m.SetId(kPeer);
  m.Kind = 1;
  m.SetNickName(u"Alice 王");
  org->tree.AddMember(m);
  org->tree.LinkMember(u"d1", kPeer);
  Offered(u"sd1", u"plan.xlsx");
  CSingleChatForm* form = Open(kPeer);
  CChatModule_IM* chat = form->Module();
  DuiSetCheckState(form->Element(u"RdbAll"), 0);
  DuiSetCheckState(form->Element(u"RdbFile"), 1);
  chat->SwitchTab();
  const CString html = ViewerHtml(chat, u"class=\"span_file_month\"");
  // (The page writes the name's space as &nbsp;.)
  EXPECT_GE(html.Find(u"<div class=\"div_file_from\">Alice&nbsp;王（研发部）</div>"), 0) << U(html);
}

TEST_F(ChatFilesTest, Forward_SelectAllNeverChoosesTheUserAndSkipsADepartmentOfOnlyTheUser) {
  FakeOrg* org = FakeOrg::Instance();
  for (const auto& [id, name] : {std::pair{u"d1", u"研发部"}, std::pair{u"d2", u"办公室"}}) {
    ::Department d;
    d.Id = id;
    d.Name = name;
    org->tree.AddDepartment(d);
    org->tree.LinkDepartment(u"", id);
  }
  // The user is in both departments: beside ann in d1 and alone in d2. So d1 shows that the user
  // is left out of a choice, and d2 what happens when nobody else is there.
  for (const auto& [id, department] : {std::pair{CString(kSelf), u"d1"}, std::pair{CString(u"ann@example.test"), u"d1"},
                                       std::pair{CString(kSelf), u"d2"}}) {
    OrgMember m;
    m.SetId(id);
    m.Kind = 1;
    m.SetNickName(id.Left(3));
    org->tree.AddMember(m);
    org->tree.LinkMember(department, id);
  }
  CSingleChatForm* form = Open(kPeer);
  CChatModule_IM* chat = form->Module();
  const ImMsg m = Offered(u"fw0", u"plan.xlsx");
  store->SetLocalInfo(m.Id, u"fw0", u"Result", u"Success");
  chat->ShowIM(m);
  ViewerHtml(chat, u"filemsg_btnforward");
  bool shown = false;
  std::vector<std::string> chosen;
  // These starting values match none of the expected ones, so the checks fail if the hook does not
  // get as far as setting them.
  int tickedOnD1 = -1, tickedOnD2 = -1;
  size_t linesOnD2 = 99;
  CFileForwardContactsForm::SetShownHook([&](CFileForwardContactsForm* f) {
    shown = true;
    DuiSetCheckState(f->Element(u"RdbOrganization"), 1);
    DuiSimulateClick(f->Element(u"RdbOrganization"));
    PumpFor(50);
    DuiSimulateClick(f->Element(u"CkbSelectAll"));
    PumpFor(30);
    for (const CString& id : f->Chosen()) chosen.push_back(U(id));
    // The box is expected to stay ticked although the user was not chosen: "all" means all who can
    // be chosen.
    tickedOnD1 = DuiGetCheckState(f->Element(u"CkbSelectAll"));
    ISkinObjResBase* d2 = DuiFindItem(f->Element(u"LisDepartment"), u"d2");
    // Choosing d2 replaces the member list, so the count and the tick read after it belong to that
    // department.
    if (d2) DuiSimulateClick(DuiFindChild(d2, u"RdbDepartment", false));
    PumpFor(30);
    linesOnD2 = static_cast<size_t>(DuiGetCount(f->Element(u"LisMembers")));
    tickedOnD2 = DuiGetCheckState(f->Element(u"CkbSelectAll"));
    DuiSimulateClick(f->Element(u"BtnClose"));
  });
  Click(chat, u"fw0", u"btnforward");
  ASSERT_TRUE(PumpUntil([&] { return shown && CFileForwardContactsForm::Running() == nullptr; }, 15000));
  EXPECT_EQ(chosen, (std::vector<std::string>{"ann@example.test"}));
  EXPECT_EQ(tickedOnD1, 1);
  // d2 holds the user alone, so it lists nobody, and with nobody to select its box must not look
  // ticked.
  EXPECT_EQ(linesOnD2, 0u);
  EXPECT_EQ(tickedOnD2, 0);
}

TEST_F(ChatFilesTest, Forward_ToThreeRecipientsSendsThreeMessagesWithProgressOnce) {
  FakeOrg* org = FakeOrg::Instance();
  ::Department d;
  d.Id = u"d1";
  d.Name = u"研发部";
  org->tree.AddDepartment(d);
  org->tree.LinkDepartment(u"", u"d1");
  const CString people[] = {u"ann@example.test", u"cai@example.test", u"dan@example.test"};
  for (const CString& id : people) {
    OrgMember m;
    m.SetId(id);
    m.Kind = 1;
    m.SetNickName(id.Left(3));
    org->tree.AddMember(m);
    org->tree.LinkMember(u"d1", id);
  }
  CSingleChatForm* form = Open(kPeer);
  CChatModule_IM* chat = form->Module();
  const ImMsg m = Offered(u"fw1", u"plan.xlsx");
  store->SetLocalInfo(m.Id, u"fw1", u"Result", u"Success");
  chat->ShowIM(m);
  ViewerHtml(chat, u"filemsg_btnforward");
  bool shown = false;
  CString progressText;
  int progress = -1;
  CFileForwardContactsForm::SetShownHook([&](CFileForwardContactsForm* f) {
    shown = true;
    EXPECT_EQ(U(DuiGetText(f->Element(u"StaFileInfo"))), "plan.xlsx");
    DuiSetCheckState(f->Element(u"RdbOrganization"), 1);
    DuiSimulateClick(f->Element(u"RdbOrganization"));
    PumpFor(50);
    for (const CString& id : people) {
      DuiSimulateClick(DuiFindChild(DuiFindItem(f->Element(u"LisMembers"), id), u"CkbSelect", false));
      PumpFor(30);
    }
    EXPECT_EQ(U(DuiGetText(f->Element(u"StaSelectInfo"))), "已选联系人：3");
    DuiSetCaption(f->Element(u"EdtMsg"), u"see attached");
    // Two confirmations: the second comes while the first sends, and sends nothing.
    DuiSimulateClick(f->Element(u"BtnConfirm"));
    DuiSimulateClick(f->Element(u"BtnConfirm"));
    // BtnSendConfirm shows when the sending has ended, so the progress and the text read after
    // this wait are the final ones.
    PumpUntil([&] { return DuiIsVisible(f->Element(u"BtnSendConfirm")); }, 5000);
    progress = DuiGetIntValue(f->Element(u"PgbForward"));
    progressText = DuiGetText(f->Element(u"StaSendFileInfo"));
    EXPECT_TRUE(DuiIsVisible(f->Element(u"StaSendFileOk")));
    DuiSimulateClick(f->Element(u"BtnSendConfirm"));
  });
  Click(chat, u"fw1", u"btnforward");
  ASSERT_TRUE(PumpUntil([&] { return shown && CFileForwardContactsForm::Running() == nullptr; }, 15000));
  EXPECT_EQ(progress, 100);
  EXPECT_EQ(U(progressText), "文件发送 ( 发送中 :  3/3 )");
  for (const CString& id : people) {
    std::vector<ImMsg> page;
    // The page is asked for with a time one day ahead, so that messages sent a moment ago fall
    // before it.
    store->GetPage(id, Poco::LocalDateTime() + Poco::Timespan(1, 0, 0, 0, 0), page, 0, 20, 1);
    int fileMessages = 0, texts = 0;
    for (const ImMsg& sent : page) {
      if (sent.CItems.empty()) continue;
      const CString& type = GetItemValue(kAttrType, sent.CItems.front());
      if (type == kItemFile) {
        ++fileMessages;
        // No plan.xlsx exists on disk in this test: forwarding passes on the details of the
        // offered item, so the digest that reaches a recipient is the offer's own.
        EXPECT_EQ(U(GetItemValue(kAttrDigest, sent.CItems.front())), "digest-fw1");
      }
      if (type == kItemText && GetItemValue(kAttrText, sent.CItems.front()) == u"see attached") ++texts;
    }
    // Exactly one: had the second confirmation started a sending of its own, there would be two.
    EXPECT_EQ(fileMessages, 1) << U(id);
    EXPECT_EQ(texts, 1) << U(id);
  }
}

// The transfer agent between the controller and the open chat.
TEST_F(ChatFilesTest, Agent_StateEventsReachTheCardExceptTheIgnoredOnes) {
  CSingleChatForm* form = Open(kPeer);
  CChatModule_IM* chat = form->Module();
  UIAgent_FileTransfer* agent = UIAgent_FileTransfer::Instance();
  std::vector<int> updates;
  FileTransferChatHooks& hooks = agent->Hooks();
  // The hook in place is kept and called from the new one, so that the events still reach the card
  // while they are noted.
  auto update = hooks.updateFileState;
  hooks.updateFileState = [&](const CString& s, int state, const CString& m, const CString& t) {
    updates.push_back(state);
    update(s, state, m, t);
  };
  TransferItem r;
  r.Id = r.XmppId = u"a1";
  r.Name = u"a.bin";
  r.Sender = CString(kPeer) + u"/pc";
  r.Type = 1;
  r.Stage = 7;
  r.Result = 1;
  r.Size = r.CompleteSize = 10;
  files->AddIncomingRecord(r);
  chat->ShowIM(Offered(u"a1", u"a.bin"));
  ViewerHtml(chat, u"itemid=\"a1\"");
  // Showing the card binds the transfer to the chat's session. A state event carries the
  // transfer's id and no session, so the agent needs this binding to find the chat.
  ASSERT_NE(agent->FindPending(u"a1"), nullptr);
  EXPECT_EQ(U(agent->FindPending(u"a1")->sessionId), U(CString(kPeer)));
  files->OnStateChanged.Fire(u"a1", 0);
  files->OnStateChanged.Fire(u"a1", 5);
  files->OnStateChanged.Fire(u"a1", 1);
  files->OnStateChanged.Fire(u"a1", 7);  // complete and successful: no card update
  EXPECT_TRUE(updates.empty());
  files->OnStateChanged.Fire(u"a1", 6);
  // Put in by hand so that the next event can be seen to clear it: state 8 updates the card and
  // also drops the transfer's entry from this map.
  g_TransferSessions[u"a1"] = kPeer;
  files->OnStateChanged.Fire(u"a1", 8);
  EXPECT_EQ(updates, (std::vector<int>{6, 8}));
  EXPECT_EQ(g_TransferSessions.count(u"a1"), 0u);
  // An unknown transfer, or one of a chat that is not open, does nothing.
  files->OnStateChanged.Fire(u"nobody", 6);
  EXPECT_EQ(updates.size(), 2u);
  // Sending a dropped file starts nothing in the agent.
  EXPECT_TRUE(agent->SendFile(u"/tmp/x", kPeer).IsEmpty());
  // Closing the chat forgets its bindings.
  form->CloseForm();
  // The chat goes while the event loop runs, so its bindings are looked at after the wait.
  PumpUntil([] { return g_ChatModules.empty(); }, 5000);
  EXPECT_EQ(agent->FindPending(u"a1"), nullptr);
}

TEST_F(ChatFilesTest, Agent_PingsOnlyAnotherUsersClient) {
  Open(kPeer);
  UIAgent_FileTransfer* agent = UIAgent_FileTransfer::Instance();
  std::vector<CString> answered;
  const size_t before = client->iqs.size();
  agent->Hooks().pingResult = [&](const CString& s, const CString&, const CString&, bool) { answered.push_back(s); };
  // Three sessions that are not another user's client: two on domains of their own below
  // example.test, and the user.
  for (const CString& session : {CString(u"room@riduzezezozo.example.test"), CString(u"news@wypublic.example.test"),
                                 CString(kSelf)}) {
    agent->PingPeer(u"m", u"t", session);
  }
  // No answer is expected, so a fixed time is given for one to come; neither the hook nor the
  // number of IQs may have changed after it.
  PumpFor(200);
  EXPECT_TRUE(answered.empty());
  EXPECT_EQ(client->iqs.size(), before);
  agent->PingPeer(u"m", u"t", kPeer);
  // The test goes to bob's client (an IQ through the server), or fails at once when
  // this client serves no files; either way it was asked for bob only.
  ASSERT_TRUE(PumpUntil([&] { return !answered.empty() || client->iqs.size() > before; }, 5000));
  if (!answered.empty()) {
    EXPECT_EQ(U(answered.front()), U(CString(kPeer)));
  }
  if (client->iqs.size() > before) {
    // The request goes to one client, so the address has to carry its resource, /uc, and not only
    // bob's account.
    EXPECT_NE(client->iqs.back().xml.find("bob@example.test/uc"), std::string::npos) << client->iqs.back().xml;
  }
}

// A voice clip's download (type 5, UserData "message id;local file"): its progress
// tells the message's voice item where its file is and reaches the message's chat.
TEST_F(ChatFilesTest, Agent_VoiceClipProgress_NotesTheFileAndReachesTheChat) {
  Open(kPeer);
  UIAgent_FileTransfer* agent = UIAgent_FileTransfer::Instance();
  ImMsg voice;
  voice.Id = u"MsgIdVoice1";
  voice.From = kPeer;
  voice.To = kSelf;
  voice.SessionId = kPeer;
  voice.CItems.push_back({{kAttrId, u"vi1"}, {kAttrType, kItemVoice}, {kAttrUrl, u"http://127.0.0.1:9/v1"}});
  store->Set(voice);
  const CString amr = receiveDir + u"v1.amr";
  TransferItem r;
  r.Id = u"v1";
  r.Type = 5;
  // This gives "MsgIdVoice1;" followed by the path of v1.amr. It is the link back from the
  // download to the message, as the record's own id, v1, is not the voice item's id, vi1.
  r.UserData = voice.Id + u";" + amr;
  files->AddIncomingRecord(r);
  TransferItem other = r;
  other.Id = u"v2";
  other.UserData = u"NoSuchMessage;" + amr;  // no message: nothing noted, no chat
  files->AddIncomingRecord(other);
  std::vector<std::pair<std::string, std::string>> progress;  // session, percent
  agent->Hooks().updateProgress = [&](const CString& session, const CString& tid, const CString& percent) {
    progress.emplace_back(U(session) + "/" + U(tid), U(percent));
  };
  // The record without a message goes first, though it names the same file: the path that is noted
  // later can then only come from v1.
  agent->OnProgress(u"v2", 100, 0, 0.5);
  EXPECT_TRUE(Local(voice.Id, u"vi1", u"FullPath").IsEmpty());
  // The part done is a fraction from 0 to 1 and the hook gets whole percent as text, so 0.37
  // arrives as "37".
  agent->OnProgress(u"v1", 100, 0, 0.37);
  EXPECT_EQ(U(Local(voice.Id, u"vi1", u"FullPath")), U(amr));
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0].first, U(CString(kPeer)) + "/v1");
  EXPECT_EQ(progress[0].second, "37");
}

TEST_F(ChatFilesTest, Agent_PeerTookTheFile_StoresTheNoticeForAnOfflineFileSentHereOnly) {
  CSingleChatForm* form = Open(kPeer);
  CChatModule_IM* chat = form->Module();
  TransferItem r;
  r.Id = u"t1";
  r.Name = u"<b>plan</b>.txt";
  r.Sender = kSelf;
  r.Receiver = kPeer;
  r.Type = 3;  // a room file: no notice
  r.Direction = TransferItem::kOutgoing;
  // The three calls differ in one field at a time, and only the last has both the type and the
  // direction that call for a notice. They share the id t1, so a check that looked at the id alone
  // would fail here.
  files->OnOfflineFileReceived.Fire(r);
  r.Type = 1;
  r.Direction = TransferItem::kIncoming;  // received here: no notice
  files->OnOfflineFileReceived.Fire(r);
  r.Direction = TransferItem::kOutgoing;
  files->OnOfflineFileReceived.Fire(r);
  std::vector<ImMsg> page;
  store->GetPage(kPeer, Poco::LocalDateTime() + Poco::Timespan(1, 0, 0, 0, 0), page, 0, 20, 1);
  int notices = 0;
  for (const ImMsg& m : page) {
    // MsgType is the kind of the stored message and has nothing to do with the transfer's Type 3
    // above. The stored text keeps the name's markup as it is; it is escaped when the page draws
    // it.
    if (m.MsgType == 3 && GetItemValue(kAttrText, m.CItems.front()) == u"对方已成功接收文件\"<b>plan</b>.txt\"") ++notices;
  }
  EXPECT_EQ(notices, 1);
  // The open chat shows it as text.
  EXPECT_NE(ViewerHtml(chat, u"对方已成功接收文件").Find(u"&lt;b&gt;plan&lt;/b&gt;.txt"), -1);
}

bool OnX() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

// Grabs from the screen and not from the widget, so that what the web engine drew is in the
// picture; the window has to be in view for that. The image is read back from the saved file, so a
// failed save gives an empty image and the checks on width and colours fail.
QImage Shoot(CDialog* window, const char* name) {
  QDir().mkpath(ZALVO_BUILD_DIR "/screenshots");
  const RECT r = window->GetWindowRect();
  const QPixmap grab = QGuiApplication::primaryScreen()->grabWindow(0, r.left, r.top, r.Width(), r.Height());
  const QString path = QString(ZALVO_BUILD_DIR "/screenshots/") + name + ".png";
  grab.save(path);
  return QImage(path);
}

// Counts the different colours in every third pixel of every third row, about 64000 samples for a
// window of 820 × 700. A blank window has few, so a low limit is enough to tell that the page was
// drawn.
size_t ColourCount(const QImage& image) {
  std::set<QRgb> colours;
  for (int y = 0; y < image.height(); y += 3) {
    for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
  }
  return colours.size();
}

TEST_F(ChatFilesTest, Screenshot_SendingCardFinishedCardAndPicture) {
  if (!OnX()) GTEST_SKIP() << "pages are drawn only through an X server (xvfb-run, QT_QPA_PLATFORM=xcb)";
  CSingleChatForm* form = Open(kPeer);
  CChatFoundation* container = CChatFoundation::Containers().front();
  container->MoveWindow(30, 30, 820, 700);
  CChatModule_IM* chat = form->Module();
  // A picture bob sent.
  QImage picture(320, 200, QImage::Format_RGB32);
  picture.fill(QColor(70, 130, 180));
  {
    // The block ends the painter before the picture is saved; an image should not be read while a
    // painter is still at work on it.
    QPainter p(&picture);
    p.fillRect(40, 120, 240, 60, QColor(240, 200, 60));
    p.setBrush(QColor(250, 250, 250));
    p.drawEllipse(200, 30, 70, 70);
  }
  const QString picturePath = home.filePath("sky.png");
  picture.save(picturePath);
  ImMsg pic;
  pic.Id = u"pic1";
  pic.From = kPeer;
  pic.To = kSelf;
  pic.SessionId = kPeer;
  pic.CItems.push_back({{kAttrId, u"img1"}, {kAttrType, kItemImage}, {kAttrText, u"[图片]"}, {kAttrName, u"sky.png"},
                        {kAttrLocalPath, Utf8ToCString(picturePath.toStdString())}});
  store->Set(pic);
  chat->ShowIM(pic);
  // A file bob sent that alice saved.
  QDir().mkpath(home.filePath("recv"));
  QFile done(home.filePath("recv/季度报告.docx"));
  ASSERT_TRUE(done.open(QIODevice::WriteOnly));
  // 1536 × 1024 is 1572864, the same number of bytes as the offer below states.
  done.write(QByteArray(1536 * 1024, 'x'));
  done.close();
  const ImMsg saved = Offered(u"done1", u"季度报告.docx", u"1572864");
  store->SetLocalInfo(saved.Id, u"done1", u"Result", u"Success");
  store->SetLocalInfo(saved.Id, u"done1", u"FullPath", receiveDir + u"季度报告.docx");
  chat->ShowIM(saved);
  // A file alice drops, on its way.
  const QString big = home.filePath("design-review.pdf");
  QFile f(big);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(QByteArray(3 * 1024 * 1024, 'y'));
  f.close();
  DropFiles drop;
  drop.files.push_back(Utf8ToCString(big.toStdString()));
  // The message carries a pointer to the local drop. Sending it is what makes that work, as the
  // call returns after the message was handled; a posted one would be read after drop had gone.
  form->SendMessage(WM_DROPFILES, reinterpret_cast<WPARAM>(&drop), 1);
  const CString html = ViewerHtml(chat, u"design-review.pdf");
  const int at = html.Find(u"div_file_templet\" id=\"");
  ASSERT_GE(at, 0);
  // The card being sent is the newest, so it is the last one in the page; its id was made by the
  // send, and the test can only learn it here.
  CString sendingId = Probe(chat, u"Array.from(document.querySelectorAll('.div_file_templet')).pop().id");
  files->OnProgress.Fire(sendingId, 3 * 1024 * 1024, 0.0, 0.4);
  // Gives the web engine time to draw the bar at its new width before the screen is grabbed.
  PumpFor(1500);
  const QImage image = Shoot(container, "chat_file_cards");
  EXPECT_EQ(image.width(), 820);
  EXPECT_GT(ColourCount(image), 40u);
}

// Two offers of one name saved at once: each card names the file it lands in, the
// second under a copy's number the file transfer picked.
TEST_F(ChatFilesTest, Screenshot_TwoOffersOfOneNameSaved_EachCardNamesItsOwnFile) {
  CSingleChatForm* form = Open(kPeer);
  CChatFoundation* container = CChatFoundation::Containers().front();
  container->MoveWindow(30, 30, 820, 700);
  CChatModule_IM* chat = form->Module();
  const ImMsg first = Offered(u"same1", u"季度报告.docx");
  const ImMsg second = Offered(u"same2", u"季度报告.docx");
  chat->ShowIM(first);
  chat->ShowIM(second);
  ViewerHtml(chat, u"itemid=\"same2");
  // Neither click waits for the other, so the second receive starts while the first file may not
  // be on disk yet. Its number has to come from the names already taken by transfers and not only
  // from a look into the folder.
  Click(chat, u"same1", u"btnsave");
  Click(chat, u"same2", u"btnsave");
  ASSERT_TRUE(PumpUntil([&] {
    return !Local(first.Id, u"same1", u"FullPath").IsEmpty() &&
           !Local(second.Id, u"same2", u"FullPath").IsEmpty();
  }, 5000)) << "the two receives did not both start";
  EXPECT_EQ(U(Local(first.Id, u"same1", u"FullPath")), U(receiveDir + u"季度报告.docx"));
  EXPECT_EQ(U(Local(second.Id, u"same2", u"FullPath")), U(receiveDir + u"季度报告(1).docx"));
  // The view's scripts go in paced frames: the names show once their frame has run.
  std::string shown;
  EXPECT_TRUE(PumpUntil(
      [&] {
        shown = U(Probe(chat,
                        u"document.querySelector('#same1 .div_file_name').textContent + '|' +"
                        u" document.querySelector('#same2 .div_file_name').textContent"));
        return shown == "季度报告.docx（2.00 KB）|季度报告(1).docx（2.00 KB）";
      },
      10000))
      << "the cards show " << shown;
  // A long name too: cut to the file system's limit, its copy's number still shown.
  CString longName;
  // This name has 84 characters of 3 bytes and ".docx", 257 bytes in all, two more than a file
  // name may have.
  for (int i = 0; i < 6; ++i) longName += u"研发中心第三季度产品设计评审";
  longName += u".docx";
  const ImMsg third = Offered(u"same3", longName, u"12582912");
  const ImMsg fourth = Offered(u"same4", longName, u"12582912");
  chat->ShowIM(third);
  chat->ShowIM(fourth);
  ViewerHtml(chat, u"itemid=\"same4");
  Click(chat, u"same3", u"btnsave");
  Click(chat, u"same4", u"btnsave");
  ASSERT_TRUE(PumpUntil([&] {
    return !Local(third.Id, u"same3", u"FullPath").IsEmpty() &&
           !Local(fourth.Id, u"same4", u"FullPath").IsEmpty();
  }, 5000)) << "the two long-named receives did not both start";
  const CString cut = Local(third.Id, u"same3", u"FullPath");
  // 5 is the length of ".docx". The fourth name must be the third with "(1)" put before the
  // extension, so the cut has to leave room for the number.
  EXPECT_EQ(U(Local(fourth.Id, u"same4", u"FullPath")),
            U(cut.Left(cut.GetLength() - 5) + u"(1).docx"));
  // The names have been checked by now, so the test ends here as passed; the tests that are about
  // the picture alone are skipped at their start.
  if (!OnX()) return;  // pictured only through an X server (xvfb-run, QT_QPA_PLATFORM=xcb)
  PumpFor(1000);
  const QImage image = Shoot(container, "chat_same_name_files");
  EXPECT_EQ(image.width(), 820);
  EXPECT_GT(ColourCount(image), 40u);
}

TEST_F(ChatFilesTest, Screenshot_ForwardingDialogChoosingAndSent) {
  if (!OnX()) GTEST_SKIP() << "pages are drawn only through an X server (xvfb-run, QT_QPA_PLATFORM=xcb)";
  FakeOrg* org = FakeOrg::Instance();
  ::Department d;
  d.Id = u"d1";
  d.Name = u"研发部";
  org->tree.AddDepartment(d);
  org->tree.LinkDepartment(u"", u"d1");
  const std::pair<const char16_t*, const char16_t*> people[] = {
      {u"ann@example.test", u"安娜"}, {u"cai@example.test", u"蔡文"}, {u"dan@example.test", u"丁一"},
      {u"eve@example.test", u"伊芙"}};
  for (const auto& [id, name] : people) {
    OrgMember m;
    m.SetId(id);
    m.Kind = 1;
    m.SetNickName(name);
    m.WorkInfo.Edit().FullName = name;
    m.WorkInfo.Edit().Title = u"工程师";
    org->tree.AddMember(m);
    org->tree.LinkMember(u"d1", id);
  }
  CSingleChatForm* form = Open(kPeer);
  CChatModule_IM* chat = form->Module();
  const ImMsg m = Offered(u"fw2", u"项目计划.xlsx");
  store->SetLocalInfo(m.Id, u"fw2", u"Result", u"Success");
  chat->ShowIM(m);
  ViewerHtml(chat, u"filemsg_btnforward");
  QImage choosing, sent;
  CFileForwardContactsForm::SetShownHook([&](CFileForwardContactsForm* f) {
    DuiSetCheckState(f->Element(u"RdbOrganization"), 1);
    DuiSimulateClick(f->Element(u"RdbOrganization"));
    PumpFor(50);
    for (const char16_t* id : {u"ann@example.test", u"dan@example.test"}) {
      DuiSimulateClick(DuiFindChild(DuiFindItem(f->Element(u"LisMembers"), id), u"CkbSelect", false));
      PumpFor(30);
    }
    DuiSetCaption(f->Element(u"EdtMsg"), u"请看一下计划");
    PumpFor(500);
    choosing = Shoot(f, "forward_dialog");
    DuiSimulateClick(f->Element(u"BtnConfirm"));
    PumpUntil([&] { return DuiIsVisible(f->Element(u"BtnSendConfirm")); }, 5000);
    PumpFor(300);
    sent = Shoot(f, "forward_dialog_sent");
    DuiSimulateClick(f->Element(u"BtnSendConfirm"));
  });
  Click(chat, u"fw2", u"btnforward");
  // The hook sets sent near its end, so an image in it means that the dialog was shown, worked
  // through and pictured before it went.
  ASSERT_TRUE(PumpUntil([&] { return !sent.isNull() && CFileForwardContactsForm::Running() == nullptr; }, 15000));
  EXPECT_GT(ColourCount(choosing), 20u);
  EXPECT_GT(ColourCount(sent), 5u);
}

// The main window's hand-over: each stored message goes to the open chat of its session.
struct HandOver {
  void On(const ImMsg& msg) {
    if (CChatModule_IM* chat = FindChatModule(msg.SessionId)) chat->ShowIM(msg);
  }
};

TEST_F(ChatFilesTest, Burst_EveryMessageShowsInOrderWithTheOffersCardInAFewPageCalls) {
  CChatModule_IM* chat = Open(kPeer)->Module();
  std::vector<ImMsg> held;
  // Until this call new messages are held back and not announced; after it MessageReceived fires
  // as they come, which handOver relies on.
  GetModule<ICtrl_Im>()->TakeDeferredMessages(held);
  HandOver handOver;
  GetModule<ICtrl_Im>()->MessageReceived.Connect(MakeDelegate(&handOver, &HandOver::On));
  // Counts the page's script calls that append (each call is a task of its own, and its
  // promise callbacks run when it ends).
  EXPECT_EQ(Probe(chat, u"(window.zvCalls = 0, window.zvOrig = appendMessage, appendMessage = function (h) {"
                        u" if (!window.zvIn) { window.zvIn = true; ++zvCalls;"
                        u" Promise.resolve().then(function () { window.zvIn = false; }); } zvOrig(h); }, 'set')"),
            u"set");
  constexpr int kCount = 300;
  // The offer stands in the middle of the stream, so a card drawn by another way than the text
  // messages would show up out of its place.
  constexpr int kOffer = 150;
  CString expected;
  for (int i = 0; i < kCount; ++i) {
    const std::string id = "burst-" + std::to_string(i);
    std::string xml = "<message type='chat' id='" + id + "' from='bob@example.test/uc' to='alice@example.test/uc'>";
    if (i == kOffer) {
      // The mimeType of 3 makes this message a file offer, while the picture test further down
      // sends 1.
      xml += "<body>[file]</body><x xmlns='non-textmessage-temp:x:non-textmessage'><id>" + id +
             "-file</id><mimeType>3</mimeType><name>plan.pdf</name><addr>http://127.0.0.1:9/f/" + id +
             "</addr><size>2048</size><digest>d</digest></x></message>";
    } else {
      xml += "<body>line " + std::to_string(i) + "</body></message>";
    }
    client->Deliver(xml);
  }
  // The event loop did not run in the sending loop, so the page gets its first chance to draw in
  // this wait.
  ASSERT_TRUE(PumpUntil([&] {
    return Probe(chat, u"document.querySelectorAll('.div_container').length") == CString::Formatted(u"%d", kCount);
  }, 60000));
  // handOver is a local object, so the controller must let go of it before the function ends.
  GetModule<ICtrl_Im>()->MessageReceived.Disconnect(MakeDelegate(&handOver, &HandOver::On));
  // In the order they arrived, each once; the offer with its card.
  const CString ids = Probe(chat, u"Array.from(document.querySelectorAll('.div_container')).map(function (e) {"
                                  u" return e.querySelector('.div_file_templet') ? 'card' : e.id; }).join()");
  for (int i = 0; i < kCount; ++i) {
    if (i) expected += u",";
    // The expected text runs "burst-0,burst-1" and so on, with "card" in place of burst-150, so a
    // message that is lost, doubled or moved changes it.
    expected += i == kOffer ? CString(u"card") : CString::Formatted(u"burst-%d", i);
  }
  EXPECT_EQ(U(ids), U(expected));
  EXPECT_EQ(Probe(chat, u"document.querySelector('.div_file_templet .div_file_name').textContent.indexOf('plan.pdf') >= 0"),
            u"true");
  // Not one page call a message: the messages of a frame went in together (all arrived
  // here before the event loop ran again).
  EXPECT_LE(std::atoi(U(Probe(chat, u"zvCalls")).c_str()), 5);
}

TEST_F(ChatFilesTest, Album_AsksForPicturesNearTheViewOnlyAndForTheOthersAsTheyComeIntoIt) {
  constexpr int kPictures = 300;
  std::vector<ImMsg> batch;
  const Poco::LocalDateTime start = Poco::LocalDateTime() - Poco::Timespan(200, 0, 0, 0, 0);
  for (int i = 0; i < kPictures; ++i) {
    // The last picture lies 299 × 15 = 4485 hours after the first, about 187 days. The start is
    // 200 days back, so no picture has a time in the future.
    ImMsg m = FromPeer(CString::Formatted(u"pic-%03d", i), start + Poco::Timespan(0, 15 * i, 0, 0, 0));
    m.CItems.push_back(Picture(CString::Formatted(u"img-%03d", i), CString::Formatted(u"p%d.png", i),
                               u"http://127.0.0.1:9/i/" + m.Id));
    batch.push_back(m);
  }
  store->SaveList(batch, 0);
  CSingleChatForm* form = Open(kPeer);
  CChatModule_IM* chat = form->Module();
  DuiSetCheckState(form->Element(u"RdbAll"), 0);
  DuiSetCheckState(form->Element(u"RdbImage"), 1);
  chat->SwitchTab();
  // The newest part of the album goes in first.
  ASSERT_TRUE(PumpUntil([&] {
    return std::atoi(U(Probe(chat, u"document.querySelectorAll('img[type=image]').length")).c_str()) > 0;
  }, 20000));
  PumpFor(500);
  // The album opens at its end (the newest pictures), which asks for its pictures; the
  // rest waits.
  const int asked = std::atoi(U(Probe(chat, u"document.querySelectorAll('img[type=image][src]').length")).c_str());
  EXPECT_GT(asked, 0);
  EXPECT_LT(asked, kPictures / 3);
  EXPECT_EQ(U(Probe(chat, u"document.getElementById('img-299').hasAttribute('src')")), "true");
  EXPECT_EQ(U(Probe(chat, u"document.getElementById('img-000') === null")), "true");
  // Scrolled to the top, the older pictures come in, and the oldest asks for its source.
  EXPECT_TRUE(PumpUntil([&] {
    // The scroll is repeated on each try, because a part that goes in above the view can move it
    // away from the top. The 1 after the comma only gives Probe a value to return.
    Probe(chat, u"(window.scrollTo(0, 0), 1)");
    // Nothing serves the picture, so the error image as its source is the sign that it was asked
    // for and that the fetch failed.
    return Probe(chat, u"document.getElementById('img-000') ? document.getElementById('img-000').getAttribute('src') || '' : ''").Find(u"imageerror.png") >= 0;
  }, 10000));
  EXPECT_EQ(U(Probe(chat, u"document.querySelector('img[type=image]').id")), "img-000");
  EXPECT_EQ(Probe(chat, u"document.querySelectorAll('img[type=image]').length"), CString::Formatted(u"%d", kPictures));
  EXPECT_EQ(Probe(chat, u"document.getElementById('img-000').hasAttribute('data-src-later')"), u"false");
}

// The album and the file list of a long conversation: the newest part goes in first, the
// older parts as the view reaches the top, each above the one before, until every entry
// is in, oldest first, with each day's (month's) group once; an entry that comes while
// the list is open moves the rows along, and none of them goes in twice.
struct ListPartsCase {
  const char* name;
  bool images;
  int minutesApart;  // pictures by day, files by month: a few groups a part either way
  bool newEntryMeanwhile = false;
};

void PrintTo(const ListPartsCase& c, std::ostream* os) { *os << c.name; }

class ChatListPartsTest : public ChatFilesTest, public ::testing::WithParamInterface<ListPartsCase> {};

TEST_P(ChatListPartsTest, LongList_NewestPartFirstOlderPartsAtTheTop) {
  const ListPartsCase& c = GetParam();
  constexpr int kEntries = 700;
  std::vector<ImMsg> batch;
  const Poco::LocalDateTime start =
      Poco::LocalDateTime() - Poco::Timespan(1, 0, c.minutesApart * kEntries, 0, 0);
  // One message more than kEntries is made, so that the extra one continues the ids and times of
  // the rest; it is taken out again below. The start lies one day further back than the whole
  // span, which puts this last message a day in the past and after the others.
  for (int i = 0; i < kEntries + 1; ++i) {
    ImMsg m;
    m.Id = CString::Formatted(u"m-%03d", i);
    m.From = kPeer;
    m.To = kSelf;
    m.SessionId = kPeer;
    m.DateTime = start + Poco::Timespan(0, 0, c.minutesApart * i, 0, 0);
    const CString itemId = CString::Formatted(u"item-%03d", i);
    if (c.images) {
      m.CItems.push_back({{kAttrId, itemId}, {kAttrType, kItemImage}, {kAttrText, u"[图片]"},
                          {kAttrName, CString::Formatted(u"p%d.png", i)},
                          {kAttrUrl, u"http://127.0.0.1:9/i/" + itemId}});
    } else {
      m.CItems.push_back({{kAttrId, itemId}, {kAttrType, kItemFile},
                          {kAttrText, CString::Formatted(u"f%d.pdf", i)},
                          {kAttrName, CString::Formatted(u"f%d.pdf", i)}, {kAttrSize, u"2048"},
                          {kAttrUrl, u"http://127.0.0.1:9/f/" + itemId}, {kAttrIsAvailable, u"True"},
                          {kAttrFileType, kFileTypeOffline}});
    }
    batch.push_back(m);
  }
  const ImMsg later = batch.back();  // the entry that may come while the list is open
  batch.pop_back();
  store->SaveList(batch, 0);
  CSingleChatForm* form = Open(kPeer);
  CChatModule_IM* chat = form->Module();
  DuiSetCheckState(form->Element(u"RdbAll"), 0);
  DuiSetCheckState(form->Element(c.images ? u"RdbImage" : u"RdbFile"), 1);
  chat->SwitchTab();
  const CString entries = c.images ? u"document.querySelectorAll('img[type=image]')"
                                   : u"document.querySelectorAll('.div_file_container')";
  const CString labels = c.images ? u"document.querySelectorAll('.div_img_time span')"
                                  : u"document.querySelectorAll('.span_file_month')";
  auto count = [&] { return std::atoi(U(Probe(chat, entries + u".length")).c_str()); };
  ASSERT_TRUE(PumpUntil([&] { return count() > 0; }, 20000));
  PumpFor(500);
  // A few screens of the newest, not the whole list.
  const int first = count();
  EXPECT_GE(first, 200);
  EXPECT_LT(first, kEntries);
  // The album marks a picture by its item's id and the file list marks a row by its message's id,
  // so the two cases look for different ids.
  const CString newest = c.images ? u"item-699" : u"m-699";
  const CString oldest = c.images ? u"item-000" : u"m-000";
  EXPECT_EQ(Probe(chat, u"document.getElementById('" + newest + u"') !== null"), u"true");
  EXPECT_EQ(Probe(chat, u"document.getElementById('" + oldest + u"') === null"), u"true");
  // The new entry goes into the store alone and the open list is not told. Rows counted from the
  // newest end now lie one further on, so a part read by position alone would bring one row a
  // second time. The count of 700 and the list of ids below leave the new entry out.
  if (c.newEntryMeanwhile) store->SaveList({later}, 0);
  // At the top, the older parts come in until the list is whole.
  ASSERT_TRUE(PumpUntil([&] {
    Probe(chat, u"(window.scrollTo(0, 0), 1)");
    return count() == kEntries;
  }, 20000)) << count();
  std::string expected;
  for (int i = 0; i < kEntries; ++i) {
    expected += (i ? "," : "") + U(c.images ? CString::Formatted(u"item-%03d", i) : CString::Formatted(u"m-%03d", i));
  }
  EXPECT_EQ(U(Probe(chat, u"Array.prototype.map.call(" + entries + u", function (e) { return e.id; }).join(',')")),
            expected);
  // Each group once: as many distinct labels as groups.
  const CString groups = Probe(chat, u"(function () { var l = Array.prototype.map.call(" + labels +
                                         u", function (e) { return e.textContent; }); return new Set(l).size + ':' + l.length; })()");
  const int at = groups.Find(u":");
  ASSERT_GT(at, 0) << U(groups);
  EXPECT_EQ(groups.Left(at), groups.Mid(at + 1));
  EXPECT_GT(std::atoi(U(groups.Left(at)).c_str()), 3);
  if (QGuiApplication::platformName() == QLatin1String("xcb")) {
    // Under an X server: how the whole list's top looks, for a person to judge.
    CChatFoundation* container = CChatFoundation::Containers().front();
    container->MoveWindow(30, 30, 820, 640);
    Probe(chat, u"(window.scrollTo(0, 0), 1)");
    PumpFor(1500);
    const RECT r = container->GetWindowRect();
    QDir().mkpath(ZALVO_BUILD_DIR "/screenshots");
    QGuiApplication::primaryScreen()
        ->grabWindow(0, r.left, r.top, r.Width(), r.Height())
        .save(QString(ZALVO_BUILD_DIR "/screenshots/chat_list_parts_") + c.name + ".png");
  }
}

// 700 pictures 15 minutes apart span 10500 minutes, a little over 7 days. 700 files 6 hours apart
// span 175 days, nearly 6 months. Either way there are more than the 3 groups that the test asks
// for.
INSTANTIATE_TEST_SUITE_P(
    Lists, ChatListPartsTest,
    ::testing::Values(ListPartsCase{"Album", true, 15}, ListPartsCase{"FileList", false, 6 * 60},
                      ListPartsCase{"AlbumWithANewPictureMeanwhile", true, 15, true},
                      ListPartsCase{"FileListWithANewFileMeanwhile", false, 6 * 60, true}),
    [](const ::testing::TestParamInfo<ListPartsCase>& info) {
      return std::string(info.param.name);
    });

// Entries of long pages skip their rendering while out of view: the album's and the
// file list's each, a chat's messages by the runs the older ones are gathered into.
TEST_F(ChatFilesTest, LongPages_EntriesOutOfViewSkipRendering) {
  CChatModule_IM* chat = Open(kPeer)->Module();
  CString messages;
  // There have to be enough messages for the older ones to be gathered into a run; a0, the oldest,
  // is then a child of that run and not of the page's list.
  for (int i = 0; i < 120; ++i) messages += CString::Formatted(u"<div class=\"div_container\" id=\"a%d\"></div>", i);
  chat->Viewer().AppendMessage(messages + u"<div class=\"div_img_show\" id=\"b\"></div>"
                               u"<div class=\"div_file_container\" id=\"c\"></div>");
  // The view sends its appended content to the page in paced frames; this puts it in now, so that
  // the probes find the elements.
  chat->Viewer().Flush();
  // For a message the style is on the run around it, so the parent is asked; pictures and file
  // rows carry it themselves, as the loop below checks.
  EXPECT_EQ(U(Probe(chat, u"getComputedStyle(document.getElementById('a0').parentNode).contentVisibility")), "auto");
  for (const char16_t* id : {u"b", u"c"}) {
    EXPECT_EQ(U(Probe(chat, CString(u"getComputedStyle(document.getElementById('") + id + u"')).contentVisibility")),
              "auto")
        << U(id);
  }
}

// A received message's picture whose fetch fails: the file store answers with an error,
// cuts the connection, or announces more than a picture can be. The open chat shows the
// picture failed instead of loading; a click on it (twice), or the chat opened again,
// fetches it once more, under the same bound, from a store that now has it.
struct FailedPictureCase {
  const char* name;
  HostileHttpServer::Mode mode;
  const char* answer;
};
void PrintTo(const FailedPictureCase& c, std::ostream* os) { *os << c.name; }

// The parameter pairs a way to fail with how the second fetch is started: true for a click, false
// for opening the chat again.
class ChatFailedPictureTest
    : public ChatFilesTest,
      public ::testing::WithParamInterface<std::tuple<FailedPictureCase, bool>> {
 protected:
  // Plays the server for download tokens: it answers the requests that are still open. The
  // answered mark keeps a request from being answered twice when this is called again.
  void GiveTokens() {
    for (size_t i = 0; i < client->iqs.size(); ++i) {
      if (!client->iqs[i].answered && client->iqs[i].xml.find("applyDownloadToken") != std::string::npos)
        client->AnswerResult(i, "<applyDownloadToken><token>t1</token></applyDownloadToken>");
    }
  }
  // Waits until the picture's source holds the text, answering token requests meanwhile.
  ::testing::AssertionResult PictureShows(CChatModule_IM* chat, const CString& text) {
    const CString src = u"(function () { var p = document.getElementById('i-pic');"
                        u" return p ? p.getAttribute('src') : 'none'; })()";
    CString shown;
    // A fetch asks for its token at a moment the test does not know, so the requests are looked
    // through on each turn of the wait and not once before it.
    if (PumpUntil([&] {
          GiveTokens();
          shown = Probe(chat, src);
          return shown.Find(text) >= 0;
        }, 30000)) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the picture shows " << U(shown) << ", not " << U(text);
  }
};

TEST_P(ChatFailedPictureTest, ShownFailed_ThenFetchedAgainOnce) {
  const auto& [c, byClick] = GetParam();
  HostileHttpServer failing(c.mode);
  failing.SetBody(c.answer);
  QImage image(40, 30, QImage::Format_RGB32);
  image.fill(Qt::green);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(image.save(&buffer, "PNG"));
  // In this function the name store means this server and hides the fixture's message store;
  // Local, being a member of the fixture, still reads the message store.
  HostileHttpServer store(HostileHttpServer::Mode::kFixed);
  store.SetBody(png.toStdString());
  ASSERT_TRUE(failing.ok() && store.ok());
  CCtrl_FileTransfer* transfers = CCtrl_FileTransfer::Instance();
  // The picture's address below names port 9, yet the fetch is expected at this port, which is how
  // the test swaps the failing server for the good one without a new message.
  transfers->SetFileServicePort(failing.port());
  std::vector<ImMsg> held;
  GetModule<ICtrl_Im>()->TakeDeferredMessages(held);
  CChatModule_IM* chat = Open(kPeer)->Module();
  HandOver handOver;
  GetModule<ICtrl_Im>()->MessageReceived.Connect(MakeDelegate(&handOver, &HandOver::On));
  client->Deliver("<message type='chat' id='m-pic' from='bob@example.test/uc' to='alice@example.test/uc'>"
                  "<body>[图片]</body><x xmlns='non-textmessage-temp:x:non-textmessage'><id>i-pic</id>"
                  "<mimeType>1</mimeType><name>sky.png</name>"
                  "<addr>http://127.0.0.1:9/plugins/rodiruvid/files/sky</addr></x></message>");
  // Deliver has passed the message on by the time it returns, so handOver can be taken out here,
  // before an assertion could end the function with the local object still connected.
  GetModule<ICtrl_Im>()->MessageReceived.Disconnect(MakeDelegate(&handOver, &HandOver::On));
  ASSERT_TRUE(PictureShows(chat, u"imageerror.png"));
  EXPECT_GE(failing.requests(), 1);

  // The store has the picture now.
  transfers->SetFileServicePort(store.port());
  if (byClick) {
    // Both clicks come in one script, so the second finds the first one's fetch still going and
    // must not start another; the count of requests at the end shows it.
    chat->Viewer().GetBrowser()->ExecuteJavaScript(
        u"var p = document.getElementById('i-pic'); p.click(); p.click();");
  } else {
    (void)CChatFoundation::Containers().front()->PostMessage(WM_CLOSE);
    ASSERT_TRUE(PumpUntil([] { return FindChatModule(kPeer) == nullptr; }, 10000)) << "the chat did not close";
    // The old module went with its chat, so the pointer has to be taken anew before it is used
    // again.
    chat = Open(kPeer)->Module();
  }
  ASSERT_TRUE(PictureShows(chat, u"/temp/Imgtemp/"));
  const CString path = Probe(chat, u"document.getElementById('i-pic').getAttribute('localpath')");
  QFile got(QString::fromStdString(U(path)));
  ASSERT_TRUE(got.open(QIODevice::ReadOnly)) << U(path);
  // Compared inside EXPECT_TRUE so that a failure prints the note and not the bytes of two
  // pictures.
  EXPECT_TRUE(got.readAll() == png) << "not the store's picture";
  EXPECT_EQ(store.requests(), 1) << "fetched more than once";
  EXPECT_EQ(U(Local(u"m-pic", u"i-pic", u"FullPath")), U(path));
}

// Three ways to fail and two ways to fetch again make six tests. The last answer announces
// 33554433 bytes, one more than 32 × 1024 × 1024, but sends four, so the refusal has to come from
// the announced length.
INSTANTIATE_TEST_SUITE_P(
    Pictures, ChatFailedPictureTest,
    ::testing::Combine(
        ::testing::Values(FailedPictureCase{"ServerError", HostileHttpServer::Mode::kNotFound, ""},
                          FailedPictureCase{"CutConnection", HostileHttpServer::Mode::kCloseAtOnce, ""},
                          FailedPictureCase{"OverTheBound", HostileHttpServer::Mode::kRaw,
                                            "HTTP/1.1 200 OK\r\nContent-Length: 33554433\r\n"
                                            "Connection: close\r\n\r\npppp"}),
        ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<FailedPictureCase, bool>>& info) {
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_ByClick" : "_ByReopen");
    });

}  // namespace

// History whose pictures did not come, from a peer that sent many: opening the chat
// fetches them again only so many at once (each fetch is a connection of its own), the
// others stay shown failed for a click or a later opening.
TEST_F(ChatFilesTest, ManyMissingPictures_OpeningFetchesOnlySoManyAtOnce) {
  constexpr int kMessages = 5;
  constexpr int kPicturesEach = 60;
  std::vector<ImMsg> batch;
  const Poco::LocalDateTime start = Poco::LocalDateTime() - Poco::Timespan(1, 0, 0, 0, 0);
  for (int i = 0; i < kMessages; ++i) {
    ImMsg m = FromPeer(CString::Formatted(u"many-%d", i), start + Poco::Timespan(0, 0, i, 0, 0));
    // 5 messages with 60 pictures each make 300, far above the 16 fetches allowed below, so an
    // opening that fetched them all would be noticed.
    for (int j = 0; j < kPicturesEach; ++j) {
      m.CItems.push_back(Picture(CString::Formatted(u"p-%d-%d", i, j), u"p.png",
                                 CString::Formatted(u"http://127.0.0.1:9/i/%d/%d", i, j)));
    }
    batch.push_back(m);
  }
  store->SaveList(batch, 0);
  CChatModule_IM* chat = Open(kPeer)->Module();
  // The fetches are counted once the whole history is drawn; counted earlier, few of them might
  // only mean that few pictures were in the page.
  ASSERT_TRUE(PumpUntil([&] {
    return std::atoi(U(Probe(chat, u"document.querySelectorAll('img[type=image]').length")).c_str()) ==
           kMessages * kPicturesEach;
  }, 20000)) << "the history's pictures were not drawn";
  int started = 0;
  for (const ImMsg& m : batch) {
    for (const ImMsgItem& item : m.CItems) {
      // A TransferId stored for the item is the trace that a fetch was started for it, whatever
      // became of that fetch.
      if (!Local(m.Id, GetItemValue(kAttrId, item), u"TransferId").IsEmpty()) ++started;
    }
  }
  EXPECT_GE(started, 1) << "not one missing picture fetched again";
  EXPECT_LE(started, 16) << "fetches started at once by one opening";
  EXPECT_EQ(U(Probe(chat, u"document.querySelectorAll('img[failed]').length > 0")), "true") << "the pictures not fetched are not shown failed";
}
