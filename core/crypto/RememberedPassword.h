#pragma once
// The remembered login password of the per-user profile: the password in the system
// code page, two-key triple DES under the profile key, stored as upper-case hex.
// Any thread.

#include <string>

#include "platform/base/CString.h"

inline constexpr char kDefaultProfileKey[] = "wqm-pt-7fox-lunr";

// The profile key of this installation: "Security.ProfileKey" of "AppConfig.ini"
// when it is 16 ASCII characters, else the default key.
std::string ProfileKey();

// The hex text stored as "Password"; empty for an empty password.
CString EncodeRememberedPassword(const CString& password, const std::string& key16);
// The password; empty when the text is empty, not hex, or not whole blocks.
CString DecodeRememberedPassword(const CString& hex, const std::string& key16);
