#include "platform/base/SecretText.h"

#include <string_view>

namespace {

// Longer text is cut before it is looked at: a log line or a trace needs no more, and
// every later step is bounded by it.
constexpr size_t kMaxBytes = 32 * 1024;

constexpr std::string_view kKeywords[] = {"password", "passwd", "pwd", "secret", "token"};

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
// Characters of an XML or attribute name.
bool IsNameChar(char c) { return IsLetter(c) || IsDigit(c) || c == '_' || c == ':' || c == '-'; }
bool IsSchemeChar(char c) {
  return IsLetter(c) || IsDigit(c) || c == '+' || c == '.' || c == '-';
}
bool EndsUrl(char c) {
  return IsSpace(c) || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`';
}

bool KeywordAt(std::string_view text, size_t at) {
  for (std::string_view word : kKeywords) {
    if (text.size() - at < word.size()) continue;
    size_t k = 0;
    while (k < word.size() && Lower(text[at + k]) == word[k]) ++k;
    if (k == word.size()) return true;
  }
  return false;
}

// Whether [begin, end) names a secret. Linear in its length (the words are short).
bool NamesASecret(std::string_view text, size_t begin, size_t end) {
  const std::string_view part = text.substr(begin, end - begin);
  for (size_t i = 0; i < part.size(); ++i) {
    const char c = Lower(part[i]);
    if ((c == 'p' || c == 's' || c == 't') && KeywordAt(part, i)) return true;
  }
  return false;
}

bool HasUrlScheme(std::string_view text) {
  return text.find(":/") != std::string_view::npos || text.find(":\\/") != std::string_view::npos;
}

size_t SkipSpaces(std::string_view text, size_t at) {
  while (at < text.size() && IsSpace(text[at])) ++at;
  return at;
}

// The text cut to kMaxBytes at a character boundary, saying how much was left out.
std::string_view CutToBound(std::string_view text, std::string& note) {
  if (text.size() <= kMaxBytes) return text;
  size_t cut = kMaxBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  note = " ... (" + std::to_string(text.size() - cut) + " bytes cut)";
  return text.substr(0, cut);
}

// One pass, every character looked at a bounded number of times:
// - a name holding one of the words, followed by = and a quote: the value up to the
//   same quote becomes ***;
// - an element whose name holds one of the words: its text up to the next tag;
// - a JSON string holding one of the words, followed by : and a string: that string;
// - "scheme://" (also JSON's "scheme:\/\/"): the "?..." up to the end of the URL goes.
// A value that never closes is masked to the end of the text.
class Masker {
 public:
  Masker(std::string_view text, bool keys) : t_(text), keys_(keys) { out_.reserve(text.size()); }

  std::string Run() {
    while (i_ < t_.size()) {
      if (dropFrom_ != kNone && i_ >= dropFrom_) {
        i_ = i_ < dropTo_ ? dropTo_ : i_;
        dropFrom_ = kNone;
        continue;
      }
      const char c = t_[i_];
      if (c == ':' && Url()) continue;
      if (!keys_) {
        Take(c);
        continue;
      }
      if (c == '"' && JsonValue()) continue;
      if (c == '<') {
        Take(c);
        tagName_ = true;
        elementKey_ = false;
        continue;
      }
      if (c == '>') {
        const bool masks = elementKey_ && (i_ == 0 || t_[i_ - 1] != '/');
        elementKey_ = false;
        Take(c);
        if (masks) ElementText();
        continue;
      }
      if (IsNameChar(c)) {
        Name();
        continue;
      }
      if (!IsSpace(c)) tagName_ = false;
      Take(c);
    }
    return std::move(out_);
  }

 private:
  static constexpr size_t kNone = std::string_view::npos;

  void Take(char c) {
    if (IsSchemeChar(c)) {
      schemeHasLetter_ = schemeHasLetter_ || IsLetter(c);
    } else {
      schemeHasLetter_ = false;
    }
    out_ += c;
    ++i_;
  }

  // Copies [i_, to) as it stands.
  void Copy(size_t to) {
    while (i_ < to) Take(t_[i_]);
  }

  // Writes *** in place of [i_, to) and goes on after it.
  void Mask(size_t to) {
    out_ += "***";
    schemeHasLetter_ = false;
    i_ = to;
  }

  bool SchemeColon(size_t at) const {
    return t_.substr(at, 3) == "://" || t_.substr(at, 5) == ":\\/\\/";
  }

  // At ':'. Returns true when it has moved on.
  bool Url() {
    if (!schemeHasLetter_ || dropFrom_ != kNone || i_ < plainUntil_) return false;
    size_t start = kNone;
    if (t_.substr(i_, 3) == "://") start = i_ + 3;
    if (t_.substr(i_, 5) == ":\\/\\/") start = i_ + 5;
    if (start == kNone) return false;
    size_t end = start;
    size_t query = kNone;
    while (end < t_.size() && !EndsUrl(t_[end])) {
      if (t_[end] == '?' && query == kNone) query = end;
      ++end;
    }
    if (query == kNone) {
      // A URL starting inside this one ends where it ends: no query either.
      plainUntil_ = end;
      return false;
    }
    dropFrom_ = query;
    dropTo_ = end;
    Copy(start);
    return true;
  }

  // At '"': a JSON key naming a secret masks its string value.
  bool JsonValue() {
    const size_t close = t_.find('"', i_ + 1);
    if (close == kNone || !NamesASecret(t_, i_ + 1, close)) return false;
    size_t at = SkipSpaces(t_, close + 1);
    if (at >= t_.size() || t_[at] != ':') return false;
    at = SkipSpaces(t_, at + 1);
    if (at >= t_.size() || t_[at] != '"') return false;
    Copy(at + 1);
    size_t end = i_;
    while (end < t_.size() && t_[end] != '"') end += t_[end] == '\\' ? 2 : 1;
    Mask(end < t_.size() ? end : t_.size());
    if (i_ < t_.size()) Take('"');
    return true;
  }

  // At the first character of a name.
  void Name() {
    const size_t begin = i_;
    size_t end = begin;
    // A scheme's ':' is left to Url().
    while (end < t_.size() && IsNameChar(t_[end]) && !(t_[end] == ':' && SchemeColon(end))) ++end;
    if (end == begin) {
      Take(t_[i_]);
      return;
    }
    const bool secret = NamesASecret(t_, begin, end);
    if (secret && tagName_) elementKey_ = true;
    tagName_ = false;
    Copy(end);
    if (!secret) return;
    size_t at = SkipSpaces(t_, end);
    if (at >= t_.size() || t_[at] != '=') return;
    at = SkipSpaces(t_, at + 1);
    if (at >= t_.size() || (t_[at] != '\'' && t_[at] != '"')) return;
    const char quote = t_[at];
    Copy(at + 1);
    const size_t close = t_.find(quote, i_);
    Mask(close == kNone ? t_.size() : close);
    if (i_ >= t_.size()) return;
    // In JSON text ending in "token=" the quote found is the one opening the next key:
    // that key is still looked at.
    if (quote == '"' && JsonValue()) return;
    Take(quote);
  }

  // After the '>' of an element whose name names a secret: its text up to the next tag.
  // CDATA sections and comments are part of the text.
  void ElementText() {
    size_t end = i_;
    while (end < t_.size()) {
      if (t_[end] != '<') {
        ++end;
      } else if (t_.substr(end, 9) == "<![CDATA[") {
        const size_t close = t_.find("]]>", end + 9);
        end = close == kNone ? t_.size() : close + 3;
      } else if (t_.substr(end, 4) == "<!--") {
        const size_t close = t_.find("-->", end + 4);
        end = close == kNone ? t_.size() : close + 3;
      } else {
        break;
      }
    }
    if (end > i_) Mask(end);
  }

  std::string_view t_;
  bool keys_;
  std::string out_;
  size_t i_ = 0;
  bool schemeHasLetter_ = false;
  bool tagName_ = false;     // the next name is an element's (just after '<')
  bool elementKey_ = false;  // inside a tag whose element names a secret
  size_t plainUntil_ = 0;    // URLs known to have no query end here
  size_t dropFrom_ = kNone;  // a URL's query to leave out: [dropFrom_, dropTo_)
  size_t dropTo_ = kNone;
};

}  // namespace

std::string MaskSecretText(const std::string& text) {
  std::string note;
  const std::string_view line = CutToBound(text, note);
  const bool keys = NamesASecret(line, 0, line.size());
  // Most lines carry neither a secret nor a URL: they stand as they are.
  if (!keys && !HasUrlScheme(line)) {
    return note.empty() ? text : std::string(line) + note;
  }
  return Masker(line, keys).Run() + note;
}
