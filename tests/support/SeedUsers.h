#pragma once
// The seed accounts the end-to-end tests log in with, and the development server the
// client talks to: alice, bob, carol, dave and erin with passwords "<name>123" and
// mobiles 13800000001-5, mallory without a mobile. Header only: any test that
// includes DevServer.h can use it.

#include <initializer_list>
#include <string>
#include <vector>

#include "platform/base/TextConv.h"
#include "session/proto/ProtocolConstants.h"
#include "tests/support/DevServer.h"

// How the seed users' display names are set.
enum class SeedNames {
  kNone,   // none: the server shows the account name
  kLatin,  // "Alice", "Bob", ...
  kHan,    // "Alice 王", "Bob 李", "Carol 张"
};

inline DevServerUser SeedUser(const std::string& name, SeedNames names = SeedNames::kNone) {
  struct Seed {
    const char* name;
    const char* mobile;
    const char* latin;
    const char* han;
  };
  static const Seed kSeeds[] = {
      {"alice", "13800000001", "Alice", "Alice 王"},  {"bob", "13800000002", "Bob", "Bob 李"},
      {"carol", "13800000003", "Carol", "Carol 张"}, {"dave", "13800000004", "Dave", "Dave"},
      {"erin", "13800000005", "Erin", "Erin"},        {"mallory", "", "Mallory", "Mallory"}};
  for (const Seed& s : kSeeds) {
    if (name != s.name) continue;
    DevServerUser user{name, name + "123", s.mobile, "", ""};
    if (names == SeedNames::kLatin) user.display = s.latin;
    if (names == SeedNames::kHan) user.display = s.han;
    return user;
  }
  return {name, name + "123", "", "", ""};
}

inline std::vector<DevServerUser> SeedUsers(std::initializer_list<const char*> names,
                                            SeedNames display = SeedNames::kNone) {
  std::vector<DevServerUser> users;
  for (const char* name : names) users.push_back(SeedUser(name, display));
  return users;
}

// A development server for the client: the seed users and the client's namespaces.
inline DevServerOptions ClientServerOptions(std::initializer_list<const char*> names,
                                            SeedNames display = SeedNames::kNone) {
  DevServerOptions options;
  options.users = SeedUsers(names, display);
  options.nsBase = CStringToUtf8(kNamespaceBase);
  return options;
}
