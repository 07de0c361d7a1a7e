#pragma once
// Downloads over Qt Network, which is a library of its own (libzalvo_download.so) loaded
// with the first download, so starting the program maps neither Qt Network nor the
// Kerberos and proxy libraries under it.

#include <QString>
#include <cstdint>

// Downloads an http or https address into `target`; false for any other scheme, a
// status other than 200, a body above maxBytes, a failure within 15 s (the partial file
// is removed then) or the library missing. Waits in a local event loop; UI thread.
bool DownloadUrlToFile(const QString& url, const QString& target, int64_t maxBytes);
