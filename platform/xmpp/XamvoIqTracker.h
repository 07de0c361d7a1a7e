// The IQs sent with an id of the caller's and still unanswered, with the entity each
// was addressed to. An answer is accepted only from that entity (or, for a request to
// the server or to the user's own account, from the server or the account): ids are
// small sequential numbers, so any contact could otherwise answer in the server's name.
//
// Owned by one connection and used only on its thread.
#pragma once

#include <chrono>
#include <map>
#include <string>

class XamvoIqTracker {
 public:
  using Clock = std::chrono::steady_clock;

  // ownJid: the user's full JID once bound (its bare part and domain are accepted for
  // requests without "to" or to the own account).
  void SetOwnJid(const std::string& ownJid);

  // Records a sent request; `to` is its "to" attribute (may be empty). A later request
  // with the same id replaces the earlier one.
  void Add(int id, const std::string& to, Clock::time_point now = Clock::now());

  // For an incoming answer: true (and forgets the request) when `idText` is the decimal
  // text of a tracked id and `from` may answer it. idOut receives the id.
  bool Take(const std::string& idText, const std::string& from, int* idOut);

  // Forgets everything (the stream ended: nothing more can be answered).
  void Clear() { pending_.clear(); }

  size_t Size() const { return pending_.size(); }

  // Unanswered requests older than this are forgotten when new ones are added.
  static constexpr std::chrono::minutes kForgetAfter{10};

 private:
  struct Pending {
    std::string to;  // normalised
    Clock::time_point sent;
  };
  bool MayAnswer(const std::string& to, const std::string& from) const;
  void Expire(Clock::time_point now);

  std::map<int, Pending> pending_;
  std::string ownFull_, ownBare_, ownDomain_;
  Clock::time_point lastExpiry_{};
};
