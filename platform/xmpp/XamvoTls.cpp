/*
 * Drives a GnuTLS client session that has no socket of its own: ciphertext given to decrypt()
 * collects in incoming_, where Pull reads it, and what GnuTLS writes leaves through Push to the
 * gloox handler. decrypt() advances the handshake until m_secure is set; from then on Drain hands
 * the plaintext to the handler. A handler call may end in cleanup(), which drops the session and
 * bumps generation_, so the loops compare generation_ before they touch the session again. The
 * trusted certificates are loaded before a session opens and dropped once the peer is verified.
 */
#include "platform/xmpp/XamvoTls.h"

#include <arpa/inet.h>
#include <gloox/tlshandler.h>
#include <gnutls/crypto.h>
#include <gnutls/x509.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Only the return values matter; the 16 bytes fit an IPv6 address, the larger of the two forms.
bool IsAddressLiteral(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

int ToCertStatus(unsigned status) {
  int flags = gloox::CertOk;
  if (status & GNUTLS_CERT_INVALID) flags |= gloox::CertInvalid;
  if (status & GNUTLS_CERT_SIGNER_NOT_FOUND) flags |= gloox::CertSignerUnknown;
  if (status & GNUTLS_CERT_REVOKED) flags |= gloox::CertRevoked;
  if (status & GNUTLS_CERT_EXPIRED) flags |= gloox::CertExpired;
  if (status & GNUTLS_CERT_NOT_ACTIVATED) flags |= gloox::CertNotActive;
  if (status & GNUTLS_CERT_UNEXPECTED_OWNER) flags |= gloox::CertWrongPeer;
  if (status & GNUTLS_CERT_SIGNER_NOT_CA) flags |= gloox::CertSignerNotCa;
  // A status made up only of bits not tested above must not pass as CertOk, so it becomes
  // CertInvalid.
  if (status != 0 && flags == gloox::CertOk) flags = gloox::CertInvalid;
  return flags;
}

// A name that does not fit in the buffer, like any other error, gives an empty string.
std::string DistinguishedName(gnutls_x509_crt_t cert, bool issuer) {
  char name[512];
  size_t size = sizeof(name);
  int ret = issuer ? gnutls_x509_crt_get_issuer_dn(cert, name, &size)
                   : gnutls_x509_crt_get_dn(cert, name, &size);
  return ret == 0 ? std::string(name) : std::string();
}

}  // namespace

XamvoTls::XamvoTls(gloox::TLSHandler* handler, const std::string& server, XamvoTlsOptions options)
    : gloox::TLSBase(handler, server), options_(std::move(options)) {}

XamvoTls::~XamvoTls() {
  // The session must go before the credentials, which it still refers to.
  cleanup();
  if (credentials_) gnutls_certificate_free_credentials(credentials_);
}

// The arguments are ignored: trust comes from options_, and no client certificate is set. A
// repeated call keeps the credentials and loads the trust again only if it was dropped.
bool XamvoTls::init(const std::string&, const std::string&, const gloox::StringList&) {
  if (credentials_) return LoadTrust();
  if (gnutls_certificate_allocate_credentials(&credentials_) < 0) {
    credentials_ = nullptr;
    return false;
  }
  return LoadTrust();
}

bool XamvoTls::LoadTrust() {
  if (holdsTrust_) return true;
  holdsTrust_ = true;
  gnutls_certificate_set_x509_system_trust(credentials_);
  if (!options_.caFile.empty() &&
      gnutls_certificate_set_x509_trust_file(credentials_, options_.caFile.c_str(),
                                             GNUTLS_X509_FMT_PEM) < 0) {
    // Without its CA file the server's certificate will simply not verify.
    std::fprintf(stderr, "xmpp: cannot read CA file %s\n", options_.caFile.c_str());
  }
  return true;
}

// The system's trusted certificates take about 4 MB parsed; once the server's certificate
// is verified nothing reads them until the next handshake, which loads them again.
void XamvoTls::DropTrust() {
  gnutls_x509_trust_list_t empty;
  // If no empty list can be made, the loaded one stays and holdsTrust_ stays true, so LoadTrust
  // does not add the same certificates twice.
  if (!holdsTrust_ || gnutls_x509_trust_list_init(&empty, 0) < 0) return;
  gnutls_certificate_set_trust_list(credentials_, empty, 0);  // frees the old list
  holdsTrust_ = false;
}

bool XamvoTls::OpenSession() {
  if (!init()) return false;
  if (gnutls_init(&session_, GNUTLS_CLIENT) != GNUTLS_E_SUCCESS) {
    session_ = nullptr;
    return false;
  }
  gnutls_set_default_priority(session_);
  gnutls_credentials_set(session_, GNUTLS_CRD_CERTIFICATE, credentials_);
  // The server name extension carries DNS names only, so an address is not sent; VerifyPeer still
  // checks the certificate against m_server.
  if (!m_server.empty() && !IsAddressLiteral(m_server))
    gnutls_server_name_set(session_, GNUTLS_NAME_DNS, m_server.data(), m_server.size());
  // The three callbacks get this pointer back as self, so the object must stay in place while the
  // session lives.
  gnutls_transport_set_ptr(session_, this);
  gnutls_transport_set_push_function(session_, &XamvoTls::Push);
  gnutls_transport_set_pull_function(session_, &XamvoTls::Pull);
  // Without it GnuTLS would select() on the transport pointer as if it were a socket.
  gnutls_transport_set_pull_timeout_function(session_, &XamvoTls::PullTimeout);
  m_valid = true;
  return true;
}

// True also means "waiting for more data": decrypt() calls again with each arrival until m_secure
// is set. False means that the handshake failed or the session was torn down.
bool XamvoTls::handshake() {
  if (failed_) return false;
  if (!session_ && !OpenSession()) {
    Fail();
    return false;
  }
  const unsigned started = generation_;
  int ret;
  // AGAIN means Pull ran dry, so the loop ends and waits for decrypt(). Other non-fatal results,
  // such as a warning alert, are retried at once.
  do {
    InCall call(*this);
    ret = gnutls_handshake(session_);
  } while (generation_ == started && ret < 0 && ret != GNUTLS_E_AGAIN &&
           !gnutls_error_is_fatal(ret));
  if (generation_ != started) return false;  // torn down by a failed write
  if (ret == GNUTLS_E_AGAIN) return true;
  if (ret < 0) {
    Fail();
    return false;
  }
  m_secure = true;
  // Verification reads the trust list, so it comes before DropTrust. The handler comes last, as it
  // may tear the session down; it is told true even for a certificate that failed, with the
  // verdict in m_certInfo.
  VerifyPeer();
  DropTrust();
  const unsigned generation = generation_;
  if (m_handler) m_handler->handleHandshakeResult(this, true, m_certInfo);
  // Records that arrived together with the end of the handshake would otherwise lie in incoming_
  // until the next decrypt().
  if (generation == generation_ && !incoming_.empty()) Drain();
  return true;
}

void XamvoTls::VerifyPeer() {
  m_certInfo = gloox::CertInfo();
  // Starts from a failed verdict, so the early return for a peer without a certificate cannot
  // leave an earlier result standing.
  m_certInfo.status = gloox::CertInvalid;
  m_certInfo.chain = false;
  unsigned count = 0;
  const gnutls_datum_t* chain = gnutls_certificate_get_peers(session_, &count);
  if (!chain || count == 0) return;

  unsigned status = 0;
  const char* name = m_server.empty() ? nullptr : m_server.c_str();
  // A negative return means the check could not be made and counts as invalid; a certificate that
  // fails the check returns normally, with the reasons in status.
  if (gnutls_certificate_verify_peers3(session_, name, &status) < 0) status = GNUTLS_CERT_INVALID;
  m_certInfo.status = ToCertStatus(status);
  m_certInfo.chain = status == 0;
  // A matching pin replaces every failed check, such as an unknown signer or an expired date,
  // while chain still tells whether GnuTLS itself verified the certificate.
  if (!options_.sha256Pin.empty() && Sha256Hex(chain[0]) == options_.sha256Pin)
    m_certInfo.status = gloox::CertOk;

  gnutls_x509_crt_t leaf;
  if (gnutls_x509_crt_init(&leaf) == 0) {
    if (gnutls_x509_crt_import(leaf, &chain[0], GNUTLS_X509_FMT_DER) == 0) {
      m_certInfo.issuer = DistinguishedName(leaf, true);
      m_certInfo.server = DistinguishedName(leaf, false);
      m_certInfo.date_from = static_cast<int>(gnutls_x509_crt_get_activation_time(leaf));
      m_certInfo.date_to = static_cast<int>(gnutls_x509_crt_get_expiration_time(leaf));
    }
    gnutls_x509_crt_deinit(leaf);
  }
  if (const char* p = gnutls_protocol_get_name(gnutls_protocol_get_version(session_)))
    m_certInfo.protocol = p;
  if (const char* c = gnutls_cipher_get_name(gnutls_cipher_get(session_))) m_certInfo.cipher = c;
  if (const char* m = gnutls_mac_get_name(gnutls_mac_get(session_))) m_certInfo.mac = m;
}

// Gives 64 characters, two per byte with the high half first: 0x3a becomes "3a". A failed hash
// gives an empty string, which VerifyPeer cannot match, since it compares only a non-empty pin.
std::string XamvoTls::Sha256Hex(const gnutls_datum_t& der) {
  unsigned char digest[32];
  if (gnutls_hash_fast(GNUTLS_DIG_SHA256, der.data, der.size, digest) != 0) return {};
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : digest) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

bool XamvoTls::encrypt(const std::string& data) {
  if (!m_secure || !session_ || failed_) return false;
  const unsigned started = generation_;
  size_t sent = 0;
  // One call may take only part of the data. With records of 16384 bytes, 40000 bytes go out in
  // rounds of 16384, 16384 and 7232.
  while (sent < data.size()) {
    ssize_t n;
    {
      InCall call(*this);
      n = gnutls_record_send(session_, data.data() + sent, data.size() - sent);
    }
    if (generation_ != started) return false;  // the write failed and gloox cleaned up
    // sent has not moved, so the retry passes the same bytes, as GnuTLS requires.
    if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) continue;
    if (n < 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Reports the whole input as taken, because incoming_ keeps what GnuTLS has not read yet, such as
// half a record. After a failure it takes nothing until cleanup().
int XamvoTls::decrypt(const std::string& data) {
  if (failed_) return 0;
  incoming_ += data;
  if (!m_secure) {
    handshake();
    return static_cast<int>(data.size());
  }
  Drain();
  return static_cast<int>(data.size());
}

void XamvoTls::Drain() {
  const unsigned generation = generation_;
  char buf[16384];
  // TLS 1.3 answers AGAIN after a post-handshake message (a session ticket) even when
  // more records are waiting, in our buffer or already in GnuTLS's: only an AGAIN that
  // consumed nothing, twice in a row, means that more data must come first.
  int idleAgains = 0;
  while (session_ && !failed_) {
    const size_t before = incoming_.size();
    ssize_t n;
    {
      InCall call(*this);  // may answer the peer (a key update) through Push
      n = gnutls_record_recv(session_, buf, sizeof(buf));
    }
    if (generation != generation_) return;
    if (n > 0) {
      idleAgains = 0;
      if (m_handler) m_handler->handleDecryptedData(this, std::string(buf, static_cast<size_t>(n)));
      if (generation != generation_) return;  // torn down by what the data caused
      continue;
    }
    if (n == 0) return;
    if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) {
      // Say 300 bytes wait and a ticket uses 250: AGAIN comes back with 50 left, so the loop reads
      // on. If those 50 are only part of a record they are pulled too, and the next two calls,
      // which consume nothing, end the loop.
      if (incoming_.size() < before) {
        idleAgains = 0;
        continue;
      }
      if (++idleAgains < 2) continue;
      return;
    }
    if (!gnutls_error_is_fatal(static_cast<int>(n))) continue;
    Fail();
    return;
  }
}

// Reported as a failed handshake, which makes gloox close with ConnTlsFailed.
void XamvoTls::Fail() {
  // Set before the handler runs, so calls it makes back into encrypt, decrypt or handshake return
  // at once. Only cleanup() clears it.
  failed_ = true;
  m_secure = false;
  if (m_handler) m_handler->handleHandshakeResult(this, false, m_certInfo);
}

// Leaves the object ready for another connection: the credentials stay, and the next handshake()
// opens a new session.
void XamvoTls::cleanup() {
  ++generation_;
  if (session_) {
    // GnuTLS is still working on this session further up the stack, so freeing it waits for
    // ~InCall. Until then the null session_ makes Push and Pull answer EIO.
    if (depth_ > 0) {
      retired_.push_back(session_);
    } else {
      gnutls_deinit(session_);
    }
    session_ = nullptr;
  }
  incoming_.clear();
  m_secure = false;
  m_valid = false;
  failed_ = false;
}

XamvoTls::InCall::~InCall() {
  // Calls can nest, as when a handler called from Push encrypts more data; only the outermost one
  // may free the retired sessions.
  if (--tls_.depth_ > 0) return;
  for (gnutls_session_t s : tls_.retired_) gnutls_deinit(s);
  tls_.retired_.clear();
}

ssize_t XamvoTls::Push(gnutls_transport_ptr_t self, const void* data, size_t size) {
  auto* tls = static_cast<XamvoTls*>(self);
  if (!tls->session_) {  // torn down during this call: the rest goes nowhere
    errno = EIO;
    return -1;
  }
  if (tls->m_handler)
    tls->m_handler->handleEncryptedData(tls, std::string(static_cast<const char*>(data), size));
  return static_cast<ssize_t>(size);
}

// 1 means that data is ready and 0 that the wait timed out. It never waits, since more data can
// only come through decrypt() on this same thread.
int XamvoTls::PullTimeout(gnutls_transport_ptr_t self, unsigned int) {
  return static_cast<XamvoTls*>(self)->incoming_.empty() ? 0 : 1;
}

ssize_t XamvoTls::Pull(gnutls_transport_ptr_t self, void* data, size_t size) {
  auto* tls = static_cast<XamvoTls*>(self);
  if (!tls->session_) {
    errno = EIO;
    return -1;
  }
  if (tls->incoming_.empty()) {
    // Makes GnuTLS return GNUTLS_E_AGAIN instead of treating the -1 as a broken transport.
    gnutls_transport_set_errno(tls->session_, EAGAIN);
    return -1;
  }
  // GnuTLS may ask for less than has arrived: if 300 bytes wait and 5 are wanted, 295 stay for the
  // next call.
  size_t n = std::min(size, tls->incoming_.size());
  std::memcpy(data, tls->incoming_.data(), n);
  tls->incoming_.erase(0, n);
  return static_cast<ssize_t>(n);
}
