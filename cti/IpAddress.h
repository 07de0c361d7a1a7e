#pragma once
// Network endpoints written as text: "host:port", and ";"-separated lists of them.
// Plain values; one thread at a time.

#include <string>
#include <vector>

#include "cti/Telvano.h"

namespace WY {

class TELVANO_API IpAddress {
 public:
  IpAddress() = default;
  explicit IpAddress(const std::string& text);
  // "host:port" (blanks around either part ignored); without ":" nothing changes.
  void Assign(const std::string& text);
  const std::string& Ip() const { return _host; }
  int Port() const { return _port; }

 private:
  std::string _host = "0.0.0.0";
  int _port = 0;
};

class TELVANO_API IpAddrList {
 public:
  IpAddrList() = default;
  explicit IpAddrList(const std::string& text);
  IpAddrList(const IpAddrList& other);
  IpAddrList& operator=(const IpAddrList& other);

  // Appends every "host:port" part of a ";"-separated text; parts without a port
  // are skipped.
  void LoadFromString(const std::string& text);
  void Add(const IpAddress& address);
  unsigned Count() const { return static_cast<unsigned>(_items.size()); }
  void Clear();
  void First() { _cursor = 0; }
  // False at the end (and before First, or after Clear).
  bool GetNext(IpAddress& address);

 private:
  std::vector<IpAddress> _items;
  size_t _cursor = static_cast<size_t>(-1);
};

}  // namespace WY
