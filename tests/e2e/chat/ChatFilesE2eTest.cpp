// Files in the chat window against the development server, with headless peers: a file
// dropped into alice's window reaches bob byte-identical while alice's card shows
// progress and bob's side goes through the receive stages a card of his is drawn from; bob's picture
// shows in alice's history and its original opens in the program's own viewer; a file
// bob sends is saved by alice and forwarded to carol, who receives it byte-identical.
#include <gtest/gtest.h>

#include <chrono>

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <random>

#include "core/config/IConfig.h"
#include "core/config/IniFile.h"
#include "core/log/InstallRoot.h"
#include "core/module/ModuleRegistry.h"
#include "core/text/LocalDateTimes.h"
#include "im/ctrl/CCtrl_Im.h"
#include "im/storage/IStorage_Im.h"
#include "org/ctrl/ICtrl_Org.h"
#include "platform/base/TextConv.h"
#include "platform/skin/SkinHelpers.h"
#include "platform/web/WebBrowser.h"
#include "platform/web/WebDrop.h"
#include "platform/xmpp/Xamvo.h"
#include "session/proto/ProtocolConstants.h"
#include "session/usersession/CCtrl_UserSession.h"
#include "session/xmpp/GlooxApi.h"
#include "telephony/agent/SessionGlobals.h"
#include "tests/e2e/im/ImE2eSupport.h"
#include "tests/support/ChatMainWindowStandIn.h"
#include "tests/support/ClientPing.h"
#include "tests/support/DevServer.h"
#include "tests/support/FlushPosted.h"
#include "tests/support/WaitUntil.h"
#include "ui/chatview/module/ChatModule_IM.h"
#include "ui/dialogs/forward/CFileForwardContactsForm.h"
#include "ui/dialogs/imageview/ImageViewWindow.h"
#include "ui/dialogs/imageview/ImageViewer.h"
#include "ui/shell/agents/UIAgentImpl.h"
#include "ui/shell/agents/UIAgent_FileTransfer.h"
#include "ui/windows/chat/ChatFoundation.h"
#include "ui/windows/chat/SingleChatForm.h"
#include "tests/support/PageSource.h"

namespace {

namespace fs = std::filesystem;

std::string ChatFilesU(const CString& s) { return CStringToUtf8(s); }
CString ChatFilesW(const std::string& s) { return Utf8ToCString(s); }

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}
void Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// The value after "key=" in a printed line, up to the next space.
std::string Field(const std::string& line, const std::string& key) {
  const size_t at = line.find(key + "=");
  if (at == std::string::npos) return {};
  const size_t end = line.find(' ', at);
  return line.substr(at + key.size() + 1, end == std::string::npos ? std::string::npos : end - at - key.size() - 1);
}

class ChatFilesE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    DevServerOptions o;
    o.users = {{"alice", "alice123", "13800000001", "", ""},
               {"bob", "bob123", "13800000002", "", ""},
               {"carol", "carol123", "13800000003", "", ""}};
    o.nsBase = CStringToUtf8(kNamespaceBase);
    server = new DevServer(o);
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    setenv("HOME", home.path().toUtf8().constData(), 1);
    ModuleRegistry::ResetForTests();
    RegisterClientModules({.org = true, .fileDownload = true, .im = true});
    InitAllModules();
    SetInstallRoot(CString(ZALVO_BUILD_DIR));
    // One skin a process: the chat test of this program may have opened it already.
    if (!CurrentSkin()) OpenSkinW(CString(ZALVO_SKIN_DIR "/Zalvo.dui"), CString(ZALVO_SKIN_DIR "/Zalvo.skn"));
    ASSERT_NE(CurrentSkin(), nullptr);
    Xamvo_SetTlsOptions(XAMVO_TLS_OPTIONAL, server->CertFile().c_str(), nullptr);
    GetModule<IConfig>()->GetServerConfig()->SetString(
        u"XmppServer.XmppServerAddr", ChatFilesW(server->Host() + ":" + std::to_string(server->C2sPort())));
    session = CCtrl_UserSession::Instance();
    session->OnLogin.Connect(MakeDelegate(&main, &ChatMainWindowStandIn::OnLogin));
    session->OnConnect.Connect(MakeDelegate(&main, &ChatMainWindowStandIn::OnConnect));
    session->OnDataPrepared.Connect(MakeDelegate(&main, &ChatMainWindowStandIn::Prepared));
    CCtrl_Im::Instance()->MessageReceived.Connect(MakeDelegate(&main, &ChatMainWindowStandIn::Received));
    dir = fs::path(home.path().toStdString()) / "files";
    fs::create_directories(dir);
  }
  void TearDown() override {
    CFileForwardContactsForm::SetShownHook(nullptr);
    CloseImageViewer();
    UIAgentImpl::Windows().openPicture = nullptr;
    if (GlooxApi::Instance()->IsConnected()) {
      session->Logout(1);
      WaitUntil([&] { return !GlooxApi::Instance()->IsConnected(); }, 5000);
    }
    WaitUntil([] { return CChatFoundation::Containers().empty(); }, 5000);
    UIAgent_FileTransfer::DestroyInstance();
    UninitAllModules();
    ModuleRegistry::ResetForTests();
  }

  static CString Probe(CChatModule_IM* chat, const CString& expression) {
    chat->Viewer().GetBrowser()->ExecuteJavaScript(
        u"document.body.setAttribute('data-probe', '[' + String(" + expression + u") + ']');");
    CString html;
    WaitUntil([&] {
      html = PageSource(chat->Viewer().GetBrowser());
      return html.Find(u"data-probe=\"[") >= 0;
    }, 5000);
    const int at = html.Find(u"data-probe=\"[");
    if (at < 0) return CString();
    return html.Mid(at + 13, html.Find(u"]\"", at) - at - 13);
  }

  // alice logged in, her chat with bob open and ready; null (the failure said) else.
  CChatModule_IM* LogInAndOpenChatWithBob() {
    session->Login(u"alice", u"alice123");
    if (!WaitUntil([&] { return main.prepared; }, 30000)) {
      ADD_FAILURE() << "login data not prepared";
      return nullptr;
    }
    std::vector<ImMsg> held;
    CCtrl_Im::Instance()->TakeDeferredMessages(held);
    CChatModule_IM* chat = CSingleChatForm::ShowSingleChatForm(BobJid())->Module();
    if (!WaitUntil([&] { return chat->IsReadyState() == 1; }, 20000)) {
      ADD_FAILURE() << "the chat with bob did not get ready";
      return nullptr;
    }
    return chat;
  }
  static CString BobJid() { return ChatFilesW(server->UserJid("bob")); }
  // The id of the card that offers bob's file `name` to be saved, once it is drawn;
  // empty (the failure said) when none comes.
  static CString OfferedCard(CChatModule_IM* chat, const CString& name, PeerProcess& bob) {
    CString id;
    if (!WaitUntil(
            [&] {
              id = Probe(chat,
                         u"(function(){var "
                         u"c=Array.from(document.querySelectorAll('.div_file_templet')).filter("
                         u"function(e){return e.textContent.indexOf('" +
                             name +
                             u"')>=0 && "
                             u"e.querySelector('.filemsg_btnsave')})[0];return c?c.id:''})()");
              return !id.IsEmpty();
            },
            30000))
      ADD_FAILURE() << "no card offers " << ChatFilesU(name) << "; bob: " << bob.Output();
    return id;
  }
  // The card's 接收 pressed: the file goes to alice's folder "alicerecv".
  void SaveFromCard(CChatModule_IM* chat, const CString& id) {
    GetSessionGlobals().DefaultFilePath = ChatFilesW((dir / "alicerecv").string() + "/");
    chat->Viewer().GetBrowser()->ExecuteJavaScript(u"document.querySelector('[itemid=\"" + id +
                                                   u"\"].filemsg_btnsave').click();");
  }

  static DevServer* server;
  QTemporaryDir home;
  CCtrl_UserSession* session = nullptr;
  ChatMainWindowStandIn main;
  fs::path dir;
};
DevServer* ChatFilesE2eTest::server = nullptr;

TEST_F(ChatFilesE2eTest, DroppedFileReachesBob_BobsPictureShows_BobsFileIsForwardedToCarol) {
  CChatModule_IM* chat = LogInAndOpenChatWithBob();
  ASSERT_NE(chat, nullptr);
  const CString bobJid = BobJid();
  const CString carolJid = ChatFilesW(server->UserJid("carol"));
  // Every progress the agent hands to the open chat.
  std::vector<CString> percents;
  FileTransferChatHooks& hooks = UIAgent_FileTransfer::Instance()->Hooks();
  auto shown = hooks.updateProgress;
  hooks.updateProgress = [&](const CString& s, const CString& id, const CString& p) {
    percents.push_back(p);
    shown(s, id, p);
  };

  // bob: a picture and a file for alice, and receives what alice sends.
  const std::string picture = ReadAll(fs::path(ZALVO_BUILD_DIR) / "res/image/fileicon/pdf.png");
  Write(dir / "bob" / "pic.png", picture);
  const std::string plan = RandomBytes(300 * 1000 + 7, 2);
  Write(dir / "bob" / "plan.bin", plan);
  PeerProcess bob(*server, "bob", "bob123",
                  {"--send-image", (dir / "bob" / "pic.png").string(), "--send-file",
                   (dir / "bob" / "plan.bin").string(), "--to", "alice", "--print-files",
                   "--print-transfers", "--receive-files", (dir / "bobrecv").string()});
  ASSERT_TRUE(bob.WaitReady()) << bob.Output();

  // bob's picture shows in alice's history from its downloaded file.
  ASSERT_TRUE(WaitUntil([&] {
    return Probe(chat, u"(function(){var i=document.querySelector('img[type=image]');"
                       u"return i && i.getAttribute('localpath') && i.src.indexOf('imageloading') < 0 ? "
                       u"i.getAttribute('localpath') : ''})()")
               .GetLength() > 0;
  }, 30000)) << ChatFilesU(Probe(chat, u"document.body.innerHTML"));
  const CString pictureFile =
      Probe(chat, u"document.querySelector('img[type=image]').getAttribute('localpath')");
  EXPECT_EQ(ReadAll(fs::path(ChatFilesU(pictureFile))), picture);
  // A double click opens the original in the program's own viewer (the main window
  // wires the chat to it in the program).
  UIAgentImpl::Windows().openPicture = [](const CString& path, const CString& name) { OpenPicture(path, name); };
  chat->Viewer().GetBrowser()->ExecuteJavaScript(u"imgDblClick(document.querySelector('img[type=image]'));");
  ASSERT_TRUE(WaitUntil([] { return CurrentImageViewer() != nullptr; }, 30000));
  EXPECT_EQ(ReadAll(fs::path(ChatFilesU(CurrentImageViewer()->Path()))), picture);
  EXPECT_TRUE(CurrentImageViewer()->isVisible());
  // Titled by the name bob sent it under, which "另存为" offers too (not the local name).
  EXPECT_EQ(CurrentImageViewer()->windowTitle().toStdString(), "pic.png");
  EXPECT_EQ(CurrentImageViewer()->ShownName().toStdString(), "pic.png");
  CloseImageViewer();

  // alice drops a 20 MB file into the window; bob receives it byte-identical.
  const std::string big = RandomBytes(20 * 1024 * 1024, 1);
  Write(dir / "big.bin", big);
  DropFiles drop;
  drop.files.push_back(ChatFilesW((dir / "big.bin").string()));
  const auto dropped = std::chrono::steady_clock::now();
  CDialog::FromHandle(chat->Window())->SendMessage(WM_DROPFILES, reinterpret_cast<WPARAM>(&drop), 1);
  const std::string got = bob.WaitForLine("file downloaded:", 90000);
  const auto took = std::chrono::steady_clock::now() - dropped;
  ASSERT_FALSE(got.empty()) << bob.Output();
  EXPECT_EQ(Field(got, "size"), std::to_string(big.size()));
  EXPECT_TRUE(ReadAll(Field(got, "path")) == big);
  // The card went through its progress and ends done. Progress is reported every half
  // second of sending: a transfer over in less than that shows only its end.
  if (took > std::chrono::seconds(2)) {
    EXPECT_TRUE(std::any_of(percents.begin(), percents.end(), [](const CString& p) {
      const int v = std::stoi(ChatFilesU(p));
      return v > 0 && v < 100;
    })) << percents.size();
  }
  // bob's side, what a card of his is drawn from: the file's receive stages in order,
  // its progress (when the download lasts long enough to report any) of the whole size
  // and never going back, and the result with every byte.
  {
    const std::string out = bob.Output();
    const std::string id = Field(got, "id");
    std::vector<std::string> stages;
    int lastDone = -1;
    bool backwards = false;
    for (size_t at = out.find("transfer "); at != std::string::npos; at = out.find("transfer ", at + 1)) {
      const std::string line = out.substr(at, out.find('\n', at) - at);
      if (Field(line, "id") != id) continue;
      if (line.rfind("transfer stage:", 0) == 0) stages.push_back(Field(line, "stage"));
      if (line.rfind("transfer progress:", 0) == 0) {
        EXPECT_NE(line.find("of " + std::to_string(big.size())), std::string::npos) << line;
        const int done = std::stoi(Field(line, "done"));
        backwards = backwards || done < lastDone;
        lastDone = done;
      }
    }
    EXPECT_FALSE(backwards) << out;
    EXPECT_NE(std::find(stages.begin(), stages.end(), "6"), stages.end()) << out;
    EXPECT_NE(out.find("transfer result: id=" + id + " result=1 bytes=" + std::to_string(big.size())),
              std::string::npos) << out;
  }
  EXPECT_TRUE(WaitUntil([&] {
    return Probe(chat, u"Array.from(document.querySelectorAll('.div_file_templet')).map(function(e){return e.textContent}).join('|')")
               .Find(u"big.bin（20.00 MB）打开文件夹打开转发") >= 0;
  }, 20000)) << ChatFilesU(Probe(chat, u"document.body.innerHTML"));

  // bob's file: alice saves it, then forwards it to carol.
  GetSessionGlobals().DefaultFilePath = ChatFilesW((dir / "alicerecv").string() + "/");
  CString planId;
  ASSERT_TRUE(WaitUntil([&] {
    planId = Probe(chat, u"(function(){var c=Array.from(document.querySelectorAll('.div_file_templet')).filter("
                         u"function(e){return e.textContent.indexOf('plan.bin')>=0})[0];return c?c.id:''})()");
    return !planId.IsEmpty();
  }, 30000));
  chat->Viewer().GetBrowser()->ExecuteJavaScript(u"document.querySelector('[itemid=\"" + planId +
                                                 u"\"].filemsg_btnsave').click();");
  ASSERT_TRUE(WaitUntil([&] { return ReadAll(dir / "alicerecv" / "plan.bin") == plan; }, 30000));
  ASSERT_TRUE(WaitUntil([&] {
    return Probe(chat, u"document.getElementById('" + planId + u"').textContent").Find(u"打开文件夹") >= 0;
  }, 20000));
  ASSERT_TRUE(WaitUntil([&] { return GetModule<ICtrl_Org>()->GetMember(carolJid) != nullptr; }, 30000));
  PeerProcess carol(*server, "carol", "carol123", {"--print-files", "--receive-files", (dir / "carolrecv").string()});
  ASSERT_TRUE(carol.WaitReady()) << carol.Output();
  bool forwarded = false;
  CFileForwardContactsForm::SetShownHook([&](CFileForwardContactsForm* f) {
    DuiSetCheckState(f->Element(u"RdbOrganization"), 1);
    DuiSimulateClick(f->Element(u"RdbOrganization"));
    ISkinObjResBase* item = nullptr;
    EXPECT_TRUE(WaitUntil([&] { return (item = DuiFindItem(f->Element(u"LisMembers"), carolJid)) != nullptr; }, 10000))
        << "carol was not listed within 10 s";
    if (item) DuiSimulateClick(DuiFindChild(item, u"CkbSelect", false));
    EXPECT_TRUE(FlushPosted()) << "what the pick posted was not handled";
    DuiSimulateClick(f->Element(u"BtnConfirm"));
    forwarded = WaitUntil([&] { return DuiIsVisible(f->Element(u"BtnSendConfirm")); }, 10000);
    DuiSimulateClick(f->Element(u"BtnSendConfirm"));
  });
  chat->Viewer().GetBrowser()->ExecuteJavaScript(u"document.querySelector('[itemid=\"" + planId +
                                                 u"\"].filemsg_btnforward').click();");
  ASSERT_TRUE(WaitUntil([&] { return forwarded && !CFileForwardContactsForm::Running(); }, 30000));
  const std::string carolGot = carol.WaitForLine("file downloaded:", 60000);
  ASSERT_FALSE(carolGot.empty()) << carol.Output();
  EXPECT_TRUE(ReadAll(Field(carolGot, "path")) == plan);
}

// A file whose content the server already holds is not uploaded again: its send shows
// one card, finished, and stores one message.
TEST_F(ChatFilesE2eTest, FileTheServerAlreadyHolds_OneFinishedCardOneMessage) {
  CChatModule_IM* chat = LogInAndOpenChatWithBob();
  ASSERT_NE(chat, nullptr);
  const CString bobJid = BobJid();
  // The cards of the file: all, finished, removed.
  auto cards = [&](const CString& also) {
    const CString n = Probe(chat, u"Array.from(document.querySelectorAll('.div_file_templet')).filter(function(e){"
                                  u"return e.textContent.indexOf('same.bin')>=0 && e.textContent.indexOf('" +
                                      also + u"')>=0}).length");
    return n.IsEmpty() ? -1 : std::stoi(ChatFilesU(n));
  };
  Write(dir / "same.bin", RandomBytes(20 * 1000 + 3, 5));
  DropFiles drop;
  drop.files.push_back(ChatFilesW((dir / "same.bin").string()));
  // The first send uploads the content; the second finds it on the server.
  for (int sends = 1; sends <= 2; ++sends) {
    SCOPED_TRACE(sends);
    CDialog::FromHandle(chat->Window())->SendMessage(WM_DROPFILES, reinterpret_cast<WPARAM>(&drop), 1);
    ASSERT_TRUE(WaitUntil([&] { return cards(u"打开文件夹") == sends; }, 30000))
        << ChatFilesU(Probe(chat, u"document.body.innerHTML"));
    // Later notices of the transfer change nothing of it: what the server had sent
    // before answering a ping, and what was posted here by then, has been handled.
    ASSERT_TRUE(PingThroughClient(server->Domain())) << "no answer to a ping";
    ASSERT_TRUE(FlushPosted());
    EXPECT_EQ(cards(u""), sends) << ChatFilesU(Probe(chat, u"document.body.innerHTML"));
    EXPECT_EQ(cards(u"文件已移除"), 0);
    std::vector<ImMsg> stored;
    GetModule<IStorage_Im>()->GetPage(bobJid, MaxLocalDateTime(), stored, 0, 100, 1);
    EXPECT_EQ(std::count_if(stored.begin(), stored.end(),
                            [](const ImMsg& m) {
                              return !m.CItems.empty() && GetItemValue(kAttrName, m.CItems.front()) == u"same.bin";
                            }),
              sends);
  }
}

// A file the server sends slowly: while it arrives its card's bar shows what is on disk,
// and so does the card drawn when the chat is opened again meanwhile, before any further
// progress comes.
TEST_F(ChatFilesE2eTest, PacedDownload_CardBarShowsWhatHasArrived_AlsoInAReopenedChat) {
  CChatModule_IM* chat = LogInAndOpenChatWithBob();
  ASSERT_NE(chat, nullptr);
  const CString bobJid = BobJid();

  constexpr size_t kSize = 400 * 1000;
  const std::string bytes = RandomBytes(kSize, 7);
  Write(dir / "bob" / "paced.bin", bytes);
  Json::Value pace;
  pace["method"] = "GET";
  pace["mode"] = "pace";
  pace["rate"] = 40 * 1000;  // ten seconds for the file
  server->Control("POST", "files/rule", pace);
  PeerProcess bob(*server, "bob", "bob123",
                  {"--send-file", (dir / "bob" / "paced.bin").string(), "--to", "alice"});
  ASSERT_TRUE(bob.WaitReady()) << bob.Output();
  const CString id = OfferedCard(chat, u"paced.bin", bob);
  ASSERT_FALSE(id.IsEmpty());

  const fs::path part = dir / "alicerecv" / "paced.bin.part";
  // Percent of the file on disk, and what the card's bar shows (-1: no bar).
  auto onDisk = [&] {
    std::error_code error;
    const auto size = fs::file_size(part, error);
    return error ? 0 : static_cast<int>(size * 100 / kSize);
  };
  auto bar = [&](CChatModule_IM* in) {
    const CString px = Probe(in, u"(function(){var b=document.querySelector('[id=\"" + id +
                                     u"\"] .div_file_progress');return b?parseFloat(b.style.width)||0:-1})()");
    return px.IsEmpty() ? -2 : static_cast<int>(std::stod(ChatFilesU(px)) * 100 / 170);
  };
  SaveFromCard(chat, id);
  ASSERT_TRUE(WaitUntil([&] { return onDisk() >= 20; }, 30000)) << "the download did not start";
  int shown = 0, disk = 0;
  ASSERT_TRUE(WaitUntil([&] {
    disk = onDisk();
    shown = bar(chat);
    return shown > 0 || disk > 60;
  }, 20000)) << "the download stopped at " << disk << " %";
  EXPECT_GT(shown, 0) << "the bar shows nothing with " << disk << " % on disk";
  EXPECT_LE(shown, onDisk());
  // Under an X server (xvfb-run, QT_QPA_PLATFORM=xcb) the window mid-download is saved
  // for a person to look at; the page is drawn by the web engine, seen only on screen.
  if (QGuiApplication::platformName() == QLatin1String("xcb")) {
    QDir().mkpath(ZALVO_BUILD_DIR "/screenshots");
    EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(ZALVO_BUILD_DIR "/screenshots/chat_file_arriving.png"));
  }

  // The chat closes and opens again while the file still arrives; the progress the
  // transfer reports meanwhile is held back, so what the bar shows is the drawn card's.
  FileTransferChatHooks& hooks = UIAgent_FileTransfer::Instance()->Hooks();
  const auto shownProgress = hooks.updateProgress;
  hooks.updateProgress = [](const CString&, const CString&, const CString&) {};
  (void)CSingleChatForm::FindSingleChatForm(bobJid)->PostMessage(WM_CLOSE);
  ASSERT_TRUE(WaitUntil([&] { return CSingleChatForm::FindSingleChatForm(bobJid) == nullptr; }, 10000))
      << "the chat did not close";
  ASSERT_LT(onDisk(), 90) << "the file came too fast for the test";
  // What the transfer has reported by now (a busy window may still hold later reports).
  TransferItem record;
  ASSERT_TRUE(UIAgent_FileTransfer::Instance()->GetTransfer(id, record));
  const int before = static_cast<int>(record.CompleteSize * 100 / static_cast<int64_t>(kSize));
  chat = CSingleChatForm::ShowSingleChatForm(bobJid)->Module();
  ASSERT_TRUE(WaitUntil([&] { return chat->IsReadyState() == 1; }, 20000));
  ASSERT_TRUE(WaitUntil([&] { return bar(chat) >= 0; }, 20000))
      << ChatFilesU(Probe(chat, u"document.body.innerHTML"));
  shown = bar(chat);
  EXPECT_GT(shown, 0) << "the reopened card's bar shows nothing";
  // (less one for the bar's whole pixels)
  EXPECT_GE(shown, before - 1) << "the reopened card's bar; " << before << " % had been reported";
  EXPECT_LE(shown, onDisk());
  hooks.updateProgress = shownProgress;

  // The file arrives whole, and its card ends done.
  ASSERT_TRUE(WaitUntil([&] { return ReadAll(dir / "alicerecv" / "paced.bin") == bytes; }, 30000));
  EXPECT_TRUE(WaitUntil([&] {
    return Probe(chat, u"document.getElementById('" + id + u"').textContent").Find(u"打开文件夹") >= 0;
  }, 20000)) << ChatFilesU(Probe(chat, u"document.body.innerHTML"));
  server->Control("POST", "files/rules/clear");
}

// A server that sends part of a file and then holds the rest back: the card's bar shows
// the part that came while the rest is awaited.
TEST_F(ChatFilesE2eTest, DownloadTheServerHoldsBack_CardBarShowsThePartThatCame) {
  CChatModule_IM* chat = LogInAndOpenChatWithBob();
  ASSERT_NE(chat, nullptr);

  constexpr size_t kSize = 400 * 1000;
  Write(dir / "bob" / "held.bin", RandomBytes(kSize, 8));
  Json::Value stall;
  stall["method"] = "GET";
  stall["mode"] = "stall";
  stall["at"] = static_cast<int>(kSize * 3 / 10);
  server->Control("POST", "files/rule", stall);
  PeerProcess bob(*server, "bob", "bob123", {"--send-file", (dir / "bob" / "held.bin").string(), "--to", "alice"});
  ASSERT_TRUE(bob.WaitReady()) << bob.Output();
  const CString id = OfferedCard(chat, u"held.bin", bob);
  ASSERT_FALSE(id.IsEmpty());
  SaveFromCard(chat, id);
  const fs::path part = dir / "alicerecv" / "held.bin.part";
  ASSERT_TRUE(WaitUntil([&] {
    std::error_code error;
    return fs::file_size(part, error) >= kSize * 3 / 10 && !error;
  }, 30000)) << "the first part did not arrive";
  CString px;
  EXPECT_TRUE(WaitUntil([&] {
    px = Probe(chat, u"(function(){var b=document.querySelector('[id=\"" + id +
                         u"\"] .div_file_progress');return b?Math.round(parseFloat(b.style.width)*100/170):-1})()");
    return px == u"30";
  }, 10000)) << "the bar shows " << ChatFilesU(px) << " % with 30 % on disk";
  server->Control("POST", "files/rules/clear");
}

}  // namespace
