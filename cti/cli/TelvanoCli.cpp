// telvano-cli: logs in to a CTI server, sends requests and prints every
// acknowledgement and notification until the time is up or the link is lost.
//
//   telvano-cli --host H --port P --user U --password PW [--wait SECONDS]
//               [REQUEST ARGS...]...
// Requests: make-call NUMBER | end-call CALLID | hold-call CALLID | send-dtmf CALLID DIGITS
//           bind-phone | db-password | conference-list | conference-members CONFID
//           user-status STATUS | subscribe-status USER... | mail-list | cfg-file TYPE
//           three-party CALLID1 CALLID2 | keep-alive | logout
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cti/VmtCtiW.h"
#include "cti/cli/PrintingListener.h"

namespace {

// Runs one scripted session: parse the command line, log in, send the requests in the order given,
// then wait while the listener prints what comes back. Options are taken out in a first pass, so
// they may stand between requests; the remaining words are walked with one index that each request
// moves past its own arguments. Replies do not steer the requests, as main reads only the
// listener's login and link flags. The exit code is 0 after the final wait, 1 for a failed login
// and 2 for bad usage or an unknown request.
int Usage() {
  std::fprintf(stderr,
               "usage: telvano-cli --host H --port P --user U --password PW [--wait SECONDS] [REQUEST ARGS...]...\n"
               "requests: make-call NUMBER, end-call CALLID, hold-call CALLID, send-dtmf CALLID DIGITS,\n"
               "  bind-phone, db-password, conference-list, conference-members CONFID, user-status STATUS,\n"
               "  subscribe-status USER..., mail-list, cfg-file TYPE, three-party CALLID1 CALLID2,\n"
               "  keep-alive, logout\n");
  return 2;
}

// Text without leading digits gives 0 and parsing stops at the first other character, so ""
// becomes 0 and "12ab" becomes 12. Base 10 is fixed, so "010" is 10 and not octal.
unsigned ToUnsigned(const std::string& s) { return static_cast<unsigned>(std::strtoul(s.c_str(), nullptr, 10)); }

}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1", user, password;
  int port = 0;
  double wait = 2.0;
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Moves i past the value, so the loop does not read it again as an option. A missing value
    // gives an empty string: a trailing --port becomes 0 and ends in Usage below.
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (a == "--host") host = value();
    else if (a == "--port") port = std::atoi(value().c_str());
    else if (a == "--user") user = value();
    else if (a == "--password") password = value();
    else if (a == "--wait") wait = std::atof(value().c_str());
    else if (a == "--help" || a == "-h") return Usage();
    else words.push_back(a);
  }
  // An empty password is let through to the login; only the port and the user are required.
  if (port <= 0 || user.empty()) return Usage();

  PrintingListener listener;
  WY::VmtCtiW cti;
  // Registered before Login, so that an early login answer finds the listener in place. The
  // listener is declared before cti and therefore outlives it.
  cti.RegisterListener(&listener);
  cti.SetRemoteAddr(host.c_str(), port);
  if (!cti.Login(WY::VmtLoginNormal, user.c_str(), password.c_str(), 5)) {
    cti.RegisterListener(nullptr);
    return 1;
  }
  // Waits for 100 rounds of 50 ms, about 5 seconds, and ends early on an answer or a lost link.
  for (int i = 0; i < 100 && !listener.loggedIn && !listener.linkLost; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Covers both a wait without an answer and an answer with a non-zero result.
  if (!listener.loggedIn || listener.loginResult != 0) {
    cti.RegisterListener(nullptr);
    return 1;
  }

  // Raised once per request word, so the first request is 1, which lets the printed seq be matched
  // to the command line. three-party, keep-alive and logout use up a number without sending it.
  unsigned short seq = 0;
  bool loggedOut = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    // Takes the next word whatever it is, so a forgotten argument swallows the following request:
    // "end-call mail-list" asks to end call 0.
    auto arg = [&]() -> std::string { return i + 1 < words.size() ? words[++i] : std::string(); };
    ++seq;
    if (w == "make-call") {
      // The braces zero the struct, so fields not set below go out as zero and not as stack
      // contents. The other requests rely on the same.
      WY::MakeCallReq r{};
      WY::BoundedCopy(r.user, user.c_str());
      WY::BoundedCopy(r.number, arg().c_str());
      cti.MakeCall(seq, r);
    } else if (w == "end-call") {
      WY::EndCallReq r{};
      WY::BoundedCopy(r.user, user.c_str());
      r.callId = ToUnsigned(arg());
      cti.EndCall(seq, r);
    } else if (w == "hold-call") {
      WY::HoldCallReq r{};
      WY::BoundedCopy(r.user, user.c_str());
      r.callId = ToUnsigned(arg());
      r.hold = 1;
      cti.HoldCall(seq, r);
    } else if (w == "send-dtmf") {
      WY::SendDtmfReq r{};
      WY::BoundedCopy(r.user, user.c_str());
      r.callId = ToUnsigned(arg());
      WY::BoundedCopy(r.digits, arg().c_str());
      cti.SendDtmf(seq, r);
    } else if (w == "bind-phone") {
      WY::BindPhoneReq r{};
      WY::BoundedCopy(r.user, user.c_str());
      r.bindType = 2;
      // For user anna the device is "WY_RZ_PC anna"; the space is part of the name.
      WY::BoundedCopy(r.device, ("WY_RZ_PC " + user).c_str());
      cti.BindPhone(seq, r);
    } else if (w == "db-password") {
      WY::GetDbPwdReq r{};
      WY::BoundedCopy(r.user, user.c_str());
      cti.GetDbPwd(seq, r);
    } else if (w == "conference-list") {
      WY::ConferenceListReq r{};
      WY::BoundedCopy(r.user, user.c_str());
      cti.GetConferenceList(seq, r);
    } else if (w == "conference-members") {
      WY::ConferenceMembersReq r{};
      WY::BoundedCopy(r.user, user.c_str());
      r.confId = ToUnsigned(arg());
      cti.GetConferenceMembers(seq, r);
    } else if (w == "user-status") {
      WY::ChangeUserStatusReq r{};
      WY::BoundedCopy(r.user, user.c_str());
      // Keeps only the low 8 bits, so 256 becomes 0.
      r.status = static_cast<uint8_t>(ToUnsigned(arg()));
      cti.ChangeUserStatus(seq, r);
    } else if (w == "subscribe-status") {
      // Collects words up to the first one with a hyphen, which is how a request such as mail-list
      // ends the list. "anna ben mail-list" gives "anna;ben;" with length 9.
      std::string users;
      while (i + 1 < words.size() && words[i + 1].find('-') == std::string::npos) users += words[++i] + ";";
      WY::SubscribeUserStatusReq r{};
      WY::BoundedCopy(r.user, user.c_str());
      r.flag = 1;
      r.length = static_cast<uint16_t>(users.size());
      // Points into the local string, so the data is valid only until this branch ends.
      r.data = users.c_str();
      cti.SubscribeUserStatus(seq, r);
    } else if (w == "mail-list") {
      WY::GetMailListReq r{};
      WY::BoundedCopy(r.user, user.c_str());
      r.count = 20;
      cti.GetMailList(seq, r);
    } else if (w == "cfg-file") {
      WY::GetCfgFileReq r{};
      WY::BoundedCopy(r.user, user.c_str());
      r.fileType = static_cast<uint8_t>(ToUnsigned(arg()));
      cti.GetCfgFile(seq, r);
    } else if (w == "three-party") {
      // Separate declarators are evaluated left to right, so a gets CALLID1. Two arg() calls
      // inside one argument list would have no fixed order.
      const unsigned a = ToUnsigned(arg()), b = ToUnsigned(arg());
      cti.CreateTripartiteConf(a, b);
    } else if (w == "keep-alive") {
      cti.KeepAlive();
    } else if (w == "logout") {
      cti.Logout(user.c_str());
      // Keeps the end of main from logging out a second time.
      loggedOut = true;
    } else {
      // Words are checked only when reached, so the requests before this one have already been
      // sent.
      std::fprintf(stderr, "telvano-cli: unknown request %s\n", w.c_str());
      cti.RegisterListener(nullptr);
      return 2;
    }
  }
  // The time counts from the last request, on a clock that ignores changes to the system time. A
  // wait of 0.25 gives 250 ms; zero or less skips the loop.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(wait * 1000));
  while (std::chrono::steady_clock::now() < end && !listener.linkLost)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!loggedOut && !listener.linkLost) cti.Logout(user.c_str());
  cti.RegisterListener(nullptr);
  return 0;
}
