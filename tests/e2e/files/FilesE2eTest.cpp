// Files between two headless clients through the development server: an offline file
// for a user who is away, pictures and voice clips in a chat, cancels seen by both
// sides, a chat room's shared file, and offers that must not be believed or must not
// write outside the download folder.
#include <gtest/gtest.h>

#include <Poco/SHA2Engine.h>

#include <QCoreApplication>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ImE2eSupport.h"
#include "platform/base/TextConv.h"
#include "session/proto/ProtocolConstants.h"
#include "tests/support/DevServer.h"
#include "tests/support/SeedUsers.h"
#include "tests/support/WaitUntil.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes exact for the comparisons. A path that cannot be opened gives an
// empty string instead of an error, so a missing file shows up as a mismatch with the expected
// bytes.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Returns the digest as hex text, which keeps failure messages short and lets whole files be held
// in ordered sets. The length is narrowed to unsigned, so inputs must stay below 4 GiB.
std::string Sha256(const std::string& bytes) {
  Poco::SHA2Engine engine(Poco::SHA2Engine::SHA_256);
  engine.update(bytes.data(), static_cast<unsigned>(bytes.size()));
  return Poco::DigestEngine::digestToHex(engine.digest());
}

// The generator's sequence is fixed by its seed, so each run produces the same bytes and a failure
// can be repeated. Each character keeps the low eight bits of one draw, so zero bytes, line ends
// and high bytes all occur. Files that must be told apart need different seeds.
std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// Creates missing parent folders and replaces an earlier file. The stream is a temporary, so it is
// flushed and closed at the end of the statement, before a peer process is started to read the
// file.
void Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// n files of one name in folders of their own, each with bytes of its own; the send
// options for all of them.
std::vector<std::string> SameNamedFiles(const fs::path& dir, const std::string& name, int n,
                                        std::vector<std::string>& contents) {
  std::vector<std::string> options;
  for (int i = 0; i < n; ++i) {
    // Both length and seed change with the index: file 0 has 150000 bytes from seed 100, file 2
    // has 152000 bytes from seed 102. Swapped, mixed or overwritten contents therefore cannot
    // compare equal by accident.
    contents.push_back(RandomBytes(150000 + 1000 * i, 100 + i));
    // Files of one name cannot share a folder, so each gets its own: out0/a.txt, out1/a.txt and so
    // on. Only the last path component is the same for all of them.
    const fs::path path = dir / ("out" + std::to_string(i)) / name;
    Write(path, contents.back());
    options.push_back("--send-file");
    options.push_back(path.string());
  }
  return options;
}

// Every one of the files landed in the folder under a name of its own with its own
// bytes, and nothing else is there (no part file, no empty file).
void ExpectEachUnderItsOwnName(PeerProcess& receiver, const fs::path& folder,
                               const std::vector<std::string>& contents) {
  const int n = static_cast<int>(contents.size());
  // The shorter text "file download" also matches lines other than "file downloaded:", so the wait
  // can end before the full timeout when a download ends another way; the next check then demands
  // success for each. A failed ASSERT here leaves only this helper, and the calling test carries
  // on.
  ASSERT_TRUE(WaitUntil([&] { return receiver.CountLines("file download") >= n; }, 60000))
      << "not every file's download ended\n" << receiver.Output();
  EXPECT_EQ(receiver.CountLines("file downloaded:"), n) << receiver.Output();
  // A set drops duplicates: if two downloads reported the same path, its size would fall below the
  // number of files sent.
  std::set<std::string> paths;
  // Compared by digest: a difference is not printed byte by byte.
  std::multiset<std::string> landed, sent;
  // A multiset keeps repeats. With A, B and C sent, a result of A, A and C has the right count but
  // still compares unequal.
  for (const std::string& bytes : contents) sent.insert(Sha256(bytes));
  for (const std::string& line : receiver.Lines()) {
    if (line.find("file downloaded:") == std::string::npos) continue;
    // The path is taken from the receiver's own output, because the name a file ends up with after
    // a clash is the receiver's choice and is not fixed by the test.
    paths.insert(Field(line, "path"));
    landed.insert(Sha256(ReadAll(Field(line, "path"))));
  }
  EXPECT_EQ(paths.size(), contents.size()) << receiver.Output();
  EXPECT_EQ(landed, sent);
  std::set<std::string> inFolder;
  // The folder itself is listed as well, since the output alone cannot reveal leftovers. An extra
  // file fails twice: its digest is not among those sent, and its path is not among those
  // reported. Paths are compared as text, so the receiver must print them in the form of the
  // folder it was given.
  for (const auto& entry : fs::directory_iterator(folder)) {
    inFolder.insert(entry.path().string());
    EXPECT_TRUE(sent.count(Sha256(ReadAll(entry.path()))) != 0)
        << entry.path() << " holds none of the files";
  }
  EXPECT_EQ(inFolder, paths);
}

// One server process serves the whole suite, while each test gets a reset server and a folder of
// its own. The server pointer is static because googletest's suite-level set-up and tear-down are
// static functions.
class FilesE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new DevServer(ClientServerOptions({"alice", "bob", "carol"}));
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    // Several tests read entry 0 of the store or expect an exact number of entries, so nothing
    // from an earlier test may remain.
    server_->Reset();
    // The process id keeps parallel runs apart and the test name keeps the tests of one run apart.
    dir_ = fs::temp_directory_path() /
           ("zalvo-e2e-files-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a run that ended early may have left a folder of this name. Old
    // files in it would upset the checks that list a download folder.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  // The peers are local to the test body and are destroyed before this runs, so the folder is
  // removed after their handles are gone.
  void TearDown() override { fs::remove_all(dir_); }

  // A peer process; alice and bob are the server's default accounts.
  std::unique_ptr<PeerProcess> Peer(const std::string& user, std::vector<std::string> options,
                                    const std::string& home = "") {
    // Tests pass a home of their own when they look for stray files around the download folder, or
    // when they start the same user a second time.
    return std::make_unique<PeerProcess>(*server_, user, user + "123", options, home);
  }
  // Asks the server directly instead of trusting what a client prints. In the tests below, status
  // 4 in the "offline" array is a file that was taken, 8 one that was refused and 2 one cancelled
  // by its sender.
  Json::Value StoreState() const { return server_->Control("GET", "files/offline"); }

  static DevServer* server_;
  fs::path dir_;
};

DevServer* FilesE2eTest::server_ = nullptr;

TEST_F(FilesE2eTest, OfflineFile_SentWhileReceiverAway_ArrivesByteIdenticalAtLogin) {
  // 3000017 is odd, so it is no multiple of any power-of-two block size. A transfer that lost or
  // padded its last partial block would not compare equal.
  const std::string bytes = RandomBytes(3 * 1000 * 1000 + 17, 1);
  Write(dir_ / "report.bin", bytes);
  auto alice = Peer("alice", {"--send-file", (dir_ / "report.bin").string(), "--to", "bob",
                              "--print-files", "--exit-after-files", "1"});
  const std::string sent = alice->WaitForLine("file sent:", 30000);
  ASSERT_FALSE(sent.empty()) << alice->Output();
  EXPECT_EQ(Field(sent, "result"), "1");
  // Alice's process must be gone before bob starts; only then is it certain that the file comes
  // from the server and not from a sender still online.
  ASSERT_TRUE(alice->WaitForExit());

  auto bob = Peer("bob", {"--receive-files", (dir_ / "in").string(), "--print-files",
                          "--exit-after-files", "1"});
  // WaitForLine hands back the matching line, or an empty string when the time runs out. That is
  // why each wait is checked for emptiness before its fields are read.
  const std::string offered = bob->WaitForLine("file offered:", 20000);
  ASSERT_FALSE(offered.empty()) << bob->Output();
  EXPECT_EQ(Field(offered, "name"), "report.bin");
  ASSERT_FALSE(bob->WaitForLine("file downloaded:", 30000).empty()) << bob->Output();
  EXPECT_EQ(ReadAll(dir_ / "in" / "report.bin"), bytes);
  // Bob's exit is awaited before the store is read, because his report that the file was taken
  // comes after the download line. Reading earlier could still find the old status.
  ASSERT_TRUE(bob->WaitForExit());
  // The server learnt that the file was taken.
  const Json::Value state = StoreState();
  ASSERT_EQ(state["offline"].size(), 1u);
  EXPECT_EQ(state["offline"][0]["status"].asInt(), 4);
}

TEST_F(FilesE2eTest, OfflineFilesOfOneName_DeliveredAtLogin_EachLandsUnderItsOwnName) {
  std::vector<std::string> contents;
  std::vector<std::string> options = SameNamedFiles(dir_, "a.txt", 3, contents);
  for (const char* o : {"--to", "bob", "--print-files", "--exit-after-files", "3"})
    options.push_back(o);
  auto alice = Peer("alice", options);
  ASSERT_TRUE(WaitUntil([&] { return alice->CountLines("file sent:") >= 3; }, 60000))
      << alice->Output();
  ASSERT_TRUE(alice->WaitForExit());

  // Bob gets no exit option here, so he stays connected while the folder is checked and his
  // reports reach the server.
  auto bob = Peer("bob", {"--receive-files", (dir_ / "in").string(), "--print-files"});
  ExpectEachUnderItsOwnName(*bob, dir_ / "in", contents);
  // The server learns that each was taken: each download's report follows its end.
  Json::Value state;
  EXPECT_TRUE(WaitUntil([&] {
    state = StoreState();
    // The count is checked first, since the loop below would accept an empty list without looking
    // at a single status.
    if (state["offline"].size() != 3u) return false;
    for (const Json::Value& file : state["offline"])
      if (file["status"].asInt() != 4) return false;
    return true;
  })) << "the server did not learn that every file was taken: " << state.toStyledString();
}

TEST_F(FilesE2eTest, FilesOfOneName_SentBackToBackWhileOnline_EachLandsUnderItsOwnName) {
  auto bob = Peer("bob", {"--receive-files", (dir_ / "in").string(), "--print-files"});
  // Bob must be online before alice starts. Otherwise the files could reach him through the
  // listing at login, which is the previous test's case.
  ASSERT_TRUE(bob->WaitReady()) << bob->Output();
  std::vector<std::string> contents;
  std::vector<std::string> options = SameNamedFiles(dir_, "same.bin", 3, contents);
  for (const char* o : {"--to", "bob", "--print-files"}) options.push_back(o);
  auto alice = Peer("alice", options);
  ExpectEachUnderItsOwnName(*bob, dir_ / "in", contents);
}

TEST_F(FilesE2eTest, PictureAndVoice_InAChat_ArriveAndAreFetched) {
  const std::string picture = RandomBytes(40000, 2);
  const std::string voice = RandomBytes(9000, 3);
  Write(dir_ / "pic.png", picture);
  Write(dir_ / "clip.amr", voice);
  // No --receive-files is given: pictures and clips in a chat are fetched without it, and each of
  // the two counts towards --exit-after-files.
  auto bob = Peer("bob", {"--print-files", "--print-messages", "--exit-after-files", "2"});
  ASSERT_TRUE(bob->WaitReady()) << bob->Output();
  auto alice = Peer("alice", {"--send-image", (dir_ / "pic.png").string(), "--send-voice",
                              (dir_ / "clip.amr").string(), "--to", "bob", "--exit-when-ready"});
  ASSERT_FALSE(alice->WaitForLine("delivered:", 30000).empty()) << alice->Output();
  // Bob ends only after both downloads, so the output copied below holds both result lines.
  ASSERT_TRUE(bob->WaitForExit(30000)) << bob->Output();
  const std::string out = bob->Output();
  for (const auto& [type, bytes] : {std::pair<std::string, std::string>{"type=Image", picture},
                                    {"type=Voice", voice}}) {
    // Starting at the first download line skips any mention of the type in lines printed before
    // it.
    const size_t at = out.find("media downloaded: msg=");
    ASSERT_NE(at, std::string::npos) << out;
    const size_t line = out.find(type, at);
    ASSERT_NE(line, std::string::npos) << out;
    // Cuts out the whole line around the match. If the match is on the very first line, rfind
    // returns npos and adding 1 wraps to 0, the start of the output. If the last line has no line
    // end, the oversized length is clipped by substr.
    const size_t begin = out.rfind('\n', line) + 1;
    const std::string text = out.substr(begin, out.find('\n', line) - begin);
    EXPECT_EQ(ReadAll(Field(text, "path")), bytes) << text;
  }
}

TEST_F(FilesE2eTest, PictureThatCannotBeUploaded_FailsItsMessageInsteadOfSendingIt) {
  auto bob = Peer("bob", {"--print-messages"});
  ASSERT_TRUE(bob->WaitReady()) << bob->Output();
  // missing.png is never written, so the upload has nothing to read and must fail.
  auto alice = Peer("alice", {"--send-image", (dir_ / "missing.png").string(), "--to", "bob",
                              "--exit-when-ready"});
  const std::string failed = alice->WaitForLine("send failed:", 20000);
  ASSERT_FALSE(failed.empty()) << alice->Output();
  // Waiting for the exit first makes the search for "delivered:" cover everything alice printed.
  ASSERT_TRUE(alice->WaitForExit()) << alice->Output();
  EXPECT_EQ(alice->Output().find("delivered:"), std::string::npos) << alice->Output();
  // Absence can only be checked for a limited time. Alice has already exited, so one second is
  // enough for a message she had sent to show up.
  EXPECT_TRUE(bob->WaitForLine("received:", 1000).empty()) << bob->Output();
}

TEST_F(FilesE2eTest, Refused_ByTheReceiver_BothSidesSeeIt) {
  Write(dir_ / "memo.txt", RandomBytes(5000, 4));
  auto bob = Peer("bob", {"--refuse-files", "--print-files"});
  ASSERT_TRUE(bob->WaitReady()) << bob->Output();
  auto alice = Peer("alice", {"--send-file", (dir_ / "memo.txt").string(), "--to", "bob",
                              "--print-files"});
  const std::string aliceSees = alice->WaitForLine("file refused:", 30000);
  ASSERT_FALSE(aliceSees.empty()) << alice->Output() << bob->Output();
  EXPECT_EQ(Field(aliceSees, "result"), "4");  // the sender: refused by the receiver
  const std::string bobSees = bob->WaitForLine("file refused:", 10000);
  ASSERT_FALSE(bobSees.empty()) << bob->Output();
  // The two sides print different results for one refusal: 4 for the sender, 3 for bob. In the
  // cancel test it is the sender who prints 3, so 3 goes with the side that ended the transfer
  // itself.
  EXPECT_EQ(Field(bobSees, "result"), "3");
  EXPECT_EQ(StoreState()["offline"][0]["status"].asInt(), 8);
}

TEST_F(FilesE2eTest, Cancelled_ByTheSender_BothSidesSeeIt) {
  // Large enough that the upload is still going at its first progress report.
  fs::create_directories(dir_);
  {
    // The enclosing block closes the stream before alice opens the file.
    std::ofstream out(dir_ / "large.bin", std::ios::binary);
    // One random block of 1 MiB is written 60 times, giving 62914560 bytes without generating or
    // holding them all in memory.
    const std::string block = RandomBytes(1 << 20, 5);
    for (int i = 0; i < 60; ++i) out << block;
  }
  auto bob = Peer("bob", {"--print-files"});
  ASSERT_TRUE(bob->WaitReady()) << bob->Output();
  auto alice = Peer("alice", {"--send-file", (dir_ / "large.bin").string(), "--to", "bob",
                              "--print-files", "--cancel-after-bytes", "1"});
  // A cancelled upload also ends with a "file sent:" line. Only its result field tells it from a
  // completed one, which has 1.
  const std::string sent = alice->WaitForLine("file sent:", 60000);
  ASSERT_FALSE(sent.empty()) << alice->Output();
  EXPECT_EQ(Field(sent, "result"), "3");  // cancelled by the sender
  EXPECT_FALSE(alice->WaitForLine("file withdrawn:", 10000).empty()) << alice->Output();
  EXPECT_FALSE(bob->WaitForLine("file withdrawn:", 10000).empty()) << bob->Output();
  // The receiver was never offered a file that did not reach the store.
  EXPECT_TRUE(bob->WaitForLine("file offered:", 500).empty()) << bob->Output();
  EXPECT_EQ(StoreState()["offline"][0]["status"].asInt(), 2);
}

TEST_F(FilesE2eTest, RoomSharedFile_IsUploadedOfferedToMembersAndListed) {
  const std::string room = "dev@riduzezezozo." + server_->Domain();
  const std::string bytes = RandomBytes(200000, 6);
  Write(dir_ / "plan.doc", bytes);
  auto bob = Peer("bob", {"--receive-files", (dir_ / "in").string(), "--print-files",
                          "--exit-after-files", "1"});
  // Bob has to be connected before the upload, since this test is about the offer that members get
  // while online.
  ASSERT_TRUE(bob->WaitReady()) << bob->Output();
  auto alice = Peer("alice", {"--send-file", (dir_ / "plan.doc").string(), "--to", room,
                              "--print-files", "--exit-after-files", "1"});
  ASSERT_FALSE(alice->WaitForLine("file sent:", 30000).empty()) << alice->Output();
  const std::string offered = bob->WaitForLine("file offered:", 20000);
  ASSERT_FALSE(offered.empty()) << bob->Output();
  // The room field ties the offer to the chat room rather than to alice as a single sender.
  EXPECT_EQ(Field(offered, "room"), room);
  ASSERT_FALSE(bob->WaitForLine("file downloaded:", 30000).empty()) << bob->Output();
  EXPECT_EQ(ReadAll(dir_ / "in" / "plan.doc"), bytes);
  // The first bob must have exited before the same user logs in again below.
  ASSERT_TRUE(bob->WaitForExit());

  auto lister = Peer("bob", {"--list-room-files", room, "--exit-when-ready"},
                     (dir_ / "bob-home").string());
  const std::string listed = lister->WaitForLine("room file:", 20000);
  ASSERT_FALSE(listed.empty()) << lister->Output();
  EXPECT_EQ(Field(listed, "name"), "plan.doc");
  // Bob's fetch is the one download counted; alice's upload does not add to it.
  EXPECT_EQ(Field(listed, "downloads"), "1");
  // The wait above returns a single "room file:" line and would not notice further ones. The
  // closing count shows that the room holds exactly one file.
  EXPECT_EQ(Field(lister->WaitForLine("room files:"), "count"), "1");
}

TEST_F(FilesE2eTest, OfferNamingAPathOutside_WritesOnlyInsideTheDownloadFolder) {
  // Places a file with known text on the server, so the pushed offer has something real to fetch.
  Json::Value create;
  create["id"] = "planted";
  create["text"] = "not a shell profile";
  server_->Control("POST", "files/create", create);
  const fs::path home = dir_ / "home";
  // The folder lies two levels below home on purpose: from home/a/in, the offered name
  // ../../.bashrc leads exactly to home/.bashrc, a place the test owns and can inspect.
  const fs::path in = home / "a" / "in";
  auto bob = Peer("bob", {"--receive-files", in.string(), "--print-files",
                          "--exit-after-files", "1"},
                  home.string());
  ASSERT_TRUE(bob->WaitReady()) << bob->Output();
  const std::string url = "http://" + server_->Host() + ":" + std::to_string(server_->HttpPort()) +
                          "/plugins/rodiruvid/files/planted";
  // Size 19 is the length of "not a shell profile", so the offer agrees with the file planted
  // above and only its name is unusual.
  const std::string file =
      "<file id='evil1' name='../../.bashrc' sender='alice@" + server_->Domain() +
      "' receiver='bob@" + server_->Domain() + "' accessableURL='" + url +
      "' digest='x' size='19' creationDate='2026-12-14T10:00:00.000Z' status='active'/>";
  ASSERT_GT(server_->PushEvent("bob", "/ruv/filesystem",
                               "<createOfflineFile>" + file + "</createOfflineFile>", "wyvfs"),
            0);
  const std::string done = bob->WaitForLine("file downloaded:", 20000);
  ASSERT_FALSE(done.empty()) << bob->Output();
  const fs::path path = Field(done, "path");
  // The test does not fix which name the file gets, only that it lies directly in the download
  // folder.
  EXPECT_EQ(path.parent_path(), in);
  EXPECT_EQ(ReadAll(path), "not a shell profile");
  // Checks both places a climbing name could reach: two levels up here, and one level up in the
  // next line.
  EXPECT_FALSE(fs::exists(home / ".bashrc"));
  EXPECT_FALSE(fs::exists(home / "a" / ".bashrc"));
}

TEST_F(FilesE2eTest, ForgedOfferFromAnotherUser_StartsNothing) {
  Json::Value create;
  create["id"] = "bait";
  create["text"] = "bait";
  server_->Control("POST", "files/create", create);
  auto bob = Peer("bob", {"--receive-files", (dir_ / "in").string(), "--print-files"});
  ASSERT_TRUE(bob->WaitReady()) << bob->Output();
  // Cleared once bob is ready, so the count at the end covers only what is fetched because of the
  // two pushes.
  server_->Control("POST", "files/log/clear");
  const std::string url = "http://" + server_->Host() + ":" + std::to_string(server_->HttpPort()) +
                          "/plugins/rodiruvid/files/bait";
  // Both pushes carry the same payload apart from the id. What decides between them is therefore
  // the address the message comes from, not its content.
  auto event = [&](const std::string& id) {
    return "<wyEvent xmlns='" + server_->NsBase() + "/ruv/filesystem'><createOfflineFile>"
           "<file id='" + id + "' name='bait.txt' sender='alice@" + server_->Domain() +
           "' receiver='bob@" + server_->Domain() + "' accessableURL='" + url +
           "' size='4' status='active'/></createOfflineFile></wyEvent>";
  };
  // From a third user's client, looking like the file service's push.
  ASSERT_GT(server_->Push("bob@" + server_->Domain(),
                          "<message type='normal' from='alice@" + server_->Domain() +
                              "/uc'>" + event("forged1") + "</message>"),
            0);
  // The genuine push after it shows that bob was listening all along.
  ASSERT_GT(server_->Push("bob@" + server_->Domain(),
                          "<message type='normal' from='wyvfs." + server_->Domain() + "'>" +
                              event("real1") + "</message>"),
            0);
  const std::string offered = bob->WaitForLine("file offered:", 20000);
  ASSERT_FALSE(offered.empty()) << bob->Output();
  // The forged push went out first. Had it been believed, its id would have stood in the first
  // offer line.
  EXPECT_EQ(Field(offered, "id"), "real1");
  ASSERT_FALSE(bob->WaitForLine("file downloaded:", 20000).empty()) << bob->Output();
  EXPECT_EQ(bob->Output().find("forged1"), std::string::npos) << bob->Output();
  // Both offers point at the same URL, so a silent fetch for the forged one would appear here as a
  // second entry.
  EXPECT_EQ(server_->Control("GET", "files/log")["log"].size(), 1u);
}

TEST_F(FilesE2eTest, OfflineFile_ListedAtLoginAndPushedAgain_IsOfferedOnce) {
  const std::string bytes = RandomBytes(20000, 8);
  Write(dir_ / "once.bin", bytes);
  auto alice = Peer("alice", {"--send-file", (dir_ / "once.bin").string(), "--to", "bob",
                              "--print-files", "--exit-after-files", "1"});
  ASSERT_FALSE(alice->WaitForLine("file sent:", 30000).empty()) << alice->Output();
  ASSERT_TRUE(alice->WaitForExit());
  const Json::Value held = StoreState()["offline"];
  // Guards the reads of entry 0 below, here and in the push helper.
  ASSERT_EQ(held.size(), 1u);
  // The id is assigned while sending, so it has to be read from the store before the same file can
  // be pushed again.
  const std::string id = held[0]["id"].asString();

  // The login's listing of what the server still holds offers it.
  auto bob = Peer("bob", {"--receive-files", (dir_ / "in").string(), "--print-files"});
  const std::string offered = bob->WaitForLine("file offered:", 20000);
  ASSERT_FALSE(offered.empty()) << bob->Output();
  EXPECT_EQ(Field(offered, "id"), id);
  // The push must follow a finished download, so that the repeat meets a file bob has already
  // dealt with and not one in progress.
  ASSERT_FALSE(bob->WaitForLine("file downloaded:", 30000).empty()) << bob->Output();
  EXPECT_EQ(ReadAll(dir_ / "in" / "once.bin"), bytes);

  // The service's push of the same file comes after it, then one of another file.
  auto push = [&](const std::string& fileId, const std::string& name) {
    // The sender is copied from the store's own record so that the repeated offer matches the held
    // file. The second file, after1, does not exist on the server; only its offer line is needed,
    // as a marker.
    const std::string file = "<file id='" + fileId + "' name='" + name + "' sender='" +
                             held[0]["sender"].asString() + "' receiver='bob@" +
                             server_->Domain() + "' size='" +
                             std::to_string(bytes.size()) + "' status='active'/>";
    return server_->PushEvent("bob", "/ruv/filesystem",
                              "<createOfflineFile>" + file + "</createOfflineFile>", "wyvfs");
  };
  ASSERT_GT(push(id, "once.bin"), 0);
  ASSERT_GT(push("after1", "after.bin"), 0);
  // Pushes are handled in order: once the second is offered, the first was handled.
  ASSERT_FALSE(bob->WaitForLine("file offered: id=after1 ", 20000).empty()) << bob->Output();
  // The count includes the offer made at login, so 1 means the push added none. The space after
  // the id stops it from matching a longer id that begins the same way.
  EXPECT_EQ(bob->CountLines("file offered: id=" + id + " "), 1) << bob->Output();
}

// Hostile offers at once: the same file pushed twice back to back, and two files of one
// name (both quotes, "..", slashes, 100 000 characters) with different ids. Each is
// offered once and lands inside the folder under a name of its own.
TEST_F(FilesE2eTest, HostileNamesPushedTwiceAtOnce_EachOfferedOnceInsideTheFolder) {
  for (const char* id : {"h1", "h2"}) {
    Json::Value create;
    create["id"] = id;
    // Each file's text contains its id, so the final reads show whether the two downloads were
    // mixed up.
    create["text"] = std::string("content of ") + id;
    server_->Control("POST", "files/create", create);
  }
  const fs::path in = dir_ / "home" / "in";
  auto bob = Peer("bob", {"--receive-files", in.string(), "--print-files"},
                  (dir_ / "home").string());
  ASSERT_TRUE(bob->WaitReady()) << bob->Output();
  // The quotes are written as XML entities because the name goes into a single-quoted attribute.
  // Decoded, the name starts with ../a'b"c/.. and a backslash, followed by 100000 letters and
  // '".txt.
  const std::string name =
      "../a&apos;b&quot;c/..\\" + std::string(100000, 'n') + "&apos;&quot;.txt";
  auto push = [&](const std::string& id) {
    const std::string url = "http://" + server_->Host() + ":" +
                            std::to_string(server_->HttpPort()) + "/plugins/rodiruvid/files/" + id;
    // The size is computed from the planted text: "content of " has 11 characters and "h1" has 2,
    // which gives 13.
    const std::string file = "<file id='" + id + "' name='" + name + "' sender='alice@" +
                             server_->Domain() + "' receiver='bob@" + server_->Domain() +
                             "' accessableURL='" + url + "' size='" +
                             std::to_string(std::string("content of ").size() + id.size()) +
                             "' creationDate='2026-12-14T10:00:00.000Z' status='active'/>";
    return server_->PushEvent("bob", "/ruv/filesystem",
                              "<createOfflineFile>" + file + "</createOfflineFile>", "wyvfs");
  };
  ASSERT_GT(push("h1"), 0);
  ASSERT_GT(push("h1"), 0);
  ASSERT_GT(push("h2"), 0);
  ASSERT_GT(push("h2"), 0);
  // Each wait names an id, so it does not matter which of the two downloads finishes first.
  const std::string first = bob->WaitForLine("file downloaded: id=h1 ", 30000);
  const std::string second = bob->WaitForLine("file downloaded: id=h2 ", 30000);
  // Only the first 2000 characters are shown, since the output may contain the 100000-character
  // name several times.
  ASSERT_FALSE(first.empty()) << bob->Output().substr(0, 2000);
  ASSERT_FALSE(second.empty()) << bob->Output().substr(0, 2000);
  EXPECT_EQ(bob->CountLines("file offered: id=h1 "), 1);
  EXPECT_EQ(bob->CountLines("file offered: id=h2 "), 1);
  const fs::path a = Field(first, "path");
  const fs::path b = Field(second, "path");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.parent_path(), in);
  EXPECT_EQ(b.parent_path(), in);
  EXPECT_EQ(ReadAll(a), "content of h1");
  EXPECT_EQ(ReadAll(b), "content of h2");
  // 255 bytes is the usual limit for one file name on Linux file systems, so the offered name must
  // have been shortened.
  EXPECT_LE(a.filename().string().size(), 255u);
  // The two files and nothing else (no part file left); nothing beside the folder.
  size_t entries = 0;
  // A leftover part file counts as 100, so the total is 2 only for two finished files: two files
  // and one part file would give 102.
  for (const auto& e : fs::directory_iterator(in)) entries += e.path().extension() != ".part" ? 1 : 100;
  EXPECT_EQ(entries, 2u);
  // The offered name begins with ../a'b"c, which seen from the download folder would be a folder
  // in home. The next line looks one level higher.
  EXPECT_FALSE(fs::exists(dir_ / "home" / "a'b\"c"));
  EXPECT_FALSE(fs::exists(dir_ / "a'b\"c"));
}

}  // namespace
