#pragma once
// One blocking HTTP GET of a URL into a local file. The body goes to a ".part"
// file beside the target, which replaces the target only when the whole body has
// arrived with status 200, so a failed download never leaves a cut-off file under
// the target's name. Any thread (the download module runs it on a task thread).

#include <string>

struct HttpFileGetResult {
  int Code = -1;       // 0: the file is complete
  int HttpStatus = 0;  // 0 when no answer came
  long long Bytes = 0;
  std::string Error;  // for the log
};

// url: "http://host[:port]/path[?query]"; other schemes fail. timeoutSeconds bounds
// the connection and each wait for data.
HttpFileGetResult HttpGetToFile(const std::string& url, const std::string& targetPath,
                                int timeoutSeconds);

// The URL with the value of its "token" query parameter masked, for the log.
std::string MaskUrlToken(const std::string& url);
