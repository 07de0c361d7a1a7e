/*
 * Pairs incoming IQ answers with the requests awaiting them. Add stores the normalised addressee
 * under the id; Take parses the id, has MayAnswer compare the sender, and erases the entry only on
 * success, so an answer from the wrong sender leaves the request waiting.
 */
#include "platform/xmpp/XamvoIqTracker.h"

#include <gloox/jid.h>

#include <charconv>

namespace {

std::string Normalise(const std::string& jid) {
  if (jid.empty()) return {};
  gloox::JID parsed(jid);
  // A malformed address must not turn into an empty string, since MayAnswer reads an empty sender
  // as the server.
  return parsed ? parsed.full() : std::string("\x01invalid");
}

}  // namespace

void XamvoIqTracker::SetOwnJid(const std::string& ownJid) {
  gloox::JID own(ownJid);
  ownFull_ = own.full();
  ownBare_ = own.bare();
  ownDomain_ = own.server();
}

void XamvoIqTracker::Add(int id, const std::string& to, Clock::time_point now) {
  Expire(now);
  pending_[id] = Pending{Normalise(to), now};
}

bool XamvoIqTracker::Take(const std::string& idText, const std::string& from, int* idOut) {
  int id = 0;
  const char* end = idText.data() + idText.size();
  auto [ptr, ec] = std::from_chars(idText.data(), end, id);
  // For "12x" from_chars yields 12 but stops short of end, so the text is refused.
  if (ec != std::errc() || ptr != end || idText.empty()) return false;
  auto it = pending_.find(id);
  if (it == pending_.end()) return false;
  if (!MayAnswer(it->second.to, Normalise(from))) return false;
  pending_.erase(it);
  *idOut = id;
  return true;
}

bool XamvoIqTracker::MayAnswer(const std::string& to, const std::string& from) const {
  if (from == to) return true;
  // The server answers for the account: without "from", or from the bare JID / domain.
  const bool toAccount = to.empty() || to == ownBare_;
  if (!toAccount) return false;
  return from.empty() || from == ownBare_ || from == ownFull_ || (to.empty() && from == ownDomain_);
}

void XamvoIqTracker::Expire(Clock::time_point now) {
  // Only Add triggers a sweep, at most every 30 seconds, so an entry can outlive kForgetAfter.
  if (now - lastExpiry_ < std::chrono::seconds(30)) return;
  lastExpiry_ = now;
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (now - it->second.sent > kForgetAfter)
      it = pending_.erase(it);
    else
      ++it;
  }
}
