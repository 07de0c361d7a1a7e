// TLS settings of the XMPP component; see Xamvo_SetTlsOptions.
#pragma once

#include <string>

struct XamvoTlsOptions {
  int policy = 2;         // XAMVO_TLS_*: required unless a caller lowers it
  std::string caFile;     // extra trusted certificates (PEM), beside the system's
  std::string sha256Pin;  // lower-case hex SHA-256 of the accepted server certificate
};

// The settings in force (process-wide, thread-safe).
XamvoTlsOptions CurrentXamvoTlsOptions();
void SetXamvoTlsOptions(const XamvoTlsOptions& options);
