#pragma once
// What the user agent lets liblinphone read from its SIP socket: datagrams from the
// configured SIP servers and SBCs only, within limits on their size and line lengths.
// The distribution's liblinphone crashes on some over-long header values (a quoted
// display name of about 1 020 characters or more), and it parses every datagram that
// reaches its socket; these checks run on the bytes before it does. A header that
// lists values (a registrar's Contact with every binding of the account, Via, Route)
// may be as long as the datagram: each of its values keeps the line limit.

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace WY {

struct SipDatagramLimits {
  static constexpr size_t kMaxDatagram = 16384;
  // A header with its folded lines, one value of a list header, or a body line.
  static constexpr size_t kMaxLine = 1000;
  static constexpr size_t kMaxHeaders = 100;
};

// True when every line of the datagram (start line, headers with their continuation
// lines, body lines) is within the limits and the datagram itself is. Of a list header
// only each comma-separated value (outside quotes and angle brackets) is held to
// kMaxLine.
bool SipDatagramWithinLimits(std::string_view datagram);

// The Call-ID of a request that opens a dialog or stands alone (its To has no tag),
// empty for a response, a request inside a dialog or a datagram without one. Header
// names in either case and their compact forms; the value without surrounding blanks.
std::string_view SipNewRequestCallId(std::string_view datagram);

// The Call-ID of an INVITE or UPDATE inside a dialog (its To has a tag): the far end's
// change of a session; empty for anything else.
std::string_view SipSessionChangeCallId(std::string_view datagram);

// IPv4 addresses and ports whose datagrams are taken.
class SipPeerSet {
 public:
  // "host", "host:port", "sip:host:port;params" (any scheme letter case); 5060 when no
  // port is named. The host is resolved now (IPv4); false when it does not resolve.
  bool Add(const std::string& address);
  void Clear() { peers_.clear(); }
  bool Empty() const { return peers_.empty(); }
  bool Contains(const sockaddr_in& from) const;

  // "host" and port of an address as Add reads it; port 5060 when none is named.
  static bool Split(const std::string& address, std::string& host, uint16_t& port);

 private:
  struct Peer {
    in_addr_t address;  // network order
    in_port_t port;     // network order
  };
  std::vector<Peer> peers_;
};

}  // namespace WY
