/*
 * Judges a SIP datagram from its raw bytes and its sender from the socket address, without a full
 * SIP parser. The size check walks the text once, line by line, and stops at the first breach. The
 * two Call-ID lookups share one header scan and differ only in which method and To tag they
 * accept. Peers are resolved to IPv4 addresses when they are added, so a later match is a plain
 * comparison with no name lookup. The text functions keep nothing between calls, and the Call-IDs
 * they return are views into the caller's buffer, valid only while that buffer is unchanged.
 */
#include "platform/sip/SipDatagramGuard.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace WY {

namespace {

// ASCII names compare without regard to case. The casts matter: tolower on a negative char is
// undefined, and these bytes come from the network.
bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // A carriage return is trimmed only at the back, because ReadRequestIds cuts lines at the line
  // feed and leaves it there.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// Headers whose value is a comma-separated list that a server may make long: every
// binding of the account in a registrar's answer, the hops of a request.
bool IsListHeader(std::string_view name) {
  std::string_view names =
      "Contact m Via v Route Record-Route Path Service-Route Allow Supported k Require "
      "Proxy-Require Unsupported Accept Allow-Events u P-Associated-URI";
  while (!names.empty()) {
    const size_t end = std::min(names.find(' '), names.size());
    if (SameLetters(name, names.substr(0, end))) return true;
    // The last name has no space after it, so the step is capped at what is left; remove_prefix
    // past the end would be undefined.
    names.remove_prefix(std::min(end + 1, names.size()));
  }
  return false;
}

// The values of a list header, line by line: each value between the commas outside
// quotes and angle brackets is held to the line limit.
class ListValues {
 public:
  // False once a value is over the limit.
  bool Take(std::string_view line) {
    for (size_t at = 0; at < line.size(); ++at) {
      const char c = line[at];
      if (quoted_) {
        if (c == '\\') {
          // An escaped pair counts as two characters, one here and one below, and its second
          // character can't close the quotes.
          ++value_;
          if (++at >= line.size()) break;
        } else if (c == '"') {
          quoted_ = false;
        }
      } else if (inUri_) {
        if (c == '>') inUri_ = false;
      } else if (c == '"') {
        quoted_ = true;
      } else if (c == '<') {
        inUri_ = true;
      } else if (c == ',') {
        // The comma starts a new count and isn't counted itself. Three Contact values of 400
        // characters pass although the line exceeds 1200, while a single value fails at its 1001st
        // character.
        value_ = 0;
        continue;
      }
      if (++value_ > SipDatagramLimits::kMaxLine) return false;
    }
    return true;
  }

 private:
  // These outlive a call to Take, so a value, quoted string or URI that runs on into a folded line
  // keeps its count and state. A new header needs a fresh object.
  size_t value_ = 0;
  bool quoted_ = false;
  bool inUri_ = false;
};

}  // namespace

bool SipDatagramWithinLimits(std::string_view datagram) {
  if (datagram.size() > SipDatagramLimits::kMaxDatagram) return false;
  size_t at = 0;
  // Keep-alives and the empty lines a sender may put before the start line.
  while (at < datagram.size() && (datagram[at] == '\r' || datagram[at] == '\n')) ++at;
  bool inHeaders = true;
  bool startLine = true;
  size_t headers = 0;
  size_t logical = 0;  // the current header with its continuation lines
  bool list = false;   // the current header is a list header
  ListValues values;
  while (at < datagram.size()) {
    size_t end = datagram.find('\n', at);
    // A last line without a line feed still counts as a line; the step past its end then finishes
    // the loop.
    if (end == std::string_view::npos) end = datagram.size();
    size_t length = end - at;
    if (length > 0 && datagram[at + length - 1] == '\r') --length;
    const std::string_view line = datagram.substr(at, length);
    if (inHeaders) {
      // The first empty line ends the headers. Later empty lines belong to the body and pass.
      if (length == 0) {
        inHeaders = false;
      } else if (startLine) {
        startLine = false;
        if (length > SipDatagramLimits::kMaxLine) return false;
      } else if (line.front() == ' ' || line.front() == '\t') {
        if (list) {
          if (!values.Take(line)) return false;
        } else {
          // Folded pieces add up: a header of 600 characters with a continuation of 500 makes 1100
          // and is refused, though each line alone would pass.
          logical += length;
          if (logical > SipDatagramLimits::kMaxLine) return false;
        }
      } else {
        // Only lines that begin a header are counted, so the 101st header is refused however the
        // earlier ones were folded.
        if (++headers > SipDatagramLimits::kMaxHeaders) return false;
        const size_t colon = line.find(':');
        list = colon != std::string_view::npos && IsListHeader(Trimmed(line.substr(0, colon)));
        if (list) {
          values = ListValues();
          // Take sees only what follows the colon, so the part before it is measured here; blanks
          // ahead of the colon could otherwise make it long without changing the trimmed name.
          if (colon > SipDatagramLimits::kMaxLine || !values.Take(line.substr(colon + 1)))
            return false;
        } else {
          logical = length;
          if (logical > SipDatagramLimits::kMaxLine) return false;
        }
      }
    } else if (length > SipDatagramLimits::kMaxLine) {
      return false;
    }
    at = end + 1;
  }
  return true;
}

namespace {

// Whether a To or From value carries a tag parameter: a ';' outside the URI's angle
// brackets and outside a quoted display name (either may hold ";tag=" or '>' itself).
bool HasTag(std::string_view value) {
  bool quoted = false;
  bool inUri = false;
  for (size_t at = 0; at < value.size(); ++at) {
    const char c = value[at];
    if (quoted) {
      if (c == '\\') ++at;  // a quoted pair
      else if (c == '"') quoted = false;
    } else if (inUri) {
      if (c == '>') inUri = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '<') {
      inUri = true;
    } else if (c == ';') {
      // The name runs to the next '=' or ';'. With neither left, find_first_of gives npos and
      // substr cuts the huge length to the end of the value, so a bare ";tag" counts too.
      const std::string_view name =
          Trimmed(value.substr(at + 1, value.find_first_of("=;", at + 1) - at - 1));
      if (SameLetters(name, "tag")) return true;
    }
  }
  return false;
}

}  // namespace

namespace {

// What a request's start line and dialog headers name.
struct RequestIds {
  bool request = false;
  std::string_view method;
  std::string_view callId;
  bool seenTo = false;
  bool toTagged = false;
};

// Stops at the first blank line, so body text can't pass for a header. The start line is taken as
// a request unless it begins with "SIP/".
RequestIds ReadRequestIds(std::string_view datagram) {
  RequestIds ids;
  size_t at = 0;
  while (at < datagram.size() && (datagram[at] == '\r' || datagram[at] == '\n')) ++at;
  if (datagram.substr(at, 4) == "SIP/") return ids;  // a response
  bool inTo = false;
  bool inCallId = false;
  bool first = true;
  while (at < datagram.size()) {
    size_t end = datagram.find('\n', at);
    if (end == std::string_view::npos) end = datagram.size();
    const std::string_view line = datagram.substr(at, end - at);
    at = end + 1;
    if (Trimmed(line).empty()) break;  // the headers' end
    if (first) {
      first = false;
      ids.request = true;
      ids.method = line.substr(0, line.find(' '));
      continue;
    }
    if (line.front() == ' ' || line.front() == '\t') {
      // A folded line continues the header before it.
      if (inTo && HasTag(line)) ids.toTagged = true;
      // Covers a Call-ID whose value begins only on the folded line; once a value is found,
      // further folds leave it alone.
      if (inCallId && ids.callId.empty()) ids.callId = Trimmed(line);
      continue;
    }
    inTo = false;
    inCallId = false;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = Trimmed(line.substr(0, colon));
    const std::string_view value = Trimmed(line.substr(colon + 1));
    if (SameLetters(name, "Call-ID") || SameLetters(name, "i")) {
      ids.callId = value;
      inCallId = true;
    } else if (SameLetters(name, "To") || SameLetters(name, "t")) {
      ids.seenTo = inTo = true;
      if (HasTag(value)) ids.toTagged = true;
    }
  }
  return ids;
}

}  // namespace

std::string_view SipNewRequestCallId(std::string_view datagram) {
  const RequestIds ids = ReadRequestIds(datagram);
  // Without a To header the answer is empty, since a missing tag then says nothing about the
  // dialog.
  return ids.request && ids.seenTo && !ids.toTagged ? ids.callId : std::string_view();
}

std::string_view SipSessionChangeCallId(std::string_view datagram) {
  const RequestIds ids = ReadRequestIds(datagram);
  // SIP methods are case-sensitive, so these are compared exactly, unlike header names.
  const bool change = ids.method == "INVITE" || ids.method == "UPDATE";
  return ids.request && change && ids.toTagged ? ids.callId : std::string_view();
}

// Cuts from the outside in. "sip:bob@host:5070;transport=udp" loses its scheme, then its
// parameters, then "bob@", leaving "host:5070". On failure the host is left as it was, but the
// port may already have been set to 5060.
bool SipPeerSet::Split(const std::string& address, std::string& host, uint16_t& port) {
  std::string text = address;
  const size_t colon = text.find(':');
  if (colon != std::string::npos) {
    std::string scheme = text.substr(0, colon);
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // In "host:5070" the first colon ends a host, not a scheme, so only these two prefixes are
    // removed.
    if (scheme == "sip" || scheme == "sips") text.erase(0, colon + 1);
  }
  const size_t params = text.find_first_of(";?>");
  if (params != std::string::npos) text.erase(params);
  const size_t user = text.find('@');
  if (user != std::string::npos) text.erase(0, user + 1);
  port = 5060;
  const size_t portAt = text.rfind(':');
  if (portAt != std::string::npos) {
    const std::string digits = text.substr(portAt + 1);
    char* end = nullptr;
    const long value = std::strtol(digits.c_str(), &end, 10);
    // Refuses an empty port, trailing characters and values outside 1 to 65535; a number too big
    // for strtol comes back as its largest value and fails the same test.
    if (digits.empty() || *end || value <= 0 || value > 65535) return false;
    port = static_cast<uint16_t>(value);
    text.erase(portAt);
  }
  host = text;
  return !host.empty();
}

bool SipPeerSet::Add(const std::string& address) {
  std::string host;
  uint16_t port = 0;
  if (!Split(address, host, port)) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // One socket type is asked for because getaddrinfo otherwise lists an address once for each
  // type.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
  for (addrinfo* a = found; a; a = a->ai_next) {
    if (a->ai_family != AF_INET) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    // A name with several IPv4 addresses adds a peer for each, all with the same port. The port is
    // stored in network order so that Contains can compare it with the socket address unconverted.
    peers_.push_back({in->sin_addr.s_addr, htons(port)});
  }
  freeaddrinfo(found);
  return true;
}

// Address and port must both match: with a peer at port 5060, a datagram from the same host's port
// 5062 is refused. An empty set matches nothing.
bool SipPeerSet::Contains(const sockaddr_in& from) const {
  if (from.sin_family != AF_INET) return false;
  for (const Peer& p : peers_)
    if (p.address == from.sin_addr.s_addr && p.port == from.sin_port) return true;
  return false;
}

}  // namespace WY
