// STARTTLS for the component's gloox client, over GnuTLS. Verifies the server
// certificate against the system's trust store plus an optional CA file, checks that
// it was issued for the server's name or address, and accepts a pinned certificate.
// The verdict goes to gloox in CertInfo (status CertOk or the failed checks); the
// connection decides in onTLSConnect.
//
// Used only on the thread of the connection that owns it. Safe against gloox tearing
// the session down from inside a callback (a stream error while data is decrypted).
#pragma once

#include <gloox/tlsbase.h>
#include <gnutls/gnutls.h>

#include <string>
#include <vector>

#include "platform/xmpp/XamvoTlsOptions.h"

class XamvoTls : public gloox::TLSBase {
 public:
  // server: the host name or address the certificate must name.
  XamvoTls(gloox::TLSHandler* handler, const std::string& server, XamvoTlsOptions options);
  ~XamvoTls() override;

  bool init(const std::string& clientKey = gloox::EmptyString,
            const std::string& clientCerts = gloox::EmptyString,
            const gloox::StringList& cacerts = gloox::StringList()) override;
  bool encrypt(const std::string& data) override;
  int decrypt(const std::string& data) override;
  void cleanup() override;
  bool handshake() override;
  void setCACerts(const gloox::StringList&) override {}
  void setClientCert(const std::string&, const std::string&) override {}

  // Lower-case hex SHA-256 of a DER certificate (also used by tests).
  static std::string Sha256Hex(const gnutls_datum_t& der);
  // Whether the trusted certificates are loaded: from the start of a handshake to the
  // server's certificate verified.
  bool HoldsTrust() const { return holdsTrust_; }

 private:
  bool OpenSession();
  bool LoadTrust();
  void DropTrust();
  void VerifyPeer();
  void Drain();
  void Fail();
  static ssize_t Push(gnutls_transport_ptr_t self, const void* data, size_t size);
  static ssize_t Pull(gnutls_transport_ptr_t self, void* data, size_t size);
  static int PullTimeout(gnutls_transport_ptr_t self, unsigned int ms);

  // Marks a call into GnuTLS. A failed write inside it (Push) makes gloox tear the
  // connection down and call cleanup(): the session is freed once the call returns.
  class InCall {
   public:
    explicit InCall(XamvoTls& tls) : tls_(tls) { ++tls_.depth_; }
    ~InCall();
    InCall(const InCall&) = delete;
    InCall& operator=(const InCall&) = delete;

   private:
    XamvoTls& tls_;
  };

  XamvoTlsOptions options_;
  gnutls_certificate_credentials_t credentials_ = nullptr;
  bool holdsTrust_ = false;
  gnutls_session_t session_ = nullptr;
  std::string incoming_;
  bool failed_ = false;
  // Bumped by cleanup(): a loop that called out to gloox stops when it changed.
  unsigned generation_ = 0;
  int depth_ = 0;                       // calls into GnuTLS under way
  std::vector<gnutls_session_t> retired_;  // cleaned up during such a call
};
