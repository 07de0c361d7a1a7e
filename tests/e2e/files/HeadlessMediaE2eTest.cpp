// The headless program's pictures and voice clips reach a peer as the chat window sends
// them: the plain body a simple client shows ("[图片]", "[语音]") and the voice clip's
// length in milliseconds.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <gloox/tag.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ImE2eSupport.h"
#include "platform/base/TextConv.h"
#include "session/proto/ProtocolConstants.h"
#include "tests/filetransfer/FileStoreTestSupport.h"
#include "tests/support/DevServer.h"
#include "tests/support/SeedUsers.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/XmppTestPeer.h"

namespace fs = std::filesystem;

namespace {

// An AMR (narrow band) file of `frames` frames of type 7 (12.2 kbit/s): 20 ms each.
std::string AmrClip(int frames) {
  std::string bytes = "#!AMR\n";
  for (int i = 0; i < frames; ++i) {
    bytes += static_cast<char>(7 << 3 | 0x04);
    bytes += std::string(31, static_cast<char>(i));
  }
  return bytes;
}

std::string ChildText(const gloox::Tag& tag, const std::string& name) {
  const gloox::Tag* child = tag.findChild(name);
  return child ? child->cdata() : std::string("(none)");
}

// The paths are given absolute, and relative to the folder the program starts in.
TEST(HeadlessMediaE2eTest, PictureAndVoice_CarryThePlainTextTheVoiceLengthAndTheNames) {
  for (const bool relative : {false, true}) {
    SCOPED_TRACE(relative ? "relative paths" : "absolute paths");
    DevServerOptions o = ClientServerOptions({"alice", "bob"});
    DevServer server(o);
    const fs::path dir =
        fs::temp_directory_path() / ("zalvo-e2e-media-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "pic.png", std::ios::binary) << std::string(5000, 'p');
    std::ofstream(dir / "clip.amr", std::ios::binary) << AmrClip(60);  // 1.2 s

    XmppTestPeer bob(server, "bob", "bob123");
    ASSERT_TRUE(bob.Connect());
    bob.SendRaw("<presence/>");
    const fs::path here = fs::current_path();
    const fs::path from = relative ? fs::path() : dir;
    fs::current_path(dir);  // the program starts in the test's current folder
    PeerProcess alice(server, "alice", "alice123",
                      {"--send-image", (from / "pic.png").string(), "--send-voice",
                       (from / "clip.amr").string(), "--to", "bob"});
    fs::current_path(here);
    auto chat = [](const std::string& text) {
      return [text](const gloox::Tag& t) {
        return t.name() == "message" && t.findChild("body") && t.findChild("body")->cdata() == text;
      };
    };
    const std::string picture = bob.WaitForStanza(chat("[图片]"), 30000);
    const std::string voice = bob.WaitForStanza(chat("[语音]"), 30000);
    fs::remove_all(dir);
    ASSERT_FALSE(picture.empty()) << alice.Output() << "\nbob got:\n"
                                  << testing::PrintToString(bob.Received());
    ASSERT_FALSE(voice.empty()) << alice.Output() << "\nbob got:\n"
                                << testing::PrintToString(bob.Received());
    const auto voiceTag = XmppTestPeer::Parse(voice);
    ASSERT_TRUE(voiceTag);
    const gloox::Tag* x = voiceTag->findChild("x");
    ASSERT_NE(x, nullptr) << voice;
    EXPECT_EQ(ChildText(*x, "mimeType"), "2") << voice;
    EXPECT_EQ(ChildText(*x, "voiceLength"), "1200") << voice;
    EXPECT_EQ(ChildText(*x, "name"), "clip.amr") << voice;
    EXPECT_NE(picture.find("IMG"), std::string::npos) << picture;
    EXPECT_NE(picture.find("pic.png"), std::string::npos) << picture;
  }
}

// A voice clip is fetched as it arrives; a clip file longer than any recording can be is
// not: the receiver stops at the bound and keeps nothing of it, while a true clip from
// the same sender arrives whole.
TEST(HeadlessMediaE2eTest, ReceivedVoiceClip_LongerThanARecordingCanBe_IsNotFetched) {
  DevServerOptions o = ClientServerOptions({"alice", "bob"});
  DevServer server(o);
  FileStore store(server);
  const fs::path dir = fs::temp_directory_path() / ("zalvo-e2e-bigclip-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string clip = AmrClip(60);
  std::ofstream(dir / "clip.amr", std::ios::binary) << clip;

  // A voice message as the program sends it, caught by bob.
  XmppTestPeer bob(server, "bob", "bob123");
  ASSERT_TRUE(bob.Connect());
  bob.SendRaw("<presence/>");
  std::string sent;
  {
    PeerProcess alice(server, "alice", "alice123", {"--send-voice", (dir / "clip.amr").string(), "--to", "bob"});
    sent = bob.WaitForStanza(
        [](const gloox::Tag& t) {
          return t.name() == "message" && t.findChild("body") && t.findChild("body")->cdata() == "[语音]";
        },
        30000);
    ASSERT_FALSE(sent.empty()) << alice.Output();
  }
  fs::remove_all(dir);
  const auto caught = XmppTestPeer::Parse(sent);
  ASSERT_TRUE(caught);
  gloox::Tag* x = caught->findChild("x");
  ASSERT_TRUE(x && x->findChild("addr")) << sent;

  // bob sends it back to alice twice: pointing at a 300 KB file, then as it was. A
  // failed fetch is not announced, so the true clip's arrival is what is waited for.
  store.Put("bigclipbigclipbigclip0001", "#!AMR\n" + std::string(300000, '\x3c'));
  QTemporaryDir aliceHome;
  // (Her first run's own clip reaches her new run too.)
  PeerProcess alice(server, "alice", "alice123", {"--print-files"}, aliceHome.path().toStdString());
  ASSERT_TRUE(alice.WaitReady()) << alice.Output();
  auto voiceTo = [&](const std::string& id, const std::string& addr) {
    x->findChild("addr")->setCData(addr);
    if (x->findChild("id")) x->findChild("id")->setCData(id + "-item");
    return "<message type='chat' id='" + id + "' to='" + server.UserJid("alice") + "'><body>[语音]</body>" +
           x->xml() + "</message>";
  };
  const std::string trueAddr = ChildText(*x, "addr");
  bob.SendRaw(voiceTo("v-big", store.Url("bigclipbigclipbigclip0001", false)));
  bob.SendRaw(voiceTo("v-true", trueAddr));
  const std::string small = alice.WaitForLine("media downloaded: msg=v-true", 30000);
  ASSERT_FALSE(small.empty()) << alice.Output();
  EXPECT_NE(small.find("size=" + std::to_string(clip.size())), std::string::npos) << small;
  const fs::path folder = fs::path(Field(small, "path")).parent_path();
  // Only the two true clips stay: nothing of the long one.
  std::vector<uintmax_t> sizes;
  EXPECT_TRUE(WaitUntil([&] {
    sizes.clear();
    for (const auto& e : fs::directory_iterator(folder)) sizes.push_back(fs::file_size(e.path()));
    return sizes == std::vector<uintmax_t>{clip.size(), clip.size()};
  }, 10000)) << testing::PrintToString(sizes);
  EXPECT_EQ(alice.Output().find("msg=v-big"), std::string::npos) << alice.Output();
}

// A voice clip of the history whose fetch stalls, and the program ended meanwhile: no
// cut-off clip is left under a clip's name, and the next login's fetch of it clears what
// the last one left instead of adding to it.
TEST(HeadlessMediaE2eTest, StalledVoiceClipAtExit_LeavesNoClipAndNothingPilesUpAtLaterLogins) {
  DevServerOptions o = ClientServerOptions({"alice", "bob"});
  DevServer server(o);
  FileStore store(server);
  const fs::path dir =
      fs::temp_directory_path() / ("zalvo-e2e-stallclip-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "clip.amr", std::ios::binary) << AmrClip(60);

  XmppTestPeer bob(server, "bob", "bob123");
  ASSERT_TRUE(bob.Connect());
  bob.SendRaw("<presence/>");
  std::string sent;
  {
    PeerProcess alice(server, "alice", "alice123",
                      {"--send-voice", (dir / "clip.amr").string(), "--to", "bob"});
    sent = bob.WaitForStanza(
        [](const gloox::Tag& t) {
          return t.name() == "message" && t.findChild("body") &&
                 t.findChild("body")->cdata() == "[语音]";
        },
        30000);
    ASSERT_FALSE(sent.empty()) << alice.Output();
  }
  fs::remove_all(dir);
  const auto caught = XmppTestPeer::Parse(sent);
  ASSERT_TRUE(caught);
  gloox::Tag* x = caught->findChild("x");
  ASSERT_TRUE(x && x->findChild("addr")) << sent;
  // Every fetch of it stops after its first bytes and stays open.
  store.Put("stalledclipstalledclip01", AmrClip(60));
  store.Rule("stalledclipstalledclip01", "GET", "stall", 100, 0);
  x->findChild("addr")->setCData(store.Url("stalledclipstalledclip01", false));
  if (x->findChild("id")) x->findChild("id")->setCData("v-stall-item");
  bob.SendRaw("<message type='chat' id='v-stall' to='" + server.UserJid("alice") +
              "'><body>[语音]</body>" + x->xml() + "</message>");

  QTemporaryDir aliceHome;
  const fs::path home = aliceHome.path().toStdString();
  // The files of the folder voice clips are fetched into, by name, but for whole clips
  // (her own clip of the first run reaches her too).
  const uintmax_t whole = AmrClip(60).size();
  auto voiceFiles = [&] {
    std::map<std::string, uintmax_t> files;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(home, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      if (it->path().parent_path().filename() == "Voicetemp" && it->is_regular_file(error) &&
          it->file_size(error) != whole)
        files[it->path().filename().string()] = it->file_size(error);
    }
    return files;
  };
  auto fetches = [&] {
    int n = 0;
    const Json::Value log = store.Log();
    for (const Json::Value& e : log)
      n += e["method"].asString() == "GET" && e["id"].asString() == "stalledclipstalledclip01";
    return n;
  };
  // Once a fetch of the clip past the first `done` has begun: whether a file of it is
  // there that is not among `before` (its first bytes may still be in its buffer).
  auto began = [&](const std::set<std::string>& before, int done) {
    if (fetches() <= done) return false;
    for (const auto& [name, size] : voiceFiles())
      if (!before.count(name)) return true;
    return false;
  };
  std::set<std::string> firstRun;
  {
    PeerProcess alice(server, "alice", "alice123", {"--print-files"}, home.string());
    ASSERT_TRUE(WaitUntil([&] { return began({}, 0); }, 30000))
        << "the clip's fetch did not begin within 30 s\n"
        << alice.Output();
    alice.Kill();
  }
  for (const auto& [name, size] : voiceFiles()) {
    firstRun.insert(name);
    EXPECT_TRUE(fs::path(name).extension() != ".amr" || size == whole)
        << "a cut-off clip under a clip's name: " << name << " (" << size << " bytes)";
  }

  const int fetchedBefore = fetches();
  {
    PeerProcess alice(server, "alice", "alice123", {"--print-files"}, home.string());
    ASSERT_TRUE(WaitUntil([&] { return began(firstRun, fetchedBefore); }, 30000))
        << "the clip's fetch did not begin again within 30 s\n"
        << alice.Output();
    alice.Kill();
  }
  // Only what the last login's fetches left, each a part file.
  const auto left = voiceFiles();
  for (const std::string& name : firstRun)
    EXPECT_EQ(left.count(name), 0u) << "left by the first login, still there: " << name;
  for (const auto& [name, size] : left)
    EXPECT_EQ(fs::path(name).extension(), ".part") << name << " (" << size << " bytes)";
}

}  // namespace
