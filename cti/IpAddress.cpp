/*
 * Turns endpoint text into host and port values and walks a list of them. A list is split at ";",
 * and each part holding a ":" is split again there, with blanks trimmed at each step. Text that
 * does not fit raises no error: a part without ":" is skipped and an unreadable port becomes 0. A
 * walk needs First before GetNext, since a new or cleared list has its cursor past the end.
 */
#include "cti/IpAddress.h"

#include <cstdlib>

namespace WY {

namespace {
std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(sep, start);
    parts.push_back(Trim(text.substr(start, at == std::string::npos ? std::string::npos : at - start)));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return parts;
}

// Reads the number at the front and ignores what follows, so "5060x" gives 5060; no digits, or a
// value beyond 32 bits, gives 0.
int LeadingInt(const std::string& s) {
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  if (end == s.c_str() || v < -2147483647L || v > 2147483647L) return 0;
  return static_cast<int>(v);
}
}  // namespace

IpAddress::IpAddress(const std::string& text) { Assign(text); }

void IpAddress::Assign(const std::string& text) {
  const std::vector<std::string> parts = Split(Trim(text), ':');
  if (parts.size() < 2) return;
  _host = parts[0];
  _port = LeadingInt(parts[1]);
}

IpAddrList::IpAddrList(const std::string& text) { LoadFromString(text); }
IpAddrList::IpAddrList(const IpAddrList& other) = default;
IpAddrList& IpAddrList::operator=(const IpAddrList& other) = default;

void IpAddrList::LoadFromString(const std::string& text) {
  const std::string trimmed = Trim(text);
  if (trimmed.empty()) return;
  std::vector<std::string> parts = Split(trimmed, ';');
  if (!parts.empty() && parts.back().empty()) parts.pop_back();  // a trailing ";"
  for (const std::string& part : parts) {
    if (part.find(':') == std::string::npos) continue;
    _items.emplace_back(part);
  }
}

void IpAddrList::Add(const IpAddress& address) { _items.push_back(address); }

void IpAddrList::Clear() {
  _items.clear();
  _cursor = static_cast<size_t>(-1);
}

bool IpAddrList::GetNext(IpAddress& address) {
  // The unset cursor is the largest size_t, so this one test covers both the end and a missing
  // First.
  if (_cursor >= _items.size()) return false;
  address = _items[_cursor++];
  return true;
}

}  // namespace WY
