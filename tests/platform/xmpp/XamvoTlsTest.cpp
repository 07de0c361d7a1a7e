// The TLS layer when gloox tears the connection down from inside one of its writes: a
// failed socket write makes gloox call cleanup() while GnuTLS is still at work.
#include <arpa/inet.h>
#include <gloox/tlshandler.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cerrno>
#include <ctime>
#include <fstream>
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

// A self-signed certificate for 127.0.0.1, its key, and the certificate in a PEM file.
struct TestCertificate {
  gnutls_x509_privkey_t key = nullptr;
  gnutls_x509_crt_t crt = nullptr;
  QTemporaryDir dir;
  std::string pemFile;
  TestCertificate() {
    gnutls_x509_privkey_init(&key);
    gnutls_x509_privkey_generate(key, GNUTLS_PK_ECDSA,
                                 GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0);
    gnutls_x509_crt_init(&crt);
    gnutls_x509_crt_set_version(crt, 3);
    const unsigned char serial[] = {1};
    gnutls_x509_crt_set_serial(crt, serial, sizeof serial);
    gnutls_x509_crt_set_activation_time(crt, std::time(nullptr) - 3600);
    gnutls_x509_crt_set_expiration_time(crt, std::time(nullptr) + 86400);
    gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, "127.0.0.1", 9);
    unsigned char ip[4];
    inet_pton(AF_INET, "127.0.0.1", ip);
    gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_IPADDRESS, ip, sizeof ip, GNUTLS_FSAN_SET);
    gnutls_x509_crt_set_basic_constraints(crt, 1, -1);
    gnutls_x509_crt_set_key(crt, key);
    gnutls_x509_crt_sign2(crt, crt, key, GNUTLS_DIG_SHA256, 0);
    gnutls_datum_t pem{};
    gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_PEM, &pem);
    pemFile = dir.filePath("ca.pem").toStdString();
    std::ofstream(pemFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(pem.data), pem.size);
    gnutls_free(pem.data);
  }
  ~TestCertificate() {
    gnutls_x509_crt_deinit(crt);
    gnutls_x509_privkey_deinit(key);
  }
};

// A TLS server in memory: what the client writes is queued for it, and what it writes
// is handed to the client once the client's call has returned.
class MemoryServer : public gloox::TLSHandler {
 public:
  explicit MemoryServer(TestCertificate& cert) {
    gnutls_certificate_allocate_credentials(&credentials_);
    gnutls_certificate_set_x509_key(credentials_, &cert.crt, 1, cert.key);
  }
  ~MemoryServer() override {
    if (session_) gnutls_deinit(session_);
    gnutls_certificate_free_credentials(credentials_);
  }

  // Runs one handshake of the client against a fresh server session; the client's
  // verdict on the certificate, or -1 when the handshake did not end.
  int Handshake(XamvoTls& client) {
    if (session_) gnutls_deinit(session_);
    gnutls_init(&session_, GNUTLS_SERVER | GNUTLS_NONBLOCK);
    gnutls_set_default_priority(session_);
    gnutls_credentials_set(session_, GNUTLS_CRD_CERTIFICATE, credentials_);
    gnutls_transport_set_ptr(session_, this);
    gnutls_transport_set_push_function(session_, &MemoryServer::Push);
    gnutls_transport_set_pull_function(session_, &MemoryServer::Pull);
    toServer_.clear();
    toClient_.clear();
    verdict_ = -1;
    client.handshake();
    bool serverDone = false;
    for (int turn = 0; turn < 100 && verdict_ < 0; ++turn) {
      if (!serverDone) {
        const int ret = gnutls_handshake(session_);
        serverDone = ret == GNUTLS_E_SUCCESS;
        if (ret < 0 && gnutls_error_is_fatal(ret)) break;
      }
      if (!toClient_.empty()) {
        const std::string data = std::move(toClient_);
        toClient_.clear();
        client.decrypt(data);
      }
    }
    return verdict_;
  }

  void handleEncryptedData(const gloox::TLSBase*, const std::string& data) override {
    toServer_ += data;
  }
  void handleDecryptedData(const gloox::TLSBase*, const std::string&) override {}
  void handleHandshakeResult(const gloox::TLSBase*, bool, gloox::CertInfo& info) override {
    verdict_ = info.status;
  }

 private:
  static ssize_t Push(gnutls_transport_ptr_t self, const void* data, size_t size) {
    static_cast<MemoryServer*>(self)->toClient_.append(static_cast<const char*>(data), size);
    return static_cast<ssize_t>(size);
  }
  static ssize_t Pull(gnutls_transport_ptr_t self, void* data, size_t size) {
    auto* server = static_cast<MemoryServer*>(self);
    if (server->toServer_.empty()) {
      gnutls_transport_set_errno(server->session_, EAGAIN);
      return -1;
    }
    const size_t n = std::min(size, server->toServer_.size());
    server->toServer_.copy(static_cast<char*>(data), n);
    server->toServer_.erase(0, n);
    return static_cast<ssize_t>(n);
  }

  gnutls_certificate_credentials_t credentials_ = nullptr;
  gnutls_session_t session_ = nullptr;
  std::string toServer_, toClient_;
  int verdict_ = -1;
};

TEST(XamvoTlsTest, Handshake_LetsTheTrustedCertificatesGoOnceVerifiedAndLoadsThemAgainForTheNext) {
  TestCertificate cert;
  struct Case {
    const char* name;
    std::string caFile;
    int verdict;
  };
  const Case cases[] = {
      {"trusted by its CA file", cert.pemFile, gloox::CertOk},
      {"trusted by nothing", "", gloox::CertInvalid | gloox::CertSignerUnknown},
  };
  for (const Case& c : cases) {
    MemoryServer server(cert);
    XamvoTlsOptions options;
    options.caFile = c.caFile;
    XamvoTls tls(&server, "127.0.0.1", options);
    // The first connection, then a reconnection on the same object.
    for (int connection = 0; connection < 2; ++connection) {
      EXPECT_EQ(server.Handshake(tls), c.verdict) << c.name << ", connection " << connection;
      EXPECT_FALSE(tls.HoldsTrust()) << c.name << ", connection " << connection;
      tls.cleanup();
    }
  }
}

}  // namespace
