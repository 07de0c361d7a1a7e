// The peer-to-peer handler with the real records, worker jobs, embedded server and
// protocol layer; the XMPP wire is the test's fake client, and the test plays the
// peer: its requests arrive as the component would give them, its downloads are real
// HTTP requests to the embedded server.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>

#include "core/dispatch/CTrdDispatcher.h"
#include "core/module/ModuleRegistry.h"
#include "core/text/LocalDateTimes.h"
#include "filetransfer/controller/ReceiveTargets.h"
#include "filetransfer/ctrl/ICmnFileService.h"
#include "filetransfer/data/CData_FileTransfer.h"
#include "filetransfer/handlers/OnlineHandler.h"
#include "filetransfer/jobs/FileTransfer.h"
#include "filetransfer/proto/CProto_FileTransfer.h"
#include "filetransfer/server/HttpServer.h"
#include "org/subscribe/ICtrl_Subscribe.h"
#include "session/proto/ProtoHelpers.h"
#include "session/proto/ProtocolConstants.h"
#include "session/records/PresenceInfo.h"
#include "session/usersession/CData_UserSession.h"
#include "tests/filetransfer/server/RawHttpClient.h"
#include "tests/support/FakeRuvClient.h"
#include "tests/support/FakeUserSession.h"
#include "tests/support/FlushPosted.h"
#include "tests/support/HostileHttpServer.h"
#include "tests/support/WaitUntil.h"

namespace fs = std::filesystem;

namespace {

// Full JID of the logged-in user. SetUp writes it into the login record and PeerRequest uses it as
// the `to` of each request, so the two must stay the same for the sender and receiver checks to
// hold.
constexpr char kOwn[] = "alice@127.0.0.1/uc";
constexpr char kPeer[] = "bob@127.0.0.1/uc";

// Its overrides do nothing. It is registered so that a test can reach the module and fire
// OnPresence itself, which is how a peer going offline is played.
class FakeSubscribe : public ICtrl_Subscribe, public ModuleBase<FakeSubscribe> {
 public:
  int GetPresence(const CString&, PresenceInfo&) override { return 0; }
  void SendOwnPresence(const CString&) override {}
  void GetChatRoomPresences(const std::vector<CString>&, const ResultDelegate&,
                            AsyContext*) override {}
  void SubscribeUsers(const std::vector<CString>&, const ResultDelegate&, AsyContext*) override {}
  void SubscribeTopContacts(const ResultDelegate&, AsyContext*) override {}
  void QueryChatRoomPresences(const std::vector<CString>&, const ResultDelegate&,
                              AsyContext*) override {}
  void QueryUserPresences(const std::vector<CString>&, const ResultDelegate&,
                          AsyContext*) override {}
  void QueryTopContactPresences(const ResultDelegate&, AsyContext*) override {}
  void Init() override {}
  void Uninit() override {}
};

// The controller's mapping of worker results, as the handler receives it.
class FileService : public ICmnFileService {
 public:
  void ReplaceHost(CString&) override {}
  int AddDownloadToken(CString&) override { return 1; }
  void AppendQuery(CString&, const CString&) override {}
  // The context arrives as a raw pointer that nothing else here would release, so it is deleted.
  // The delegate is never called, so a digest asked of this service has no result.
  void DoDigest(const CString&, const ResultDelegate&, AsyContext* context) override {
    delete context;
  }
  void QueryUploadedBytes(const CString&, const ResultDelegate&, AsyContext* context) override {
    delete context;
  }
  void ParseFileAnswer(const CString&, CString&, CString&) override {}
  void RefreshToken() override {}
  void WaitForToken(const CString&) override {}
  // The names as the controller holds them.
  CString ClaimTarget(const CString& path, const CString& owner) override {
    // Claims go to a real ReceiveTargets under the claiming owner, so the tests in which several
    // downloads want one name exercise the real choice of a free name and its release.
    return targets.Claim(path, owner);
  }
  void ReleaseTarget(const CString& path, const CString& owner) override {
    targets.Release(path, owner);
  }
  ReceiveTargets targets;
  // Turns a worker's code into the value the tests read as Result. The numbers are not passed
  // through: code 2 becomes 3, code 3 becomes 4 and code 4 becomes 2. Codes without a case, such
  // as 0 or 5, become 9, so an unknown end can never look like the success value 1.
  int32_t MapState(int32_t code) override {
    switch (code) {
      case 1:
        return 1;
      case 2:
        return 3;
      case 3:
        return 4;
      case 4:
        return 2;
      case 6:
        return 8;
      default:
        return 9;
    }
  }
};

// The fixed seed gives the same bytes on every run, as std::mt19937 is fully specified by the
// standard. Files meant to be told apart need different seeds, or a mix-up of their contents would
// go unnoticed.
std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(random() & 0xFF);
  return data;
}

// A file that cannot be opened reads as an empty string, so a comparison with non-empty content
// fails the check and nothing is thrown.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Each test gets fresh modules, a handler whose signals are recorded by transfer id, and a scratch
// folder. The one embedded server plays both sides: it serves what the handler sends, and also the
// files that the peer is supposed to publish.
class OnlineHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears whatever an earlier test registered, so that the registrations below start from an
    // empty registry.
    ModuleRegistry::ResetForTests();
    RegisterModule<ITrdDispatch, CTrdDispatcher>();
    RegisterModule<IRuvClient, FakeRuvClient>();
    RegisterModule<ICtrl_UserSession, FakeUserSession>();
    RegisterModule<IData_UserSession, CData_UserSession>();
    RegisterModule<IData_FileTransfer, CData_FileTransfer>();
    RegisterModule<IFileTransfer, FileTransfer>();
    RegisterModule<IHttpServer, HttpServer>();
    RegisterModule<IProto_FileTransfer, CProto_FileTransfer>();
    RegisterModule<ICtrl_Subscribe, FakeSubscribe>();
    InitAllModules();
    // The dispatcher's threads register on their own time, so the count is awaited. Going on
    // earlier could hand work to a thread that the dispatcher does not know yet.
    ASSERT_TRUE(WaitUntil([] { return CTrdDispatcher::Existing()->RegisteredThreadCount() == 2; }));
    // No login takes place, so the record is filled by hand. It is held by reference: the
    // assignments change the module's own record, which must be complete before the handler puts
    // these JIDs into transfers.
    LoginInfo& login = CData_UserSession::Existing()->GetLoginInfo();
    login.FullJid = CString(kOwn);
    login.BareJid = u"alice@127.0.0.1";
    login.Domain = u"127.0.0.1";
    login.Resource = u"uc";
    client_ = FakeRuvClient::Existing();
    server_ = HttpServer::Existing();
    // Three seconds in place of the 60 that TearDown puts back. The setting is static and would
    // otherwise carry over into the tests that run after this fixture.
    HttpServer::SetTimeout(Poco::Timespan(3, 0));
    ASSERT_EQ(server_->StartOn("127.0.0.1"), 1);
    data_ = GetModule<IData_FileTransfer>();

    handler_ = std::make_unique<OnlineHandler>();
    // The handler gets a plain pointer to service_, which therefore has to outlive it. The member
    // order below and the explicit reset in TearDown both see to that.
    handler_->Init(&service_);
    handler_->OnStage.Connect(MakeDelegate(this, &OnlineHandlerTest::OnStage));
    handler_->OnNotice.Connect(MakeDelegate(this, &OnlineHandlerTest::OnNotice));
    handler_->OnOffer.Connect(MakeDelegate(this, &OnlineHandlerTest::OnOffer));
    handler_->OnProgress.Connect(MakeDelegate(this, &OnlineHandlerTest::OnProgress));

    // The process id keeps test processes running side by side out of each other's files. Tests of
    // one process share the folder name, which works because TearDown removes the folder after
    // each.
    dir_ = fs::temp_directory_path() / ("zalvo-online-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    // The size 200000 is also written out as a literal in the first send test, so a change here
    // has to be made there too.
    content_ = RandomBytes(200000, 7);
    source_ = dir_ / "report.bin";
    // The stream is a temporary that closes at the end of the statement, so the file is completely
    // on disk before anything publishes or reads it.
    std::ofstream(source_, std::ios::binary)
        .write(content_.data(), static_cast<std::streamsize>(content_.size()));
  }
  void TearDown() override {
    // The handler goes first, while the modules it works with still exist. The scratch folder goes
    // last, once the modules that read and write in it have been shut down.
    handler_.reset();
    UninitAllModules();
    ModuleRegistry::ResetForTests();
    HttpServer::SetTimeout(Poco::Timespan(60, 0));
    fs::remove_all(dir_);
  }

  // Appends each stage in the order it comes, so a test can compare the whole course of a
  // transfer: a complete send gives 1, 6, 7, 8, and a download that had to wait gives 1, 4, 7, 8.
  void OnStage(CString id, int32_t stage) {
    stages_[CStringToUtf8(id)].push_back(stage);
    TransferIter it;
    // The record is copied at stage 7, while Find still yields it. Once the transfer has ended it
    // is gone from the data module, so the tests check results_ instead. An id used a second time
    // overwrites the earlier copy.
    if (stage == 7 && data_->Find(id, it)) results_[CStringToUtf8(id)] = it->second;
  }
  void OnNotice(CString id, CString peer) {
    notices_.push_back({CStringToUtf8(id), CStringToUtf8(peer)});
  }
  void OnOffer(const ServerFile* file) {
    // Only the id and the time are kept, both copied during the call, so nothing here depends on
    // how long the ServerFile lives. The time becomes a number, so that it can be compared with
    // other timestamps.
    offers_.push_back(CStringToUtf8(file->Id));
    offerTimes_.push_back(LocalDateTimeToTimestamp(file->CreateTime));
  }
  void OnProgress(CString, CString, int64_t, int64_t, int32_t) { ++progress_; }

  // A request of the peer's client, as the component hands it over.
  int PeerRequest(const std::string& body, const std::string& from = kPeer) {
    // The sender appears both in the header and in the XML text, and both come from `from`, so a
    // request from another user or another resource is consistent whichever of the two the
    // receiving code reads.
    StanzaHeader header;
    header.Id = u"q1";
    header.From = CString(from);
    header.To = CString(kOwn);
    header.Type = u"set";
    const std::string xml = "<iq type='set' id='q1' from='" + from + "' to='" + kOwn +
                            "'><wyExtension xmlns='" + CStringToUtf8(CString(kNsOnlineFile)) +
                            "'>" + body + "</wyExtension></iq>";
    int handled = 0;
    // Handled within the call: tests check stages, notices and answers right after it returns.
    // `handled` is set through the pointer and stays 0 if no listener takes the request.
    client_->OnIqRequest.Fire(&header, &xml, &handled);
    return handled;
  }
  // The peer offers a file served at url.
  void Offer(const std::string& id, const std::string& url, int64_t size,
             const std::string& from = kPeer) {
    // The id and the address are independent. A test may offer "F1" at an address that ends in the
    // id under which the server published the file, and the download goes to the address.
    PeerRequest("<sendOnlineFile><file id='" + id + "' name='report.bin' size='" +
                    std::to_string(size) +
                    "' createTime='2026-12-14T10:00:00'/><transfer type='http' addr='" + url +
                    "'/></sendOnlineFile>",
                from);
  }
  void PeerCancels(const std::string& id, const std::string& from = kPeer) {
    // The request names nothing but the file id. Whether it counts is decided by its sender, which
    // is why `from` can be varied.
    PeerRequest("<cancelOnlineFile><fileId>" + id + "</fileId></cancelOnlineFile>", from);
  }
  // Publishes the source file as the peer's server would (another client's file).
  std::string PeerPublishes() {
    OnlineFile file;
    PublishedFileInfo info;
    // Only path and size are filled in. A file published this way can be fetched without the ping
    // exchange that a file sent by the handler needs first.
    info.Path = CString(source_.string());
    info.Size = static_cast<int64_t>(content_.size());
    server_->Publish(info, &file);
    // Kept because it is the server's own id of the file, the one Unpublish needs. It differs from
    // the id under which the test offers the file.
    peerFile_ = CStringToUtf8(file.Id);
    return CStringToUtf8(file.Url);
  }
  // Two files of these contents published as the peer's server would; their addresses.
  std::vector<std::string> PeerPublishesTwo(const std::string& first, const std::string& second) {
    std::vector<std::string> urls;
    // The contents are passed as pointers because an initializer list copies its elements, and
    // these strings are several megabytes long.
    for (const auto& [file, bytes] :
         {std::pair<const char*, const std::string*>{"one.bin", &first}, {"two.bin", &second}}) {
      const fs::path source = dir_ / file;
      std::ofstream(source, std::ios::binary)
          .write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
      OnlineFile published;
      PublishedFileInfo info;
      info.Path = CString(source.string());
      info.Size = static_cast<int64_t>(bytes->size());
      server_->Publish(info, &published);
      urls.push_back(CStringToUtf8(published.Url));
    }
    return urls;
  }
  std::string Path(const std::string& url) { return url.substr(url.find("/tempfile/")); }
  // The peer's client probes the ping address it was sent, from `source`, and answers;
  // the offer then goes out.
  void PeerReaches(const std::string& source = "127.0.0.1") {
    // Goes by index and asks for the size again on each round, because answering a ping makes the
    // handler send its offer, which is added to this same list. Iterators and the `iq` reference
    // may be invalid after AnswerResult, so neither is used past it.
    for (size_t i = 0; i < client_->iqs.size(); ++i) {
      FakeRuvClient::Iq& iq = client_->iqs[i];
      const size_t open = iq.xml.find("<serverAddr>");
      // Skips requests already answered and those that carry no ping address, such as the offers
      // themselves, so a second call does not answer anything twice.
      if (iq.answered || open == std::string::npos) continue;
      // 12 is the length of `<serverAddr>`, so `from` is where the address begins.
      const size_t from = open + 12;
      const std::string addr = iq.xml.substr(from, iq.xml.find("</serverAddr>") - from);
      const std::string path = addr.substr(addr.find('/', 7));
      // The probe has to come before the answer below. The server learns from it which address the
      // peer fetches from, and refuses the file with 403 until then.
      EXPECT_EQ(Fetch(server_->Port(), "POST", path, "Content-Length: 0\r\n", false, source).Status,
                200);
      client_->AnswerResult(i, "");
    }
  }

  // These three pointers are borrowed from the module registry. They hold from SetUp until
  // TearDown shuts the modules down, and are not deleted here.
  FakeRuvClient* client_ = nullptr;
  HttpServer* server_ = nullptr;
  IData_FileTransfer* data_ = nullptr;
  // Declared before handler_, so that it is destroyed after the handler that points to it.
  FileService service_;
  std::unique_ptr<OnlineHandler> handler_;
  fs::path dir_, source_;
  std::string content_;
  std::string peerFile_;
  // Reading with operator[] creates an empty entry. A test that asserts the map is empty must not
  // look up an id in it first.
  std::map<std::string, std::vector<int32_t>> stages_;
  std::map<std::string, TransferItem> results_;
  std::vector<std::pair<std::string, std::string>> notices_;
  std::vector<std::string> offers_;
  // Runs parallel to offers_: the entry at an index belongs to the offer with the same index.
  std::vector<int64_t> offerTimes_;
  int progress_ = 0;
};

TEST_F(OnlineHandlerTest, SendFile_OffersThePublishedFileAndEndsWhenThePeerHasIt) {
  // With an empty id the handler makes one of 36 characters. With a given id, as in the next test,
  // it returns that one unchanged.
  const CString id = handler_->SendFile(CString(), CString(source_.string()), CString(), 0,
                                        u"bob@127.0.0.1", u"uc");
  ASSERT_EQ(id.GetLength(), 36);
  EXPECT_EQ(handler_->Holds(id), 1);
  PeerReaches();
  // The first request carries the ping address, and the second is the offer, sent only after the
  // ping was answered.
  ASSERT_EQ(client_->iqs.size(), 2u);
  const std::string& iq = client_->iqs[1].xml;
  EXPECT_NE(iq.find("to='bob@127.0.0.1/uc'"), std::string::npos);
  EXPECT_NE(iq.find("size='200000'"), std::string::npos);
  // The file is published under the transfer's own id, so the address can be built from it.
  // GetAddress already ends in a slash.
  const std::string url = CStringToUtf8(server_->GetAddress()) + "tempfile/" + CStringToUtf8(id);
  EXPECT_NE(iq.find("addr='" + url + "'"), std::string::npos);
  TransferIter it;
  ASSERT_EQ(data_->Find(id, it), 1);
  EXPECT_EQ(it->second.Type, kTypeOnline);
  EXPECT_EQ(it->second.Direction, TransferItem::kOutgoing);
  EXPECT_EQ(it->second.Receiver, CString(kPeer));
  EXPECT_EQ(it->second.Sender, CString(kOwn));
  EXPECT_EQ(it->second.Size, 200000);

  const RawAnswer answer = Fetch(server_->Port(), "GET", Path(url), "Range: bytes=0-\r\n");
  EXPECT_TRUE(answer.Body == content_);
  const std::string key = CStringToUtf8(id);
  // The server's end of the fetch reaches the handler through a message posted to this thread, so
  // the stages have to be awaited. Stage 6 appears because the peer began to fetch.
  ASSERT_TRUE(WaitUntil([&] { return stages_[key].size() == 4; }));
  EXPECT_EQ(stages_[key], (std::vector<int32_t>{1, 6, 7, 8}));
  EXPECT_EQ(results_[key].Result, 1);
  EXPECT_EQ(results_[key].CompleteSize, 200000);
  // The record and the handler's hold on the id are both gone at the end, which is why the checks
  // above use the copy taken at stage 7.
  EXPECT_EQ(data_->Find(id, it), 0);
  EXPECT_EQ(handler_->Holds(id), 0);
  // Served only while the transfer lasts.
  EXPECT_EQ(Fetch(server_->Port(), "GET", Path(url)).Status, 501);
}

TEST_F(OnlineHandlerTest, SendFile_WithAnIdInUseOrNoPathStartsNothing) {
  const CString id = handler_->SendFile(u"FIXED-ID", CString(source_.string()), CString(), 0,
                                        u"bob@127.0.0.1", u"uc");
  EXPECT_EQ(id, CString(u"FIXED-ID"));
  // An id still in use gives an empty return value and leaves the first transfer as it was.
  EXPECT_TRUE(
      handler_
          ->SendFile(u"FIXED-ID", CString(source_.string()), CString(), 0, u"bob@127.0.0.1", u"uc")
          .IsEmpty());
  EXPECT_TRUE(
      handler_->SendFile(CString(), CString(), CString(), 0, u"bob@127.0.0.1", u"uc").IsEmpty());
  // The single request is the ping of the first transfer. It was not answered, so no offer
  // followed, and neither of the two failed calls sent anything.
  EXPECT_EQ(client_->iqs.size(), 1u);
}

TEST_F(OnlineHandlerTest, Receive_AcceptedOfferDownloadsTheFile) {
  const std::string url = PeerPublishes();
  Offer("F1", url, static_cast<int64_t>(content_.size()));
  ASSERT_EQ(offers_, std::vector<std::string>{"F1"});
  // The offer itself is acknowledged as soon as it is taken in, before the user has decided
  // whether to accept it.
  ASSERT_EQ(client_->SentContaining("type='result'").size(), 1u);
  EXPECT_EQ(handler_->Holds(u"F1"), 1);

  OnlineFile file;
  file.Id = u"F1";
  const fs::path target = dir_ / "in" / "got.bin";
  fs::create_directories(target.parent_path());
  handler_->ReceiveFile(file, CString(target.string()));
  ASSERT_TRUE(WaitUntil([&] { return stages_["F1"].size() == 3; }));
  // No stage 4, as nothing else is being fetched from this peer and the download starts at once.
  // No stage 6 either, which appears only on the sending side in these tests.
  EXPECT_EQ(stages_["F1"], (std::vector<int32_t>{1, 7, 8}));
  EXPECT_EQ(results_["F1"].Result, 1);
  EXPECT_EQ(results_["F1"].Direction, TransferItem::kIncoming);
  EXPECT_EQ(results_["F1"].Sender, CString(kPeer));
  EXPECT_EQ(results_["F1"].Receiver, CString(kOwn));
  // The name in the record is that of the chosen target, not the `report.bin` of the offer.
  EXPECT_EQ(results_["F1"].Name, CString(u"got.bin"));
  EXPECT_TRUE(ReadFile(target) == content_);
  EXPECT_EQ(handler_->Holds(u"F1"), 0);
}

// A part file already beside the chosen name (another download's, paused or stopped
// there) is not this transfer's: the file lands whole under another name and the part
// file keeps its bytes.
TEST_F(OnlineHandlerTest, Receive_APartFileAlreadyBesideTheTargetIsLeftAlone) {
  const std::string url = PeerPublishes();
  Offer("H1", url, static_cast<int64_t>(content_.size()));
  const fs::path target = dir_ / "in" / "report.bin";
  fs::create_directories(target.parent_path());
  // The name under which a download to this target would write until it is whole.
  const fs::path part = target.string() + ".part";
  // Size and seed both differ from the offered file, so appending to this part file, resuming it
  // or replacing it would each show up in the comparison below.
  const std::string otherBytes = RandomBytes(70000, 13);
  std::ofstream(part, std::ios::binary)
      .write(otherBytes.data(), static_cast<std::streamsize>(otherBytes.size()));
  OnlineFile file;
  file.Id = u"H1";
  handler_->ReceiveFile(file, CString(target.string()));
  ASSERT_TRUE(WaitUntil([&] { return !stages_["H1"].empty() && stages_["H1"].back() == 8; }))
      << "the transfer did not end";
  EXPECT_EQ(results_["H1"].Result, 1);
  // The name is read from the result because it is the handler's choice. Only two things are
  // required of it: that it is not the one asked for, and that the whole file is there.
  const std::string name = CStringToUtf8(results_["H1"].Name);
  EXPECT_NE(name, "report.bin");
  EXPECT_TRUE(ReadFile(dir_ / "in" / name) == content_) << name;
  EXPECT_TRUE(ReadFile(part) == otherBytes) << "the part file already there was written to";
  EXPECT_FALSE(fs::exists(target)) << "the other download's part file became the file";
}

// Two offers of one name accepted together, to the same place: each lands whole under
// a name of its own, neither writing into the other's file.
TEST_F(OnlineHandlerTest, TwoOffersOfOneNameTakenTogether_EachLandsWholeUnderItsOwnName) {
  // 8 MiB each, that is 8388608 bytes, so that the two downloads are likely to overlap. The seeds
  // differ, so bytes landing in the wrong file would be noticed.
  const std::string first = RandomBytes(8 << 20, 11);
  const std::string second = RandomBytes(8 << 20, 12);
  const std::vector<std::string> urls = PeerPublishesTwo(first, second);
  Offer("G1", urls[0], static_cast<int64_t>(first.size()));
  Offer("G2", urls[1], static_cast<int64_t>(second.size()));
  const fs::path target = dir_ / "in" / "report.bin";
  fs::create_directories(target.parent_path());
  // Both are accepted before this thread waits for anything, so the second asks for the name while
  // the first transfer still has its claim on it.
  for (const char16_t* id : {u"G1", u"G2"}) {
    OnlineFile file;
    file.Id = id;
    handler_->ReceiveFile(file, CString(target.string()));
  }
  ASSERT_TRUE(WaitUntil([&] { return stages_["G1"].size() == 3 && stages_["G2"].size() == 3; }))
      << "the two transfers did not both end";
  EXPECT_EQ(results_["G1"].Result, 1);
  EXPECT_EQ(results_["G2"].Result, 1);
  const fs::path got1 = dir_ / "in" / CStringToUtf8(results_["G1"].Name);
  const fs::path got2 = dir_ / "in" / CStringToUtf8(results_["G2"].Name);
  EXPECT_NE(got1, got2);
  EXPECT_TRUE(ReadFile(got1) == first) << got1;
  EXPECT_TRUE(ReadFile(got2) == second) << got2;
}

// Six offers of one peer taken together: three are fetched at once, the others wait
// their turn (no connection held open at the peer's server meanwhile) and then land
// whole; one withdrawn while it waits ends as cancelled and fetches nothing.
TEST_F(OnlineHandlerTest, SixOffersOfOnePeerTakenTogether_ThreeAtOnceTheOthersWaitTheirTurn) {
  constexpr int kOffers = 6;
  std::vector<std::string> bodies;
  for (int i = 0; i < kOffers; ++i) {
    // Seeds 30 to 35 make the six bodies different, so each file can be matched to its own offer.
    bodies.push_back(RandomBytes(2 << 20, 30u + static_cast<unsigned>(i)));
    const fs::path source = dir_ / ("source" + std::to_string(i) + ".bin");
    std::ofstream(source, std::ios::binary)
        .write(bodies.back().data(), static_cast<std::streamsize>(bodies.back().size()));
    OnlineFile published;
    PublishedFileInfo info;
    info.Path = CString(source.string());
    info.Size = static_cast<int64_t>(bodies.back().size());
    server_->Publish(info, &published);
    Offer("W" + std::to_string(i), CStringToUtf8(published.Url), info.Size);
  }
  fs::create_directories(dir_ / "in");
  auto target = [&](int i) { return dir_ / "in" / ("got" + std::to_string(i) + ".bin"); };
  // Accepted in order, so W0 to W2 take the three places at once and W3 to W5 are left waiting.
  for (int i = 0; i < kOffers; ++i) {
    OnlineFile file;
    file.Id = CString("W" + std::to_string(i));
    handler_->ReceiveFile(file, CString(target(i).string()));
  }
  FileTransfer* jobs = FileTransfer::Existing();
  EXPECT_EQ(jobs->JobCount(), static_cast<size_t>(OnlineHandler::kDownloadsPerPeer));
  EXPECT_EQ(handler_->WaitingDownloads(), static_cast<size_t>(kOffers - OnlineHandler::kDownloadsPerPeer));
  // W5 has no job to wind down, so its end is complete when Stop returns and can be checked
  // without waiting. Stage 4 in its list is the mark of having waited.
  handler_->Stop(u"W5");
  EXPECT_EQ(results_["W5"].Result, 4);
  EXPECT_EQ(stages_["W5"], (std::vector<int32_t>{1, 4, 7, 8}));

  size_t most = 0;
  ASSERT_TRUE(WaitUntil(
      [&] {
        // Sampled on each poll: the highest number of jobs seen while the queue drains, which must
        // not pass the bound when a waiting download takes over a freed place.
        most = std::max(most, jobs->JobCount());
        // W5 is left out, having ended already. The size test comes first because back() on an
        // empty vector is undefined.
        for (int i = 0; i < kOffers - 1; ++i)
          if (stages_["W" + std::to_string(i)].size() < 3 ||
              stages_["W" + std::to_string(i)].back() != 8)
            return false;
        return true;
      },
      30000))
      << "not every transfer ended";
  EXPECT_LE(most, static_cast<size_t>(OnlineHandler::kDownloadsPerPeer));
  for (int i = 0; i < kOffers - 1; ++i) {
    const std::string id = "W" + std::to_string(i);
    SCOPED_TRACE(id);
    EXPECT_EQ(results_[id].Result, 1);
    EXPECT_TRUE(ReadFile(target(i)) == bodies[i]);
    // With three places, W0 to W2 began at once and W3 and W4 waited, so only those two have a
    // stage 4 in front of the end.
    const bool waited = i >= OnlineHandler::kDownloadsPerPeer;
    EXPECT_EQ(stages_[id], waited ? (std::vector<int32_t>{1, 4, 7, 8}) : (std::vector<int32_t>{1, 7, 8}));
  }
  // The withdrawn download must not have left even an empty file under either name.
  EXPECT_FALSE(fs::exists(target(5)));
  EXPECT_FALSE(fs::exists(target(5).string() + ".part"));
  EXPECT_EQ(handler_->WaitingDownloads(), 0u);
}

// The peer's client writes the offer's time: the file (and the message shown for it)
// is dated when the offer came, not at the peer's time.
TEST_F(OnlineHandlerTest, Offer_DatedWhenItCameNotByThePeersTime) {
  const std::string url = PeerPublishes();
  // The offer's date must fall between two readings of the same clock taken around it. The peer's
  // year 2099 lies far outside, so taking over the peer's value would fail the upper check.
  const int64_t before = LocalDateTimeToTimestamp(GetServerNow());
  PeerRequest("<sendOnlineFile><file id='F1' name='report.bin' size='" +
              std::to_string(content_.size()) +
              "' createTime='2099-01-01T00:00:00.000Z'/><transfer type='http' addr='" + url +
              "'/></sendOnlineFile>");
  const int64_t after = LocalDateTimeToTimestamp(GetServerNow());
  ASSERT_EQ(offerTimes_.size(), 1u);
  EXPECT_GE(offerTimes_[0], before);
  EXPECT_LE(offerTimes_[0], after);
  OnlineFile file;
  file.Id = u"F1";
  const fs::path target = dir_ / "in" / "dated.bin";
  fs::create_directories(target.parent_path());
  handler_->ReceiveFile(file, CString(target.string()));
  ASSERT_TRUE(WaitUntil([&] { return stages_["F1"].size() == 3; })) << "the file did not arrive";
  // The record is dated by the arrival of the offer and not by the moment it was accepted: the
  // stored time equals the one announced with the offer.
  EXPECT_EQ(LocalDateTimeToTimestamp(results_["F1"].CreateDate), offerTimes_[0]);
}

TEST_F(OnlineHandlerTest, Receive_AnOfferNotStandingIsNotTaken) {
  OnlineFile file;
  file.Id = u"NOPE";
  // The address is real and would serve a file. The handler must not go by what the caller fills
  // in: without a standing offer under this id, nothing is fetched.
  file.Url = CString(PeerPublishes());
  handler_->ReceiveFile(file, CString((dir_ / "x.bin").string()));
  EXPECT_TRUE(stages_.empty());
  EXPECT_FALSE(fs::exists(dir_ / "x.bin"));
}

TEST_F(OnlineHandlerTest, Refuse_BeforeAcceptingNoticesAndTellsThePeer) {
  // The address is never contacted here, because the offer is refused before any download starts.
  Offer("F2", "http://127.0.0.1:1/tempfile/F2", 10);
  handler_->Stop(u"F2");
  // An offer ended before it was accepted is reported by a notice with the id and the sender's
  // full JID. Stages belong to accepted transfers.
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_EQ(notices_[0], std::make_pair(std::string("F2"), std::string(kPeer)));
  ASSERT_EQ(client_->iqs.size(), 1u);
  EXPECT_NE(client_->iqs[0].xml.find("cancelOnlineFile"), std::string::npos);
  EXPECT_NE(client_->iqs[0].xml.find("to='bob@127.0.0.1/uc'"), std::string::npos);
  EXPECT_NE(client_->iqs[0].xml.find("<fileId>F2</fileId>"), std::string::npos);
  // A second stop, and a pause, change nothing.
  handler_->Stop(u"F2");
  handler_->Pause(u"F2");
  EXPECT_EQ(notices_.size(), 1u);
  EXPECT_EQ(client_->iqs.size(), 1u);
}

TEST_F(OnlineHandlerTest, PeerRefuses_SenderEndsWithResult4AndStopsServing) {
  const CString id = handler_->SendFile(CString(), CString(source_.string()), CString(), 0,
                                        u"bob@127.0.0.1", u"uc");
  const std::string key = CStringToUtf8(id);
  const std::string path = "/tempfile/" + key;
  PeerReaches();
  // Only the peer of the transfer may withdraw it.
  PeerCancels(key, "mallory@127.0.0.1/uc");
  PeerCancels(key, "bob@127.0.0.1/other");
  EXPECT_EQ(handler_->Holds(id), 1);
  EXPECT_EQ(Fetch(server_->Port(), "GET", path, "Range: bytes=0-9\r\n").Status, 206);

  PeerCancels(key);
  // There is no 6 although bytes were fetched. The start of a fetch is posted to this thread, and
  // nothing between the fetch and the withdrawal handles posted messages. A wait added in between
  // could put a 6 into this list.
  EXPECT_EQ(stages_[key], (std::vector<int32_t>{1, 7, 8}));
  // On the sending side a refusal by the peer is 4, while the sender's own cancel in the next test
  // is 3.
  EXPECT_EQ(results_[key].Result, 4);
  EXPECT_EQ(Fetch(server_->Port(), "GET", path).Status, 501);
  EXPECT_TRUE(notices_.empty());
}

TEST_F(OnlineHandlerTest, SenderCancels_TellsThePeerAndStopsServing) {
  const CString id = handler_->SendFile(CString(), CString(source_.string()), CString(), 0,
                                        u"bob@127.0.0.1", u"uc");
  const std::string key = CStringToUtf8(id);
  handler_->Cancel(id);
  // The cancel comes before the ping was answered, so no offer ever went out. The peer is told all
  // the same, which makes the withdrawal the second request after the ping.
  EXPECT_EQ(results_[key].Result, 3);
  EXPECT_EQ(stages_[key], (std::vector<int32_t>{1, 7, 8}));
  ASSERT_EQ(client_->iqs.size(), 2u);
  EXPECT_NE(client_->iqs[1].xml.find("cancelOnlineFile"), std::string::npos);
  EXPECT_NE(client_->iqs[1].xml.find("to='bob@127.0.0.1/uc'"), std::string::npos);
  EXPECT_EQ(Fetch(server_->Port(), "GET", "/tempfile/" + key).Status, 501);
}

TEST_F(OnlineHandlerTest, Offer_FromAnotherPeerWithAStandingIdIsRefused) {
  Offer("F3", "http://127.0.0.1:1/tempfile/F3", 10);
  Offer("F3", "http://127.0.0.1:2/tempfile/F3", 10, "mallory@127.0.0.1/uc");
  EXPECT_EQ(offers_.size(), 1u);
  EXPECT_EQ(client_->SentContaining("type='error'").size(), 1u);
  // The standing offer keeps its first sender and address.
  handler_->Stop(u"F3");
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_EQ(notices_[0].second, kPeer);
}

TEST_F(OnlineHandlerTest, PeerCancelsDuringTheDownload_ReceiverEndsWithResult3) {
  // 64 MiB, so that the download is still under way when the withdrawal comes. The file is written
  // over source_, the path that PeerPublishes publishes.
  const std::string big = RandomBytes(64 << 20, 9);
  std::ofstream(source_, std::ios::binary)
      .write(big.data(), static_cast<std::streamsize>(big.size()));
  const std::string url = PeerPublishes();
  Offer("F4", url, static_cast<int64_t>(big.size()));
  OnlineFile file;
  file.Id = u"F4";
  handler_->ReceiveFile(file, CString((dir_ / "big.bin").string()));
  // Written under its part name until it is whole.
  ASSERT_TRUE(WaitUntil([&] {
    return fs::exists(dir_ / "big.bin.part") && fs::file_size(dir_ / "big.bin.part") > 0;
  }));
  PeerCancels("F4");
  // The record ends within the request, without waiting for the worker job that is still winding
  // down.
  EXPECT_EQ(results_["F4"].Result, 3);
  EXPECT_EQ(stages_["F4"], (std::vector<int32_t>{1, 7, 8}));
  EXPECT_EQ(handler_->Holds(u"F4"), 0);
}

TEST_F(OnlineHandlerTest, CutInTheMiddle_TheReceiverFails) {
  const std::string big = RandomBytes(64 << 20, 10);
  std::ofstream(source_, std::ios::binary)
      .write(big.data(), static_cast<std::streamsize>(big.size()));
  const std::string url = PeerPublishes();
  Offer("F5", url, static_cast<int64_t>(big.size()));
  OnlineFile file;
  file.Id = u"F5";
  handler_->ReceiveFile(file, CString((dir_ / "cut.bin").string()));
  // Waits until the download has its connection, so that removing the file interrupts a running
  // transfer. Removed earlier, it would only test a file that was never found.
  ASSERT_TRUE(WaitUntil([&] { return server_->SessionCount() == 1; }));
  server_->Unpublish(CString(peerFile_));  // the sending side goes away mid-file
  ASSERT_TRUE(WaitUntil([&] { return stages_["F5"].size() == 3; }, 20000));
  EXPECT_EQ(stages_["F5"], (std::vector<int32_t>{1, 7, 8}));
  // The exact failure value is left open. What matters is that a cut transfer is not reported as
  // complete and that its byte count stays below the offered size.
  EXPECT_NE(results_["F5"].Result, 1);
  EXPECT_LT(results_["F5"].CompleteSize, static_cast<int64_t>(big.size()));
}

// A download that fails here (the sender's address refuses every connection) withdraws
// the offer at the sender, which would otherwise go on serving the file for good.
TEST_F(OnlineHandlerTest, DownloadFails_TheSenderIsToldTheOfferIsWithdrawn) {
  Offer("F9", "http://127.0.0.1:1/tempfile/F9", 10);
  OnlineFile file;
  file.Id = u"F9";
  handler_->ReceiveFile(file, CString((dir_ / "nine.bin").string()));
  ASSERT_TRUE(WaitUntil([&] { return stages_["F9"].size() == 3; })) << "the download did not end";
  EXPECT_NE(results_["F9"].Result, 1);
  // Find gives the index of the request, or a negative number when there is none, so the index is
  // checked before it is used.
  const int cancel = client_->Find("cancelOnlineFile");
  ASSERT_GE(cancel, 0) << "the sender was not told";
  EXPECT_NE(client_->iqs[cancel].xml.find("to='bob@127.0.0.1/uc'"), std::string::npos);
  EXPECT_NE(client_->iqs[cancel].xml.find("<fileId>F9</fileId>"), std::string::npos);
  EXPECT_EQ(handler_->Holds(u"F9"), 0);
}

TEST_F(OnlineHandlerTest, PeerGoesOffline_EndsItsOffersOnly) {
  const CString sent = handler_->SendFile(CString(), CString(source_.string()), CString(), 0,
                                          u"bob@127.0.0.1", u"uc");
  Offer("F6", "http://127.0.0.1:1/tempfile/F6", 10);
  Offer("F7", "http://127.0.0.1:1/tempfile/F7", 10, "carol@127.0.0.1/uc");
  // Another resource of the same user going offline changes nothing. Transfers are tied to the
  // resource they were agreed with.
  FakeSubscribe::Existing()->OnPresence.Fire(u"bob@127.0.0.1", u"DU_Vuvora", kShowUnavailable);
  EXPECT_EQ(handler_->Holds(sent), 1);
  // Now the resource of the transfers itself goes. The running send ends with result 3, the offer
  // not yet accepted ends with a notice, and carol's offer stays.
  FakeSubscribe::Existing()->OnPresence.Fire(u"bob@127.0.0.1", u"uc", kShowUnavailable);
  EXPECT_EQ(handler_->Holds(sent), 0);
  EXPECT_EQ(results_[CStringToUtf8(sent)].Result, 3);
  EXPECT_EQ(handler_->Holds(u"F6"), 0);
  EXPECT_EQ(handler_->Holds(u"F7"), 1);
  ASSERT_EQ(notices_.size(), 1u);
  // The notice carries the bare JID here, whereas a refusal by the user gives the full one.
  EXPECT_EQ(notices_[0], std::make_pair(std::string("F6"), std::string("bob@127.0.0.1")));
  EXPECT_EQ(Fetch(server_->Port(), "GET", "/tempfile/" + CStringToUtf8(sent)).Status, 501);
}

TEST_F(OnlineHandlerTest, OfferRefusedWithAnError_SenderEndsOnceAsFailed) {
  const CString id = handler_->SendFile(CString(), CString(source_.string()), CString(), 0,
                                        u"bob@127.0.0.1", u"uc");
  const std::string key = CStringToUtf8(id);
  PeerReaches();
  const int offer = client_->Find("sendOnlineFile");
  ASSERT_GE(offer, 0);
  client_->AnswerError(static_cast<size_t>(offer));
  // Result 2 stands for an offer that was answered with an error. It is kept apart from 3, a
  // cancel, and 4, a refusal by the peer.
  EXPECT_EQ(stages_[key], (std::vector<int32_t>{1, 7, 8}));
  EXPECT_EQ(results_[key].Result, 2);
  EXPECT_EQ(handler_->Holds(id), 0);
  EXPECT_EQ(Fetch(server_->Port(), "GET", "/tempfile/" + key).Status, 501);
}

TEST_F(OnlineHandlerTest, SenderCancelsThenTheOfferIsRefused_EndsOnceAsCancelled) {
  const CString id = handler_->SendFile(CString(), CString(source_.string()), CString(), 0,
                                        u"bob@127.0.0.1", u"uc");
  const std::string key = CStringToUtf8(id);
  PeerReaches();
  const int offer = client_->Find("sendOnlineFile");
  ASSERT_GE(offer, 0);
  handler_->Cancel(id);
  // The error answers an offer whose transfer is already over. It must neither add a second 7 and
  // 8 nor turn the result from 3 into 2.
  client_->AnswerError(static_cast<size_t>(offer));
  EXPECT_EQ(stages_[key], (std::vector<int32_t>{1, 7, 8}));
  EXPECT_EQ(results_[key].Result, 3);
}

TEST_F(OnlineHandlerTest, OfferUnansweredWhileThePeerFetches_TheTransferGoesOn) {
  const CString id = handler_->SendFile(CString(), CString(source_.string()), CString(), 0,
                                        u"bob@127.0.0.1", u"uc");
  const std::string key = CStringToUtf8(id);
  const std::string path = "/tempfile/" + key;
  PeerReaches();
  const int offer = client_->Find("sendOnlineFile");
  ASSERT_GE(offer, 0);
  // Reads the first ten bytes, so that the transfer has begun before its offer request runs out of
  // time.
  EXPECT_EQ(Fetch(server_->Port(), "GET", path, "Range: bytes=0-9\r\n").Status, 206);
  ASSERT_TRUE(WaitUntil([&] { return stages_[key] == std::vector<int32_t>{1, 6}; }))
      << "the peer's fetch did not begin the transfer";
  // The offer was never answered, but the peer is plainly fetching, so the timeout must not end
  // the transfer the way an error answer does.
  client_->TimeOut(static_cast<size_t>(offer));
  EXPECT_EQ(handler_->Holds(id), 1);
  // Takes the other 199990 bytes. The two ranges together cover the file, which completes the
  // transfer although no single request read it all.
  const RawAnswer rest = Fetch(server_->Port(), "GET", path, "Range: bytes=10-\r\n");
  EXPECT_TRUE(rest.Body == content_.substr(10));
  ASSERT_TRUE(WaitUntil([&] { return !stages_[key].empty() && stages_[key].back() == 8; }))
      << "the transfer did not end";
  EXPECT_EQ(results_[key].Result, 1);
}

TEST_F(OnlineHandlerTest, ConnectionLost_StopsServingAndKeepsTheRecords) {
  const CString id = handler_->SendFile(CString(), CString(source_.string()), CString(), 0,
                                        u"bob@127.0.0.1", u"uc");
  // Read before the connection is lost, because the server may no longer have a port to report
  // once it has stopped.
  const uint16_t port = server_->Port();
  FakeUserSession::Existing()->OnDisConnect.Fire(2);
  EXPECT_EQ(handler_->Holds(id), 1);
  // The server stopped with the connection; after the next one the file is gone.
  EXPECT_EQ(Fetch(port, "GET", "/ping").Status, 0);
  ASSERT_EQ(server_->StartOn("127.0.0.1"), 1);
  EXPECT_EQ(Fetch(server_->Port(), "GET", "/tempfile/" + CStringToUtf8(id)).Status, 501);
}

TEST_F(OnlineHandlerTest, SendFile_ServedOnlyToThePeerAndEndedOnlyWhenItHasReadItAll) {
  const CString id = handler_->SendFile(CString(), CString(source_.string()), CString(), 0,
                                        u"bob@127.0.0.1", u"uc");
  const std::string key = CStringToUtf8(id);
  const std::string path = "/tempfile/" + key;
  // Before the peer showed its address, and from any other address, nothing is served.
  EXPECT_EQ(Fetch(server_->Port(), "GET", path, "Range: bytes=0-0\r\n").Status, 403);
  EXPECT_TRUE(client_->SentContaining("sendOnlineFile").empty());
  PeerReaches("127.0.0.1");
  ASSERT_EQ(client_->iqs.size(), 2u);
  EXPECT_NE(client_->iqs[1].xml.find("sendOnlineFile"), std::string::npos);
  const RawAnswer stranger =
      Fetch(server_->Port(), "GET", path, "Range: bytes=0-0\r\n", false, "127.0.0.2");
  EXPECT_EQ(stranger.Status, 403);
  EXPECT_TRUE(stranger.Body.empty());
  // A part read by the peer does not end the transfer.
  const RawAnswer first = Fetch(server_->Port(), "GET", path, "Range: bytes=0-0\r\n");
  EXPECT_EQ(first.Status, 206);
  EXPECT_EQ(first.Body, content_.substr(0, 1));
  // The part's session has ended, and what its end posted to this thread is handled.
  ASSERT_TRUE(WaitUntil([&] { return server_->SessionCount() == 0; }))
      << "the part's session did not end within 15 s";
  ASSERT_TRUE(FlushPosted()) << "a marker posted after the part was not handled";
  EXPECT_EQ(handler_->Holds(id), 1);
  // Stage 7 would mean that the end had begun. The wait and the flush above make this meaningful:
  // without them the end might merely not have arrived yet.
  EXPECT_EQ(std::count(stages_[key].begin(), stages_[key].end(), 7), 0);
  // The rest: now the peer has it all.
  const RawAnswer rest = Fetch(server_->Port(), "GET", path, "Range: bytes=1-\r\n");
  EXPECT_TRUE(rest.Body == content_.substr(1));
  ASSERT_TRUE(WaitUntil([&] { return stages_[key].size() >= 4 && stages_[key].back() == 8; }));
  EXPECT_EQ(results_[key].Result, 1);
  EXPECT_EQ(handler_->Holds(id), 0);
}

TEST_F(OnlineHandlerTest, SendFile_APeerThatCannotReachThisClientGetsNoOffer) {
  const CString id = handler_->SendFile(CString(), CString(source_.string()), CString(), 0,
                                        u"bob@127.0.0.1", u"uc");
  const std::string key = CStringToUtf8(id);
  ASSERT_EQ(client_->iqs.size(), 1u);
  // Answers the ping request with an error, as a peer would that cannot reach the server. No offer
  // may follow, and the transfer ends as failed.
  client_->AnswerError(0);
  EXPECT_TRUE(client_->SentContaining("sendOnlineFile").empty());
  EXPECT_EQ(client_->iqs.size(), 1u);
  EXPECT_EQ(stages_[key], (std::vector<int32_t>{1, 7, 8}));
  EXPECT_EQ(results_[key].Result, 2);
  EXPECT_EQ(handler_->Holds(id), 0);
}

TEST_F(OnlineHandlerTest, Receive_ABodyBeyondTheOfferedSizeFailsAndKeepsNothing) {
  // Each body departs from the offered 1000 bytes in its own way: one without end, one a byte
  // short and one a byte too long. The last two pin the check to the exact size.
  struct Case {
    HostileHttpServer::Mode mode;
    std::string body;
  } cases[] = {
      {HostileHttpServer::Mode::kEndlessBody, ""},
      {HostileHttpServer::Mode::kFixed, std::string(999, 'x')},   // short
      {HostileHttpServer::Mode::kFixed, std::string(1001, 'x')},  // one byte too many
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = "H" + std::to_string(++n);
    SCOPED_TRACE(id);
    // A new server for each case, and an id of its own, so that neither stages nor files of one
    // case reach the next.
    HostileHttpServer peer(c.mode);
    peer.SetBody(c.body);
    ASSERT_TRUE(peer.ok());
    Offer(id, "http://127.0.0.1:" + std::to_string(peer.port()) + "/tempfile/" + id, 1000);
    OnlineFile file;
    file.Id = CString(id);
    const fs::path target = dir_ / (id + ".bin");
    handler_->ReceiveFile(file, CString(target.string()));
    ASSERT_TRUE(WaitUntil([&] { return stages_[id].size() == 3; }, 20000));
    EXPECT_EQ(stages_[id], (std::vector<int32_t>{1, 7, 8}));
    EXPECT_NE(results_[id].Result, 1);
    EXPECT_LE(results_[id].CompleteSize, 1000);
    EXPECT_FALSE(fs::exists(target));
    // A part file may remain, but never with more than the 1000 bytes offered, so an endless body
    // cannot fill the disk. The existence check comes first because file_size throws when the file
    // is absent.
    EXPECT_FALSE(fs::exists(target.string() + ".part") &&
                 fs::file_size(target.string() + ".part") > 1000);
  }
}

}  // namespace

// Three offers of one name accepted at once, one of them failing and one cancelled by
// the peer: once they have ended, the name is free again, and a later offer of it
// (the earlier files removed) lands under the plain name.
TEST_F(OnlineHandlerTest, OffersOfOneNameEnded_TheNameIsFreeForTheNext) {
  const std::string url = PeerPublishes();
  // Replaces the last segment of the address, so the request reaches a running server that has no
  // such file. P2 therefore fails by the server's answer and not by a refused connection.
  const std::string missing = url.substr(0, url.rfind('/') + 1) + "no-such-file";
  const int64_t size = static_cast<int64_t>(content_.size());
  Offer("P1", url, size);
  Offer("P2", missing, size);
  Offer("P3", url, size);
  const fs::path in = dir_ / "in";
  fs::create_directories(in);
  const CString target((in / "report.bin").string());
  for (const char16_t* id : {u"P1", u"P2", u"P3"}) {
    OnlineFile file;
    file.Id = id;
    handler_->ReceiveFile(file, target);
  }
  // P3 is withdrawn right after being accepted, so the three claims on the name are given up in
  // three ways: by success, by failure and by withdrawal.
  PeerCancels("P3");
  ASSERT_TRUE(WaitUntil([&] {
    return !stages_["P1"].empty() && stages_["P1"].back() == 8 && !stages_["P2"].empty() &&
           stages_["P2"].back() == 8 && !stages_["P3"].empty() && stages_["P3"].back() == 8;
  })) << "the three transfers did not all end";
  // The files on disk would keep the plain name taken just as a claim does. With them gone, only a
  // claim that was not released could push P4 to another name.
  for (const auto& entry : fs::directory_iterator(in)) fs::remove(entry.path());
  Offer("P4", url, size);
  OnlineFile file;
  file.Id = u"P4";
  handler_->ReceiveFile(file, target);
  ASSERT_TRUE(WaitUntil([&] { return !stages_["P4"].empty() && stages_["P4"].back() == 8; }))
      << "the last transfer did not end";
  EXPECT_EQ(results_["P4"].Name, CString(u"report.bin"));
  EXPECT_TRUE(ReadFile(in / "report.bin") == content_);
}

// One offer taken to a name and another to that name's part file (a peer names its
// file as it likes): neither target is the other's part file, so each lands whole.
TEST_F(OnlineHandlerTest, OfferToAnotherOnesPartFileName_EachLandsWholeUnderItsOwnName) {
  const std::string first = RandomBytes(4 << 20, 21);
  const std::string second = RandomBytes(4 << 20, 22);
  const std::vector<std::string> urls = PeerPublishesTwo(first, second);
  Offer("Q1", urls[0], static_cast<int64_t>(first.size()));
  Offer("Q2", urls[1], static_cast<int64_t>(second.size()));
  const fs::path in = dir_ / "in";
  fs::create_directories(in);
  // Q2 asks for exactly the name under which Q1 would write its unfinished bytes.
  const std::pair<const char16_t*, fs::path> takes[] = {{u"Q1", in / "report.bin"},
                                                        {u"Q2", in / "report.bin.part"}};
  for (const auto& [id, target] : takes) {
    OnlineFile file;
    file.Id = id;
    handler_->ReceiveFile(file, CString(target.string()));
  }
  ASSERT_TRUE(WaitUntil([&] {
    return !stages_["Q1"].empty() && stages_["Q1"].back() == 8 && !stages_["Q2"].empty() &&
           stages_["Q2"].back() == 8;
  })) << "the two transfers did not both end";
  const std::string name1 = CStringToUtf8(results_["Q1"].Name);
  const std::string name2 = CStringToUtf8(results_["Q2"].Name);
  // Checked in both directions, because either of the two transfers may have been given another
  // name.
  EXPECT_NE(name1 + ".part", name2);
  EXPECT_NE(name2 + ".part", name1);
  EXPECT_EQ(results_["Q1"].Result, 1);
  EXPECT_EQ(results_["Q2"].Result, 1);
  EXPECT_TRUE(ReadFile(in / name1) == first) << name1;
  EXPECT_TRUE(ReadFile(in / name2) == second) << name2;
}

// The peer withdraws a file being fetched and offers it again under the same id while
// its three other files are fetched: the new offer, accepted, waits its turn. The end
// of the withdrawn download, which comes later, is not the new transfer's end.
TEST_F(OnlineHandlerTest, WithdrawnAndOfferedAgainUnderItsId_TheOldDownloadsEndLeavesTheNewOne) {
  // The stalling server keeps its downloads unfinished, so the three places stay taken for as long
  // as the test needs them.
  HostileHttpServer peer(HostileHttpServer::Mode::kStall);
  ASSERT_TRUE(peer.ok());
  const std::string url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/tempfile/";
  fs::create_directories(dir_ / "in");
  auto accept = [&](const std::string& id) {
    OnlineFile file;
    file.Id = CString(id);
    handler_->ReceiveFile(file, CString((dir_ / "in" / (id + ".bin")).string()));
  };
  for (const char* id : {"RA", "RB", "RX"}) {
    Offer(id, url + id, 1000000);
    accept(id);
  }
  FileTransfer* jobs = FileTransfer::Existing();
  ASSERT_EQ(jobs->JobCount(), 3u);
  // The transfer's record ends at once, but its worker job ends later. That gap is what the rest
  // of the test relies on.
  PeerCancels("RX");
  ASSERT_EQ(stages_["RX"], (std::vector<int32_t>{1, 7, 8}));
  Offer("RC", url + "RC", 1000000);
  // RC takes the place freed by the withdrawal. The second RX therefore finds three downloads
  // running and has to wait.
  accept("RC");
  Offer("RX", url + "RX", 1000000);
  accept("RX");
  ASSERT_EQ(handler_->WaitingDownloads(), 1u);
  // Counted before the old job ends, so a withdrawal wrongly sent for the new offer would show as
  // a difference.
  const size_t cancelsBefore = client_->SentContaining("cancelOnlineFile").size();

  // The withdrawn download's job ends; then everything it posted has come through.
  ASSERT_TRUE(WaitUntil([&] { return jobs->JobCount() == 3; })) << "the withdrawn download went on";
  ASSERT_TRUE(FlushPosted());
  // The first three stages are the withdrawn transfer and the last two the new one. Had the late
  // end been taken for the new transfer, a 7 and an 8 would follow.
  EXPECT_EQ(stages_["RX"], (std::vector<int32_t>{1, 7, 8, 1, 4}));
  EXPECT_EQ(handler_->Holds(u"RX"), 1);
  EXPECT_EQ(handler_->WaitingDownloads(), 1u);
  EXPECT_EQ(client_->SentContaining("cancelOnlineFile").size(), cancelsBefore)
      << "the peer was told the new offer failed";
  // The stalled downloads would not finish by themselves, so they are stopped while their server
  // still exists.
  for (const char* id : {"RA", "RB", "RC", "RX"}) handler_->Stop(CString(id));
}

// The receiver logs out while three files of a peer are fetched and one waits its
// turn: the transfers are forgotten with the records. Logged in again, the peer offers
// a file under the id of the one that waited: taken, it is fetched at once from its own
// address and arrives whole.
TEST_F(OnlineHandlerTest, LoggedOutWhileFilesWaited_AnOfferAgainUnderTheirIdIsFetchedWhole) {
  HostileHttpServer stalled(HostileHttpServer::Mode::kStall);
  ASSERT_TRUE(stalled.ok());
  const std::string stalledUrl = "http://127.0.0.1:" + std::to_string(stalled.port()) + "/tempfile/";
  fs::create_directories(dir_ / "in");
  auto accept = [&](const std::string& id, const std::string& name) {
    OnlineFile file;
    file.Id = CString(id);
    handler_->ReceiveFile(file, CString((dir_ / "in" / name).string()));
  };
  for (const char* id : {"L0", "L1", "L2", "L3"}) {
    Offer(id, stalledUrl + id, 1000000);
    accept(id, std::string(id) + ".bin");
  }
  ASSERT_EQ(handler_->WaitingDownloads(), 1u);

  FakeUserSession* session = FakeUserSession::Existing();
  session->Drop();
  session->OnLogout.Fire(0);
  ASSERT_TRUE(data_->GetAll().empty()) << "the records were not forgotten";
  // The lost connection stopped the server, which has to run again before PeerPublishes can give
  // out an address. What was published before would be gone.
  ASSERT_EQ(server_->StartOn("127.0.0.1"), 1);

  const std::string url = PeerPublishes();
  // Address and size both differ from the first L3 offer, which gave 1000000 bytes at the stalled
  // server. Anything left of the old one would keep the file from arriving whole.
  Offer("L3", url, static_cast<int64_t>(content_.size()));
  accept("L3", "again.bin");
  // Tested by the last stage and not by the count, because the list still holds the stages of the
  // first L3.
  ASSERT_TRUE(WaitUntil([&] { return !stages_["L3"].empty() && stages_["L3"].back() == 8; }))
      << "the transfer offered again did not end";
  EXPECT_EQ(results_["L3"].Result, 1);
  EXPECT_TRUE(ReadFile(dir_ / "in" / "again.bin") == content_);
  // The old L3 must not linger in the queue either, where it would later start a download nobody
  // asked for.
  EXPECT_EQ(handler_->WaitingDownloads(), 0u);
}

// Files of a peer fetched here, one of them waiting its turn: a withdrawal of them from
// another user, or from another resource of the peer, changes nothing; the peer's own
// ends only the file it names.
TEST_F(OnlineHandlerTest, WithdrawalOfFilesFetchedHere_OnlyFromTheirPeerAndOnlyOfTheOneNamed) {
  HostileHttpServer stalled(HostileHttpServer::Mode::kStall);
  ASSERT_TRUE(stalled.ok());
  const std::string url = "http://127.0.0.1:" + std::to_string(stalled.port()) + "/tempfile/";
  fs::create_directories(dir_ / "in");
  const std::vector<std::string> ids = {"V0", "V1", "V2", "V3"};
  for (const std::string& id : ids) {
    Offer(id, url + id, 1000000);
    OnlineFile file;
    file.Id = CString(id);
    handler_->ReceiveFile(file, CString((dir_ / "in" / (id + ".bin")).string()));
  }
  ASSERT_EQ(handler_->WaitingDownloads(), 1u);
  // One of each kind: V1 is being fetched and V3 is still waiting, so the sender check is tried
  // for both.
  for (const std::string& id : {std::string("V1"), std::string("V3")}) {
    PeerCancels(id, "mallory@127.0.0.1/uc");
    PeerCancels(id, "bob@127.0.0.1/other");
  }
  // Lets whatever the false withdrawals may have posted come through first. Otherwise the checks
  // below could pass merely by being early.
  ASSERT_TRUE(FlushPosted());
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    EXPECT_EQ(handler_->Holds(CString(id)), 1);
    EXPECT_NE(stages_[id].back(), 8);
  }
  EXPECT_EQ(handler_->WaitingDownloads(), 1u);
  EXPECT_EQ(FileTransfer::Existing()->JobCount(), 3u);

  PeerCancels("V3");
  EXPECT_EQ(stages_["V3"], (std::vector<int32_t>{1, 4, 7, 8}));
  EXPECT_EQ(handler_->WaitingDownloads(), 0u);
  for (const char* id : {"V0", "V1", "V2"}) EXPECT_EQ(handler_->Holds(CString(id)), 1) << id;
  // Ends the stalled downloads before their server is destroyed.
  for (const char* id : {"V0", "V1", "V2"}) handler_->Stop(CString(id));
}

namespace {

// The answers sent to `to` (a bare JID: any of its resources) of this type.
int AnswersTo(const FakeRuvClient& client, const std::string& to, const std::string& type) {
  int n = 0;
  for (const std::string& xml : client.SentContaining("type='" + type + "'"))
    n += xml.find("to='" + to + "/") != std::string::npos;
  return n;
}

}  // namespace

// A peer offers far more files than are kept from one peer, from two of its resources,
// one id twice: those over the bound are refused (the peer is told), another peer's
// offer is still taken, and an offer withdrawn, refused here or taken frees its place.
TEST_F(OnlineHandlerTest, OnePeersOffersOverItsBound_RefusedAndAnotherPeersOfferTaken) {
  constexpr int kBound = OnlineHandler::kOffersPerPeer;
  const std::string mallory = "mallory@127.0.0.1";
  auto offer = [&](const std::string& id, const std::string& from) {
    Offer(id, "http://127.0.0.1:1/tempfile/" + id, 1000, from);
  };
  offer("M0", mallory + "/uc");
  // The same id from another resource of the same user is refused like one from a stranger. It
  // gives the first error answer, counted again below.
  offer("M0", mallory + "/other");
  ASSERT_EQ(offers_.size(), 1u);
  ASSERT_EQ(AnswersTo(*client_, mallory, "error"), 1) << "the offer under an id in use was taken";
  // With M0 already standing, ids up to M(kBound-1) fill the bound and the next 20 are refused.
  // Senders alternate between two resources, so the bound holds only if it is counted by bare JID.
  for (int i = 1; i < kBound + 20; ++i)
    offer("M" + std::to_string(i), mallory + (i % 2 ? "/other" : "/uc"));
  EXPECT_EQ(offers_.size(), static_cast<size_t>(kBound));
  EXPECT_EQ(AnswersTo(*client_, mallory, "result"), kBound);
  // One error for the second M0 and 20 for the offers over the bound.
  EXPECT_EQ(AnswersTo(*client_, mallory, "error"), 1 + 20) << "the offers over the bound not refused";
  EXPECT_EQ(handler_->Holds(CString("M" + std::to_string(kBound))), 0);
  EXPECT_EQ(handler_->PendingCount(), static_cast<size_t>(kBound));

  offer("B1", kPeer);
  EXPECT_EQ(offers_.back(), "B1") << "another peer's offer was refused";
  EXPECT_EQ(AnswersTo(*client_, "bob@127.0.0.1", "result"), 1);

  // A place freed is taken by the next offer, and only one.
  struct Free {
    const char* how;
    std::function<void()> free;
  } frees[] = {
      {"withdrawn", [&] { PeerCancels("M0", mallory + "/uc"); }},
      {"refused here", [&] { handler_->Stop(u"M1"); }},
      {"taken", [&] {
         // Accepting M2 turns the offer into a transfer. It stops counting as a pending offer at
         // that moment, whatever becomes of the download.
         OnlineFile file;
         file.Id = u"M2";
         handler_->ReceiveFile(file, CString((dir_ / "M2.bin").string()));
       }},
  };
  int n = 0;
  for (const Free& f : frees) {
    SCOPED_TRACE(f.how);
    f.free();
    const std::string next = "N" + std::to_string(++n);
    offer(next, mallory + "/uc");
    EXPECT_EQ(offers_.back(), next) << "the freed place was not taken";
    offer(next + "x", mallory + "/uc");
    EXPECT_NE(offers_.back(), next + "x") << "an offer over the bound was taken";
  }
}

// Offers kept from many peers fill every place: a further peer's offers are still
// taken, each one for the oldest offer of the peer that holds the most (withdrawn, and
// its sender told), up to that peer's share, and never for one of its own; a logout
// forgets them all, after which every peer's bound is whole again.
TEST_F(OnlineHandlerTest, OffersFromManyPeersFillingEveryPlace_AFurtherPeersOffersStillTaken) {
  // So many peers, each at its own bound, fill the total. This works out only while kOffersTotal
  // is a multiple of kOffersPerPeer, which the assertions after the filling would reveal.
  constexpr int kPeers = OnlineHandler::kOffersTotal / OnlineHandler::kOffersPerPeer;
  auto from = [](int peer) { return "user" + std::to_string(peer) + "@127.0.0.1"; };
  auto fill = [&](int peer) {
    for (int i = 0; i < OnlineHandler::kOffersPerPeer; ++i) {
      // Ids such as `U3-7` name the peer and the offer's position. The checks below take them
      // apart again to see whose offer went, and in which order.
      const std::string id = "U" + std::to_string(peer) + "-" + std::to_string(i);
      Offer(id, "http://127.0.0.1:1/tempfile/" + id, 1000, from(peer) + "/uc");
    }
  };
  for (int peer = 0; peer < kPeers; ++peer) fill(peer);
  ASSERT_EQ(offers_.size(), static_cast<size_t>(OnlineHandler::kOffersTotal));
  ASSERT_EQ(handler_->PendingCount(), static_cast<size_t>(OnlineHandler::kOffersTotal));

  // Bob's offers are taken, each for another's, until he holds as many as the most.
  int taken = 0;
  std::string refused;
  // One more round than the per-peer bound, so a refusal must come at the latest when bob is at
  // his own bound. The loop ends at the first one.
  for (int i = 0; i <= OnlineHandler::kOffersPerPeer && refused.empty(); ++i) {
    const std::string id = "B" + std::to_string(i);
    const size_t noticesBefore = notices_.size();
    Offer(id, "http://127.0.0.1:1/tempfile/" + id, 1000);
    if (offers_.back() != id) {
      refused = id;
      // An offer that is turned away must not cost another peer its place.
      EXPECT_EQ(notices_.size(), noticesBefore) << "an offer was let go for a refused one";
      break;
    }
    ++taken;
    // Each offer taken costs exactly one standing offer, so the total stays at its limit.
    ASSERT_EQ(notices_.size(), noticesBefore + 1) << "no offer let go for " << id;
    ASSERT_EQ(handler_->PendingCount(), static_cast<size_t>(OnlineHandler::kOffersTotal));
  }
  EXPECT_FALSE(refused.empty()) << "bob took more than his share";
  // The even share with bob counted in. Were there 4 peers with 50 offers each, 200 in all, he
  // would have to get at least 200 / 5 = 40, at which point the others are down to 40 as well.
  EXPECT_GE(taken, OnlineHandler::kOffersTotal / (kPeers + 1));
  EXPECT_EQ(AnswersTo(*client_, "bob@127.0.0.1", "result"), taken);
  EXPECT_EQ(AnswersTo(*client_, "bob@127.0.0.1", "error"), 1);
  // The ones let go were each peer's oldest, never bob's, as evenly as can be; their
  // senders were told.
  std::map<std::string, std::vector<int>> letGo;
  for (const auto& [id, peer] : notices_) {
    // rfind with position 0 looks only at the start of the string. Bob's ids begin with B, so one
    // of his own offers let go would fail here.
    ASSERT_EQ(id.rfind("U", 0), 0u) << id;
    letGo[id.substr(0, id.find('-'))].push_back(std::stoi(id.substr(id.find('-') + 1)));
  }
  // `fewest` starts at the number of all notices, which no single peer can exceed, so the first
  // peer always brings it to a real count.
  size_t fewest = notices_.size(), most = 0;
  for (const auto& [peer, indexes] : letGo) {
    // Notices come in the order the offers were let go. For each peer that must be 0, 1, 2 and so
    // on, the order in which it offered them.
    for (size_t i = 0; i < indexes.size(); ++i)
      EXPECT_EQ(indexes[i], static_cast<int>(i)) << "not the oldest of " << peer;
    fewest = std::min(fewest, indexes.size());
    most = std::max(most, indexes.size());
  }
  // Only peers that lost an offer appear in the map, so its size shows that every one of them gave
  // up at least one.
  EXPECT_EQ(letGo.size(), static_cast<size_t>(kPeers));
  EXPECT_LE(most - fewest, 1u);
  const auto cancels = std::count_if(client_->iqs.begin(), client_->iqs.end(), [](const auto& iq) {
    return iq.xml.find("cancelOnlineFile") != std::string::npos;
  });
  EXPECT_EQ(static_cast<size_t>(cancels), notices_.size());

  FakeUserSession* session = FakeUserSession::Existing();
  session->Drop();
  session->OnLogout.Fire(0);
  // Clears only the test's own list, so that the count below covers what is taken after the
  // logout.
  offers_.clear();
  Offer("B1", "http://127.0.0.1:1/tempfile/B1", 1000);
  // Offers the same ids as before. All are taken only if the logout freed both the ids and the
  // places counted for this peer.
  fill(0);
  EXPECT_EQ(offers_.size(), static_cast<size_t>(1 + OnlineHandler::kOffersPerPeer))
      << "offers forgotten at the logout still held their places";
}
