// Starts the SIP user agent as the program does (the loader, then Start), opens
// /dev/null as a sign that opens are seen, and ends without tearing the stack down, as
// the program does. Exit status: 0 when the agent started.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/sip/VmtSipUA.h"

int main() {
  const int status = WY::VmtSipUA::Instance()->Start();
  const int witness = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (witness >= 0) close(witness);
  std::fprintf(stderr, "started: %d\n", status);
  std::fflush(stderr);
  std::_Exit(status == 0 ? 0 : 1);
}
