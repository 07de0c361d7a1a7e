// The TLS layer when gloox tears the connection down from inside one of its writes: a
// failed socket write makes gloox call cleanup() while GnuTLS is still at work.
#include <gloox/tlshandler.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/xmpp/XamvoTls.h"

namespace {

// Stands in for the connection: its first write fails, as on a socket the server closed.
class FailingWrites : public gloox::TLSHandler {
 public:
  XamvoTls* tls = nullptr;
  int writes = 0;
  void handleEncryptedData(const gloox::TLSBase*, const std::string&) override {
    ++writes;
    tls->cleanup();  // what gloox does on ConnIoError
  }
  void handleDecryptedData(const gloox::TLSBase*, const std::string&) override {}
  void handleHandshakeResult(const gloox::TLSBase*, bool, gloox::CertInfo&) override {}
};

TEST(XamvoTlsTest, CleanedUpByAFailedWriteInTheHandshake_EndsTheHandshakeAndCanStartAgain) {
  FailingWrites handler;
  XamvoTls tls(&handler, "127.0.0.1", XamvoTlsOptions{});
  handler.tls = &tls;
  // The client hello is written inside gnutls_handshake; the session it ran on must
  // outlive that call.
  EXPECT_FALSE(tls.handshake());
  EXPECT_EQ(handler.writes, 1);
  EXPECT_FALSE(tls.encrypt("</stream:stream>"));  // nothing left to write on
  // A reconnection starts a fresh session on the same object.
  EXPECT_FALSE(tls.handshake());
  EXPECT_EQ(handler.writes, 2);
}

}  // namespace
