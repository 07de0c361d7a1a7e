// The UI agent's reports that reach windows: file notices flashing their chat (only
// while connected) and the original of a chat picture, fetched once per path, shown in
// its chat and opened only for the newest request.
#include "ui/shell/agents/UIAgentImpl.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <type_traits>

#include "core/module/ModuleRegistry.h"
#include "filetransfer/ctrl/ICtrl_FileTransfer.h"
#include "platform/base/TextConv.h"
#include "platform/skin/Dialog.h"
#include "session/records/ImMsgItem.h"
#include "tests/support/FakeUserSession.h"
#include "ui/chatview/module/ChatModule_IM.h"

namespace {

// The file-transfer controller as the agent uses it: a running transfer by path, and
// downloads whose completions the test plays.
// Everything but the bounded downloads: a controller that leaves those out.
class TransfersWithoutBounds : public ICtrl_FileTransfer {
 public:
  // One requested download, with the completion and context exactly as the agent handed them over,
  // so that Finish can play the answer later.
  struct Download {
    CString url;
    CString path;
    ResultDelegate completion;
    AsyContext* context;
    int64_t maxBytes = 0;  // 0: any size
  };
  // In order of request, which is the index Finish takes. Entries stay after they are finished, so
  // the size counts all requests of the test.
  std::vector<Download> downloads;
  // The one path that counts as already being transferred. It starts empty, so the files the tests
  // name are free unless a test sets it.
  CString runningPath;
  TransferItem running;

  // Plays the end of download i: the completion runs with its context and a result that lives only
  // for this call. The context is deleted afterwards, since the controller owns it once a request
  // is accepted. Each index may therefore be finished once; a second time would use a freed
  // context.
  void Finish(size_t i, int code) {
    TransferCodeResult result;
    result.Code = code;
    downloads[i].completion(downloads[i].context, &result);
    delete downloads[i].context;
  }

  // A non-null answer is what tells the agent that the path is busy. The pointer refers to a
  // member, so it stays valid as long as the controller.
  const TransferItem* FindTransferByPath(const CString& path) override {
    return path == runningPath ? &running : nullptr;
  }
  // Leaves maxBytes at 0, so a test can see from the record that the agent took the unbounded
  // call.
  CString DownloadFile(const CString& url, const CString& localPath, const ResultDelegate& completion,
                       AsyContext* context) override {
    downloads.push_back({url, localPath, completion, context});
    // Every download gets the same id; the tests tell them apart by index.
    return u"id";
  }
  // Nothing else is used here.
  int FindTransfer(const CString&, TransferItem&) override { return 0; }
  int IsOnlineTransfer(const CString&) override { return 0; }
  int ReservedOperation(const CString&, int) override { return 0; }
  const TransferLimits& GetLimits() override { return limits; }
  int SetUIState(const CString&, int) override { return 0; }
  void SetUserData(const CString&, const CString&) override {}
  void QueryChatRoomFileCount(const CString&, const ResultDelegate&, AsyContext*) override {}
  void GetChatRoomFiles(const CString&, int, int, const ResultDelegate&, AsyContext*) override {}
  void GetAllFiles(const TransferQuery&, const ResultDelegate&, AsyContext*) override {}
  int SendFileWithId(const CString&, const LocalFileInfo&, const CString&, int) override { return 0; }
  CString SendFile(const LocalFileInfo&, const CString&, int) override { return {}; }
  CString UploadWithDigest(const CString&, int, const CString&, int64_t, const CString&) override { return {}; }
  CString UploadFile(const CString&, int, const CString&) override { return {}; }
  void ApplySendOfflineFile(const CString&, const CString&, const CString&, int64_t,
                            const ResultDelegate&, AsyContext*) override {}
  CString UploadTempFile(const CString&, int, const CString&, const ResultDelegate&, AsyContext*) override {
    return {};
  }
  CString ForwardFile(const CString&, const CString&, const CString&, int64_t, int, const CString&) override {
    return {};
  }
  CString SendLocalFile(const CString&, const CString&, int) override { return {}; }
  CString ReceiveFile(const ServerFile&, const CString&, const ResultDelegate&,
                      AsyContext*) override {
    return CString();
  }
  void SaveAs(const CString&, const CString&) override {}
  bool ReceiveTargetInUse(const CString&) override { return false; }
  CString DownloadWithHandler(const CString&, const CString&, const CString&, const ResultDelegate&,
                              AsyContext*) override {
    return {};
  }
  CString DownloadTempFile(const CString&, const CString&, const CString&) override { return {}; }
  CString DownloadThumbnail(const CString&, const CString&, const ResultDelegate&, AsyContext*) override {
    return {};
  }
  CString DownloadUrl(const CString&, const CString&, const ResultDelegate&, AsyContext*) override {
    return {};
  }
  CString AddIncomingRecord(const TransferItem&) override { return {}; }
  void PingPeer(const CString&, const ResultDelegate&, AsyContext*) override {}
  CString SendOnlineFile(const LocalFileInfo&, const CString&) override { return {}; }
  void CancelTransfer(const CString&) override {}
  void StopTransfer(const CString&) override {}
  void StartTransfer(const CString&) override {}
  void IgnoreOfflineFiles(const std::vector<CString>&) override {}
  CString UploadImage(const CString&, int, const ResultDelegate&, AsyContext*) override { return {}; }
  CString SwitchToOnline(const CString&) override { return {}; }

  // A member because GetLimits returns a reference, which has to outlive the call.
  TransferLimits limits;
};

// The controller that is registered for the tests. It fills in the bounded downloads left open by
// its base, which is what makes it possible to create one, and ModuleBase provides the Instance
// the fixture uses.
class Transfers final : public TransfersWithoutBounds, public ModuleBase<Transfers> {
 public:
  // Records into the same list as the unbounded call, with the limit added, so Finish works alike
  // for both.
  CString DownloadFileAtMost(const CString& url, const CString& localPath, int64_t maxBytes,
                             const ResultDelegate& completion, AsyContext* context) override {
    downloads.push_back({url, localPath, completion, context, maxBytes});
    return u"id";
  }
  CString DownloadWithHandlerAtMost(const CString&, const CString&, const CString&, int64_t,
                                    const ResultDelegate&, AsyContext*) override {
    return {};
  }
  CString DownloadUrlAtMost(const CString&, const CString&, int64_t, const ResultDelegate&,
                            AsyContext*, int) override {
    return {};
  }
};

// The trait is true as long as one pure function is left without a body. So the class above must
// override every pure function of the interface other than the bounded downloads. If one is added
// there and not overridden here, this test would pass for the wrong reason.
TEST(TransfersInterfaceTest, AControllerWithoutTheBoundedDownloads_IsIncomplete) {
  // A bound its caller could drop by reaching an unbounded default would be no bound.
  EXPECT_TRUE(std::is_abstract_v<TransfersWithoutBounds>);
}

// Registers the two modules the agent works with and records what it asks of windows. Files lie in
// a temporary folder that is removed with the fixture.
class UIAgentImplTest : public ::testing::Test {
 protected:
  // The registry is emptied before registering, so that modules left by an earlier test do not
  // answer in place of these.
  void SetUp() override {
    ASSERT_TRUE(folder.isValid());
    ModuleRegistry::ResetForTests();
    RegisterModule<ICtrl_FileTransfer, Transfers>();
    RegisterModule<ICtrl_UserSession, FakeUserSession>();
    transfers = Transfers::Instance();
    session = FakeUserSession::Instance();
    UIWindowHooks& hooks = UIAgentImpl::Windows();
    // The parameter session hides the fixture's member of that name: here it is the chat's id. The
    // four values are joined with "|" so that one string comparison covers them all.
    hooks.originalImageReady = [this](const CString& session, const CString& message,
                                      const CString& item, const CString& path) {
      shown.push_back(CStringToUtf8(session + u"|" + message + u"|" + item + u"|" + path));
    };
    hooks.openPicture = [this](const CString& path, const CString&) { opened.push_back(CStringToUtf8(path)); };
  }
  // The hooks are global and hold this fixture, so they are emptied before anything they refer to
  // goes away.
  void TearDown() override {
    UIAgentImpl::Windows() = UIWindowHooks();
    transfers->Release();
    session->Release();
    ModuleRegistry::ResetForTests();
  }
  // Names a file in the temporary folder without creating it.
  CString Path(const char* name) const { return Utf8ToCString(folder.filePath(name).toStdString()); }

  QTemporaryDir folder;
  Transfers* transfers = nullptr;
  FakeUserSession* session = nullptr;
  std::vector<std::string> shown;
  std::vector<std::string> opened;
};

// Both downloads are pending when the first one finishes. Finish(0) puts one.png into message m1
// but does not open it, as the request for two.png is newer. Finish(1) does both for two.png.
// Hence two entries in shown and one in opened.
TEST_F(UIAgentImplTest, DownloadOriginalImage_TwoRequestsOpenOnlyTheNewestButBothReplaceThumbnails) {
  UIAgentImpl* ui = UIAgentImpl::Instance();
  ui->DownloadOriginalImage(u"http://f/1", u"bob@x", u"m1", u"i1", Path("one.png"), u"");
  ui->DownloadOriginalImage(u"http://f/2", u"bob@x", u"m2", u"i2", Path("two.png"), u"");
  // Stops the test here if a request is missing, because the lines below index the list.
  ASSERT_EQ(transfers->downloads.size(), 2u);
  EXPECT_EQ(transfers->downloads[0].url, u"http://f/1");
  transfers->Finish(0, 0);
  transfers->Finish(1, 0);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], "bob@x|m1|i1|" + CStringToUtf8(Path("one.png")));
  EXPECT_EQ(opened, (std::vector<std::string>{CStringToUtf8(Path("two.png"))}));
}

// A picture's original is held to what a picture can be: a store that sends without
// end does not fill the disk.
TEST_F(UIAgentImplTest, DownloadOriginalImage_HeldToAPicturesSize) {
  UIAgentImpl::Instance()->DownloadOriginalImage(u"http://f/o", u"bob@x", u"m", u"i", Path("o.png"), u"");
  ASSERT_EQ(transfers->downloads.size(), 1u);
  // A 0 here would mean that the original was requested through the unbounded DownloadFile.
  EXPECT_EQ(transfers->downloads[0].maxBytes, kChatPictureMaxBytes);
  // Ends the download with a failure, so that the context is freed without a picture being shown.
  transfers->Finish(0, -1);
}

// The running transfer has the same path as the request, so a second download would write to the
// same file. The agent looks the path up first and queues nothing.
TEST_F(UIAgentImplTest, DownloadOriginalImage_RunningTransferOfThePathStartsNothing) {
  transfers->runningPath = Path("busy.png");
  UIAgentImpl::Instance()->DownloadOriginalImage(u"http://f/b", u"bob@x", u"m", u"i", Path("busy.png"), u"");
  EXPECT_TRUE(transfers->downloads.empty());
}

TEST_F(UIAgentImplTest, DownloadOriginalImage_FailureRemovesThePartialFileAndShowsNothing) {
  const CString partial = Path("partial.png");
  {
    // Written in a block of its own, so that the file is flushed and closed before the agent has
    // to delete it.
    QFile f(QString::fromStdString(CStringToUtf8(partial)));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("half");
  }
  UIAgentImpl::Instance()->DownloadOriginalImage(u"http://f/p", u"bob@x", u"m", u"i", partial, u"");
  ASSERT_EQ(transfers->downloads.size(), 1u);
  // Any code other than 0 is a failure. The half-written file must go, or a later look at this
  // path would find a broken picture.
  transfers->Finish(0, 404);
  EXPECT_FALSE(QFile::exists(QString::fromStdString(CStringToUtf8(partial))));
  EXPECT_TRUE(shown.empty());
  EXPECT_TRUE(opened.empty());
}

// Four notices are sent. The first, for bob, comes while disconnected and does not reach the hook.
// Once connected, bob and carol both reach it, and the null notice is ignored. So seen ends with
// two entries, and it counts calls of the hook, not flashes.
TEST_F(UIAgentImplTest, FlashChatWindow_OnlyWhileConnectedAndOnlyForAnOpenChat) {
  std::vector<std::string> seen;
  CDialog chat;
  ASSERT_TRUE(chat.Create());
  // Gives back the dialog to flash for bob, and null for any other chat, which the agent has to
  // accept. It captures locals of this test by reference, which is sound because TearDown empties
  // the hooks before another test runs.
  UIAgentImpl::Windows().showRuvMessage = [&](const RuvMessage& notice) -> CDialog* {
    seen.push_back(CStringToUtf8(notice.SessionId));
    return notice.SessionId == u"bob@x" ? &chat : nullptr;
  };
  RuvMessage notice;
  notice.SessionId = u"bob@x";
  session->connected = 0;
  UIAgentImpl::Instance()->FlashChatWindow(&notice);
  EXPECT_TRUE(seen.empty());
  session->connected = 1;
  UIAgentImpl::Instance()->FlashChatWindow(&notice);
  notice.SessionId = u"carol@x";
  UIAgentImpl::Instance()->FlashChatWindow(&notice);
  UIAgentImpl::Instance()->FlashChatWindow(nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"bob@x", "carol@x"}));
}

}  // namespace
