// A list request names its cap: a client that leaves SendListIq out cannot be made, so
// no list answer reaches a module uncut through a forgotten override.
#include <gtest/gtest.h>

#include <type_traits>

#include "session/xmpp/IRuvClient.h"

namespace {

struct PlainRequestsOnly : IRuvClient {
  int Login(const CString&, const CString&, const CString&, int, bool) override { return 0; }
  int Logout() override { return 0; }
  int SendPresence(const CString&) override { return 0; }
  void SendMessageSession(const CString&, const CString&, const CString&, const CString&,
                          const CString&) override {}
  void CloseMessageSession(const CString&) override {}
  int CloseAllMessageSession() override { return 0; }
  int SendIq(const CString&, const ResultDelegate&, AsyContext*, int) override { return 0; }
  int SendIqRaw(const CString&, int) override { return 0; }
  int SendXml(const CString&) override { return 0; }
  int GetStreamError() override { return 0; }
  int IsConnected() override { return 0; }
  int IsEncrypted() override { return 0; }
};

TEST(ListCapRequiredTest, AClientWithoutTheCappedRequest_IsIncomplete) {
  EXPECT_TRUE(std::is_abstract_v<PlainRequestsOnly>);
}

}  // namespace
