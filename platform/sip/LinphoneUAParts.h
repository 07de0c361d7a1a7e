#pragma once
// Helpers shared by the files of the liblinphone agent (LinphoneUA.h).

#include <string>

namespace WY {

// Whether ZALVO_SIP_LOG asks for the stack's and the agent's log lines.
bool SipLog();

// "Sip:host" and "SIP:host" name the same URI as "sip:host".
std::string NormalizeScheme(std::string uri);

// The local IPv4 address the system sends from towards `address` ("sip:host:port"...);
// empty when the host does not resolve or no route leads there.
std::string LocalAddressTowards(const std::string& address);

}  // namespace WY
