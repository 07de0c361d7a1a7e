// The file-transfer protocol layer: the IQ texts it writes, the answers and pushes it
// reads, and whose pushes and requests it believes.
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <functional>

#include "core/dispatch/CTrdDispatcher.h"
#include "core/module/ModuleRegistry.h"
#include "filetransfer/proto/CProto_FileTransfer.h"
#include "platform/base/TextConv.h"
#include "session/proto/StanzaHeader.h"
#include "session/usersession/CData_UserSession.h"
#include "tests/support/FakeRuvClient.h"
#include "tests/support/HostileHttpServer.h"
#include "tests/support/WaitUntil.h"

namespace {

// The other namespaces are built from this string when the program starts, and globals of one
// source file are initialised in the order they stand, so it has to come first.
const std::string kBase = "http://zalvo.invalid";
const std::string kFiles = kBase + "/ruv/filesystem";
const std::string kRooms = kBase + "/ruv/chatRoom";
const std::string kOnline = kBase + "/ruv/client/onlineFile";

// Receives whatever the protocol layer reports. Answers to the test's own requests are counted in
// answers, while pushes and peer requests leave a line in log, so a test can check that nothing
// was reported as well as what was. Each structure is copied inside the handler, and the test
// reads the copy after the call.
struct Got {
  std::vector<std::string> log;
  UploadAnswer upload;
  LimitsResult limits;
  OfflineFileListResult list;
  OfflineFileInfo offline;
  ChatRoomFileInfo room;
  OnlineFile online;
  int answers = 0;
  // The result arrives as a bare pointer and the cast is not checked, so Upload may only be passed
  // to a request that answers with an UploadAnswer. The same holds for Limits with
  // GetSystemProperties and List with GetOfflineFiles.
  void Upload(AsyContext*, void* r) {
    ++answers;
    upload = *static_cast<UploadAnswer*>(r);
  }
  void Limits(AsyContext*, void* r) {
    ++answers;
    limits = *static_cast<LimitsResult*>(r);
  }
  void List(AsyContext*, void* r) {
    ++answers;
    list = *static_cast<OfflineFileListResult*>(r);
  }
  // Logs the sender where Created logs the name, because the value in question for this push is
  // which of the operator and the sender attribute ends up in Sender.
  void Sent(const OfflineFileInfo* f) {
    offline = *f;
    log.push_back("sent " + CStringToUtf8(f->Sender));
  }
  void Created(const OfflineFileInfo* f) {
    offline = *f;
    log.push_back("created " + CStringToUtf8(f->Name));
  }
  void Refused(const OfflineFileInfo* f) { log.push_back("refused " + CStringToUtf8(f->Id)); }
  void Room(const ChatRoomFileInfo* f) {
    room = *f;
    log.push_back("room " + CStringToUtf8(f->Id));
  }
  void Offered(const OnlineFile* f, const StanzaHeader*) {
    online = *f;
    log.push_back("offered " + CStringToUtf8(f->Id));
  }
  void Cancelled(CString id, CString from) {
    log.push_back("cancelled " + CStringToUtf8(id) + " " + CStringToUtf8(from));
  }
};

class ProtoFileTransferTest : public ::testing::Test {
 protected:
  // Modules are registered before InitAllModules and fetched after it. No dispatcher is registered
  // here, so tests of pings that are really made belong in ProtoPingTest.
  void SetUp() override {
    ModuleRegistry::ResetForTests();
    RegisterModule<IRuvClient, FakeRuvClient>();
    RegisterModule<IData_UserSession, CData_UserSession>();
    RegisterModule<IProto_FileTransfer, CProto_FileTransfer>();
    InitAllModules();
    client = FakeRuvClient::Instance();
    proto = CProto_FileTransfer::Instance();
    GetModule<IData_UserSession>()->GetLoginInfo().Domain = u"example.org";
    proto->OnOfflineFileSent.Connect(MakeDelegate(&got, &Got::Sent));
    proto->OnOfflineFileCreated.Connect(MakeDelegate(&got, &Got::Created));
    proto->OnOfflineFileRefused.Connect(MakeDelegate(&got, &Got::Refused));
    proto->OnChatRoomFileCreated.Connect(MakeDelegate(&got, &Got::Room));
    proto->OnOnlineFileOffered.Connect(MakeDelegate(&got, &Got::Offered));
    proto->OnOnlineFileCancelled.Connect(MakeDelegate(&got, &Got::Cancelled));
  }
  // Runs before the fixture's members are destroyed, so the modules are shut down while got, which
  // their signals point to, still exists.
  void TearDown() override {
    UninitAllModules();
    ModuleRegistry::ResetForTests();
  }
  // The arguments are pasted into the XML as they are: event must be well-formed markup, and from
  // and ns must hold no apostrophe, which would end the attribute.
  void Push(const std::string& event, const std::string& from,
            const std::string& ns = kBase + "/ruv/filesystem") {
    client->Deliver("<message type='normal' from='" + from +
                    "' to='bob@example.org/uc'><wyEvent xmlns='" + ns + "'>" + event +
                    "</wyEvent></message>");
  }
  // A peer's IQ request; returns the handled flag.
  int Request(const std::string& from, const std::string& body) {
    const std::string xml = "<iq type='set' id='r1' from='" + from +
                            "' to='bob@example.org/uc'><wyExtension xmlns='" + kOnline + "'>" +
                            body + "</wyExtension></iq>";
    TiXmlDocument doc;
    doc.Parse(xml.c_str(), nullptr, TIXML_ENCODING_UTF8);
    StanzaHeader header;
    // The header and the raw text handed to OnIqRequest come from the same string, so the sender
    // that is judged and the body that is read belong together.
    ParseIqRequestHeader(doc.RootElement(), CString(), header);
    // Starts at 0, so a 1 can only have been set by OnIqRequest. A refused request also counts as
    // handled; the reply in client->sentXml tells a refusal from an acceptance.
    int handled = 0;
    proto->OnIqRequest(&header, &xml, &handled);
    return handled;
  }
  // Needs at least one request sent before it, since back() of an empty list is undefined. The
  // reference points into client->iqs, so read it before the next request is sent.
  const std::string& LastIq() const { return client->iqs.back().xml; }

  FakeRuvClient* client = nullptr;
  CProto_FileTransfer* proto = nullptr;
  Got got;
};

// One operator stands before two files and applies to both. The first file has every attribute and
// a size that does not fit in 32 bits; the second lacks the URL, digest, size and date and has a
// status text that is not known.
const char kFileList[] =
    "<operator>alice@example.org/uc</operator>"
    "<file id='f1' name='a b.txt' sender='alice@example.org' receiver='bob@example.org' "
    "accessableURL='http://h/f1' digest='d1' size='5000000000' "
    "creationDate='2026-12-14T10:00:00.000Z' status='active'/>"
    "<file id='f2' name='two' sender='alice@example.org' receiver='bob@example.org' "
    "status='odd'/>";

TEST(ProtoFileTransferStatic, ReadOfflineFiles_AllAttributesAndStatusText) {
  TiXmlDocument doc;
  // The list element is needed as a single root: without it RootElement would return the operator
  // element, and the files would be its siblings.
  doc.Parse((std::string("<list>") + kFileList + "</list>").c_str());
  std::vector<OfflineFileInfo> files;
  CProto_FileTransfer::ReadOfflineFiles(doc.RootElement(), files);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].Size, 5000000000LL);
  EXPECT_EQ(files[0].Status, 1);
  EXPECT_EQ(files[0].Url, u"http://h/f1");
  EXPECT_EQ(files[0].Operator, u"alice@example.org/uc");
  EXPECT_EQ(files[1].Status, 2);  // unknown text
  EXPECT_EQ(files[1].Operator, u"alice@example.org/uc");
}

// Tells apart three cases: a key that is absent leaves the default (52428800 is 50 * 1024 * 1024,
// 1073741824 is 1024 * 1024 * 1024), a value that is no number gives 0 instead of the default, and
// 3000000000 must come through whole although it is over the signed 32-bit maximum of 2147483647.
// The unrelated key changes nothing.
TEST(ProtoFileTransferStatic, ReadLimits_DefaultsForMissingKeysAndZeroForNoNumber) {
  TiXmlDocument doc;
  doc.Parse(
      "<getSystemProperties>"
      "<property key='plugin.ruv.virtualFS.image.maxUploadFileSize' value='abc'/>"
      "<property key='plugin.ruv.virtualFS.offline.maxUploadFileSize' value='3000000000'/>"
      "<property key='other' value='1'/></getSystemProperties>");
  TransferLimits limits;
  CProto_FileTransfer::ReadLimits(doc.RootElement(), limits);
  EXPECT_EQ(limits.TempFileBytes, 52428800);
  EXPECT_EQ(limits.ImageBytes, 0);
  EXPECT_EQ(limits.OfflineFileBytes, 3000000000LL);
  EXPECT_EQ(limits.ChatRoomFileBytes, 1073741824);
  EXPECT_EQ(limits.MaxConnections, 10);
}

TEST(ProtoFileTransferStatic, IsAllowedPingAddress_OnlyPlainHttpToAnIpLiteralPingPath) {
  struct Case {
    const char16_t* url;
    bool allowed;
  } cases[] = {
      {u"http://192.168.1.20:5000/ping/", true},
      {u"http://127.0.0.1:41234/ping", true},
      {u"http://[::1]:8080/ping/", true},
      {u"http://10.0.0.1:80/x/ping/", true},
      {u"https://192.168.1.20/ping/", false},
      {u"http://intranet.example.org:8080/ping/", false},  // no name look-ups for a peer
      {u"http://192.168.1.20:5000/admin/reset", false},
      {u"http://user:pw@192.168.1.20/ping/", false},
      {u"http://0.0.0.0:80/ping/", false},
      {u"file:///etc/passwd", false},
      {u"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CProto_FileTransfer::IsAllowedPingAddress(c.url), c.allowed)
        << CStringToUtf8(CString(c.url));
}

TEST_F(ProtoFileTransferTest, ApplySendOfflineFile_EscapesValuesAndQuotesNameTwice) {
  // Name and digest together hold all five characters that XML has predefined entities for. The
  // name attribute stands in double quotes and the others in single ones, so both kinds of quote
  // have to be escaped.
  proto->ApplySendOfflineFile(u"a&b'\"c.txt", u"bob@example.org", 5000000000LL, u"d<1>",
                              MakeDelegate(&got, &Got::Upload), nullptr);
  const std::string& xml = LastIq();
  EXPECT_NE(xml.find("to='wyvfs.example.org'"), std::string::npos);
  EXPECT_NE(xml.find("<file name=\"a&amp;b&apos;&quot;c.txt\" size='5000000000' "
                     "digest='d&lt;1&gt;'/>"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<receiver jid='bob@example.org'/>"), std::string::npos);
}

// The number after the name picks the element and its type: 2 gives applyUploadTempFile with
// chatImg, 4 gives applyUploadImg with headImg. The index passed to AnswerResult and TimeOut
// counts the requests sent so far, from 0.
TEST_F(ProtoFileTransferTest, UploadAnswer_StoredFileOrUploadAddress) {
  proto->ApplyUpload(u"p.png", 2, u"image/png", 10, u"dg", MakeDelegate(&got, &Got::Upload),
                     nullptr);
  EXPECT_NE(LastIq().find("<applyUploadTempFile type='chatImg'>"), std::string::npos);
  // With isNeedUpload false the server already has the file, so NoUpload is 1 and Url is where the
  // file can be fetched.
  client->AnswerResult(0,
                       "<applyUploadTempFile isNeedUpload='false'><file id='s1' "
                       "accessableURL='http://h/s1'/></applyUploadTempFile>");
  EXPECT_EQ(got.upload.Code, 0);
  EXPECT_EQ(got.upload.NoUpload, 1);
  EXPECT_EQ(got.upload.FileId, u"s1");
  EXPECT_EQ(got.upload.Url, u"http://h/s1");

  proto->ApplyUpload(u"h.png", 4, u"", 10, u"dg", MakeDelegate(&got, &Got::Upload), nullptr);
  EXPECT_NE(LastIq().find("<applyUploadImg type='headImg'>"), std::string::npos);
  // No isNeedUpload attribute means that the upload is needed: NoUpload goes back to 0 and Url now
  // comes from uploadURL, the address to send the bytes to.
  client->AnswerResult(1,
                       "<applyUploadImg><file id='s2'/><uploadURL>http://h/u?token=t"
                       "</uploadURL></applyUploadImg>");
  EXPECT_EQ(got.upload.NoUpload, 0);
  EXPECT_EQ(got.upload.FileId, u"s2");
  EXPECT_EQ(got.upload.Url, u"http://h/u?token=t");

  proto->ApplyUpload(u"t", 5, u"", 1, u"dg", MakeDelegate(&got, &Got::Upload), nullptr);
  // A request that is never answered still calls its delegate, with Code -1, so the caller is not
  // left waiting. The count of 3 shows one call for each request.
  client->TimeOut(2);
  EXPECT_EQ(got.upload.Code, -1);
  EXPECT_EQ(got.answers, 3);
}

TEST_F(ProtoFileTransferTest, GetOfflineFiles_StatusesInFixedOrderAndOnlyWhenAsked) {
  // An empty query leaves the optional elements out altogether instead of writing them empty.
  OfflineFilesQuery q;
  proto->GetOfflineFiles(q, MakeDelegate(&got, &Got::List), nullptr);
  EXPECT_EQ(LastIq().find("<statuses>"), std::string::npos);
  EXPECT_EQ(LastIq().find("<with>"), std::string::npos);
  // The flags are bits: 1 is active, 2 is refused and 8 is dead. Bit 4 is not set, so nothing
  // stands between refused and dead in the expected text.
  q.StatusFlags = 1 | 2 | 8;
  q.PeerJid = u"alice@example.org";
  proto->GetOfflineFiles(q, MakeDelegate(&got, &Got::List), nullptr);
  EXPECT_NE(LastIq().find("<statuses><status>active</status><status>refused</status>"
                          "<status>dead</status></statuses>"),
            std::string::npos)
      << LastIq();
  EXPECT_NE(LastIq().find("<with>alice@example.org</with>"), std::string::npos);
  // Index 1 is the second request; the first one stays unanswered, so the list in got can only
  // come from the second.
  client->AnswerResult(1, std::string("<getOfflineFiles>") + kFileList + "</getOfflineFiles>");
  EXPECT_EQ(got.list.Code, 0);
  EXPECT_EQ(got.list.Files.size(), 2u);
}

// A server's list of files keeps the ceiling whatever page was asked for: the rest is
// never parsed, nor handed on to start anything.
TEST_F(ProtoFileTransferTest, ListAnswers_KeepAtMostTheCeiling) {
  // Each run of files is 300 over the ceiling. The own rooms case sends two such runs in two rooms
  // and still expects the ceiling once, so the limit covers the whole answer and not each room.
  constexpr size_t kSent = CProto_FileTransfer::kMaxListedFiles + 300;
  auto files = [](const char* element) {
    std::string out;
    for (size_t i = 0; i < kSent; ++i)
      out += std::string("<") + element + " id='f" + std::to_string(i) + "' name='n'/>";
    return out;
  };
  size_t offline = 0, rooms = 0;
  // A delegate needs an object and a method, and the methods of a local class cannot use the
  // test's local variables, so the counters are reached through pointers.
  struct Counts {
    size_t* offline;
    size_t* rooms;
    void Offline(AsyContext*, void* r) {
      *offline = static_cast<OfflineFileListResult*>(r)->Files.size();
    }
    void Rooms(AsyContext*, void* r) {
      *rooms = static_cast<ChatRoomFileListResult*>(r)->Files.size();
    }
  } counts{&offline, &rooms};
  const ResultDelegate toOffline = MakeDelegate(&counts, &Counts::Offline);
  const ResultDelegate toRooms = MakeDelegate(&counts, &Counts::Rooms);
  struct Case {
    const char* name;
    std::function<void()> ask;
    std::string answer;
    size_t* count;
  } cases[] = {
      {"unprocessed", [&] { proto->GetUnProcessedOfflineFiles(toOffline, nullptr); },
       "<getUnProcessedOfflineFiles>" + files("file") + "</getUnProcessedOfflineFiles>", &offline},
      {"offline files", [&] { proto->GetOfflineFiles(OfflineFilesQuery(), toOffline, nullptr); },
       "<getOfflineFiles>" + files("file") + "</getOfflineFiles>", &offline},
      {"offline file", [&] { proto->GetOfflineFile({u"f1"}, toOffline, nullptr); },
       "<getOfflineFile>" + files("file") + "</getOfflineFile>", &offline},
      {"room", [&] { proto->GetChatRoomShared(u"r@rooms", 0, 10, toRooms, nullptr); },
       "<getChatRoomShared><chatRoom jid='r@rooms'/>" + files("chatRoomShared") +
           "</getChatRoomShared>",
       &rooms},
      {"own rooms", [&] { proto->GetOwnChatRoomShared(OwnChatRoomQuery(), toRooms, nullptr); },
       "<getOwnChatRoomShared><chatRoom jid='a@rooms'>" + files("chatRoomShared") +
           "</chatRoom><chatRoom jid='b@rooms'>" + files("chatRoomShared") +
           "</chatRoom></getOwnChatRoomShared>",
       &rooms},
  };
  // Three cases share the offline counter and two the rooms counter. It is set to zero before each
  // request, or a case whose answer never came would pass on the count left by the case before it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    *c.count = 0;
    c.ask();
    client->AnswerResult(client->iqs.size() - 1, c.answer);
    EXPECT_EQ(*c.count, CProto_FileTransfer::kMaxListedFiles);
  }
}

TEST_F(ProtoFileTransferTest, GetSystemProperties_ErrorAnswerGivesCodeMinusOne) {
  proto->GetSystemProperties(MakeDelegate(&got, &Got::Limits), nullptr);
  EXPECT_NE(LastIq().find("to='wyprivacy.example.org'"), std::string::npos);
  // An error answer is reported through the same delegate and with the same code as a time-out.
  client->AnswerError(0);
  EXPECT_EQ(got.limits.Code, -1);
}

TEST_F(ProtoFileTransferTest, Pushes_BelievedOnlyFromTheFileService) {
  // The same event is used for all four pushes, so only the sender and the namespace can decide.
  // The three bad ones come first, while an empty log still proves that none was believed.
  const std::string created = std::string("<createOfflineFile>") + kFileList + "</createOfflineFile>";
  Push(created, "mallory@example.org/uc");            // another user
  Push(created, "wyvfs.evil.org");                    // another server's service
  Push(created, "wyvfs.example.org", kBase + "/ruv/wyim");  // another namespace
  EXPECT_TRUE(got.log.empty());
  Push(created, "wyvfs.example.org");
  // The event lists two files but is reported once, for the first of them.
  ASSERT_EQ(got.log.size(), 1u);
  EXPECT_EQ(got.log[0], "created a b.txt");
  EXPECT_EQ(got.offline.Status, 1);
}

TEST_F(ProtoFileTransferTest, SendOfflineFilePush_OperatorBecomesSender) {
  Push(std::string("<sendOfflineFile>") + kFileList + "</sendOfflineFile>", "wyvfs.example.org");
  ASSERT_EQ(got.log.size(), 1u);
  EXPECT_EQ(got.log[0], "sent alice@example.org/uc");
}

TEST_F(ProtoFileTransferTest, ChatRoomSharedPush_FirstFileOfItsRoomOnlyFromRoomService) {
  const std::string event =
      "<createChatRoomShared><chatRoom jid='r1@riduzezezozo.example.org'/>"
      "<chatRoomShared id='c1' name='one' uploader='alice@example.org/uc' size='3'/>"
      "<chatRoomShared id='c2' name='two'/><chatRoomShared id='c3' name='three'/>"
      "</createChatRoomShared>";
  Push(event, "wyvfs.example.org", kRooms);  // the file service does not speak for rooms
  EXPECT_TRUE(got.log.empty());
  Push(event, "riduzezezozo.example.org", kRooms);
  ASSERT_EQ(got.log.size(), 1u);
  EXPECT_EQ(got.log[0], "room c1");
  // The room stands in an element beside the files, not in the file's own attributes, so it has to
  // be carried over to the file that is reported.
  EXPECT_EQ(got.room.ChatRoom, u"r1@riduzezezozo.example.org");
  // The event says nothing about this; the value is filled in on the reading side.
  EXPECT_EQ(got.room.IsProcessed, 1);
}

// Of the three transfer addresses the first http one is overwritten by the last, and the ftp one
// between them is skipped. Refused requests still return 1, because they were answered with an
// error and no other handler should take them.
TEST_F(ProtoFileTransferTest, SendOnlineFileRequest_LastHttpAddressAndOnlyFromAUser) {
  const std::string body =
      "<sendOnlineFile><file id='o1' name='n' size='7' createTime='2026-12-14T10:00:00.000Z'/>"
      "<transfer type='http' addr='http://10.0.0.1:1/a'/>"
      "<transfer type='ftp' addr='ftp://x'/>"
      "<transfer type='http' addr='http://10.0.0.1:1/b'/></sendOnlineFile>";
  EXPECT_EQ(Request("wyvfs.example.org", body), 1);    // a service: refused
  EXPECT_EQ(Request("carol@other.org/uc", body), 1);   // another server: refused
  EXPECT_TRUE(got.log.empty());
  ASSERT_EQ(client->sentXml.size(), 2u);
  EXPECT_NE(CStringToUtf8(client->sentXml[0]).find("type='error'"), std::string::npos);
  EXPECT_EQ(Request("alice@example.org/uc", body), 1);
  ASSERT_EQ(got.log.size(), 1u);
  EXPECT_EQ(got.online.Url, u"http://10.0.0.1:1/b");
  EXPECT_EQ(got.online.From, u"alice@example.org");
  EXPECT_EQ(got.online.FromRes, u"uc");
  EXPECT_EQ(got.online.Size, 7);
}

TEST_F(ProtoFileTransferTest, CancelOnlineFileRequest_NamesTheFileAndItsSender) {
  EXPECT_EQ(Request("alice@example.org/uc", "<cancelOnlineFile><fileId>o1</fileId>"
                                            "</cancelOnlineFile>"),
            1);
  ASSERT_EQ(got.log.size(), 1u);
  // Here the sender is passed on whole, with its resource, unlike the offer, which splits it.
  EXPECT_EQ(got.log[0], "cancelled o1 alice@example.org/uc");
  EXPECT_NE(CStringToUtf8(client->sentXml.back()).find("type='result'"), std::string::npos);
  // An element that is not known is left unhandled, so the request stays open for others to
  // answer.
  EXPECT_EQ(Request("alice@example.org/uc", "<somethingElse/>"), 0);
}

TEST_F(ProtoFileTransferTest, PingRequest_ForbiddenAddressIsRefusedWithoutAnyRequest) {
  EXPECT_EQ(Request("alice@example.org/uc",
                    "<pingHttpServer><serverAddr>http://metadata.internal/latest</serverAddr>"
                    "<retryCount>25</retryCount></pingHttpServer>"),
            1);
  // The error is there as soon as the request returns and no ping is running, so the address was
  // judged before anything was started, and the retry count did not matter.
  ASSERT_EQ(client->sentXml.size(), 1u);
  EXPECT_NE(CStringToUtf8(client->sentXml[0]).find("type='error'"), std::string::npos);
  EXPECT_EQ(proto->PingsRunning(), 0);
}

// A peer offering many files at once asks for as many reachability pings: they are all
// made, a few at a time, and every one is answered as reached (none refused for being
// over the number that runs at once).
// An address that takes connections and never answers: a listening socket nobody
// accepts from. Its connections are reset when it goes.
// The pings to it are given the longest time-out, so that none of the first ends while
// the rest come.
class SilentAddress {
 public:
  // Port 0 lets the system choose a free port. The system completes connections into the backlog
  // of 8 without any accept, so a client gets connected and then waits for an answer.
  SilentAddress() : socket_(Poco::Net::SocketAddress("127.0.0.1", 0), 8) {}
  // A numeric host and a path ending in /ping/ are what IsAllowedPingAddress asks for; otherwise
  // the ping would be refused for its address.
  std::string PingUrl() const {
    return "http://127.0.0.1:" + std::to_string(socket_.address().port()) + "/s3cr3t/ping/";
  }

 private:
  Poco::Net::ServerSocket socket_;
};

// Adds the real dispatcher to the modules, so allowed pings are really made over loopback. The
// outcome is read from the replies in client->sentXml and from the counts of running and waiting
// pings.
class ProtoPingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ModuleRegistry::ResetForTests();
    RegisterModule<ITrdDispatch, CTrdDispatcher>();
    RegisterModule<IRuvClient, FakeRuvClient>();
    RegisterModule<IData_UserSession, CData_UserSession>();
    RegisterModule<IProto_FileTransfer, CProto_FileTransfer>();
    InitAllModules();
    // Goes on only when both dispatcher threads have registered. If they do not, the failed
    // assertion ends SetUp and the test body is not run.
    ASSERT_TRUE(WaitUntil([] { return CTrdDispatcher::Existing()->RegisteredThreadCount() == 2; }));
    client = FakeRuvClient::Instance();
    proto = CProto_FileTransfer::Instance();
    GetModule<IData_UserSession>()->GetLoginInfo().Domain = u"example.org";
  }
  void TearDown() override {
    UninitAllModules();
    ModuleRegistry::ResetForTests();
  }
  // The number becomes the id of the request, p0, p1 and so on, and the reply is later found by
  // it, so numbers must not repeat within a test. The extra text is markup placed beside the
  // address, such as a time-out.
  void Ping(int n, const std::string& address, const std::string& from = "alice@example.org/uc",
            const std::string& extra = "") {
    const std::string id = "p" + std::to_string(n);
    const std::string xml = "<iq type='set' id='" + id + "' from='" + from +
                            "' to='bob@example.org/uc'>"
                            "<wyExtension xmlns='" + kOnline + "'><pingHttpServer><serverAddr>" +
                            address + "</serverAddr>" + extra +
                            "</pingHttpServer></wyExtension></iq>";
    TiXmlDocument doc;
    doc.Parse(xml.c_str(), nullptr, TIXML_ENCODING_UTF8);
    StanzaHeader header;
    ParseIqRequestHeader(doc.RootElement(), CString(), header);
    int handled = 0;
    proto->OnIqRequest(&header, &xml, &handled);
    EXPECT_EQ(handled, 1);
  }
  // Counts the replies sent so far, so while pings are still running the number may grow.
  int Answers(const std::string& type) const {
    int n = 0;
    for (const CString& xml : client->sentXml)
      n += CStringToUtf8(xml).find("type='" + type + "'") != std::string::npos;
    return n;
  }

  FakeRuvClient* client = nullptr;
  CProto_FileTransfer* proto = nullptr;
};

TEST_F(ProtoPingTest, TenPingsAtOnce_EveryOneMadeAndAnsweredAsReached) {
  HostileHttpServer peer(HostileHttpServer::Mode::kFixed);
  ASSERT_TRUE(peer.ok());
  const std::string address = "http://127.0.0.1:" + std::to_string(peer.port()) + "/s3cr3t/ping/";
  // All ten come from one user, so they must fit into kMaxPingsAtOnce + kMaxPingsWaitingPerPeer; a
  // larger number would be refused in part.
  constexpr int kPings = 10;
  for (int i = 0; i < kPings; ++i) Ping(i, address);
  int most = 0;
  // The number of running pings is sampled at each poll to find its peak. The wait lasts until
  // none is running as well, so the counts below are final.
  ASSERT_TRUE(WaitUntil([&] {
    most = std::max(most, proto->PingsRunning());
    return static_cast<int>(client->sentXml.size()) == kPings && proto->PingsRunning() == 0;
  }))
      << "answers: " << client->sentXml.size();
  EXPECT_EQ(Answers("result"), kPings);
  EXPECT_EQ(Answers("error"), 0);
  // One request for each ping also shows that a ping that was answered is not repeated.
  EXPECT_EQ(peer.requests(), kPings);
  EXPECT_LE(most, CProto_FileTransfer::kMaxPingsAtOnce);
  for (int i = 0; i < kPings; ++i) {
    int once = 0;
    for (const CString& xml : client->sentXml)
      once += CStringToUtf8(xml).find("id='p" + std::to_string(i) + "'") != std::string::npos;
    EXPECT_EQ(once, 1) << "ping " << i;
  }
}

}  // namespace

// Peers ask for more pings at once than run and wait together, at an address that
// does not answer: those over the bound are refused at once, the others run in turn,
// and each ping is answered exactly once.
TEST_F(ProtoPingTest, MorePingsThanRunAndWait_TheRestRefusedAtOnceEachAnsweredOnce) {
  constexpr int kBound = CProto_FileTransfer::kMaxPingsAtOnce + CProto_FileTransfer::kMaxPingsWaiting;
  // Exactly six pings are over the bound, so kPings - kBound, the number of errors expected below,
  // is 6.
  constexpr int kPings = kBound + 6;
  // Enough peers, taking turns, to fill the places of all.
  constexpr int kPeers =
      CProto_FileTransfer::kMaxPingsWaiting / CProto_FileTransfer::kMaxPingsWaitingPerPeer;
  {
    // While this lives, no ping to it gets an answer, which keeps every place taken and makes the
    // counts in this block exact.
    const SilentAddress silent;
    for (int i = 0; i < kPings; ++i)
      Ping(i, silent.PingUrl(), "user" + std::to_string(i % kPeers) + "@example.org/uc",
           "<overTime>5</overTime>");
    // Checked without waiting: refusals are sent during the request itself, before any of the
    // running pings can time out and free a place.
    EXPECT_EQ(proto->PingsWaiting(), static_cast<size_t>(CProto_FileTransfer::kMaxPingsWaiting));
    EXPECT_EQ(Answers("error"), kPings - kBound) << "not refused at once";
    // Places go in order of arrival, so the refused pings are the last ones, numbered from kBound
    // on.
    for (int i = kBound; i < kPings; ++i) {
      int refused = 0;
      for (const CString& xml : client->sentXml)
        refused += CStringToUtf8(xml).find("id='p" + std::to_string(i) + "'") != std::string::npos;
      EXPECT_EQ(refused, 1) << "ping " << i;
    }
  }
  // The peer is gone: the others fail fast, in turn.
  int most = 0;
  ASSERT_TRUE(WaitUntil([&] {
    most = std::max(most, proto->PingsRunning());
    // The comparison is >= so that a reply too many ends the wait and is then caught by the exact
    // count below, instead of showing up as a time-out.
    return static_cast<int>(client->sentXml.size()) >= kPings && proto->PingsRunning() == 0 &&
           proto->PingsWaiting() == 0;
  }, 30000))
      << "answers: " << client->sentXml.size();
  EXPECT_LE(most, CProto_FileTransfer::kMaxPingsAtOnce);
  EXPECT_EQ(static_cast<int>(client->sentXml.size()), kPings);
  for (int i = 0; i < kPings; ++i) {
    int once = 0;
    // The closing quote is part of the text searched for; without it p1 would also match p10.
    for (const CString& xml : client->sentXml)
      once += CStringToUtf8(xml).find("id='p" + std::to_string(i) + "'") != std::string::npos;
    EXPECT_EQ(once, 1) << "ping " << i;
  }
}

// One user asks, from two of its resources, for pings to a silent address until its
// share of the waiting places is full: its further pings are refused at once, and
// another user's ping still waits, runs and is answered as reached.
TEST_F(ProtoPingTest, OneUsersSilentPingsFillItsShare_AnotherUsersPingStillRuns) {
  // One user can have all the running places and, beyond them, its own share of the waiting ones.
  constexpr int kShare =
      CProto_FileTransfer::kMaxPingsAtOnce + CProto_FileTransfer::kMaxPingsWaitingPerPeer;
  // This many would just fit if all waiting places were open to one user, so any refusal comes
  // from the user's share and not from the bound for all.
  constexpr int kPings = CProto_FileTransfer::kMaxPingsAtOnce + CProto_FileTransfer::kMaxPingsWaiting;
  // Has to stay above every number used in the loop, so that the id belongs to one ping only.
  constexpr int kOther = 1000;
  // Declared outside the inner block because it must still be answering after the silent address
  // is gone, when the other user's ping gets its turn.
  HostileHttpServer answering(HostileHttpServer::Mode::kFixed);
  ASSERT_TRUE(answering.ok());
  {
    const SilentAddress silent;
    // The two senders differ in resource and in the case of the name, yet they must be counted as
    // one user. Were they taken for two, more pings would wait and fewer would be refused.
    for (int i = 0; i < kPings; ++i)
      Ping(i, silent.PingUrl(), i % 2 ? "mallory@example.org/uc" : "Mallory@example.org/other",
           "<overTime>5</overTime>");
    EXPECT_EQ(proto->PingsWaiting(),
              static_cast<size_t>(CProto_FileTransfer::kMaxPingsWaitingPerPeer));
    EXPECT_EQ(Answers("error"), kPings - kShare) << "one user's pings over its share not refused";

    Ping(kOther, "http://127.0.0.1:" + std::to_string(answering.port()) + "/s3cr3t/ping/",
         "carol@example.org/uc");
    // A refusal would already be here, and a result cannot be, since silent pings hold all the
    // running places. No reply therefore means that the ping is waiting.
    ASSERT_EQ(client->SentContaining("id='p" + std::to_string(kOther) + "'").size(), 0u)
        << "another user's ping was refused";
  }
  // The silent peer is gone: its pings fail fast and the other one gets its turn.
  ASSERT_TRUE(WaitUntil([&] {
    return !client->SentContaining("id='p" + std::to_string(kOther) + "'").empty();
  }, 30000)) << "another user's ping was not answered";
  const std::vector<std::string> answer =
      client->SentContaining("id='p" + std::to_string(kOther) + "'");
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_NE(answer[0].find("type='result'"), std::string::npos) << answer[0];
  // Only the other user's ping was addressed to this server, and it came once.
  EXPECT_EQ(answering.requests(), 1);
  // The remaining silent pings are allowed to end before the fixture shuts the modules down.
  ASSERT_TRUE(WaitUntil([&] {
    return proto->PingsRunning() == 0 && proto->PingsWaiting() == 0;
  }, 30000)) << "pings still running or waiting";
}
