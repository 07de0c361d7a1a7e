#include "org/search/MemberSearchIndex.h"

#include <sched.h>

#include <algorithm>
#include <cstring>
#include <thread>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "org/search/SearchText.h"

namespace {

// UTF-8, with an unpaired surrogate written as its own three bytes, so that code
// units map one to one and a well-formed key matches exactly where it would in the
// UTF-16 text.
void AppendUtf8(std::string& out, std::u16string_view text) {
  // Encoded into a buffer and appended a buffer at a time (nearly every text at once).
  char buffer[384];
  size_t used = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (used + 4 > sizeof buffer) {
      out.append(buffer, used);
      used = 0;
    }
    uint32_t c = text[i];
    if (c < 0x80) {
      buffer[used++] = static_cast<char>(c);
      continue;
    }
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    if (c < 0x800) {
      buffer[used++] = static_cast<char>(0xC0 | (c >> 6));
      buffer[used++] = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      buffer[used++] = static_cast<char>(0xE0 | (c >> 12));
      buffer[used++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      buffer[used++] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      buffer[used++] = static_cast<char>(0xF0 | (c >> 18));
      buffer[used++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      buffer[used++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      buffer[used++] = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  out.append(buffer, used);
}

bool WellFormed(std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == 0) return false;
    if (c >= 0xD800 && c < 0xDC00) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] >= 0xE000) return false;
      ++i;
    } else if (c >= 0xDC00 && c < 0xE000) {
      return false;
    }
  }
  return true;
}

// ASCII letters are upper-cased here; anything else goes through the filters' own
// upper-casing, so both sides agree.
CString Upper(const CString& text) { return SearchUpper(text); }

}  // namespace

// A key scans whole columns of a few megabytes, where glibc's memmem for short
// needles runs at a fraction of memory speed: sixteen positions at a time are tested
// on the needle's first and last bytes, and only those that pass are compared in full.
const char* MemberSearchIndex::FindBytes(const char* hay, size_t n, const char* needle, size_t k) {
  if (k == 0 || n < k) return k == 0 ? hay : nullptr;
  if (k == 1) return static_cast<const char*>(memchr(hay, needle[0], n));
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8(needle[0]);
  const __m128i last = _mm_set1_epi8(needle[k - 1]);
  for (; i + k - 1 + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + i + k - 1));
    auto mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
    for (; mask; mask &= mask - 1) {
      const size_t at = i + static_cast<size_t>(__builtin_ctz(mask));
      if (memcmp(hay + at + 1, needle + 1, k - 2) == 0) return hay + at;
    }
  }
#endif
  if (i + k > n) return nullptr;
  const void* found = memmem(hay + i, n - i, needle, k);
  return static_cast<const char*>(found);
}

namespace {

// The keypad digit of each byte: letters A-Z become digits, every other byte stays.
struct KeypadMap {
  unsigned char to[256];
  constexpr KeypadMap() : to() {
    constexpr char kDigits[] = "22233344455566677778889999";
    for (int b = 0; b < 256; ++b) to[b] = static_cast<unsigned char>(b);
    for (int c = 0; c < 26; ++c) to['A' + c] = static_cast<unsigned char>(kDigits[c]);
  }
};
constexpr KeypadMap kKeypad;

#if defined(__SSE2__)
// The letters that read as digit d: [lo, hi], or none (lo > hi).
void LetterRange(unsigned char d, unsigned char& lo, unsigned char& hi) {
  static constexpr char kFirst[] = "ADGJMPTW";
  static constexpr char kLast[] = "CFILOSVZ";
  if (d >= '2' && d <= '9') {
    lo = static_cast<unsigned char>(kFirst[d - '2']);
    hi = static_cast<unsigned char>(kLast[d - '2']);
  } else {
    lo = 1;
    hi = 0;
  }
}

// The bytes of v that read as t on the keypad.
struct KeypadClass {
  __m128i equal, lo, span;
  bool letters;
  explicit KeypadClass(unsigned char t) {
    unsigned char l, h;
    LetterRange(t, l, h);
    equal = _mm_set1_epi8(static_cast<char>(t));
    letters = l <= h;
    lo = _mm_set1_epi8(static_cast<char>(l));
    span = _mm_set1_epi8(static_cast<char>(letters ? h - l : 0));
  }
  __m128i Match(__m128i v) const {
    __m128i m = _mm_cmpeq_epi8(v, equal);
    if (letters) {
      const __m128i d = _mm_sub_epi8(v, lo);
      m = _mm_or_si128(m, _mm_cmpeq_epi8(_mm_min_epu8(d, span), d));
    }
    return m;
  }
};
#endif

bool IsLetter(unsigned char b) { return b >= 'A' && b <= 'Z'; }

void Mark(uint64_t (&bits)[4], unsigned char b) { bits[b >> 6] |= uint64_t{1} << (b & 63); }
bool Has(const uint64_t (&bits)[4], unsigned char b) { return bits[b >> 6] & (uint64_t{1} << (b & 63)); }

}  // namespace

const char* MemberSearchIndex::FindKeypad(const char* hay, size_t n, const char* needle, size_t k) {
  if (k == 0 || n < k) return k == 0 ? hay : nullptr;
  // Nothing reads as a letter.
  for (size_t j = 0; j < k; ++j) {
    if (IsLetter(static_cast<unsigned char>(needle[j]))) return nullptr;
  }
  auto matchesAt = [&](size_t at) {
    for (size_t j = 0; j < k; ++j) {
      if (kKeypad.to[static_cast<unsigned char>(hay[at + j])] != static_cast<unsigned char>(needle[j]))
        return false;
    }
    return true;
  };
  size_t i = 0;
#if defined(__SSE2__)
  const KeypadClass first(static_cast<unsigned char>(needle[0]));
  const KeypadClass last(static_cast<unsigned char>(needle[k - 1]));
  for (; i + k - 1 + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + i + k - 1));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(first.Match(a), last.Match(b))));
    for (; mask; mask &= mask - 1) {
      const size_t at = i + static_cast<size_t>(__builtin_ctz(mask));
      if (matchesAt(at)) return hay + at;
    }
  }
#endif
  for (; i + k <= n; ++i) {
    if (matchesAt(i)) return hay + i;
  }
  return nullptr;
}

namespace {

bool WordStart(const char* hay, const char* at) {
  if (at == hay) return true;
  const unsigned char before = static_cast<unsigned char>(at[-1]);
  return before == ' ' || before == '\0' || before == 0xFF;
}

// The first place where the key matches on the keypad at a word start.
const char* FindKeypadWordStart(const char* hay, size_t n, const char* key, size_t k) {
  const char* const end = hay + n;
  if (k == 0) {
    // Every entry holds a word start: the first one, if the member has any.
    for (const char* at = hay; at < end; ++at) {
      if (static_cast<unsigned char>(*at) != 0xFF && WordStart(hay, at)) return at;
    }
    return nullptr;
  }
  for (const char* at = hay; at < end;) {
    const char* found = MemberSearchIndex::FindKeypad(at, static_cast<size_t>(end - at), key, k);
    if (!found) return nullptr;
    if (WordStart(hay, found)) return found;
    at = found + 1;
  }
  return nullptr;
}

}  // namespace

const char* MemberSearchIndex::FindSkippingSpaces(const char* hay, size_t n, const char* needle,
                                                  size_t k) {
  if (k == 0) return hay;
  const char* const end = hay + n;
  for (const char* at = hay; at < end;) {
    at = static_cast<const char*>(memchr(at, needle[0], static_cast<size_t>(end - at)));
    if (!at) return nullptr;
    const char* p = at + 1;
    size_t j = 1;
    for (; j < k && p < end; ++p) {
      if (*p == ' ') continue;
      if (*p != needle[j]) break;
      ++j;
    }
    if (j == k) return at;
    ++at;
  }
  return nullptr;
}

SearchNeedle MemberSearchIndex::MakeNeedle(const CString& key) {
  SearchNeedle needle;
  if (key.IsEmpty() || !WellFormed(key.view())) return needle;
  AppendUtf8(needle.bytes, key.view());
  needle.usable = true;
  return needle;
}

void MemberSearchIndex::BuildSlice(const OrgMember* const* members, size_t count,
                                   const CString& sipCode, Column (&columns)[kColumnCount],
                                   bool& plainNeeded) {
  // Typical bytes a member in each column, so the buffers seldom grow (and copy).
  constexpr size_t kTypical[kColumnCount] = {12, 36, 14, 36, 0};
  for (int id = 0; id < kColumnCount; ++id) {
    columns[id].bytes.reserve(count * kTypical[id]);
    columns[id].marks.reserve(count / kMarkEvery + 1);
  }
  auto add = [&](ColumnId id, const CString& entry) { AddEntry(columns[id], entry); };
  auto endMember = [&](ColumnId id) { columns[id].bytes += static_cast<char>(kMemberEnd); };
  for (size_t i = 0; i < count; ++i) {
    const OrgMember* m = members[i];
    if (i % kMarkEvery == 0) {
      for (Column& column : columns) column.marks.push_back(static_cast<uint32_t>(column.bytes.size()));
    }
    add(kNameColumn, Upper(m->NickName()));
    for (const CString& full : m->PyFull()) {
      // The keypad form reads " " + the upper-cased text with its spaces (the space
      // in front is the entry's start, see Find); the plain form is the upper-cased
      // text without them, which is nearly always this text with its spaces left out
      // (else a plain column is built below).
      CString spaced = Upper(full);
      add(kSpacedPinyinColumn, spaced);
      if (!plainNeeded) {
        spaced.Remove(u' ');
        plainNeeded = spaced != SearchUpperNoSpaces(full);
      }
    }
    for (const CString& head : m->PyHead()) add(kInitialsColumn, SearchUpperNoSpaces(head));
    add(kNumbersColumn, m->ShortMobile());
    for (const TelEntry& tel : m->Tels())
      add(kNumbersColumn, tel.Kind == kTelWorkPager ? WithoutSipCode(tel.Number, sipCode) : tel.Number);
    for (ColumnId id : {kNameColumn, kSpacedPinyinColumn, kInitialsColumn, kNumbersColumn}) endMember(id);
  }
  columns[kPlainPinyinColumn].marks.clear();
  for (Column& column : columns) MarkPresentBytes(column);
}

void MemberSearchIndex::BuildPlain(const OrgMember* const* members, size_t count, Column& plain) {
  for (size_t i = 0; i < count; ++i) {
    if (i % kMarkEvery == 0) plain.marks.push_back(static_cast<uint32_t>(plain.bytes.size()));
    for (const CString& full : members[i]->PyFull()) AddEntry(plain, SearchUpperNoSpaces(full));
    plain.bytes += static_cast<char>(kMemberEnd);
  }
  MarkPresentBytes(plain);
}

void MemberSearchIndex::AddEntry(Column& column, const CString& entry) {
  AppendUtf8(column.bytes, entry.view());
  column.bytes += '\0';
}

void MemberSearchIndex::MarkPresentBytes(Column& column) {
  for (const unsigned char b : column.bytes) {
    Mark(column.present, b);
    Mark(column.keypadPresent, kKeypad.to[b]);
  }
}

void MemberSearchIndex::Build(Organization::MemberMap::const_iterator begin,
                              Organization::MemberMap::const_iterator end, uint64_t revision,
                              const CString& sipCode) {
  Reset();
  for (auto it = begin; it != end; ++it) {
    if (!it->second.DepartmentIds.empty()) members_.push_back(&it->second);
  }
  members_.shrink_to_fit();
  // A large directory is prepared in slices on threads of their own (they only read
  // the tree), each a whole number of mark intervals, then joined in order; as many
  // as the cores this process may run on, up to four.
  const size_t n = members_.size();
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const size_t cores = sched_getaffinity(0, sizeof(allowed), &allowed) == 0
                           ? static_cast<size_t>(std::max(1, CPU_COUNT(&allowed)))
                           : std::max(1u, std::thread::hardware_concurrency());
  const size_t slices = n < parallelFrom_.load() ? 1 : std::min<size_t>(kMaxSlices, cores);
  const size_t per = (n / slices + kMarkEvery - 1) / kMarkEvery * kMarkEvery;
  struct Slice {
    Column columns[kColumnCount];
    bool plainNeeded = false;
  };
  std::vector<Slice> parts(slices);
  {
    std::vector<std::thread> helpers;
    for (size_t k = 1; k < slices; ++k) {
      const size_t from = std::min(n, k * per), to = k + 1 == slices ? n : std::min(n, (k + 1) * per);
      helpers.emplace_back([this, from, to, &sipCode, &part = parts[k]] {
        BuildSlice(members_.data() + from, to - from, sipCode, part.columns, part.plainNeeded);
      });
    }
    BuildSlice(members_.data(), slices == 1 ? n : std::min(n, per), sipCode, parts[0].columns,
               parts[0].plainNeeded);
    for (std::thread& helper : helpers) helper.join();
  }
  bool plainNeeded = false;
  for (int id = 0; id < kColumnCount; ++id) {
    Column& column = columns_[id];
    if (slices == 1) {
      column = std::move(parts[0].columns[id]);
      continue;
    }
    size_t bytes = 0, marks = 0;
    for (const Slice& part : parts) {
      bytes += part.columns[id].bytes.size();
      marks += part.columns[id].marks.size();
    }
    column.bytes.reserve(bytes);
    column.marks.reserve(marks);
    for (Slice& part : parts) {
      const auto base = static_cast<uint32_t>(column.bytes.size());
      for (const uint32_t mark : part.columns[id].marks) column.marks.push_back(base + mark);
      column.bytes += part.columns[id].bytes;
      for (int w = 0; w < 4; ++w) {
        column.present[w] |= part.columns[id].present[w];
        column.keypadPresent[w] |= part.columns[id].keypadPresent[w];
      }
      std::string().swap(part.columns[id].bytes);
    }
  }
  for (const Slice& part : parts) plainNeeded = plainNeeded || part.plainNeeded;
  if (plainNeeded) {
    plainPinyin_ = true;
    BuildPlain(members_.data(), members_.size(), columns_[kPlainPinyinColumn]);
  }
  for (Column& column : columns_) {
    // Appending doubles the buffer's room; what is left over is handed back.
    column.bytes.shrink_to_fit();
    column.marks.shrink_to_fit();
  }
  revision_ = revision;
  sipCode_ = sipCode;
  built_ = true;
}

std::pair<const MemberSearchIndex::Column*, MemberSearchIndex::Mode> MemberSearchIndex::Source(
    Field field) const {
  switch (field) {
    case kName:
      return {&columns_[kNameColumn], kPlain};
    case kPinyin:
      if (plainPinyin_) return {&columns_[kPlainPinyinColumn], kPlain};
      return {&columns_[kSpacedPinyinColumn], kSkipSpaces};
    case kInitials:
      return {&columns_[kInitialsColumn], kPlain};
    case kKeypadInitials:
      return {&columns_[kInitialsColumn], kKeypadDigits};
    case kKeypadPinyin:
      return {&columns_[kSpacedPinyinColumn], kKeypadDigits};
    default:
      return {&columns_[kNumbersColumn], kPlain};
  }
}

const char* MemberSearchIndex::Find(Mode mode, const char* hay, size_t n, const SearchNeedle& needle) {
  const char* k = needle.bytes.data();
  const size_t size = needle.bytes.size();
  switch (mode) {
    case kKeypadDigits:
      // A key with a space in front (the keypad pinyin's) matches where a word
      // starts: at the start of an entry, which the column keeps without that space,
      // or after a space. hay starts at a member's start.
      if (size > 0 && k[0] == ' ') return FindKeypadWordStart(hay, n, k + 1, size - 1);
      return FindKeypad(hay, n, k, size);
    case kSkipSpaces:
      return FindSkippingSpaces(hay, n, k, size);
    default:
      return FindBytes(hay, n, k, size);
  }
}

size_t MemberSearchIndex::MemberStart(const Column& column, size_t i) {
  const char* base = column.bytes.data();
  size_t pos = column.marks[i / kMarkEvery];
  for (size_t k = i % kMarkEvery; k; --k) {
    pos = static_cast<size_t>(
              static_cast<const char*>(memchr(base + pos, kMemberEnd, column.bytes.size() - pos)) - base) +
          1;
  }
  return pos;
}

std::pair<size_t, size_t> MemberSearchIndex::MemberAtByte(const Column& column, size_t pos,
                                                          size_t from) {
  const char* base = column.bytes.data();
  // The last mark at or before pos, but not before the member `from`'s mark.
  size_t k = static_cast<size_t>(
                 std::upper_bound(column.marks.begin(), column.marks.end(), static_cast<uint32_t>(pos)) -
                 column.marks.begin()) -
             1;
  k = std::max(k, from / kMarkEvery);
  size_t i = k * kMarkEvery;
  size_t at = column.marks[k];
  for (;; ++i) {
    const size_t end = static_cast<size_t>(
        static_cast<const char*>(memchr(base + at, kMemberEnd, column.bytes.size() - at)) - base);
    if (pos < end) return {i, end};
    at = end + 1;
  }
}

int MemberSearchIndex::FindEntry(Field field, size_t i, const SearchNeedle& needle) const {
  const auto [column, mode] = Source(field);
  const char* base = column->bytes.data();
  const size_t start = MemberStart(*column, i);
  const char* first = base + start;
  const size_t length = static_cast<size_t>(
      static_cast<const char*>(memchr(first, kMemberEnd, column->bytes.size() - start)) - first);
  const char* at = Find(mode, first, length, needle);
  if (!at || needle.bytes.empty()) return at ? 0 : -1;
  int entry = 0;
  for (const char* p = first; p < at; ++p) entry += *p == '\0';
  return entry;
}

void MemberSearchIndex::AddCandidates(Field field, const SearchNeedle& needle, size_t limit,
                                      std::vector<uint64_t>& bits) const {
  const auto [column, mode] = Source(field);
  if (needle.bytes.empty() || column->marks.empty()) return;
  for (size_t j = 0; j < needle.bytes.size(); ++j) {
    const auto b = static_cast<unsigned char>(needle.bytes[j]);
    // The keypad pinyin's space in front stands for an entry's start.
    if (mode == kKeypadDigits && j == 0 && b == ' ') continue;
    if (!Has(mode == kKeypadDigits ? column->keypadPresent : column->present, b)) return;
  }
  const char* const base = column->bytes.data();
  const size_t size = column->bytes.size();
  // Entries end with '\0' and members with kMemberEnd, which no key holds (nor reads
  // as on the keypad), so a match never spans two entries or two members.
  size_t pos = 0, i = 0, marked = 0;
  while (marked < limit && pos < size) {
    const char* found = Find(mode, base + pos, size - pos, needle);
    if (!found) break;
    // The member whose entries hold the match: matches only move forward.
    const auto [member, end] = MemberAtByte(*column, static_cast<size_t>(found - base), i);
    i = member;
    bits[i / 64] |= uint64_t{1} << (i % 64);
    ++marked;
    pos = end + 1;  // the member's other entries add nothing
    ++i;
  }
}

void MemberSearchIndex::Remark(Column& column, size_t from, size_t at) {
  column.marks.resize(std::min(column.marks.size(), (from + kMarkEvery - 1) / kMarkEvery));
  const char* const base = column.bytes.data();
  const size_t size = column.bytes.size();
  size_t i = from;
  if (i % kMarkEvery == 0 && at < size) column.marks.push_back(static_cast<uint32_t>(at));
  // Each member ends with the one byte no entry holds: counted sixteen bytes at a time.
  auto ended = [&](size_t q) {
    if (++i % kMarkEvery == 0 && q + 1 < size) column.marks.push_back(static_cast<uint32_t>(q + 1));
  };
  size_t q = at;
#if defined(__SSE2__)
  const __m128i end = _mm_set1_epi8(static_cast<char>(kMemberEnd));
  for (; q + 16 <= size; q += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + q));
    for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, end))); mask;
         mask &= mask - 1)
      ended(q + static_cast<size_t>(__builtin_ctz(mask)));
  }
#endif
  for (; q < size; ++q) {
    if (static_cast<unsigned char>(base[q]) == kMemberEnd) ended(q);
  }
}

void MemberSearchIndex::Update(const std::vector<Organization::MemberChange>& changes,
                               uint64_t revision) {
  if (!built_) return;
  if (!MarkChanged(changes)) Merge(changes);
  revision_ = revision;
}

bool MemberSearchIndex::MarkChanged(const std::vector<Organization::MemberChange>& changes) {
  // A card's change tested member by member costs a few microseconds a key; past
  // this many the changes are merged.
  constexpr size_t kMostChanged = 64;
  for (const Organization::MemberChange& change : changes) {
    // Only a member still where it was: no member was removed, so each is readable.
    if (!change.textsOnly) return false;
    const PackedTextRef id = change.record->IdRef();
    const auto at = std::lower_bound(
        members_.begin(), members_.end(), id,
        [](const OrgMember* m, const PackedTextRef& v) { return m->IdRef().Compare(v) < 0; });
    // Not in the index: in no department (its links did not change), so in no search.
    if (at == members_.end() || (*at)->IdRef().Compare(id) != 0) continue;
    if (*at != change.record) return false;
    const auto i = static_cast<uint32_t>(at - members_.begin());
    const auto place = std::lower_bound(changed_.begin(), changed_.end(), i);
    if (place == changed_.end() || *place != i) changed_.insert(place, i);
    if (changed_.size() > kMostChanged) return false;
  }
  return true;
}

void MemberSearchIndex::Merge(const std::vector<Organization::MemberChange>& changes) {
  const size_t n = members_.size();
  // The records whose entries go (a removed one is not read) and those whose entries
  // come: the changed ones still in a department, and the marked ones.
  std::vector<const OrgMember*> gone, fresh;
  gone.reserve(changes.size() + changed_.size());
  for (const Organization::MemberChange& change : changes) {
    gone.push_back(change.record);
    if (!change.removed && !change.record->DepartmentIds.empty()) fresh.push_back(change.record);
  }
  std::sort(gone.begin(), gone.end());
  gone.erase(std::unique(gone.begin(), gone.end()), gone.end());
  const size_t changedRecords = gone.size();
  for (const uint32_t i : changed_) {
    const OrgMember* marked = members_[i];
    if (std::binary_search(gone.begin(), gone.begin() + static_cast<std::ptrdiff_t>(changedRecords),
                           marked))
      continue;
    gone.push_back(marked);
    fresh.push_back(marked);
  }
  changed_.clear();
  std::sort(gone.begin(), gone.end());
  std::sort(fresh.begin(), fresh.end(), [](const OrgMember* a, const OrgMember* b) {
    return a->IdRef().Compare(b->IdRef()) < 0;
  });

  // Where the records that go stand: one pass over the member list, which reads no
  // record (a filter of their addresses' bits first, then the sorted list).
  constexpr size_t kFilterBits = size_t{1} << 16;
  std::vector<uint64_t> filter(kFilterBits / 64, 0);
  auto bit = [](const OrgMember* m) {
    return static_cast<size_t>(((reinterpret_cast<uintptr_t>(m) >> 3) * 0x9E3779B97F4A7C15ull) >>
                               48);
  };
  for (const OrgMember* m : gone) filter[bit(m) / 64] |= uint64_t{1} << (bit(m) % 64);
  std::vector<size_t> gonePlaces;
  for (size_t i = 0; i < n; ++i) {
    const size_t b = bit(members_[i]);
    if ((filter[b / 64] >> (b % 64) & 1) &&
        std::binary_search(gone.begin(), gone.end(), members_[i]))
      gonePlaces.push_back(i);
  }
  if (gonePlaces.empty() && fresh.empty()) return;
  // The first member kept at or after i (past a run of those that go).
  std::vector<size_t> runEnd(gonePlaces.size());
  for (size_t k = gonePlaces.size(); k-- > 0;) {
    runEnd[k] = k + 1 < gonePlaces.size() && gonePlaces[k + 1] == gonePlaces[k] + 1
                    ? runEnd[k + 1]
                    : gonePlaces[k] + 1;
  }
  auto keptFrom = [&](size_t i) {
    const auto k = static_cast<size_t>(std::lower_bound(gonePlaces.begin(), gonePlaces.end(), i) -
                                       gonePlaces.begin());
    return k < gonePlaces.size() && gonePlaces[k] == i ? runEnd[k] : i;
  };
  // Each coming record's place: before the first kept member of a greater id, found
  // by halving over the kept members only.
  std::vector<size_t> places(fresh.size());
  for (size_t j = 0, from = 0; j < fresh.size(); ++j) {
    size_t lo = from, hi = n;
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      const size_t k = keptFrom(mid);
      if (k >= hi) {
        hi = mid;
      } else if (members_[k]->IdRef().Compare(fresh[j]->IdRef()) < 0) {
        lo = k + 1;
      } else {
        hi = mid;
      }
    }
    places[j] = from = lo;
  }

  // The new order as runs of kept members and of coming ones.
  struct Piece {
    bool fresh;
    size_t from, to;  // members [from, to) of the old list or of `fresh`
  };
  std::vector<Piece> pieces;
  std::vector<const OrgMember*> merged;
  merged.reserve(n - gonePlaces.size() + fresh.size());
  size_t at = 0;
  auto keep = [&](size_t to) {
    if (to > at) {
      pieces.push_back(Piece{false, at, to});
      merged.insert(merged.end(), members_.begin() + static_cast<std::ptrdiff_t>(at),
                    members_.begin() + static_cast<std::ptrdiff_t>(to));
    }
    at = std::max(at, to);
  };
  for (size_t f = 0, g = 0; f < fresh.size() || g < gonePlaces.size();) {
    if (f < fresh.size() && (g == gonePlaces.size() || places[f] <= gonePlaces[g])) {
      keep(places[f]);
      if (!pieces.empty() && pieces.back().fresh && pieces.back().to == f) {
        ++pieces.back().to;
      } else {
        pieces.push_back(Piece{true, f, f + 1});
      }
      merged.push_back(fresh[f++]);
    } else {
      keep(gonePlaces[g]);
      at = gonePlaces[g++] + 1;
    }
  }
  keep(n);
  // Members before the first change keep their bytes and marks.
  const size_t unchanged =
      !pieces.empty() && !pieces.front().fresh && pieces.front().from == 0 ? pieces.front().to : 0;

  // The coming records' forms, and where each starts in its slice.
  Column add[kColumnCount];
  bool plainNeeded = false;
  BuildSlice(fresh.data(), fresh.size(), sipCode_, add, plainNeeded);
  if (plainNeeded && !plainPinyin_) {
    // The members so far read the same without spaces as their spaced forms do.
    const Column& spaced = columns_[kSpacedPinyinColumn];
    Column& plain = columns_[kPlainPinyinColumn];
    plain = Column();
    plain.bytes.reserve(spaced.bytes.size());
    for (const char c : spaced.bytes) {
      if (c != ' ') plain.bytes += c;
    }
    Remark(plain, 0, 0);
    std::copy(std::begin(spaced.present), std::end(spaced.present), plain.present);
    plainPinyin_ = true;
  }
  if (plainPinyin_) BuildPlain(fresh.data(), fresh.size(), add[kPlainPinyinColumn]);
  for (int id = 0; id < kColumnCount; ++id) {
    if (id == kPlainPinyinColumn && !plainPinyin_) continue;
    const Column& old = columns_[id];
    const Column& slice = add[id];
    std::vector<size_t> starts{0};
    for (size_t q = 0; q < slice.bytes.size(); ++q) {
      if (static_cast<unsigned char>(slice.bytes[q]) == kMemberEnd) starts.push_back(q + 1);
    }
    Column column;
    column.bytes.reserve(old.bytes.size() + slice.bytes.size());
    for (const Piece& piece : pieces) {
      if (piece.fresh) {
        column.bytes.append(slice.bytes, starts[piece.from], starts[piece.to] - starts[piece.from]);
      } else {
        const size_t from = MemberStart(old, piece.from, n);
        column.bytes.append(old.bytes, from, MemberStart(old, piece.to, n) - from);
      }
    }
    const size_t unchangedMarks =
        std::min(old.marks.size(), (unchanged + kMarkEvery - 1) / kMarkEvery);
    column.marks.reserve(merged.size() / kMarkEvery + 1);
    column.marks.assign(old.marks.begin(),
                        old.marks.begin() + static_cast<std::ptrdiff_t>(unchangedMarks));
    Remark(column, unchanged, MemberStart(old, unchanged, n));
    for (int w = 0; w < 4; ++w) {
      column.present[w] = old.present[w] | slice.present[w];
      column.keypadPresent[w] = old.keypadPresent[w] | slice.keypadPresent[w];
    }
    columns_[id] = std::move(column);
  }
  members_ = std::move(merged);
}

std::string MemberSearchIndex::EntriesOf(Field field, size_t i) const {
  const auto [column, mode] = Source(field);
  const size_t start = MemberStart(*column, i);
  const size_t end = column->bytes.find(static_cast<char>(kMemberEnd), start);
  std::string out;
  for (size_t q = start; q < end; ++q) {
    const auto b = static_cast<unsigned char>(column->bytes[q]);
    if (field == kPinyin && b == ' ') continue;
    out += static_cast<char>(mode == kKeypadDigits ? kKeypad.to[b] : b);
  }
  return out;
}

MemberSearchIndex::Footprint MemberSearchIndex::ColumnFootprint(Field field) const {
  Footprint f;
  const auto [column, mode] = Source(field);
  // A field read from another field's column holds nothing of its own.
  if (mode == kKeypadDigits) return f;
  const Column* own = column;
  if (field == kPinyin) own = &columns_[kSpacedPinyinColumn];
  f.text = own->bytes.capacity() + (field == kPinyin && plainPinyin_ ? column->bytes.capacity() : 0);
  f.offsets = own->marks.capacity() * sizeof(uint32_t);
  return f;
}
