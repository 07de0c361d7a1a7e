/*
 * Keeps an ordered list of dial rules and applies the first one whose pattern fits a number. Parse
 * replaces the whole list and precomputes the counts and fixed positions that Matches then
 * compares.
 */
#include "telephony/agent/Prefix.h"

Prefix& Prefix::Instance() {
  static Prefix prefix;
  return prefix;
}

// The pattern "9xx" has fixedCount 3 and one fixed character, "9" at 0: "912" fits, "9123" is too
// long. "9@" has fixedCount 1 and accepts "9" and anything longer that starts with it.
bool PrefixRule::Matches(const CString& number) const {
  const int n = number.GetLength();
  if (n < fixedCount) return false;
  if (n != fixedCount && atCount == 0) return false;
  for (const auto& [position, ch] : fixedChars) {
    // A pattern with "@" before a fixed character can place it past a short number.
    if (position >= n || number[position] != ch) return false;
  }
  return true;
}

void Prefix::Parse(const CString& rules) {
  Clear();
  int pos = 0;
  while (pos <= rules.GetLength()) {
    int end = rules.Find(u',', pos);
    if (end < 0) end = rules.GetLength();
    const CString piece = rules.Mid(pos, end - pos);
    pos = end + 1;
    if (piece.IsEmpty()) continue;
    const int colon = piece.Find(u':');
    // A piece without a colon is dropped, so "9xx:0,,12" yields one rule.
    if (colon < 0) continue;
    auto rule = std::make_unique<PrefixRule>();
    rule->pattern = piece.Left(colon);
    rule->prefix = piece.Mid(colon + 1);
    for (int i = 0; i < rule->pattern.GetLength(); ++i) {
      const char16_t c = rule->pattern[i];
      if (c == u'@') {
        ++rule->atCount;
        continue;
      }
      ++rule->fixedCount;
      // The index counts "@" signs too, so the stored position is the one in the pattern. Only a
      // lower-case "x" is a wildcard.
      if (c != u'x') rule->fixedChars.emplace_back(i, c);
    }
    rules_.push_back(std::move(rule));
  }
}

bool Prefix::AddPrefix(CString& number) const {
  for (const auto& rule : rules_) {
    if (rule->Matches(number)) {
      number = rule->prefix + number;
      return true;
    }
  }
  return false;
}

// The pattern is tested against the number as passed in, prefix included: the rule "0@:0" turns
// "0123" into "123". The result is true whenever a rule fits, even if there was no prefix to
// remove.
bool Prefix::StripPrefix(CString& number) const {
  for (const auto& rule : rules_) {
    if (!rule->Matches(number)) continue;
    if (!rule->prefix.IsEmpty() && number.Left(rule->prefix.GetLength()) == rule->prefix)
      number = number.Mid(rule->prefix.GetLength());
    return true;
  }
  return false;
}
