// The one entry point of the SIP library (libzalvo_sip.so): the program loads it when it
// first needs the user agent, so starting the program maps none of the SIP and media
// stack.
#include "platform/sip/LinphoneUA.h"

extern "C" __attribute__((visibility("default"))) WY::VmtSipUA* ZalvoSipUserAgent() {
  return WY::LinphoneUserAgent();
}
