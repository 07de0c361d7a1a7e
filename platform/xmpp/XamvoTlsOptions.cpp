/*
 * Keeps one process-wide copy of the TLS settings behind a mutex; until one is set, each read
 * builds the defaults, with the CA file taken from the environment.
 */
#include "platform/xmpp/XamvoTlsOptions.h"

#include <cctype>
#include <cstdlib>
#include <mutex>
#include <optional>

namespace {
std::mutex g_tlsLock;
std::optional<XamvoTlsOptions> g_options;
}  // namespace

XamvoTlsOptions CurrentXamvoTlsOptions() {
  std::lock_guard<std::mutex> lock(g_tlsLock);
  if (g_options) return *g_options;
  XamvoTlsOptions defaults;
  if (const char* ca = std::getenv("ZALVO_XMPP_CA_FILE")) defaults.caFile = ca;
  return defaults;
}

void SetXamvoTlsOptions(const XamvoTlsOptions& options) {
  XamvoTlsOptions copy = options;
  std::string pin;
  // Keeps only the hex digits, in lower case, so "AB:CD" becomes "abcd", the form Sha256Hex
  // produces.
  for (char c : copy.sha256Pin) {
    if (std::isxdigit(static_cast<unsigned char>(c)))
      pin += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  copy.sha256Pin = pin;
  std::lock_guard<std::mutex> lock(g_tlsLock);
  g_options = copy;
}
