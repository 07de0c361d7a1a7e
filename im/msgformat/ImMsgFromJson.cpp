#include "im/msgformat/ImMsgFromJson.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/log/Log.h"
#include "core/text/LocalDateTimes.h"
#include "im/msgformat/ImMsgJson.h"

namespace {

// Leading blanks, a sign and decimal digits, as the C library reads a 64-bit
// integer; saturates instead of overflowing.
int64_t DecimalText(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    int digit = text[i] - u'0';
    if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) {
      return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    }
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

// The members read, in the order of their flags.
enum Field : uint32_t {
  kId,
  kFrom,
  kFromAs,
  kFromRs,
  kTo,
  kToAs,
  kToRs,
  kSessionId,
  kMsgType,
  kNeedAck,
  kSetRead,
  kDateTime,
  kCItems,
  kSItems,
  kFieldCount,
  kNone = kFieldCount
};

Field FieldOf(std::u16string_view key) {
  // By length first: at most four names to compare, each of a length known here.
  const auto is = [&]<size_t N>(const char16_t(&name)[N], Field f) {
    return key.size() == N - 1 && std::memcmp(key.data(), name, (N - 1) * sizeof(char16_t)) == 0
               ? f
               : kNone;
  };
  switch (key.size()) {
    case 2:
      return key[0] == u'I' ? is(u"Id", kId) : is(u"To", kTo);
    case 4:
      return key[0] == u'F'   ? is(u"From", kFrom)
             : key[2] == u'A' ? is(u"ToAs", kToAs)
                              : is(u"ToRs", kToRs);
    case 6:
      switch (key[0]) {
        case u'C':
          return is(u"CItems", kCItems);
        case u'S':
          return is(u"SItems", kSItems);
        default:
          return key[4] == u'A' ? is(u"FromAs", kFromAs) : is(u"FromRs", kFromRs);
      }
    case 7:
      switch (key[0]) {
        case u'M':
          return is(u"MsgType", kMsgType);
        case u'N':
          return is(u"NeedAck", kNeedAck);
        default:
          return is(u"SetRead", kSetRead);
      }
    case 8:
      return is(u"DateTime", kDateTime);
    case 9:
      return is(u"SessionId", kSessionId);
    default:
      return kNone;
  }
}

// Reads the stored form as it streams by, without a document: the first member of
// each name decides (a member of the wrong type is ignored), texts go straight into
// the message's strings, and what the message does not hold is skipped.
class MsgReader : public rapidjson::BaseReaderHandler<JsonEncoding, MsgReader> {
 public:
  explicit MsgReader(ImMsg& into) : msg_(into) {}

  bool IsObject() const { return rootIsObject_; }
  // Moves the members read into `msg`, leaving the others as they are.
  void CommitTo(ImMsg& msg) {
    CString* texts[] = {&msg.Id, &msg.From, &msg.FromAs, &msg.FromRs,
                        &msg.To, &msg.ToAs, &msg.ToRs,   &msg.SessionId};
    CString* mine[] = {&msg_.Id, &msg_.From, &msg_.FromAs, &msg_.FromRs,
                       &msg_.To, &msg_.ToAs, &msg_.ToRs,   &msg_.SessionId};
    for (uint32_t f = kId; f <= kSessionId; ++f)
      if (set_ & Bit(static_cast<Field>(f))) *texts[f] = std::move(*mine[f]);
    if (set_ & Bit(kMsgType)) msg.MsgType = msg_.MsgType;
    if (set_ & Bit(kNeedAck)) msg.NeedAck = msg_.NeedAck;
    if (set_ & Bit(kSetRead)) msg.SetRead = msg_.SetRead;
    if (set_ & Bit(kDateTime)) msg.DateTime = TimestampToLocalDateTime(time_);
    msg.CItems = std::move(msg_.CItems);
    msg.SItems = std::move(msg_.SItems);
  }
  // Reading into the message itself: only the time is left to set. True when the
  // text had one.
  bool Finish(LocalDateTimeBatch* times) {
    if (!(set_ & Bit(kDateTime))) return false;
    msg_.DateTime = times ? (*times)(time_) : TimestampToLocalDateTime(time_);
    return true;
  }

  bool Null() { return Scalar(Kind::kOther, 0, nullptr, 0); }
  bool Bool(bool) { return Scalar(Kind::kOther, 0, nullptr, 0); }
  bool Int(int i) { return Scalar(Kind::kInt, i, nullptr, 0); }
  bool Uint(unsigned u) {
    return Scalar(
        u <= static_cast<unsigned>(std::numeric_limits<int>::max()) ? Kind::kInt : Kind::kInt64, u,
        nullptr, 0);
  }
  bool Int64(int64_t i) { return Scalar(Kind::kInt64, i, nullptr, 0); }
  bool Uint64(uint64_t u) {
    const int64_t max = std::numeric_limits<int64_t>::max();
    return Scalar(Kind::kInt64, u > static_cast<uint64_t>(max) ? max : static_cast<int64_t>(u),
                  nullptr, 0);
  }
  bool Double(double d) {
    int64_t t;
    if (!(d > -9.2e18))
      t = std::numeric_limits<int64_t>::min();  // also NaN
    else if (d > 9.2e18)
      t = std::numeric_limits<int64_t>::max();
    else
      t = static_cast<int64_t>(d);
    return Scalar(Kind::kDouble, t, nullptr, 0);
  }
  bool String(const char16_t* s, rapidjson::SizeType n, bool) {
    return Scalar(Kind::kString, 0, s, n);
  }
  bool Key(const char16_t* s, rapidjson::SizeType n, bool) {
    if (depth_ == 1) {
      const Field f = FieldOf(std::u16string_view(s, n));
      // Only the first member of a name counts.
      field_ = (f != kNone && !(seen_ & Bit(f))) ? f : kNone;
      if (field_ != kNone) seen_ |= Bit(field_);
    } else if (depth_ == 3 && item_) {
      itemKey_.str().assign(s, n);
    }
    return true;
  }
  bool StartObject() {
    if (depth_ == 0) rootIsObject_ = true;
    if (depth_ == 1) ContainerValue();
    if (depth_ == 2 && items_) {
      // Most messages have one or two items of each list: one block for both.
      if (items_->capacity() == 0) items_->reserve(2);
      items_->emplace_back();
      item_ = &items_->back();
    }
    ++depth_;
    return true;
  }
  bool EndObject(rapidjson::SizeType) {
    if (--depth_ == 2) item_ = nullptr;
    return true;
  }
  bool StartArray() {
    if (depth_ == 1) {
      ContainerValue();
      if (field_ == kCItems) items_ = &msg_.CItems;
      if (field_ == kSItems) items_ = &msg_.SItems;
    }
    ++depth_;
    return true;
  }
  bool EndArray(rapidjson::SizeType) {
    if (--depth_ == 1) items_ = nullptr;
    return true;
  }

 private:
  enum class Kind { kInt, kInt64, kDouble, kString, kOther };
  static uint32_t Bit(Field f) { return 1u << f; }

  // An object or array as a member's value: only the time takes one (as 0).
  void ContainerValue() {
    if (field_ == kDateTime) {
      time_ = 0;
      set_ |= Bit(kDateTime);
    }
  }

  bool Scalar(Kind kind, int64_t number, const char16_t* s, size_t n) {
    if (depth_ == 3 && item_) {
      // Keys come in order as written: placed at the end at once, the name moved in; a
      // repeated name still takes the later value.
      if (kind == Kind::kString) {
        item_->Append(std::move(itemKey_), CString(std::u16string_view(s, n)));
      }
      return true;
    }
    if (depth_ != 1 || field_ == kNone) return true;
    const Field f = field_;
    if (f <= kSessionId) {
      if (kind != Kind::kString) return true;
      CString* texts[] = {&msg_.Id, &msg_.From, &msg_.FromAs, &msg_.FromRs,
                          &msg_.To, &msg_.ToAs, &msg_.ToRs,   &msg_.SessionId};
      texts[f]->str().assign(s, n);
    } else if (f <= kSetRead) {
      if (kind != Kind::kInt) return true;
      int32_t* ints[] = {&msg_.MsgType, &msg_.NeedAck, &msg_.SetRead};
      *ints[f - kMsgType] = static_cast<int32_t>(number);
    } else if (f == kDateTime) {
      time_ = kind == Kind::kString  ? DecimalText(std::u16string_view(s, n))
              : kind == Kind::kOther ? 0
                                     : number;
    } else {
      return true;  // items that are not an array
    }
    set_ |= Bit(f);
    return true;
  }

  ImMsg& msg_;
  int depth_ = 0;
  bool rootIsObject_ = false;
  Field field_ = kNone;
  uint32_t seen_ = 0;  // names met at the top level
  uint32_t set_ = 0;   // members taken
  int64_t time_ = 0;
  std::vector<ImMsgItem>* items_ = nullptr;
  ImMsgItem* item_ = nullptr;
  CString itemKey_;
};

// A quicker reader of the shape the store writes: objects, arrays, texts with the
// plain escapes, integers of up to 18 digits, true, false and null. It drives the
// handler with the events the general parser would give for the same text, and gives
// up (false) at anything else, possibly after some events: the caller then reads the
// text again, from a fresh handler, with the general parser.
// Over UTF-16 (char16_t) or over UTF-8 (unsigned char, as SQLite keeps the text; its
// texts are handed on in UTF-16, as SQLite would convert them).
template <typename Handler, typename Char = char16_t>
class QuickReader {
 public:
  QuickReader(const Char* text, Handler& handler) : p_(text), handler_(handler) {
    if constexpr (sizeof(Char) == 1) {
      // No text of it unescapes longer than the whole: its block is made that large once.
      end_ = p_ + std::strlen(reinterpret_cast<const char*>(text));
      // With room for a whole block of 16 written past the last character kept.
      unescaped_.Ensure(static_cast<size_t>(end_ - p_) + 16);
    }
  }

  bool Read() {
    SkipBlanks();
    if (*p_ != u'{' || !Object(1)) return false;
    SkipBlanks();
    return *p_ == 0;  // one value, then nothing but blanks
  }

 private:
  static constexpr int kMaxDepth = 32;

  void SkipBlanks() {
    while (*p_ == u' ' || *p_ == u'\n' || *p_ == u'\r' || *p_ == u'\t') ++p_;
  }

  bool Value(int depth) {
    switch (*p_) {
      case u'{':
        return Object(depth + 1);
      case u'[':
        return Array(depth + 1);
      case u'"': {
        std::u16string_view text;
        return Text(text) && handler_.String(text.data(), Size(text), true);
      }
      case u't':
        return Word(u"true") && handler_.Bool(true);
      case u'f':
        return Word(u"false") && handler_.Bool(false);
      case u'n':
        return Word(u"null") && handler_.Null();
      default:
        return Number();
    }
  }

  bool Object(int depth) {
    if (depth > kMaxDepth) return false;
    ++p_;  // {
    handler_.StartObject();
    SkipBlanks();
    rapidjson::SizeType members = 0;
    if (*p_ == u'}') {
      ++p_;
      return handler_.EndObject(0);
    }
    for (;;) {
      std::u16string_view key;
      if (*p_ != u'"' || !Text(key) || !handler_.Key(key.data(), Size(key), true)) return false;
      SkipBlanks();
      if (*p_ != u':') return false;
      ++p_;
      SkipBlanks();
      if (!Value(depth)) return false;
      ++members;
      SkipBlanks();
      if (*p_ == u',') {
        ++p_;
        SkipBlanks();
        continue;
      }
      if (*p_ != u'}') return false;
      ++p_;
      return handler_.EndObject(members);
    }
  }

  bool Array(int depth) {
    if (depth > kMaxDepth) return false;
    ++p_;  // [
    handler_.StartArray();
    SkipBlanks();
    rapidjson::SizeType elements = 0;
    if (*p_ == u']') {
      ++p_;
      return handler_.EndArray(0);
    }
    for (;;) {
      if (!Value(depth)) return false;
      ++elements;
      SkipBlanks();
      if (*p_ == u',') {
        ++p_;
        SkipBlanks();
        continue;
      }
      if (*p_ != u']') return false;
      ++p_;
      return handler_.EndArray(elements);
    }
  }

  bool Word(std::u16string_view word) {
    for (char16_t c : word)
      if (static_cast<char16_t>(*p_++) != c) return false;
    return true;
  }

  // A text at p_ (on its quote); in place unless it has escapes (or is UTF-8).
  bool Text(std::u16string_view& text) {
    const Char* start = ++p_;
    unescaped_.Clear();
    if constexpr (sizeof(Char) == 2) {
      while (*p_ != u'"' && *p_ != u'\\' && *p_ >= 0x20) ++p_;
      if (*p_ == u'"') {
        text = std::u16string_view(start, static_cast<size_t>(p_ - start));
        ++p_;
        return true;
      }
      if (*p_ != u'\\') return false;  // a control character or the end
      unescaped_.Append(start, p_);
    }
    for (;;) {
      // Plain characters are copied a run at a time.
      if constexpr (sizeof(Char) == 1) {
        PlainUtf8Run();
      } else {
        const Char* run = p_;
        while (*p_ >= 0x20 && *p_ != u'"' && *p_ != u'\\') ++p_;
        unescaped_.Append(run, p_);
      }
      const char16_t c = *p_;
      if (c == u'"') break;
      if (c < 0x20) return false;
      if (c != u'\\') {
        // Only UTF-8 stops here: its block is as long as the whole text.
        if constexpr (sizeof(Char) == 2) return false;
        if (!Utf8Run()) return false;
        continue;
      }
      switch (p_[1]) {
        case u'"': unescaped_.Push(u'"'); break;
        case u'\\': unescaped_.Push(u'\\'); break;
        case u'/': unescaped_.Push(u'/'); break;
        case u'b': unescaped_.Push(u'\b'); break;
        case u'f': unescaped_.Push(u'\f'); break;
        case u'n': unescaped_.Push(u'\n'); break;
        case u'r': unescaped_.Push(u'\r'); break;
        case u't': unescaped_.Push(u'\t'); break;
        default: return false;  // \u and the invalid ones
      }
      p_ += 2;
    }
    ++p_;
    text = unescaped_.View();
    return true;
  }

  // The UTF-8 sequences at p_, up to the next ASCII character; false at one that is not
  // well formed (see Utf8Sequence). A run of three-byte characters (most of CJK) is
  // read in a loop of its own, without going back to the ASCII run between them.
  bool Utf8Run() {
    for (;;) {
      // The block holds the whole text's length already: no sequence is longer in UTF-16.
      char16_t* out = unescaped_.Tail();
      const char16_t* const first = out;
      const Char* p = p_;
      while ((*p & 0xF0) == 0xE0) {
        // The second byte checked before the third is read: it may end the text.
        const unsigned b1 = p[1];
        if ((b1 & 0xC0) != 0x80) break;
        const unsigned b2 = p[2];
        if ((b2 & 0xC0) != 0x80) break;
        const unsigned code = ((*p & 0x0Fu) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F);
        if (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF) || code >= 0xFFFE) break;
        *out++ = static_cast<char16_t>(code);
        p += 3;
      }
      p_ = p;
      unescaped_.Grow(static_cast<size_t>(out - first));
      if (*p_ < 0x80) return true;
      // Two- and four-byte characters one at a time; one not well formed stops the text.
      if (!Utf8Sequence()) return false;
    }
  }

  // Copies the plain ASCII characters at p_ (none of them a control character, quote
  // or backslash) in one pass, sixteen or eight at a time where the text holds that many
  // more; the block holds the whole text (and sixteen more) already.
  void PlainUtf8Run() {
    char16_t* out = unescaped_.Tail();
    const Char* run = p_;
#if defined(__SSE2__)
    // Sixteen at a time: all of them widened, then as many kept as come before the
    // first that stops the run. Most names and values end within the first block.
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20), zero = _mm_setzero_si128();
    while (end_ - p_ >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
      // Signed: bytes of 0x80 and above are below the space too.
      const __m128i stops =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                       _mm_cmplt_epi8(v, space));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(v, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(v, zero));
      const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stops));
      if (mask) {
        const int kept = __builtin_ctz(mask);
        p_ += kept;
        unescaped_.Grow(static_cast<size_t>(p_ - run));
        return;
      }
      out += 16;
      p_ += 16;
    }
#endif
    constexpr uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
    // Bytes equal to zero flagged (and maybe bytes above one that is): enough to stop.
    const auto zeroByte = [](uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    while (end_ - p_ >= 8) {
      uint64_t w;
      std::memcpy(&w, p_, 8);
      if ((w & kHighs) | zeroByte(w ^ (kOnes * '"')) | zeroByte(w ^ (kOnes * '\\')) |
          ((w - kOnes * 0x20) & ~w & kHighs)) {
        break;
      }
      for (int i = 0; i < 8; ++i) out[i] = static_cast<char16_t>(p_[i]);
      out += 8;
      p_ += 8;
    }
    while (*p_ >= 0x20 && *p_ != u'"' && *p_ != u'\\' && *p_ < 0x80) *out++ = static_cast<char16_t>(*p_++);
    unescaped_.Grow(static_cast<size_t>(p_ - run));
  }

  // A well-formed UTF-8 sequence of a character other than a surrogate or U+FFFE/U+FFFF,
  // appended in UTF-16; false for anything else, which SQLite converts its own way.
  bool Utf8Sequence() {
    const unsigned lead = static_cast<unsigned char>(*p_);
    unsigned code = 0;
    int more = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      code = lead & 0x1F;
      more = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      code = lead & 0x0F;
      more = 2;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      code = lead & 0x07;
      more = 3;
    } else {
      return false;
    }
    for (int i = 1; i <= more; ++i) {
      const unsigned next = static_cast<unsigned char>(p_[i]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    if ((more == 2 && code < 0x800) || (more == 3 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF) || (code & 0xFFFFFFFE) == 0xFFFE) {
      return false;
    }
    p_ += more + 1;
    if (code < 0x10000) {
      unescaped_.Push(static_cast<char16_t>(code));
    } else {
      code -= 0x10000;
      unescaped_.Push(static_cast<char16_t>(0xD800 + (code >> 10)));
      unescaped_.Push(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    }
    return true;
  }

  bool Number() {
    const bool negative = *p_ == u'-';
    if (negative) ++p_;
    const Char* digits = p_;
    while (*p_ >= u'0' && *p_ <= u'9') ++p_;
    const ptrdiff_t count = p_ - digits;
    if (count == 0 || count > 18 || (*digits == u'0' && count > 1)) return false;
    // Summed only once the length is known to fit: a longer run would overflow.
    int64_t value = 0;
    for (const Char* d = digits; d != p_; ++d) value = value * 10 + (*d - '0');
    if (negative && value == 0) return false;  // -0: the general parser's
    if (*p_ == u'.' || *p_ == u'e' || *p_ == u'E') return false;  // the general parser's
    if (!negative) {
      return value <= std::numeric_limits<uint32_t>::max()
                 ? handler_.Uint(static_cast<unsigned>(value))
                 : handler_.Uint64(static_cast<uint64_t>(value));
    }
    return -value >= std::numeric_limits<int32_t>::min() ? handler_.Int(static_cast<int>(-value))
                                                         : handler_.Int64(-value);
  }

  static rapidjson::SizeType Size(std::u16string_view text) {
    return static_cast<rapidjson::SizeType>(text.size());
  }

  // A text's characters once unescaped, in a block of the thread's that only grows:
  // appending a run writes it once (a string's resize would clear it first), and a
  // page's texts share one block.
  class Unescaped {
   public:
    Unescaped() : chars_(Block()) {}
    void Clear() { size_ = 0; }
    void Append(const Char* from, const Char* to) {
      const size_t n = static_cast<size_t>(to - from);
      Reserve(n);
      char16_t* out = chars_.data() + size_;
      for (const Char* c = from; c != to; ++c) *out++ = static_cast<char16_t>(*c);
      size_ += n;
    }
    void Ensure(size_t n) {
      if (chars_.size() < n) chars_.resize(std::max(chars_.size() * 2, n + 64));
    }
    // Where the next characters go, and how many were put there (within the block).
    char16_t* Tail() { return chars_.data() + size_; }
    void Grow(size_t n) { size_ += n; }
    void Push(char16_t c) {
      Reserve(1);
      chars_[size_++] = c;
    }
    std::u16string_view View() const { return {chars_.data(), size_}; }

   private:
    void Reserve(size_t more) {
      if (chars_.size() - size_ < more) chars_.resize(std::max(chars_.size() * 2, size_ + more + 64));
    }
    static std::vector<char16_t>& Block() {
      thread_local std::vector<char16_t> block;
      return block;
    }
    std::vector<char16_t>& chars_;
    size_t size_ = 0;
  };

  const Char* p_;
  const Char* end_ = nullptr;  // of UTF-8 text: its terminating NUL
  Handler& handler_;
  Unescaped unescaped_;
};

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Whether the text escapes a low surrogate (a backslash-u escape from DC00 to DFFF) that no escaped
// high surrogate comes just before. The parser takes such an escape for a character and its assert
// stops the program; the program itself escapes no surrogate, so such text is no message it wrote
// and does not parse, like a lone high surrogate.
bool HasLoneLowSurrogateEscape(const char16_t* text) {
  bool afterHigh = false;
  const char16_t* p = text;
  while (*p) {
    if (*p != u'\\') {
      afterHigh = false;
      ++p;
      continue;
    }
    if (p[1] != u'u') {
      afterHigh = false;
      p += p[1] ? 2 : 1;
      continue;
    }
    unsigned code = 0;
    int digits = 0;
    for (; digits < 4; ++digits) {
      const int d = HexDigit(p[2 + digits]);
      if (d < 0) break;
      code = code * 16 + static_cast<unsigned>(d);
    }
    if (digits < 4) {
      afterHigh = false;
      p += 2;
      continue;
    }
    if (code >= 0xDC00 && code <= 0xDFFF && !afterHigh) return true;
    afterHigh = code >= 0xD800 && code <= 0xDBFF;
    p += 6;
  }
  return false;
}

// The parser's stack comes from a buffer of the thread's: a page decodes many small
// texts, and a typical one then costs no allocation beyond the message's own.
bool Parse(const char16_t* text, MsgReader& handler, int& error) {
  if (text && HasLoneLowSurrogateEscape(text)) {
    error = static_cast<int>(rapidjson::kParseErrorStringUnicodeSurrogateInvalid);
    return false;
  }
  constexpr size_t kScratchBytes = 8 * 1024;
  thread_local std::unique_ptr<char[]> scratch;
  if (!scratch) scratch = std::make_unique<char[]>(kScratchBytes);
  rapidjson::MemoryPoolAllocator<> pool(scratch.get(), kScratchBytes);
  rapidjson::GenericReader<JsonEncoding, JsonEncoding, rapidjson::MemoryPoolAllocator<>> reader(
      &pool, 256);
  rapidjson::GenericStringStream<JsonEncoding> stream(text ? text : u"");
  // Iterative parsing: nesting depth cannot exhaust the stack.
  reader.Parse<rapidjson::kParseIterativeFlag>(stream, handler);
  error = reader.HasParseError() ? static_cast<int>(reader.GetParseErrorCode()) : 0;
  return !reader.HasParseError();
}

}  // namespace

int ImMsgFromJson(const CString& text, ImMsg& msg) { return ImMsgFromJson(text.GetString(), msg); }

namespace {

// Parses a message object into the handler's message; false (logged) for text that does
// not parse or is not an object.
bool ReadMessage(const char16_t* text, MsgReader& handler) {
  int error = 0;
  if (!Parse(text, handler, error)) {
    LogPrint(u"Json parse error : %d", error);
    return false;
  }
  if (!handler.IsObject()) {
    LogPrint(u"Json parse error : %d", -1);
    return false;
  }
  return true;
}

bool ReadQuickly(const char16_t* text, MsgReader& handler) {
  return text && QuickReader<MsgReader>(text, handler).Read();
}

}  // namespace

int ImMsgFromJson(const char16_t* text, ImMsg& msg) {
  // Read aside: text that is not a message leaves the caller's untouched.
  ImMsg read;
  {
    MsgReader quick(read);
    if (ReadQuickly(text, quick)) {
      quick.CommitTo(msg);
      return 1;
    }
  }
  return ImMsgFromJsonGeneral(text, msg);
}

int ImMsgFromJsonGeneral(const char16_t* text, ImMsg& msg) {
  ImMsg read;
  MsgReader handler(read);
  if (!ReadMessage(text, handler)) return 0;
  handler.CommitTo(msg);
  return 1;
}

int ImMsgFromJsonUtf8Fresh(const char* text, ImMsg& fresh, bool* timeRead,
                           LocalDateTimeBatch* times) {
  {
    MsgReader quick(fresh);
    if (text && QuickReader<MsgReader, unsigned char>(reinterpret_cast<const unsigned char*>(text),
                                                      quick)
                    .Read()) {
      const bool read = quick.Finish(times);
      if (timeRead) *timeRead = read;
      return 1;
    }
  }
  fresh = ImMsg(fresh.DateTime);
  return -1;
}

int ImMsgFromJsonFresh(const char16_t* text, ImMsg& fresh, bool* timeRead,
                       LocalDateTimeBatch* times) {
  {
    MsgReader quick(fresh);
    if (ReadQuickly(text, quick)) {
      const bool read = quick.Finish(times);
      if (timeRead) *timeRead = read;
      return 1;
    }
  }
  fresh = ImMsg(fresh.DateTime);  // the quick reading's part goes
  MsgReader handler(fresh);
  if (!ReadMessage(text, handler)) return 0;
  const bool read = handler.Finish(times);
  if (timeRead) *timeRead = read;
  return 1;
}
