// The file-transfer controller with its real records, protocol layer, worker jobs and
// engine: the XMPP side scripted (FakeRuvClient), the HTTP side the development
// server's file store.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "core/crypto/FileDigest.h"
#include "core/dispatch/CTrdDispatcher.h"
#include "core/module/ModuleRegistry.h"
#include "filetransfer/controller/CCtrl_FileTransfer.h"
#include "filetransfer/data/CData_FileTransfer.h"
#include "filetransfer/engine/FTManager.h"
#include "filetransfer/jobs/FileTransfer.h"
#include "filetransfer/proto/CProto_FileTransfer.h"
#include "filetransfer/window/CTrans_FileTransfer.h"
#include "im/ctrl/ImMsgFileTransfer.h"
#include "platform/base/TextConv.h"
#include "session/records/ImMsgItem.h"
#include "session/usersession/CData_UserSession.h"
#include "tests/filetransfer/FileStoreTestSupport.h"
#include "tests/support/CaseName.h"
#include "tests/support/FakeRuvClient.h"
#include "tests/support/FakeUserSession.h"
#include "tests/support/FlushPosted.h"
#include "tests/support/HostileHttpServer.h"
#include "tests/support/WaitUntil.h"

namespace fs = std::filesystem;

namespace {

// Collects what the controller's completion delegates are given, in order. The results come as
// void pointers, so each method must be paired with a call that gives that result type; they are
// copied, not kept by pointer. The vectors' sizes are how tests prove that a completion came
// exactly once.
struct Codes {
  std::vector<int> codes;
  std::vector<UploadImageResult> images;
  void Image(AsyContext*, void* r) { images.push_back(*static_cast<UploadImageResult*>(r)); }
  std::vector<TransferListResult> lists;
  void Code(AsyContext*, void* r) { codes.push_back(static_cast<TransferCodeResult*>(r)->Code); }
  void List(AsyContext*, void* r) { lists.push_back(*static_cast<TransferListResult*>(r)); }
};

// Records the controller's signals. The stages of all transfers go into one list in order, so
// tests filter it by id, or clear it before the part they care about.
struct Notices {
  std::vector<TransferItem> refused;
  std::vector<TransferItem> roomFiles;
  std::vector<std::pair<CString, int>> stages;
  void Refused(const TransferItem& r) { refused.push_back(r); }
  void Room(const TransferItem& r) { roomFiles.push_back(r); }
  void Stage(CString id, int32_t s) { stages.emplace_back(id, s); }
};

// Tests drive the controller by hand on the XMPP side: it queues requests in the fake client, the
// test finds them with Pending and answers them, and pushes go in through Push. HTTP is real and
// goes to the suite's shared server and store. The modules, the folder and the recorded results
// are new for each test.
class CtrlFileTransferTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<DevServer>(FileStoreServerOptions());
    store_ = std::make_unique<FileStore>(*server_);
    // The timeout is static and so holds for the whole suite; a fixture that shortens it has to
    // put ten seconds back.
    FileTransfer::SetTimeout(Poco::Timespan(10, 0));
  }
  static void TearDownTestSuite() {
    // The store holds a reference to the server, so it goes first.
    store_.reset();
    server_.reset();
  }
  void SetUp() override {
    // Starting from an empty registry gives each test new module instances, so no records, queue
    // entries or tokens carry over. Only the XMPP client and the user session are fakes.
    ModuleRegistry::ResetForTests();
    RegisterModule<IRuvClient, FakeRuvClient>();
    RegisterModule<ITrdDispatch, CTrdDispatcher>();
    RegisterModule<ICtrl_UserSession, FakeUserSession>();
    RegisterModule<IData_UserSession, CData_UserSession>();
    RegisterModule<ICtrl_FileTransfer, CCtrl_FileTransfer>();
    RegisterModule<IData_FileTransfer, CData_FileTransfer>();
    RegisterModule<IFileTransfer, FileTransfer>();
    RegisterModule<IProto_FileTransfer, CProto_FileTransfer>();
    RegisterModule<ITrans_FileTransfer, CTrans_FileTransfer>();
    InitAllModules();
    // Both dispatcher threads must be registered before a test hands them work.
    ASSERT_TRUE(WaitUntil([] { return CTrdDispatcher::Existing()->RegisteredThreadCount() == 2; }));
    client = FakeRuvClient::Instance();
    session = FakeUserSession::Instance();
    ctrl = CCtrl_FileTransfer::Instance();
    // The tests' user is bob. Whether a file counts as incoming, whose refusal a push reports and
    // whether a room upload is his own are all judged against this identity.
    LoginInfo& login = GetModule<IData_UserSession>()->GetLoginInfo();
    login.Domain = u"example.org";
    login.BareJid = u"bob@example.org";
    login.FullJid = u"bob@example.org/uc";
    CData_FileTransfer::Instance()->SetOwnBareJidForTests(u"bob@example.org");
    // The file store is reached at the server in use, whatever host a URL names.
    GetModule<IData_UserSession>()->GetServerInfo().CurrentServerAddr =
        Utf8ToCString(server_->Host());
    // The server's HTTP port is not fixed, so the controller has to be told which one belongs to
    // the file service; it decides where the download token may go.
    ctrl->SetFileServicePort(server_->HttpPort());
    // These delegates point into the fixture, which still exists when TearDown takes the modules
    // down.
    ctrl->OnFileNotice.Connect(MakeDelegate(&notices, &Notices::Room));
    ctrl->OnOfflineFileRefused.Connect(MakeDelegate(&notices, &Notices::Refused));
    ctrl->OnStateChanged.Connect(MakeDelegate(&notices, &Notices::Stage));
    // The process id keeps test programs that run side by side out of each other's folders.
    dir = fs::temp_directory_path() / ("zalvo-ctrl-ft-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override {
    // The store outlives the test, and a rule without a count would otherwise still be in force
    // for the next one.
    store_->ClearRules();
    // The modules go down before the folder their transfers write into is removed.
    UninitAllModules();
    ModuleRegistry::ResetForTests();
    fs::remove_all(dir);
  }
  // Indexes of the IQs not answered yet whose text holds the tag.
  std::vector<size_t> Pending(const std::string& tag) const {
    // Answered requests are skipped, so element 0 is the oldest one still waiting. An answer can
    // trigger new requests, so callers ask again instead of keeping the list.
    std::vector<size_t> out;
    for (size_t i = 0; i < client->iqs.size(); ++i)
      if (!client->iqs[i].answered && client->iqs[i].xml.find(tag) != std::string::npos)
        out.push_back(i);
    return out;
  }
  // Answers every waiting token request with the store's real token. It does nothing when none is
  // waiting, so it can be called on each round of a poll, but a test that needs the token up front
  // must first call RefreshToken.
  void GiveToken() {
    for (size_t i : Pending("applyDownloadToken"))
      client->AnswerResult(i, "<applyDownloadToken><token>" + store_->Token() +
                                  "</token></applyDownloadToken>");
  }
  // Wraps the event in a message to bob's full JID. The namespace suffix and the sender default to
  // the file service; room events pass their own.
  void Push(const std::string& event, const std::string& ns = "/ruv/filesystem",
            const std::string& from = "wyvfs.example.org") {
    client->Deliver("<message type='normal' from='" + from +
                    "' to='bob@example.org/uc'><wyEvent xmlns='http://zalvo.invalid" + ns +
                    "'>" + event + "</wyEvent></message>");
  }
  CString LocalPath(const std::string& name) const { return Utf8ToCString((dir / name).string()); }
  CString Folder() const { return Utf8ToCString(dir.string()); }
  // The offer of a file under that name.
  template <class File>
  static File Named(File file, const std::string& name) {
    // The parameter is a copy, so the caller's offer stays unnamed and can be offered again.
    file.Name = Utf8ToCString(name);
    return file;
  }

  static std::unique_ptr<DevServer> server_;
  static std::unique_ptr<FileStore> store_;
  FakeRuvClient* client = nullptr;
  FakeUserSession* session = nullptr;
  CCtrl_FileTransfer* ctrl = nullptr;
  Codes got;
  Notices notices;
  fs::path dir;
};

std::unique_ptr<DevServer> CtrlFileTransferTest::server_;
std::unique_ptr<FileStore> CtrlFileTransferTest::store_;

TEST_F(CtrlFileTransferTest, GetLimits_DefaultsUntilTheServerAnswersAndAnErrorKeepsThem) {
  const TransferLimits& limits = ctrl->GetLimits();
  // The defaults are 50 MiB (50 * 1024 * 1024) for temporary files and 1 GiB for offline files.
  EXPECT_EQ(limits.TempFileBytes, 52428800);
  EXPECT_EQ(limits.OfflineFileBytes, 1073741824);
  EXPECT_EQ(limits.MaxConnections, 10);
  session->StartLogin();
  ASSERT_EQ(Pending("getSystemProperties").size(), 1u);
  // The answer names just the connection limit, which goes from 10 to 3.
  client->AnswerResult(Pending("getSystemProperties")[0],
                       "<getSystemProperties><property key='plugin.ruv.virtualFS."
                       "maxTransmittingConnections' value='3'/></getSystemProperties>");
  EXPECT_EQ(ctrl->GetLimits().MaxConnections, 3);
  // A reconnect asks again. The error must leave the 3 learned earlier in place, not fall back to
  // the default of 10.
  session->StartReconnect();
  client->AnswerError(Pending("getSystemProperties")[0]);
  EXPECT_EQ(ctrl->GetLimits().MaxConnections, 3);
}

TEST_F(CtrlFileTransferTest, TokenRequests_OneOutAtATimeUnlessForced) {
  ctrl->RefreshToken();
  // The second refresh finds a request already out and adds none.
  ctrl->RefreshToken();
  EXPECT_EQ(Pending("applyDownloadToken").size(), 1u);
  // With 1 as its second argument the request goes out although another is still waiting, which
  // makes two.
  ctrl->Auth().ApplyToken(ResultDelegate(), 1, nullptr);
  EXPECT_EQ(Pending("applyDownloadToken").size(), 2u);
}

TEST_F(CtrlFileTransferTest, Event23_ReportedEvenWhenTheFirstTokenRequestFails) {
  // Runs the login's jobs up to the subscriptions, which is enough for the first token request to
  // go out.
  session->RunJobs(kLoginGraph, kDataSubscriptions);
  ASSERT_EQ(Pending("applyDownloadToken").size(), 1u);
  EXPECT_FALSE(session->Reported(kDataFileTransfers));
  // An error counts as an answer here: the file-transfer step must be reported as done, or
  // whatever waits for it in the login would wait for good.
  client->AnswerError(Pending("applyDownloadToken")[0]);
  EXPECT_TRUE(session->Reported(kDataFileTransfers));
}

TEST_F(CtrlFileTransferTest, DownloadWaitingForAToken_FailsOnceWhenNoTokenCanBeHad) {
  ctrl->DownloadFile(u"http://any/plugins/rodiruvid/files/x", LocalPath("x.bin"),
                     MakeDelegate(&got, &Codes::Code), nullptr);
  // Every token request fails, also those of the download's own retries.
  ASSERT_TRUE(WaitUntil([&] {
    // Retries send new requests after earlier ones have failed, so each round fails whatever is
    // waiting at that moment.
    for (size_t i : Pending("applyDownloadToken")) client->AnswerError(i);
    return !got.codes.empty();
  }, 10000));
  // Comparing the whole vector checks both the failure code and that it was reported a single
  // time.
  EXPECT_EQ(got.codes, std::vector<int>{-1});
  // Counts every request sent, answered or not, so endless retrying would show here.
  EXPECT_LE(client->iqs.size(), 5u);
}

TEST_F(CtrlFileTransferTest, DownloadWaitingForAToken_StartsWhenOneArrivesAtTheServerInUse) {
  store_->Put("waited", "the bytes");
  // Cleared after the file is in place, so the log holds what the download itself asks for.
  store_->ClearLog();
  // The address names a foreign host: the token goes to the server in use only.
  const std::string foreign = "http://foreign.invalid:" + std::to_string(server_->HttpPort()) +
                              "/plugins/rodiruvid/files/waited";
  ctrl->DownloadFile(Utf8ToCString(foreign), LocalPath("waited.bin"),
                     MakeDelegate(&got, &Codes::Code), nullptr);
  // With no token yet, the download has to wait and not report failure.
  EXPECT_TRUE(got.codes.empty());
  GiveToken();
  ASSERT_TRUE(WaitUntil([&] { return !got.codes.empty(); }, 15000));
  EXPECT_EQ(got.codes, std::vector<int>{0});
  std::ifstream in(dir / "waited.bin");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the bytes");
  const Json::Value log = store_->Log();
  // One request that carried the token: nothing was first tried without it.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0]["token"].asBool());
}

TEST_F(CtrlFileTransferTest, DownloadGoneOnTheServer_CompletesOnceWithFailure) {
  ctrl->RefreshToken();
  GiveToken();
  // The URL carries no token, so the controller adds the one it has just been given, and the
  // failure comes from the missing file.
  ctrl->DownloadFile(Utf8ToCString(store_->Url("no-such-file", false)), LocalPath("gone.bin"),
                     MakeDelegate(&got, &Codes::Code), nullptr);
  ASSERT_TRUE(WaitUntil([&] { return !got.codes.empty(); }, 15000));
  EXPECT_EQ(got.codes, std::vector<int>{-1});
  // Neither the record nor the waiting completion may stay behind, or a later event could report
  // the same download twice.
  EXPECT_EQ(ctrl->FindTransferByPath(LocalPath("gone.bin")), nullptr);
  EXPECT_EQ(ctrl->PendingCompletions(), 0u);
}

TEST_F(CtrlFileTransferTest, DownloadStoppedByTheUser_CompletesOnceWithFailure) {
  store_->CreateSparse("stalled", 4 << 20);
  // The 4 MiB file stops after 1 MiB on every request, so the download can neither finish by
  // itself nor get through on a retry.
  store_->Rule("stalled", "GET", "stall", 1 << 20, 0);
  ctrl->RefreshToken();
  GiveToken();
  const CString id =
      ctrl->DownloadFile(Utf8ToCString(store_->Url("stalled", false)), LocalPath("stall.bin"),
                         MakeDelegate(&got, &Codes::Code), nullptr);
  // Waits for the stage notice of this id, so that the stop meets a download already under way.
  ASSERT_TRUE(WaitUntil([&] {
    for (const auto& [sid, stage] : notices.stages)
      if (sid == id && stage == 6) return true;
    return false;
  }, 15000));
  ctrl->StopTransfer(id);
  ASSERT_TRUE(WaitUntil([&] { return !got.codes.empty(); }, 15000));
  EXPECT_EQ(got.codes, std::vector<int>{-1});
  // The lookup needs somewhere to copy a record to; the temporary serves only that, since no
  // record may be found.
  EXPECT_FALSE(ctrl->FindTransfer(id, *std::make_unique<TransferItem>()));
  // It is not started again behind the user's back: nothing queued after the stop
  // puts it back in the queue.
  ASSERT_TRUE(FlushPosted()) << "a marker posted after the stop was not handled";
  // The flush has let work posted by the stop run, so an entry put back in the queue would be seen
  // now.
  EXPECT_FALSE(ctrl->Queue().Contains(id));
  EXPECT_EQ(ctrl->Queue().RunningCount(), 0u);
  EXPECT_EQ(got.codes.size(), 1u);
}

TEST_F(CtrlFileTransferTest, WorkerEnd_GivesItsQueueSlotBackWhateverTheType) {
  // The record and its queue slot are set up by hand and no worker is started, so the only thing
  // that can free the slot is the finish signal fired below.
  TransferItem record;
  record.Id = u"plain";
  record.Type = kTypeDownload;
  ctrl->AddIncomingRecord(record);
  ASSERT_TRUE(ctrl->Queue().Add(u"plain"));
  FileJobResult result;
  // A failing code is used, because a failed job must free its slot just as a finished one does.
  result.Code = kJobNetwork;
  FileTransfer::Instance()->OnFinished.Fire(u"plain", result);
  EXPECT_FALSE(ctrl->Queue().IsRunning(u"plain"));
}

TEST_F(CtrlFileTransferTest, SendFile_ThatCannotStart_GivesAnEmptyId) {
  store_->Put("unused", "x");
  std::ofstream(dir / "real.txt") << "data";
  // No path and no digest: there is nothing to send.
  LocalFileInfo none;
  EXPECT_TRUE(ctrl->SendFile(none, u"alice@example.org", 0).IsEmpty());
  LocalFileInfo digestOnly;
  // A digest without a path is no file to read either, even with a full JID as the receiver.
  digestOnly.Digest = u"abc";
  EXPECT_TRUE(ctrl->SendFile(digestOnly, u"alice@example.org/uc", 1).IsEmpty());
  LocalFileInfo real;
  real.Path = LocalPath("real.txt");
  // 1 means the transfer was taken on under the given id; the same id a second time gives 0 and
  // starts nothing.
  EXPECT_EQ(ctrl->SendFileWithId(u"same", real, u"alice@example.org", 0), 1);
  EXPECT_EQ(ctrl->SendFileWithId(u"same", real, u"alice@example.org", 0), 0);
  TransferItem sent;
  ASSERT_TRUE(ctrl->FindTransfer(u"same", sent));
  EXPECT_EQ(sent.Type, kTypeOffline);
  // Only the path was filled in, so the 4 bytes of "data" were measured by the controller.
  EXPECT_EQ(sent.Size, 4);
}

// The store is asked how much of an upload it has before the upload starts: a store that
// never answers must not hold the UI thread, and the upload waits for it, or for a stop.
TEST_F(CtrlFileTransferTest, UploadOffset_AStoreThatNeverAnswersHoldsNothingUp) {
  // Listens on the server's own host but on another port, and plays a store that accepts the
  // question and never finishes its answer.
  auto silent = std::make_unique<HostileHttpServer>(HostileHttpServer::Mode::kTrickleHeaders,
                                                    server_->Host());
  ASSERT_TRUE(silent->ok());
  const std::string base = "http://" + server_->Host() + ":" + std::to_string(silent->port()) +
                           "/plugins/rodiruvid/files/";
  std::ofstream(dir / "slow.txt") << "data";
  LocalFileInfo file;
  file.Path = LocalPath("slow.txt");
  // Gives the transfer's current stage, or -1 once its record is gone.
  const auto stageOf = [&](const CString& id) {
    TransferItem r;
    return ctrl->FindTransfer(id, r) ? r.Stage : -1;
  };
  auto* jobs = static_cast<FileTransfer*>(GetModule<IFileTransfer>());
  // Both transfers are brought to the same point, with the store asked and no answer yet, so that
  // one can be cancelled and the other left to wait.
  for (const char* id : {"slow-kept", "slow-cancelled"}) {
    ASSERT_EQ(ctrl->SendFileWithId(Utf8ToCString(id), file, u"alice@example.org", 0), 1);
    ASSERT_TRUE(WaitUntil([&] { return !Pending("applySendOfflineFile").empty(); }, 10000));
    // The upload address points at the silent server, so the question of how much is already there
    // goes to it.
    client->AnswerResult(Pending("applySendOfflineFile")[0],
                         std::string("<applySendOfflineFile><file id='") + id + "'/><uploadURL>" +
                             base + id + "?token=t</uploadURL></applySendOfflineFile>");
    // The answer is taken in at once: no upload has started, the store is still asked.
    EXPECT_EQ(jobs->JobCount(), 0u) << id;
    EXPECT_EQ(stageOf(Utf8ToCString(id)), kStageConnecting) << id;
  }
  // Both connections must be open first; otherwise the cancel and the shutdown below could come
  // before the questions they are meant to interrupt.
  ASSERT_TRUE(WaitUntil([&] { return silent->requests() == 2 && silent->openConnections() == 2; },
                        10000))
      << "the store was not asked for both";
  // Cancelled while asking: it ends there.
  ctrl->CancelTransfer(u"slow-cancelled");
  // Checked without waiting: a cancel must not depend on the pending question coming back.
  EXPECT_EQ(stageOf(u"slow-cancelled"), kStageEnded);
  // The store goes away: the kept one goes on from the start (and fails: nothing listens).
  silent.reset();
  ASSERT_TRUE(WaitUntil(
      [&] {
        // Searches the recorded stages, which keep the end even if the record is gone by then. The
        // braces make the value an int, so the pair has the same type as the list's elements.
        return std::find(notices.stages.begin(), notices.stages.end(),
                         std::make_pair(CString(u"slow-kept"), int{kStageEnded})) !=
               notices.stages.end();
      },
      20000))
      << "the kept upload never went on";
}

TEST_F(CtrlFileTransferTest, AddIncomingRecord_SameXmppIdTwice) {
  TransferItem record;
  record.XmppId = u"f1";
  record.Type = kTypeOffline;
  // The record had no id of its own, so its XMPP id becomes the transfer's id.
  EXPECT_EQ(ctrl->AddIncomingRecord(record), u"f1");
  // An empty id reports that the record was already there and that no second one was made.
  EXPECT_TRUE(ctrl->AddIncomingRecord(record).IsEmpty());
}

TEST_F(CtrlFileTransferTest, RefusePush_ResultDependsOnWhichSideTheUserIs) {
  // Bob sent file a and alice, its receiver, refused it; for file b the roles are the other way
  // round.
  Push("<refuseOfflineFile><file id='a' sender='bob@example.org' receiver='alice@example.org'/>"
       "</refuseOfflineFile>");
  Push("<refuseOfflineFile><file id='b' sender='alice@example.org' receiver='bob@example.org'/>"
       "</refuseOfflineFile>");
  ASSERT_EQ(notices.refused.size(), 2u);
  // 4 is the result when the other side refused what the user sent, 3 when the user is the
  // receiver.
  EXPECT_EQ(notices.refused[0].Result, 4);
  EXPECT_EQ(notices.refused[1].Result, 3);
}

TEST_F(CtrlFileTransferTest, RoomFilePush_OwnUploadIsKnownOthersAreOffered) {
  const std::string room = "<chatRoom jid='r@riduzezezozo.example.org'/>";
  // The uploader is bob's own full JID, so the push only echoes his upload and must not be offered
  // to him.
  Push("<createChatRoomShared>" + room +
           "<chatRoomShared id='mine' uploader='bob@example.org/uc'/></createChatRoomShared>",
       "/ruv/chatRoom", "riduzezezozo.example.org");
  EXPECT_TRUE(notices.roomFiles.empty());
  Push("<createChatRoomShared>" + room +
           "<chatRoomShared id='theirs' uploader='alice@example.org/uc'/></createChatRoomShared>",
       "/ruv/chatRoom", "riduzezezozo.example.org");
  ASSERT_EQ(notices.roomFiles.size(), 1u);
  // The id comes from the shared-file element, while the group is the room's JID from the element
  // before it.
  EXPECT_EQ(notices.roomFiles[0].Id, u"theirs");
  EXPECT_EQ(notices.roomFiles[0].GroupId, u"r@riduzezezozo.example.org");
}

TEST_F(CtrlFileTransferTest, GetAllFiles_OfflineOnlyNeedsOneAnswerAndAFailedPartStillDelivers) {
  TransferQuery query;
  // With only unprocessed files wanted, the room request is not sent at all, so a single answer
  // completes the query.
  query.OnlyUnprocessed = 1;
  ctrl->GetAllFiles(query, MakeDelegate(&got, &Codes::List), nullptr);
  ASSERT_EQ(Pending("getOwnChatRoomShared").size(), 0u);
  client->AnswerResult(Pending("getOfflineFiles")[0],
                       "<getOfflineFiles><file id='o1' sender='alice@example.org' "
                       "receiver='bob@example.org' status='active'/></getOfflineFiles>");
  ASSERT_EQ(got.lists.size(), 1u);
  EXPECT_EQ(got.lists[0].Code, 0);
  ASSERT_EQ(got.lists[0].Items.size(), 1u);
  // Bob is the receiver in the answer, which makes the file incoming.
  EXPECT_EQ(got.lists[0].Items[0].Direction, TransferItem::kIncoming);

  // Now two requests go out, and the result must wait for both.
  query.OnlyUnprocessed = 0;
  ctrl->GetAllFiles(query, MakeDelegate(&got, &Codes::List), nullptr);
  client->AnswerError(Pending("getOwnChatRoomShared")[0]);
  // The failed room part alone delivers nothing: the count is still the one from the first query.
  EXPECT_EQ(got.lists.size(), 1u);
  client->AnswerResult(Pending("getOfflineFiles")[0],
                       "<getOfflineFiles><file id='o2' sender='alice@example.org' "
                       "receiver='bob@example.org' status='active'/></getOfflineFiles>");
  ASSERT_EQ(got.lists.size(), 2u);
  // The code tells of the failed part, yet the items of the part that worked are handed over with
  // it.
  EXPECT_EQ(got.lists[1].Code, -1);
  EXPECT_EQ(got.lists[1].Items.size(), 1u);
}

TEST_F(CtrlFileTransferTest, UploadImage_HeadPictureReachesTheStoreOnceAndIsNamedByItsAddress) {
  std::ofstream(dir / "me.png", std::ios::binary) << std::string(30000, '\x5a');
  ctrl->RefreshToken();
  GiveToken();
  // Kind 2 is what must turn into type='headImg' in the request checked below.
  ctrl->UploadImage(LocalPath("me.png"), 2, MakeDelegate(&got, &Codes::Image), nullptr);
  // The store lives behind the development server's own services: answer as it would.
  ASSERT_TRUE(WaitUntil([&] { return !Pending("applyUploadImg").empty(); }, 10000));
  EXPECT_NE(client->iqs[Pending("applyUploadImg")[0]].xml.find("type='headImg'"),
            std::string::npos);
  // The server's part is played by hand: it names the id and an upload address in the real store,
  // so the bytes really travel over HTTP.
  client->AnswerResult(Pending("applyUploadImg")[0],
                       "<applyUploadImg><file id='me1'/><uploadURL>" + store_->Url("me1") +
                           "</uploadURL></applyUploadImg>");
  ASSERT_TRUE(WaitUntil([&] { return !got.images.empty(); }, 15000));
  EXPECT_EQ(got.images[0].Code, 0);
  EXPECT_EQ(got.images[0].File.Id, u"me1");
  EXPECT_FALSE(got.images[0].File.Url.IsEmpty());
  EXPECT_EQ(got.images[0].File.Size, 30000);
  // Asks the store itself, so a success reported without the bytes would not pass.
  EXPECT_EQ(store_->ServerSize("me1"), 30000);
  // The same picture again: the store knows its digest, nothing is uploaded.
  store_->ClearLog();
  ctrl->UploadImage(LocalPath("me.png"), 2, MakeDelegate(&got, &Codes::Image), nullptr);
  ASSERT_TRUE(WaitUntil([&] { return !Pending("applyUploadImg").empty(); }, 10000));
  // The answer says that no upload is needed and gives the address to use instead.
  client->AnswerResult(Pending("applyUploadImg")[0],
                       "<applyUploadImg isNeedUpload='false'><file id='me1' accessableURL='" +
                           store_->Url("me1", false) + "'/></applyUploadImg>");
  // No wait is needed: with nothing to upload, the completion comes while the answer is being
  // handled.
  ASSERT_EQ(got.images.size(), 2u);
  EXPECT_EQ(got.images[1].Code, 0);
  EXPECT_EQ(got.images[1].File.Digest, got.images[0].File.Digest);
  // The log was cleared before the second call, so an empty one proves that no transfer was made.
  EXPECT_EQ(store_->Log().size(), 0u);
}

TEST_F(CtrlFileTransferTest, ReceiveFile_HeldToTheOfferedSizeAndDigest) {
  const std::string bytes = RandomBytes(1000, 11);
  WriteFile((dir / "original").string(), bytes);
  // The digest is computed from a local copy by the client's own function, so it has the form an
  // offer carries.
  const CString digest = ComputeFileDigest(LocalPath("original"), nullptr);
  ASSERT_FALSE(digest.IsEmpty());
  store_->Put("exact", bytes);
  // 1008 bytes against the 1000 offered; the size alone must give this away, with or without a
  // digest.
  store_->Put("longer", bytes + "trailing");
  store_->Put("shorter", bytes.substr(0, 900));
  // The right length but other content, which only the digest can tell. That is why this case is
  // offered with one.
  store_->Put("other", RandomBytes(1000, 12));
  struct Case {
    std::string id;
    bool withDigest;
    int code;
  } cases[] = {
      {"exact", true, 0},  {"exact", false, 0},  {"longer", true, -1},
      {"longer", false, -1}, {"shorter", false, -1}, {"other", true, -1},
  };
  ctrl->RefreshToken();
  GiveToken();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id + (c.withDigest ? " with digest" : ""));
    OfflineFile file;
    // The running number keeps ids and names apart where a stored file is used twice: exact1 and
    // exact2.
    file.Id = Utf8ToCString(c.id + std::to_string(++n));
    file.Url = Utf8ToCString(store_->Url(c.id, false));
    file.Size = 1000;
    if (c.withDigest) file.Digest = digest;
    const CString target = LocalPath(c.id + std::to_string(n) + ".bin");
    // The codes pile up over the cases, so each one waits for the count to grow and then looks at
    // the last.
    const size_t before = got.codes.size();
    EXPECT_EQ(CStringToUtf8(ctrl->ReceiveFile(Named(file, c.id + std::to_string(n) + ".bin"),
                                              Folder(), MakeDelegate(&got, &Codes::Code), nullptr)),
              CStringToUtf8(target));
    ASSERT_TRUE(WaitUntil([&] { return got.codes.size() > before; }, 15000));
    EXPECT_EQ(got.codes.back(), c.code);
    const fs::path written(CStringToUtf8(target));
    // Only the offered file is ever found under its name.
    EXPECT_EQ(fs::exists(written), c.code == 0);
    if (c.code == 0) {
      EXPECT_EQ(ReadFile(written.string()), bytes);
      EXPECT_FALSE(fs::exists(written.string() + ".part"));
    }
  }
}

TEST_F(CtrlFileTransferTest, ReceiveBeforeTheResumeAtLogin_DownloadsOnceAndSucceeds) {
  const std::string bytes = RandomBytes(5000, 21);
  store_->Put("early", bytes);
  store_->ClearLog();
  OfflineFile file;
  file.Id = u"early1";
  file.Url = Utf8ToCString(store_->Url("early", false));
  file.Size = static_cast<int64_t>(bytes.size());
  // Taken at login, before a token is there and before the resume of cut-off
  // transfers has looked at the records.
  ctrl->ReceiveFile(Named(file, "early.bin"), Folder(), MakeDelegate(&got, &Codes::Code), nullptr);
  // Runs the login far enough to post the resume of unfinished transfers while this one still
  // waits for its token.
  session->RunJobs(kLoginGraph, kDataDatabases);
  // The resume must have looked at the records before the token arrives, or the clash this test is
  // about would not occur.
  ASSERT_TRUE(FlushPosted()) << "the posted resume did not run";
  GiveToken();
  ASSERT_TRUE(WaitUntil([&] { return !got.codes.empty(); }, 15000));
  // A second download would still hold a queue slot until its worker had ended.
  ASSERT_TRUE(WaitUntil(
      [&] { return ctrl->Queue().RunningCount() == 0 && ctrl->Queue().WaitingCount() == 0; },
      15000))
      << "the transfer queue did not empty";
  ASSERT_TRUE(FlushPosted()) << "a marker posted after the queue emptied was not handled";
  // One success: the resume neither repeated the completion nor started the waiting download a
  // second time.
  EXPECT_EQ(got.codes, std::vector<int>{0});
  EXPECT_EQ(ReadFile((dir / "early.bin").string()), bytes);
  // The log was cleared before the offer, so a second fetch would show as a second entry.
  EXPECT_EQ(store_->Log().size(), 1u);
}

TEST_F(CtrlFileTransferTest, MessagePicture_TheTokenGoesOnlyToTheFileServicesPort) {
  store_->Put("pic", "the picture");
  store_->ClearLog();
  // Same host, wrong port, and a body of its own, so a fetch from there would show both in its
  // request count and in the file.
  HostileHttpServer elsewhere(HostileHttpServer::Mode::kFixed, server_->Host());
  elsewhere.SetBody("not the picture");
  ASSERT_TRUE(elsewhere.ok());
  ctrl->RefreshToken();
  GiveToken();
  // A sender names another port of the server's host.
  const std::string named = "http://" + server_->Host() + ":" + std::to_string(elsewhere.port()) +
                            "/plugins/rodiruvid/files/pic";
  ctrl->DownloadWithHandler(LocalPath("pic.png"), Utf8ToCString(named), CString(),
                            MakeDelegate(&got, &Codes::Code), nullptr);
  ASSERT_TRUE(WaitUntil([&] { return !got.codes.empty(); }, 15000));
  EXPECT_EQ(got.codes, std::vector<int>{0});
  // Not even a request without the token may go to the port the sender named.
  EXPECT_EQ(elsewhere.requests(), 0);
  // The bytes are the store's, so the controller replaced the port as well as adding the token.
  EXPECT_EQ(ReadFile((dir / "pic.png").string()), "the picture");
  const Json::Value log = store_->Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0]["token"].asBool());
}

TEST_F(CtrlFileTransferTest, TwoOffersForOneTarget_EachLandsUnderItsOwnNameWithItsBytes) {
  const std::string first = RandomBytes(4000, 31);
  const std::string second = RandomBytes(5000, 32);
  store_->Put("same-a", first);
  store_->Put("same-b", second);
  ctrl->RefreshToken();
  GiveToken();
  // Both offered under the same free name at once.
  std::vector<std::string> picked;
  for (const auto& [id, bytes] : {std::pair<std::string, std::string>{"same-a", first},
                                  {"same-b", second}}) {
    OfflineFile file;
    file.Id = Utf8ToCString(id);
    file.Url = Utf8ToCString(store_->Url(id, false));
    file.Size = static_cast<int64_t>(bytes.size());
    // The digest function takes a path, so each offer's bytes go through a scratch file that the
    // next round overwrites.
    WriteFile((dir / "digest-of").string(), bytes);
    file.Digest = ComputeFileDigest(LocalPath("digest-of"), nullptr);
    picked.push_back(CStringToUtf8(ctrl->ReceiveFile(Named(file, "same.bin"), Folder(),
                                                     MakeDelegate(&got, &Codes::Code), nullptr)));
  }
  // The second name is chosen while the first file does not exist yet, so the controller must
  // count names promised to running transfers as taken: same.bin, then same(1).bin.
  EXPECT_EQ(picked, (std::vector<std::string>{(dir / "same.bin").string(),
                                              (dir / "same(1).bin").string()}));
  fs::remove(dir / "digest-of");
  ASSERT_TRUE(WaitUntil([&] { return got.codes.size() == 2; }, 15000)) << "downloads did not end";
  // Both downloads report through the same delegate and may end in either order, so only the two
  // successes are checked.
  EXPECT_EQ(got.codes, (std::vector<int>{0, 0}));
  // Compared by digest: a difference is not printed byte by byte.
  EXPECT_EQ(Sha256(ReadFile((dir / "same.bin").string())), Sha256(first));
  EXPECT_EQ(Sha256(ReadFile((dir / "same(1).bin").string())), Sha256(second));
  EXPECT_FALSE(fs::exists(dir / "same.bin.part"));
  EXPECT_FALSE(fs::exists(dir / "same(1).bin.part"));
}

// A received file's name is held for its transfer while it is written, and let go
// whichever way the attempt ends: finished, cut off (its part file kept to go on from),
// gone from the store, cancelled or refused by the user.
TEST_F(CtrlFileTransferTest, ReceivedFilesName_HeldWhileWrittenAndLetGoAtItsEnd) {
  const std::string bytes = RandomBytes(60000, 41);
  store_->Put("held-whole", bytes);
  store_->Put("held-cut", bytes);
  // The cut applies to one request only and comes after 20000 of the 60000 bytes.
  store_->Rule("held-cut", "GET", "cut", 20000, 1);
  store_->CreateSparse("held-stalled", 4 << 20);
  // Without a count the stall holds for both cases that use this file.
  store_->Rule("held-stalled", "GET", "stall", 1 << 20, 0);
  // How each case's download is brought to its end: by itself, or by one of the user's two ways of
  // ending it.
  enum class By { kItsEnd, kCancel, kStop };
  struct Case {
    const char* name;
    const char* object;
    int64_t size;
    By by;
    int code;
  } cases[] = {
      {"finished", "held-whole", 60000, By::kItsEnd, 0},
      {"cut", "held-cut", 60000, By::kItsEnd, -1},
      {"gone", "no-such-file", 100, By::kItsEnd, -1},
      {"cancelled", "held-stalled", 4 << 20, By::kCancel, -1},
      {"refused", "held-stalled", 4 << 20, By::kStop, -1},
  };
  ctrl->RefreshToken();
  GiveToken();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OfflineFile file;
    file.Id = Utf8ToCString(std::string("held-") + c.name);
    file.Url = Utf8ToCString(store_->Url(c.object, false));
    file.Size = c.size;
    const size_t before = got.codes.size();
    // The target is chosen inside the call, before any byte has arrived, and the name must be held
    // from that moment.
    const CString path = ctrl->ReceiveFile(Named(file, std::string(c.name) + ".bin"), Folder(),
                                           MakeDelegate(&got, &Codes::Code), nullptr);
    ASSERT_EQ(CStringToUtf8(path), CStringToUtf8(LocalPath(std::string(c.name) + ".bin")));
    // The holder is recorded under the transfer's id, which is the offer's id.
    EXPECT_EQ(CStringToUtf8(ctrl->Targets().HolderOf(path)), CStringToUtf8(file.Id))
        << "not held while written";
    if (c.by != By::kItsEnd) {
      // A cancel or stop must meet a download that is really being written. Each case has its own
      // id, so notices from earlier cases do not match.
      ASSERT_TRUE(WaitUntil(
          [&] {
            for (const auto& [id, stage] : notices.stages)
              if (id == file.Id && stage == kStageTransferring) return true;
            return false;
          },
          15000))
          << "the download did not start";
      if (c.by == By::kCancel) ctrl->CancelTransfer(file.Id);
      if (c.by == By::kStop) ctrl->StopTransfer(file.Id);
    }
    ASSERT_TRUE(WaitUntil([&] { return got.codes.size() > before; }, 15000)) << "did not end";
    EXPECT_EQ(got.codes.back(), c.code);
    // Checked right after the completion: a name still held would make the next offer of the same
    // file land under a numbered name.
    EXPECT_TRUE(ctrl->Targets().HolderOf(path).IsEmpty()) << "still held after its end";
  }
}

TEST_F(CtrlFileTransferTest, RestartedDownload_NeverReplacesAFileThatCameMeanwhile) {
  const std::string bytes = RandomBytes(60000, 33);
  store_->Put("later", bytes);
  // The first attempt is cut off after some bytes and kept to go on from.
  store_->Rule("later", "GET", "cut", 20000, 1);
  ctrl->RefreshToken();
  GiveToken();
  OfflineFile file;
  file.Id = u"later1";
  file.Url = Utf8ToCString(store_->Url("later", false));
  file.Size = static_cast<int64_t>(bytes.size());
  ctrl->ReceiveFile(Named(file, "later.bin"), Folder(), MakeDelegate(&got, &Codes::Code), nullptr);
  ASSERT_TRUE(WaitUntil([&] { return got.codes.size() == 1; }, 15000)) << "no first end";
  EXPECT_EQ(got.codes.back(), -1);
  // Another file took the name meanwhile.
  WriteFile((dir / "later.bin").string(), "the user's own file");
  // Only the restart's stages are of interest from here on.
  notices.stages.clear();
  ctrl->StartTransfer(u"later1");
  // The receive's completion had its one call: the restart ends in its stage.
  ASSERT_TRUE(WaitUntil([&] {
    for (const auto& [id, stage] : notices.stages)
      if (id == u"later1" && stage == kStageFinished) return true;
    return false;
  }, 15000)) << "the restart did not finish";
  TransferItem left;
  // A finished transfer has no record left, so it cannot be resumed at a later login.
  EXPECT_EQ(ctrl->FindTransfer(u"later1", left), 0) << "kept as unfinished";
  EXPECT_TRUE(ReadFile((dir / "later.bin").string()) == "the user's own file")
      << "the user's file was replaced";
  // The finished part moves to the next free name, later(1).bin, because later.bin was taken after
  // the download had begun.
  EXPECT_EQ(Sha256(ReadFile((dir / "later(1).bin").string())), Sha256(bytes));
  EXPECT_FALSE(fs::exists(dir / "later.bin.part"));
}

TEST_F(CtrlFileTransferTest, OfferedAgainAfterAFailedDownload_GoesOnInItsPartUnderItsOwnName) {
  const std::string bytes = RandomBytes(60000, 34);
  store_->Put("retry", bytes);
  // The first attempt is cut off after some bytes; its part file stays.
  store_->Rule("retry", "GET", "cut", 20000, 1);
  ctrl->RefreshToken();
  GiveToken();
  OfflineFile file;
  file.Id = u"retry1";
  file.Url = Utf8ToCString(store_->Url("retry", false));
  file.Size = static_cast<int64_t>(bytes.size());
  ctrl->ReceiveFile(Named(file, "retry.txt"), Folder(), MakeDelegate(&got, &Codes::Code), nullptr);
  ASSERT_TRUE(WaitUntil([&] { return got.codes.size() == 1; }, 15000)) << "no first end";
  ASSERT_EQ(got.codes.back(), -1);
  ASSERT_TRUE(fs::exists(dir / "retry.txt.part"));
  // Read from the disk and not assumed to be 20000, since how much was written before the cut
  // depends on buffering.
  const int64_t kept = static_cast<int64_t>(fs::file_size(dir / "retry.txt.part"));

  // Offered again (the next login's list) into the same folder: a free name would pass
  // over the one with a part file beside it.
  store_->ClearLog();
  // The part file belongs to this same offer, so its name must be given out again and not passed
  // over for retry(1).txt.
  EXPECT_EQ(CStringToUtf8(ctrl->ReceiveFile(Named(file, "retry.txt"), Folder(),
                                            MakeDelegate(&got, &Codes::Code), nullptr)),
            CStringToUtf8(LocalPath("retry.txt")));
  ASSERT_TRUE(WaitUntil([&] { return got.codes.size() == 2; }, 15000)) << "no second end";
  EXPECT_EQ(got.codes.back(), 0);
  EXPECT_EQ(Sha256(ReadFile((dir / "retry.txt").string())), Sha256(bytes));
  EXPECT_FALSE(fs::exists(dir / "retry.txt.part"));
  EXPECT_FALSE(fs::exists(dir / "retry(1).txt"));
  EXPECT_FALSE(fs::exists(dir / "retry(1).txt.part"));
  const Json::Value log = store_->Log();
  ASSERT_EQ(log.size(), 1u);
  // The single request must start at the first byte not yet on disk: with 20000 bytes kept, it
  // asks from offset 20000.
  EXPECT_EQ(log[0]["first"].asInt64(), kept) << "not gone on from the part file";
}

TEST_F(CtrlFileTransferTest, FailedOfferedDownload_LeavesNoEmptyPartFile) {
  ctrl->RefreshToken();
  GiveToken();
  OfflineFile file;
  file.Id = u"gone1";
  file.Url = Utf8ToCString(store_->Url("no-such-file", false));
  file.Size = 100;
  ctrl->ReceiveFile(Named(file, "gone.txt"), Folder(), MakeDelegate(&got, &Codes::Code), nullptr);
  ASSERT_TRUE(WaitUntil([&] { return !got.codes.empty(); }, 15000)) << "no end";
  EXPECT_EQ(got.codes, std::vector<int>{-1});
  // Stronger than looking for the target alone: an empty part file would fail this too.
  EXPECT_TRUE(fs::is_empty(dir)) << "something was left in the receive folder";
}

TEST_F(CtrlFileTransferTest, OfferedDownloadWaitingForATokenThatNeverComes_LeavesNoEmptyPartFile) {
  // An earlier run ended before the first byte came: its part file holds nothing.
  WriteFile((dir / "late.bin.part").string(), "");
  OfflineFile file;
  file.Id = u"late1";
  file.Url = Utf8ToCString(store_->Url("late", false));
  file.Size = 100;
  ctrl->ReceiveFile(Named(file, "late.bin"), Folder(), MakeDelegate(&got, &Codes::Code), nullptr);
  ASSERT_TRUE(WaitUntil([&] {
    // Also fails the requests made by retries; otherwise the download would go on waiting for a
    // token.
    for (size_t i : Pending("applyDownloadToken")) client->AnswerError(i);
    return !got.codes.empty();
  }, 10000)) << "never ended";
  EXPECT_EQ(got.codes, std::vector<int>{-1});
  EXPECT_TRUE(fs::is_empty(dir)) << "something was left in the receive folder";
}

// Pictures and voice clips of a login's history arrive before the download token.
struct MediaCase {
  // The name becomes the test's suffix, and the bound is the largest size the download may have.
  const char* name;
  int64_t maxBytes;
};
// Makes gtest print the case by name; its default would print the raw bytes, which hold a pointer.
void PrintTo(const MediaCase& c, std::ostream* out) { *out << c.name; }

class MessageMediaBeforeTheToken : public CtrlFileTransferTest,
                                   public ::testing::WithParamInterface<MediaCase> {};

TEST_P(MessageMediaBeforeTheToken, IsFetchedOnceTheTokenComes) {
  // These 17 bytes are below both bounds, so only the missing token can hold the download up.
  store_->Put("media", "the media's bytes");
  ctrl->DownloadWithHandlerAtMost(LocalPath("media"), Utf8ToCString(store_->Url("media", false)),
                                  CString(), GetParam().maxBytes,
                                  MakeDelegate(&got, &Codes::Code), nullptr);
  // A bounded fetch must wait for the token just as an unbounded one does.
  EXPECT_TRUE(got.codes.empty()) << "gave up before the token came";
  GiveToken();
  ASSERT_TRUE(WaitUntil([&] { return !got.codes.empty(); }, 15000)) << "not fetched";
  EXPECT_EQ(got.codes, std::vector<int>{0});
  EXPECT_EQ(ReadFile((dir / "media").string()), "the media's bytes");
}

TEST_P(MessageMediaBeforeTheToken, FailsOnceWhenNoTokenCanBeHad) {
  ctrl->DownloadWithHandlerAtMost(LocalPath("media"), u"http://any/plugins/rodiruvid/files/m",
                                  CString(), GetParam().maxBytes,
                                  MakeDelegate(&got, &Codes::Code), nullptr);
  ASSERT_TRUE(WaitUntil([&] {
    for (size_t i : Pending("applyDownloadToken")) client->AnswerError(i);
    return !got.codes.empty();
  }, 10000)) << "never ended";
  EXPECT_EQ(got.codes, std::vector<int>{-1});
  // The target must not exist after a failure, since a file there would pass for the media.
  EXPECT_FALSE(fs::exists(dir / "media"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, MessageMediaBeforeTheToken,
                         ::testing::Values(MediaCase{"Picture", kChatPictureMaxBytes},
                                           MediaCase{"VoiceClip", 1024}),
                         [](const ::testing::TestParamInfo<MediaCase>& info) {
                           return std::string(info.param.name);
                         });

// Voice clips that cannot be had, fetched as a login's history does (the transfer
// handler) and as a click does (the transfer engine): nothing is left of them.
struct UnfetchableClip {
  const char* name;
  // Puts the clip in the store, or leaves it out; the store's id.
  std::string (*prepare)(const FileStore& store);
};

void PrintTo(const UnfetchableClip& c, std::ostream* out) { *out << c.name; }

class UnfetchableVoiceClip
    : public CtrlFileTransferTest,
      public ::testing::WithParamInterface<std::tuple<UnfetchableClip, bool>> {
 protected:
  // The base comes first because it registers the modules. The engine and the worker jobs have
  // separate timeouts, so both are cut to one second.
  void SetUp() override {
    CtrlFileTransferTest::SetUp();
    // A stall is given up on soon.
    FileTransfer::SetTimeout(Poco::Timespan(1, 0));
    FTCONTROL::FTTimeouts quick;
    quick.connect = quick.receive = Poco::Timespan(1, 0);
    FTCONTROL::FTManager::SetTimeouts(quick);
  }
  void TearDown() override {
    // The timeouts are static and would otherwise stay short for later tests; ten seconds is what
    // the suite set at its start.
    FileTransfer::SetTimeout(Poco::Timespan(10, 0));
    FTCONTROL::FTManager::SetTimeouts(FTCONTROL::FTTimeouts());
    CtrlFileTransferTest::TearDown();
  }
};

TEST_P(UnfetchableVoiceClip, FailsAndLeavesNoFile) {
  // Each clip runs once per route: the flag picks the engine, as on a click, or the handler, as
  // for a login's history.
  const auto& [clip, byClick] = GetParam();
  const std::string id = clip.prepare(*store_);
  ctrl->RefreshToken();
  GiveToken();
  const CString url = Utf8ToCString(store_->Url(id, false));
  const CString local = LocalPath("clip.amr");
  if (byClick) {
    ctrl->DownloadFileAtMost(url, local, kVoiceClipMaxBytes, MakeDelegate(&got, &Codes::Code),
                             nullptr);
  } else {
    ctrl->DownloadWithHandlerAtMost(local, url, CString(), kVoiceClipMaxBytes,
                                    MakeDelegate(&got, &Codes::Code), nullptr);
  }
  // Thirty seconds leave room for several one-second timeouts with retries between them.
  ASSERT_TRUE(WaitUntil([&] { return !got.codes.empty(); }, 30000)) << "the fetch never ended";
  EXPECT_EQ(got.codes, std::vector<int>{-1});
  std::vector<std::string> left;
  // Lists whatever is there under any name, so part files count as well as the clip itself.
  for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  EXPECT_TRUE(left.empty()) << "left: " << (left.empty() ? "" : left.front());
}

INSTANTIATE_TEST_SUITE_P(
    Clips, UnfetchableVoiceClip,
    ::testing::Combine(
        ::testing::Values(
            UnfetchableClip{"Stalled",
                            [](const FileStore& store) {
                              // Half of a clip comes, then nothing.
                              store.Put("stalled", "#!AMR\n" + RandomBytes(98298, 41));
                              // 6 + 98298 bytes are 98304, so the stall at 49152 comes exactly
                              // half way, and with no count it meets the retries too.
                              store.Rule("stalled", "GET", "stall", 49152, 0);
                              return std::string("stalled");
                            }},
            UnfetchableClip{"Gone", [](const FileStore&) { return std::string("no-such-clip"); }},
            UnfetchableClip{"TooLarge",
                            [](const FileStore& store) {
                              store.Put("large", "#!AMR\n" + RandomBytes(200000, 42));
                              return std::string("large");
                            }}),
        ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<UnfetchableClip, bool>>& info) {
      // Joins both parameters, as in Stalled_ByClick, because gtest needs a distinct name of
      // letters, digits and underscores for each combination.
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) ? "_ByClick" : "_FromHistory");
    });

// A bounded download whose token the store refuses (it ran out): a new token is asked
// for and the file is fetched again, under the same bound.
TEST_F(CtrlFileTransferTest, BoundedDownload_ARefusedTokenIsAskedForAgainAndTheFileComes) {
  const std::string bytes = RandomBytes(50000, 51);
  store_->Put("refused", bytes);
  ctrl->RefreshToken();
  GiveToken();
  // Counts all token requests ever sent, answered ones included, which Pending would leave out.
  const auto asked = [&] {
    return std::count_if(client->iqs.begin(), client->iqs.end(), [](const auto& iq) {
      return iq.xml.find("applyDownloadToken") != std::string::npos;
    });
  };
  const auto before = asked();
  // The store answers 401 once, as for a token that ran out; the next request goes through.
  server_->SetHttpFailure("/plugins/rodiruvid/files/refused", 401, 1);
  ctrl->DownloadFileAtMost(Utf8ToCString(store_->Url("refused", false)), LocalPath("refused.png"),
                           kChatPictureMaxBytes, MakeDelegate(&got, &Codes::Code), nullptr);
  // The new token request goes out only after the refusal, so every round answers what is waiting.
  ASSERT_TRUE(WaitUntil([&] {
    GiveToken();
    return !got.codes.empty();
  }, 30000)) << "the download never ended";
  EXPECT_EQ(got.codes, std::vector<int>{0});
  EXPECT_TRUE(ReadFile((dir / "refused.png").string()) == bytes) << "not the file's bytes";
  EXPECT_GT(asked(), before) << "no new token was asked for";
}

// A store that refuses every token: the bounded download is tried again a bounded
// number of times, then reported failed with nothing of it left.
TEST_F(CtrlFileTransferTest, BoundedDownload_ATokenRefusedForEverEndsFailedAndLeavesNothing) {
  const std::string bytes = RandomBytes(50000, 52);
  store_->Put("refusedforever", bytes);
  ctrl->RefreshToken();
  GiveToken();
  const auto asked = [&] {
    return std::count_if(client->iqs.begin(), client->iqs.end(), [](const auto& iq) {
      return iq.xml.find("applyDownloadToken") != std::string::npos;
    });
  };
  const auto before = asked();
  // With 0 as the count, the refusal stays until it is lifted below.
  server_->SetHttpFailure("/plugins/rodiruvid/files/refusedforever", 401, 0);
  ctrl->DownloadFileAtMost(Utf8ToCString(store_->Url("refusedforever", false)), LocalPath("refusedforever.png"),
                           kChatPictureMaxBytes, MakeDelegate(&got, &Codes::Code), nullptr);
  const bool ended = WaitUntil([&] {
    GiveToken();
    return !got.codes.empty();
  }, 30000);
  // Lifted before the assertion, which would leave the test on failure and keep the refusal in
  // place on the shared server.
  server_->SetHttpFailure("/plugins/rodiruvid/files/refusedforever", 0);
  ASSERT_TRUE(ended) << "the download never ended (token asked for " << asked() - before << " times)";
  ASSERT_EQ(got.codes.size(), 1u) << "reported more than once";
  EXPECT_NE(got.codes[0], 0) << "a refused download reported as done";
  EXPECT_FALSE(std::filesystem::exists(dir / "refusedforever.png")) << "a file was left";
  // Beyond the first token, at most two more may be asked for, although each round of the poll
  // willingly gives one.
  EXPECT_LE(asked() - before, 2) << "the token was asked for again and again";
}

// A file exactly as long as the bound comes whole; one byte longer fails and leaves
// nothing, through the transfer engine (a picture's original) and the transfer handler
// (a message's picture) alike.
struct BoundCase {
  // The size decides the expected outcome and the flag decides the route, so each edge is tried
  // through both.
  const char* name;
  size_t size;
  bool handler;  // else the engine
};
void PrintTo(const BoundCase& c, std::ostream* out) { *out << c.name; }

class BoundEdgeTest : public CtrlFileTransferTest, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(BoundEdgeTest, AtTheBoundComesOverItFails) {
  constexpr int64_t kBound = 40000;
  const BoundCase& c = GetParam();
  const std::string bytes = RandomBytes(c.size, 53);
  store_->Put("edge", bytes);
  GiveToken();
  const CString url = Utf8ToCString(store_->Url("edge", false));
  if (c.handler) {
    ctrl->DownloadWithHandlerAtMost(LocalPath("edge.png"), url, CString(), kBound, MakeDelegate(&got, &Codes::Code),
                                    nullptr);
  } else {
    ctrl->DownloadFileAtMost(url, LocalPath("edge.png"), kBound, MakeDelegate(&got, &Codes::Code), nullptr);
  }
  ASSERT_TRUE(WaitUntil([&] {
    // No token was requested beforehand; the download asks for its own and gets it from this poll.
    GiveToken();
    return !got.codes.empty();
  }, 15000)) << "the download never ended";
  ASSERT_EQ(got.codes.size(), 1u);
  // The bound itself is allowed: 40000 bytes must arrive whole, while 40001 must fail and leave no
  // file.
  if (static_cast<int64_t>(c.size) <= kBound) {
    EXPECT_EQ(got.codes[0], 0);
    EXPECT_TRUE(ReadFile((dir / "edge.png").string()) == bytes) << "not the file's bytes";
  } else {
    EXPECT_NE(got.codes[0], 0) << "a file over the bound reported as done";
    EXPECT_FALSE(std::filesystem::exists(dir / "edge.png")) << "a file was left";
  }
}

INSTANTIATE_TEST_SUITE_P(Edges, BoundEdgeTest,
                         ::testing::Values(BoundCase{"AtTheBound_Original", 40000, false},
                                           BoundCase{"OneOver_Original", 40001, false},
                                           BoundCase{"AtTheBound_InAMessage", 40000, true},
                                           BoundCase{"OneOver_InAMessage", 40001, true}),
                         CaseName());

// Pictures from a file store that sends more than a picture can be: a picture of a
// message as its message comes (the transfer handler), and a picture's original on a
// click (the transfer engine). Each fails, reported as failed, and nothing of it is left.
struct OverLongPicture {
  // The body is a function, so a picture of several megabytes is built when its test runs and not
  // when the cases are listed.
  const char* name;
  HostileHttpServer::Mode mode;
  std::string (*body)();
};

void PrintTo(const OverLongPicture& c, std::ostream* out) { *out << c.name; }

// What a message's picture items came to.
struct ItemsDone {
  // -1 means that no change has been reported yet, which is what the test polls on; 0 would look
  // like a real count.
  int finished = -1;
  int succeeded = -1;
  void Changed(PendingFiles& entry) {
    finished = entry.Finished;
    succeeded = entry.Succeeded;
  }
};

class OverLongPictureTest
    : public CtrlFileTransferTest,
      public ::testing::WithParamInterface<std::tuple<OverLongPicture, bool>> {};

TEST_P(OverLongPictureTest, FailsAndLeavesNoFile) {
  const auto& [c, byClick] = GetParam();
  // Takes the store's place on the server's own host, so the controller treats it as the file
  // service once its port is set.
  HostileHttpServer peer(c.mode, server_->Host());
  ASSERT_TRUE(peer.ok());
  peer.SetBody(c.body());
  // The peer is the file store: the token and the picture go to it.
  ctrl->SetFileServicePort(peer.port());
  ctrl->RefreshToken();
  GiveToken();
  const CString url = Utf8ToCString("http://" + server_->Host() + ":" + std::to_string(peer.port()) +
                                    "/plugins/rodiruvid/files/pic");
  ItemsDone items;
  ImMsgFileTransfer messageFiles;
  if (byClick) {
    ctrl->DownloadFileAtMost(url, LocalPath("original.png"), kChatPictureMaxBytes,
                             MakeDelegate(&got, &Codes::Code), nullptr);
    ASSERT_TRUE(WaitUntil([&] { return !got.codes.empty(); }, 60000)) << "the fetch never ended";
    EXPECT_EQ(got.codes, std::vector<int>{-1});
  } else {
    // Puts the user's folder inside the test folder, so whatever the message route writes is found
    // by the check at the end. The slash is needed where paths are simply appended.
    GetModule<IData_UserSession>()->GetLoginInfo().UserDir = Utf8ToCString(dir.string() + "/");
    messageFiles.Setup(ctrl, nullptr, PendingFilesDelegate(),
                       MakeDelegate(&items, &ItemsDone::Changed));
    ImMsg msg;
    msg.Id = u"m-pic";
    msg.SessionId = u"alice@example.org";
    // The message holds one image item with a name and an address, as a received message would.
    msg.CItems.push_back({{kAttrId, u"i-pic"}, {kAttrType, kItemImage}, {kAttrName, u"sky.png"},
                          {kAttrUrl, url}});
    ASSERT_EQ(messageFiles.DealMsgFileIn(msg), 1);
    ASSERT_TRUE(WaitUntil([&] { return items.finished >= 0; }, 60000)) << "the fetch never ended";
    // The single item must count as finished, so the message stops waiting, but not as succeeded.
    EXPECT_EQ(items.finished, 1);
    EXPECT_EQ(items.succeeded, 0);
  }
  std::vector<std::string> left;
  // Looks into subfolders because the message route saves below the user folder; empty folders may
  // stay, files may not.
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (!e.is_directory()) left.push_back(e.path().filename().string());
  EXPECT_TRUE(left.empty()) << "left: " << (left.empty() ? "" : left.front());
}

// A chunked body of n bytes.
std::string Chunked(size_t n) {
  std::string out;
  const size_t piece = 1 << 20;
  // Pieces are at most 1 MiB: 1572864 bytes become one chunk headed 100000 and one headed 80000,
  // both in hexadecimal.
  for (size_t at = 0; at < n; at += piece) {
    const size_t size = std::min(piece, n - at);
    char head[32];
    std::snprintf(head, sizeof head, "%zx\r\n", size);
    out += head + std::string(size, 'p') + "\r\n";
  }
  // The zero-length chunk ends the body properly, so a client that read it all would see a
  // complete response.
  return out + "0\r\n\r\n";
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, OverLongPictureTest,
    ::testing::Combine(
        ::testing::Values(
            OverLongPicture{"Endless", HostileHttpServer::Mode::kEndlessBody,
                            [] { return std::string(); }},
            OverLongPicture{"AnnouncedLonger", HostileHttpServer::Mode::kFixed,
                            [] { return std::string(kChatPictureMaxBytes + 1, 'p'); }},
            // The length says a small picture; the body goes on past the bound.
            OverLongPicture{"LyingLength", HostileHttpServer::Mode::kRaw,
                            [] {
                              // In HTTP/1.1 chunked encoding overrides Content-Length, so the body
                              // runs 64 KiB past the bound whatever the header says. The bound has
                              // to be applied to the bytes received, not only to the announced
                              // length.
                              return "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n"
                                     "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n" +
                                     Chunked(kChatPictureMaxBytes + (64 << 10));
                            }}),
        ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<OverLongPicture, bool>>& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) ? "_OriginalByClick" : "_InAMessage");
    });

}  // namespace
