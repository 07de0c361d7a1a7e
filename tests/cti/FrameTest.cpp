// The frame coder and the frame cutter: stuffing of every byte value, empty and
// largest bodies, resynchronisation after garbage, cut and over-long frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cti/RecvBuffer.h"
#include "cti/VmtFrame.h"
#include "tests/cti/RawPeer.h"

namespace {

std::string Encode(const std::string& payload) {
  std::vector<unsigned char> out(2 + 2 * payload.size() + 2);
  const unsigned n = WY::EncodeFrame(reinterpret_cast<const unsigned char*>(payload.data()),
                                     static_cast<unsigned>(payload.size()), out.data(), static_cast<unsigned>(out.size()));
  return std::string(reinterpret_cast<const char*>(out.data()), n);
}

// The receive thread's loop over a byte stream: push, test, decode.
struct Cutter {
  WY::VmtRecvBuffer frame{WY::kMaxStuffedFrame};
  WY::VmtDecodeBuffer packet;
  std::vector<std::string> payloads;  // heads and body of each packet delivered
  void Feed(const std::string& bytes) {
    for (const char c : bytes) {
      frame.PushByte(c);
      if (!frame.RecvdFrame() || frame.DataLen() == 0) continue;
      const bool ok = packet.Decode(frame.Data(), frame.DataLen());
      frame.Reset();
      if (ok) payloads.emplace_back(packet.Data() + 1, packet.Length() - 2);
    }
  }
};

std::string Head(int seq = 1) { return RawPeer::Payload(1, seq, 1, 8, ""); }

}  // namespace

TEST(EncodeFrame_EveryByteValue, EscapesFromE8Up) {
  for (int b = 0; b < 256; ++b) {
    const std::string frame = Encode(std::string(1, static_cast<char>(b)));
    ASSERT_EQ(static_cast<unsigned char>(frame.front()), 0xE9);
    ASSERT_EQ(static_cast<unsigned char>(frame.back()), 0xEA);
    const std::string inner = frame.substr(1, frame.size() - 2);
    if (b < 0xE8) {
      EXPECT_EQ(inner, std::string(1, static_cast<char>(b))) << b;
    } else {
      ASSERT_EQ(inner.size(), 2u) << b;
      EXPECT_EQ(static_cast<unsigned char>(inner[0]), 0xE8) << b;
      EXPECT_EQ(static_cast<unsigned char>(inner[1]), b - 0xE8) << b;
    }
    // No marker inside a frame, whatever the payload.
    EXPECT_EQ(inner.find('\xE9'), std::string::npos);
    EXPECT_EQ(inner.find('\xEA'), std::string::npos);
  }
}

TEST(EncodeFrame_Sample, MatchesTheWireForm) {
  const std::string body("\x00\xE8\xE9\xEA\xFF", 5);
  const std::string frame = Encode(body);
  EXPECT_EQ(frame, std::string("\xE9\x00\xE8\x00\xE8\x01\xE8\x02\xE8\x17\xEA", 11));
}

TEST(EncodeFrame_Limits, RefusesPayloadOverMaximum) {
  EXPECT_GT(Encode(std::string(WY::kMaxPayload, '\xFF')).size(), 0u);
  EXPECT_EQ(Encode(std::string(WY::kMaxPayload + 1, 'a')).size(), 0u);
}

TEST(Decode_RoundTrip, AllByteValuesEmptyAndLargestBodies) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::vector<std::string> bodies = {
      "", all, std::string(WY::kMaxBody, '\xFF'), std::string(WY::kMaxBody, '\xE9'), std::string(WY::kMaxBody, 'x')};
  for (const std::string& body : bodies) {
    const std::string payload = Head(0x1234) + body;
    Cutter cut;
    cut.Feed(Encode(payload));
    ASSERT_EQ(cut.payloads.size(), 1u) << body.size();
    EXPECT_EQ(cut.payloads[0], payload.substr(0, payload.size() - 0)) << body.size();
    EXPECT_EQ(cut.packet.BodyLen(), body.size());
    EXPECT_EQ(cut.packet.Seq(), 0x1234);
  }
}

TEST(Decode_ShortBody, ReadsZerosPastTheEnd) {
  Cutter cut;
  cut.Feed(Encode(Head() + std::string(100, '\x7F')));
  cut.Feed(Encode(Head() + "\x05"));
  ASSERT_EQ(cut.payloads.size(), 2u);
  const char* body = cut.packet.Body();
  EXPECT_EQ(body[0], 5);
  for (int i = 1; i < 200; ++i) ASSERT_EQ(body[i], 0) << i;  // no bytes of the earlier packet, no marker
}

TEST(Decode_Malformed, TooShortForHeadsIsDropped) {
  Cutter cut;
  cut.Feed(Encode(std::string(76, 'a')));
  EXPECT_TRUE(cut.payloads.empty());
  cut.Feed(Encode(Head()));
  EXPECT_EQ(cut.payloads.size(), 1u);
}

TEST(Cutter_SplitAtEveryPosition, DeliversEachFrameOnce) {
  const std::string a = Head(1) + std::string("\xE8\xE9\xEA\xFF body", 9);
  const std::string b = Head(2) + "second";
  const std::string wire = Encode(a) + Encode(b);
  for (size_t cutAt = 0; cutAt <= wire.size(); ++cutAt) {
    Cutter cut;
    cut.Feed(wire.substr(0, cutAt));
    cut.Feed(wire.substr(cutAt));
    ASSERT_EQ(cut.payloads.size(), 2u) << cutAt;
    EXPECT_EQ(cut.payloads[0], a);
    EXPECT_EQ(cut.payloads[1], b);
  }
}

TEST(Cutter_Garbage, SkipsBytesOutsideFramesAndLoneEnd) {
  Cutter cut;
  cut.Feed(std::string("garbage\xEA\x01\x02\xEA", 11) + Encode(Head(7) + "ok"));
  ASSERT_EQ(cut.payloads.size(), 1u);
  EXPECT_EQ(cut.packet.Seq(), 7);
}

TEST(Cutter_TruncatedFrame, NeverMergesWithTheNext) {
  Cutter cut;
  const std::string truncated = Encode(Head(1) + "cut short").substr(0, 40);
  cut.Feed(truncated + Encode(Head(2) + "whole"));
  ASSERT_EQ(cut.payloads.size(), 1u);
  EXPECT_EQ(cut.payloads[0], Head(2) + "whole");
}

TEST(Cutter_OverlongFrame, IsDiscardedAndTheStreamResynchronises) {
  Cutter cut;
  std::string overlong(1, '\xE9');
  overlong += std::string(WY::kMaxStuffedFrame + 100, 'z');
  overlong += '\xEA';
  cut.Feed(overlong + Encode(Head(3) + "after"));
  ASSERT_EQ(cut.payloads.size(), 1u);
  EXPECT_EQ(cut.packet.Seq(), 3);
}

TEST(Cutter_LargestStuffedFrame, FitsTheBuffer) {
  // Every byte escaped: the longest frame a server may send.
  const std::string payload = std::string(77, '\xF0') + std::string(WY::kMaxBody, '\xFF');
  const std::string wire = Encode(payload);
  ASSERT_EQ(wire.size(), WY::kMaxStuffedFrame);
  Cutter cut;
  cut.Feed(wire);
  ASSERT_EQ(cut.payloads.size(), 1u);
  EXPECT_EQ(cut.payloads[0], payload);
}

TEST(RecvBuffer_Basics, PushPopCopyOutAndAssign) {
  WY::lnRecvBuffer line(8);
  for (const char c : std::string("abc")) line.PushByte(c);
  line.PopByte();
  EXPECT_EQ(line.DataLen(), 2u);
  char out[8] = {};
  EXPECT_EQ(line.CopyOut(out, 1), 1u);
  EXPECT_EQ(out[0], 'a');
  EXPECT_EQ(line.DataLen(), 0u);
  line.PopByte();  // at the start: nothing happens
  EXPECT_EQ(line.DataLen(), 0u);
  char storage[4];
  line.AssignBuf(storage, sizeof(storage));
  for (const char c : std::string("12345")) line.PushByte(c);  // wraps at 4
  EXPECT_EQ(line.DataLen(), 1u);
  line.PushByte('\n');
  EXPECT_TRUE(line.RecvdFrame());
  line.Reset();
  line.PushByte('\r');
  EXPECT_FALSE(line.RecvdFrame());  // a lone CR empties the buffer
  EXPECT_EQ(line.DataLen(), 0u);
}

TEST(RecvBuffer_Copy, OwnsItsOwnStorage) {
  WY::VmtRecvBuffer a(16);
  a.PushByte('\xE9');
  WY::VmtRecvBuffer b(a);
  b.PushByte('x');
  EXPECT_EQ(a.DataLen(), 1u);
  EXPECT_EQ(b.DataLen(), 2u);
  EXPECT_NE(a.Data(), b.Data());
}
