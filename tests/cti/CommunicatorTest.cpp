// The communicator over a real loopback socket: wire bytes, body limit, packet
// order, split writes, link loss reported once, failed connects.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "cti/VmtCommunicator.h"
#include "cti/VmtFrame.h"
#include "tests/cti/RawPeer.h"

namespace {

class Recorder : public WY::VmtCommunicatorListener {
 public:
  void OnConnected() override { ++connected; }
  void OnDisconnected(int code, const std::string& text) override {
    std::lock_guard<std::mutex> lock(m);
    losses.push_back({code, text});
    cv.notify_all();
  }
  void OnRecvdPacket(const WY::VmtDecodeBuffer& packet) override {
    std::lock_guard<std::mutex> lock(m);
    packets.emplace_back(packet.Data() + 1, packet.Length() - 2);
    seqs.push_back(packet.Seq());
    cv.notify_all();
  }
  bool WaitPackets(size_t n, int ms = 3000) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return packets.size() >= n; });
  }
  bool WaitLoss(int ms = 3000) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !losses.empty(); });
  }
  std::atomic<int> connected{0};
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> packets;
  std::vector<unsigned short> seqs;
  std::vector<std::pair<int, std::string>> losses;
};

class CommunicatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    comm.RegisterListener(&rec);
    comm.SetHost("127.0.0.1");
    comm.SetPort(peer.Port());
    ASSERT_TRUE(comm.Start());
    ASSERT_TRUE(peer.Accept());
  }
  WY::VmtRouteHead Route() {
    WY::VmtRouteHead r{};
    WY::BoundedCopy(r.source, "8001");
    WY::BoundedCopy(r.destination, "CallServer");
    return r;
  }
  RawPeer peer;
  Recorder rec;
  WY::VmtCommunicator comm;
};

}  // namespace

TEST_F(CommunicatorTest, Send_StuffsBodyAndWritesSequenceLowByteFirst) {
  EXPECT_EQ(rec.connected, 1);
  const WY::VmtDataHead head{0, 0x1234, 1, 8};
  comm.Send(Route(), head, "\x00\xE8\xE9\xEA\xFF", 5);
  const auto frames = peer.ReadFrames(1);
  ASSERT_EQ(frames.size(), 1u);
  const std::string& f = frames[0];
  // Heads are below 0xE8 here, so they go as they are: kind at 73, sequence 74-75.
  ASSERT_EQ(f.size(), 1u + 77 + 9 + 1);
  EXPECT_EQ(f.substr(1, 4), "8001");
  EXPECT_EQ(f.substr(37, 10), "CallServer");
  EXPECT_EQ(f.substr(73, 5), std::string("\x00\x34\x12\x01\x08", 5));
  EXPECT_EQ(f.substr(78), std::string("\x00\xE8\x00\xE8\x01\xE8\x02\xE8\x17\xEA", 10));
}

TEST_F(CommunicatorTest, Send_BodyLimit) {
  const WY::VmtDataHead head{0, 1, 1, 1};
  const std::string big(8116, '\xFF');
  comm.Send(Route(), head, big.data(), 8116);   // dropped
  comm.Send(Route(), head, big.data(), 8115);   // sent: 16 KB on the wire in one frame
  comm.Send(Route(), head, nullptr, 0);         // empty body
  const auto frames = peer.ReadFrames(2);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(RawPeer::Unstuff(frames[0]).size(), 77u + 8115u);
  EXPECT_EQ(frames[0].size(), 2u + 77u + 2u * 8115u);
  EXPECT_EQ(RawPeer::Unstuff(frames[1]).size(), 77u);
}

TEST_F(CommunicatorTest, Receive_TwoFramesInOneWriteInOrder) {
  const std::string a = RawPeer::Payload(1, 1, 1, 8, "a"), b = RawPeer::Payload(1, 2, 1, 9, "b");
  peer.Write(RawPeer::Stuff(a) + RawPeer::Stuff(b));
  ASSERT_TRUE(rec.WaitPackets(2));
  EXPECT_EQ(rec.packets[0], a);
  EXPECT_EQ(rec.packets[1], b);
}

TEST_F(CommunicatorTest, Receive_SplitAtEveryByteBoundary) {
  const std::string payload = RawPeer::Payload(1, 0x0E9, 2, 2, std::string("\xE9\xEA\xE8\xFF\x00", 5));
  const std::string wire = RawPeer::Stuff(payload);
  for (const char c : wire) {
    peer.Write(std::string(1, c));
    std::this_thread::sleep_for(std::chrono::microseconds(300));  // a slow peer: one read per byte
  }
  ASSERT_TRUE(rec.WaitPackets(1));
  EXPECT_EQ(rec.packets[0], payload);
  EXPECT_EQ(rec.seqs[0], 0x0E9);
}

TEST_F(CommunicatorTest, PeerClose_ReportedExactlyOnceWithCodeOne) {
  peer.Close();
  ASSERT_TRUE(rec.WaitLoss());
  // Stop ends the receive thread, the one that reports: a second report would be in.
  comm.Stop();
  ASSERT_EQ(rec.losses.size(), 1u);
  EXPECT_EQ(rec.losses[0].first, 1);
  EXPECT_EQ(rec.losses[0].second, "Connection lost, maybe server disconnect it.");
  EXPECT_FALSE(comm.IsConnected());
}

TEST_F(CommunicatorTest, Stop_ReportsOnceAndStartAgainWorks) {
  comm.Stop();
  ASSERT_EQ(rec.losses.size(), 1u);
  comm.Stop();
  EXPECT_EQ(rec.losses.size(), 1u);
  ASSERT_TRUE(comm.Start());
  ASSERT_TRUE(peer.Accept());
  peer.Write(RawPeer::Stuff(RawPeer::Payload(1, 5, 1, 8, "x")));
  ASSERT_TRUE(rec.WaitPackets(1));
}

TEST(CommunicatorStart, RefusedConnectReportsCodeThree) {
  int freePort;
  {
    RawPeer closed;
    freePort = closed.Port();
  }
  Recorder rec;
  WY::VmtCommunicator comm;
  comm.RegisterListener(&rec);
  comm.SetHost("127.0.0.1");
  comm.SetPort(freePort);
  comm.SetConnectTimeout(1);
  EXPECT_FALSE(comm.Start());
  ASSERT_EQ(rec.losses.size(), 1u);
  EXPECT_EQ(rec.losses[0].first, 3);
  EXPECT_FALSE(rec.losses[0].second.empty());
}

TEST(CommunicatorSend, WhileUnlinkedIsDropped) {
  WY::VmtCommunicator comm;
  const WY::VmtRouteHead route{};
  comm.Send(route, WY::VmtDataHead{0, 1, 1, 1}, "x", 1);  // no socket: nothing happens
  EXPECT_FALSE(comm.IsConnected());
}
