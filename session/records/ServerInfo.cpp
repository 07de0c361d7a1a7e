/*
 * Reads semicolon-separated server lists into the XMPP and SIP entries of ServerInfo, with a
 * tolerant number reader for the ports. ListNamesServer runs its list through ParseXmppServers on
 * a scratch object, so the default port and the stop at an empty host apply there too. Marking
 * works on entries already parsed, so it has to follow the parse.
 */
#include "session/records/ServerInfo.h"

#include <climits>

namespace {

// Every piece between ";", empty ones included.
std::vector<CString> SplitAll(const CString& text) {
  std::vector<CString> pieces;
  int start = 0;
  while (true) {
    int at = text.Find(u';', start);
    if (at < 0) {
      pieces.push_back(text.Mid(start));
      return pieces;
    }
    pieces.push_back(text.Mid(start, at - start));
    start = at + 1;
  }
}

std::vector<CString> SplitNonEmpty(const CString& text) {
  std::vector<CString> pieces = SplitAll(text);
  std::erase_if(pieces, [](const CString& p) { return p.IsEmpty(); });
  return pieces;
}

}  // namespace

int32_t TextToInt(const CString& text) {
  const std::u16string& s = text.str();
  size_t i = 0;
  while (i < s.size() && (s[i] == u' ' || (s[i] >= u'\t' && s[i] <= u'\r'))) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
  long long v = 0;
  for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
    v = v * 10 + (s[i] - u'0');
    // Stopping here keeps v from overflowing however many digits follow; -2147483648 still comes
    // out exact, and anything larger is clamped below.
    if (v > static_cast<long long>(INT_MAX) + 1) break;
  }
  if (negative) v = -v;
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int32_t>(v);
}

void ServerInfo::ParseXmppServers(const CString& text) {
  XmppServers.clear();
  for (const CString& piece : SplitAll(text)) {
    ServerEntry entry;
    int colon = piece.Find(u':');
    if (colon < 0) {
      entry.Host = piece;
      entry.Port = kDefaultXmppPort;
    } else {
      entry.Host = piece.Left(colon);
      entry.Port = TextToInt(piece.Mid(colon + 1));
    }
    // With "a;b:5223;;c" the list becomes a:5222 and b:5223, and c is not reached.
    if (entry.Host.IsEmpty()) break;
    XmppServers.push_back(entry);
    // A text that yields no entry leaves the former current address and port in place.
    if (XmppServers.size() == 1) {
      CurrentServerAddr = entry.Host;
      CurrentServerPort = entry.Port;
    }
  }
}

bool ServerInfo::ListNamesServer(const CString& list, const CString& host, int32_t port) {
  ServerInfo named;
  named.ParseXmppServers(list);
  for (const ServerEntry& n : named.XmppServers) {
    if (n.Port == port && n.Host.CompareNoCase(host) == 0) return true;
  }
  return false;
}

void ServerInfo::MarkUnencryptedXmppServers(const CString& text) {
  for (ServerEntry& entry : XmppServers)
    entry.Unencrypted = ListNamesServer(text, entry.Host, entry.Port);
  CurrentServerUnencrypted = !XmppServers.empty() && XmppServers.front().Unencrypted;
}

void ServerInfo::SetServers(const CString& hosts, const CString& ports) {
  // Empty pieces go before the pairing, so "a;;b" with "5060;5070" gives a:5060 and b:5070.
  std::vector<CString> hostList = SplitNonEmpty(hosts);
  std::vector<CString> portList = SplitNonEmpty(ports);
  SipServers.clear();
  for (size_t i = 0; i < hostList.size() && i < portList.size(); ++i) {
    SipServers.push_back({hostList[i], TextToInt(portList[i])});
  }
}
