#include "platform/base/SecretText.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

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

// Headers whose whole value is a credential, whatever their name holds.
constexpr std::string_view kCredentialHeaders[] = {"authorization", "proxy-authorization", "cookie",
                                                   "set-cookie"};
// SASL elements whose text is the exchange itself (the PLAIN payload holds the password).
constexpr std::string_view kSaslElements[] = {"auth", "response", "challenge", "success"};
// Request lines are upper case ("GET /f?x HTTP/1.1"); the list is in lower case as
// OneOf compares.
constexpr std::string_view kHttpMethods[] = {"get",  "post",  "put",    "delete",
                                             "head", "patch", "options"};
// Words that make a line worth looking at besides kKeywords.
constexpr std::string_view kOtherWords[] = {"auth", "cookie", "response", "challenge", "success"};

bool SameLetters(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != lower[i]) return false;
  return true;
}

template <size_t N>
bool OneOf(std::string_view name, const std::string_view (&list)[N]) {
  for (std::string_view known : list)
    if (SameLetters(name, known)) return true;
  return false;
}

bool ContainsLetters(std::string_view text, std::string_view lower) {
  for (size_t i = 0; i + lower.size() <= text.size(); ++i)
    if (Lower(text[i]) == lower[0] && SameLetters(text.substr(i, lower.size()), lower)) return true;
  return false;
}

// Where an unquoted value ends.
bool EndsBareValue(char c) {
  return IsSpace(c) || c == '&' || c == ';' || c == ',' || c == '"' || c == '\'' || c == '<' ||
         c == '>' || c == ')' || c == '}' || c == ']';
}

// A part of the text to leave out ("drop": a URL's query) or to write as *** (an
// empty one stands for a value that was empty).
struct Span {
  size_t from;
  size_t to;
  bool drop;
};

// The text with one kind of escape undone, and where each of its characters came from:
// origin[i] is the offset in the text first given of text[i], origin[size] its end.
struct View {
  std::string text;
  std::vector<uint32_t> origin;
};

View Whole(std::string_view text) {
  View out;
  out.text = std::string(text);
  out.origin.resize(text.size() + 1);
  for (size_t i = 0; i <= text.size(); ++i) out.origin[i] = static_cast<uint32_t>(i);
  return out;
}

struct Escape {
  std::string_view from;
  char to;
};

// XML's character references for the quotes and markup (the text of a message body, an
// attribute holding JSON).
constexpr Escape kEntities[] = {{"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'},
                                {"&lt;", '<'},   {"&gt;", '>'},    {"&#34;", '"'},
                                {"&#39;", '\''}, {"&#x22;", '"'},  {"&#x27;", '\''},
                                {"&#x3c;", '<'}, {"&#x3e;", '>'}};
// JSON's (and C's) backslash escapes: a JSON text inside a JSON string.
constexpr Escape kBackslashes[] = {
    {"\\\"", '"'},    {"\\'", '\''},    {"\\\\", '\\'},   {"\\/", '/'},      {"\\n", '\n'},
    {"\\r", '\r'},    {"\\t", '\t'},    {"\\u0022", '"'}, {"\\u0027", '\''}, {"\\u0026", '&'},
    {"\\u003c", '<'}, {"\\u003e", '>'}, {"\\u003d", '='}};
// URL encoding: a JSON text or a form carried in a query or a form body.
constexpr Escape kPercents[] = {{"%22", '"'}, {"%27", '\''}, {"%3a", ':'}, {"%3d", '='},
                                {"%26", '&'}, {"%2c", ','},  {"%7b", '{'}, {"%7d", '}'},
                                {"%20", ' '}};

// The length of the escape at the start of `rest` (0: none), and the character it stands for.
template <size_t N>
size_t EscapeAt(std::string_view rest, const Escape (&escapes)[N], char& to) {
  for (const Escape& e : escapes) {
    if (rest.size() >= e.from.size() && SameLetters(rest.substr(0, e.from.size()), e.from)) {
      to = e.to;
      return e.from.size();
    }
  }
  return 0;
}

// The view with one level of escapes undone, XML's and JSON's together; false when
// there were none.
bool Undo(const View& in, View& out) {
  const std::string_view t = in.text;
  if (t.find_first_of("&\\%") == std::string_view::npos) return false;
  out.text.clear();
  out.origin.clear();
  out.text.reserve(t.size());
  out.origin.reserve(t.size() + 1);
  bool changed = false;
  for (size_t i = 0; i < t.size();) {
    char to = t[i];
    size_t length = 0;
    if (t[i] == '&') length = EscapeAt(t.substr(i), kEntities, to);
    if (t[i] == '\\') length = EscapeAt(t.substr(i), kBackslashes, to);
    if (t[i] == '%') length = EscapeAt(t.substr(i), kPercents, to);
    out.text += to;
    out.origin.push_back(in.origin[i]);
    changed = changed || length > 0;
    i += length > 0 ? length : 1;
  }
  out.origin.push_back(in.origin[t.size()]);
  return changed;
}

// One pass over a view, every character looked at a bounded number of times; it
// notes the spans to mask or leave out:
// - a name holding one of the words, followed by = and a quote: the value up to the
//   same quote; followed by = and no quote: the value up to a blank, & or ;;
// - an element whose name holds one of the words, and SASL's exchange elements: its
//   text up to the next tag;
// - a JSON string holding one of the words, followed by : and a string: that string;
// - a header (a name and ':') naming a credential or one of the words: its value up to
//   the end of the line;
// - "scheme://" (also JSON's "scheme:\/\/") and an HTTP request line's target: the
//   "?..." up to the end of the URL, and a password given before the host.
// A value that never closes is masked to the end of the text.
class Masker {
 public:
  Masker(std::string_view text, std::vector<Span>& spans) : t_(text), spans_(spans) {}

  void Run() {
    while (i_ < t_.size()) {
      if (dropFrom_ != kNone && i_ >= dropFrom_) {
        spans_.push_back({dropFrom_, dropTo_, true});
        i_ = i_ < dropTo_ ? dropTo_ : i_;
        dropFrom_ = kNone;
        continue;
      }
      const char c = t_[i_];
      if (c == ':' && Url()) continue;
      if ((c == '"' || c == '\'') && JsonValue()) continue;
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
  }

 private:
  static constexpr size_t kNone = std::string_view::npos;

  void Take(char c) {
    if (IsSchemeChar(c)) {
      schemeHasLetter_ = schemeHasLetter_ || IsLetter(c);
    } else {
      schemeHasLetter_ = false;
    }
    ++i_;
  }

  // Goes over [i_, to) as it stands.
  void Copy(size_t to) {
    while (i_ < to) Take(t_[i_]);
  }

  // Notes *** in place of [i_, to) and goes on after it.
  void Mask(size_t to) {
    spans_.push_back({i_, to, false});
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
    size_t hostEnd = kNone;  // the first '/', '?' or '#' after the scheme
    size_t at = kNone;       // the last '@' before it
    while (end < t_.size() && !EndsUrl(t_[end])) {
      const char c = t_[end];
      if (c == '?' && query == kNone) query = end;
      if (hostEnd == kNone) {
        if (c == '/' || c == '?' || c == '#' || c == '\\')
          hostEnd = end;
        else if (c == '@')
          at = end;
      }
      ++end;
    }
    if (at != kNone) {
      // "user:password@host": the password goes.
      const size_t colon = t_.substr(start, at - start).find(':');
      if (colon != kNone) spans_.push_back({start + colon + 1, at, false});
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

  // At a quote: a JSON key naming a secret masks its value (JSON as written loosely too:
  // single quotes, a value without quotes).
  bool JsonValue() {
    const size_t close = t_.find(t_[i_], i_ + 1);
    if (close == kNone) return false;
    if (!NamesASecret(t_, i_ + 1, close) &&
        !OneOf(t_.substr(i_ + 1, close - i_ - 1), kCredentialHeaders))
      return false;
    size_t at = SkipSpaces(t_, close + 1);
    if (at >= t_.size() || t_[at] != ':') return false;
    at = SkipSpaces(t_, at + 1);
    if (at >= t_.size()) return false;
    const char quote = t_[at];
    if (quote != '"' && quote != '\'') {
      size_t stop = at;
      while (stop < t_.size() && !EndsBareValue(t_[stop])) ++stop;
      if (stop == at) return false;
      Copy(at);
      Mask(stop);
      return true;
    }
    Copy(at + 1);
    size_t end = i_;
    while (end < t_.size() && t_[end] != quote) end += t_[end] == '\\' ? 2 : 1;
    Mask(end < t_.size() ? end : t_.size());
    if (i_ < t_.size()) Take(quote);
    return true;
  }

  // A header's value after its ':', up to the end of the line and its folded lines.
  void HeaderValue(size_t colon) {
    Copy(colon + 1);
    size_t begin = i_;
    while (begin < t_.size() && (t_[begin] == ' ' || t_[begin] == '\t')) ++begin;
    size_t end = begin;
    for (;;) {
      while (end < t_.size() && t_[end] != '\n' && t_[end] != '\r') ++end;
      // A folded line continues the value.
      size_t next = end;
      if (next < t_.size() && t_[next] == '\r') ++next;
      if (next < t_.size() && t_[next] == '\n') ++next;
      if (next > end && next < t_.size() && (t_[next] == ' ' || t_[next] == '\t')) {
        end = next;
        continue;
      }
      break;
    }
    Copy(begin);
    Mask(end);
  }

  // At an HTTP method: a request line's target loses its query.
  void RequestTarget(size_t end) {
    if (dropFrom_ != kNone || end + 1 >= t_.size() || t_[end] != ' ' || t_[end + 1] != '/') return;
    size_t stop = end + 1;
    size_t query = kNone;
    while (stop < t_.size() && !IsSpace(t_[stop]) && t_[stop] != '"' && t_[stop] != '\'') {
      if (t_[stop] == '?' && query == kNone) query = stop;
      ++stop;
    }
    if (query == kNone) return;
    dropFrom_ = query;
    dropTo_ = stop;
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
    const std::string_view name = t_.substr(begin, end - begin);
    const bool secret = NamesASecret(t_, begin, end) || OneOf(name, kCredentialHeaders);
    if (tagName_) {
      const size_t prefix = name.rfind(':');
      const std::string_view local = prefix == kNone ? name : name.substr(prefix + 1);
      if (secret || OneOf(local, kSaslElements)) elementKey_ = true;
      tagName_ = false;
      Copy(end);
      return;
    }
    // "Name: value", the colon read with the name or right after it.
    const size_t inName = name.find(':');
    const size_t colon = inName != kNone                       ? begin + inName
                         : (end < t_.size() && t_[end] == ':') ? end
                                                               : kNone;
    if (colon != kNone) {
      const std::string_view header = t_.substr(begin, colon - begin);
      if (OneOf(header, kCredentialHeaders) || NamesASecret(t_, begin, colon)) {
        HeaderValue(colon);
        return;
      }
    }
    if (OneOf(name, kHttpMethods) && name[0] >= 'A' && name[0] <= 'Z') RequestTarget(end);
    Copy(end);
    if (!secret) return;
    size_t at = SkipSpaces(t_, end);
    if (at >= t_.size() || t_[at] != '=') return;
    at = SkipSpaces(t_, at + 1);
    if (at >= t_.size()) return;
    if (t_[at] != '\'' && t_[at] != '"') {
      // An unquoted value: a query's or a form's "token=...", free text's "pwd=...".
      size_t stop = at;
      while (stop < t_.size() && !EndsBareValue(t_[stop])) ++stop;
      if (stop == at) return;
      Copy(at);
      Mask(stop);
      return;
    }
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
  std::vector<Span>& spans_;
  size_t i_ = 0;
  bool schemeHasLetter_ = false;
  bool tagName_ = false;     // the next name is an element's (just after '<')
  bool elementKey_ = false;  // inside a tag whose element names a secret
  size_t plainUntil_ = 0;    // URLs known to have no query end here
  size_t dropFrom_ = kNone;  // a URL's query to leave out: [dropFrom_, dropTo_)
  size_t dropTo_ = kNone;
};

// Escapes are undone before masking, so a value escaped as a message body's &quot; or
// as a JSON text inside a JSON string is found too: the text as given, then with one
// and with two levels of escapes undone.
constexpr int kMaxLevels = 2;

std::string MaskAllViews(std::string_view text) {
  std::vector<Span> spans;
  View view = Whole(text);
  for (int level = 0;; ++level) {
    std::vector<Span> found;
    Masker(view.text, found).Run();
    for (const Span& s : found) spans.push_back({view.origin[s.from], view.origin[s.to], s.drop});
    View undone;
    if (level == kMaxLevels || !Undo(view, undone)) break;
    view = std::move(undone);
  }
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
    return a.from != b.from ? a.from < b.from : a.to < b.to;
  });
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  for (size_t k = 0; k < spans.size();) {
    Span merged = spans[k++];
    // Spans that overlap or touch are one: a value masked in two views shows once.
    while (k < spans.size() && spans[k].from <= merged.to) {
      merged.to = std::max(merged.to, spans[k].to);
      merged.drop = merged.drop && spans[k].drop;
      ++k;
    }
    out.append(text.substr(copied, merged.from - copied));
    if (!merged.drop) out += "***";
    copied = merged.to;
  }
  out.append(text.substr(copied));
  return out;
}

// Whether the text may hold anything to mask.
bool MayHoldSecrets(std::string_view text) {
  if (NamesASecret(text, 0, text.size()) || HasUrlScheme(text) ||
      text.find('?') != std::string_view::npos)
    return true;
  for (std::string_view word : kOtherWords)
    if (ContainsLetters(text, word)) return true;
  return false;
}

}  // namespace

std::string MaskSecretText(const std::string& text) {
  std::string note;
  const std::string_view line = CutToBound(text, note);
  // Most lines carry neither a secret nor a URL: they stand as they are.
  if (!MayHoldSecrets(line)) return note.empty() ? text : std::string(line) + note;
  return MaskAllViews(line) + note;
}
