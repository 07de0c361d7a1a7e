#include "org/search/MemberSearchIndex.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "org/search/SearchText.h"

namespace {

// UTF-8, with an unpaired surrogate written as its own three bytes, so that code
// units map one to one and a well-formed key matches exactly where it would in the
// UTF-16 text.
void AppendUtf8(std::string& out, std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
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

SearchNeedle MemberSearchIndex::MakeNeedle(const CString& key) {
  SearchNeedle needle;
  if (key.IsEmpty() || !WellFormed(key.view())) return needle;
  AppendUtf8(needle.bytes, key.view());
  needle.usable = true;
  return needle;
}

void MemberSearchIndex::Build(Organization::MemberMap::const_iterator begin,
                              Organization::MemberMap::const_iterator end, uint64_t revision,
                              const CString& sipCode) {
  Reset();
  for (auto it = begin; it != end; ++it) {
    if (!it->second.DepartmentIds.empty()) members_.push_back(&it->second);
  }
  members_.shrink_to_fit();
  for (Column& column : columns_) column.start.reserve(members_.size() + 1);
  auto add = [&](Field field, const CString& entry) {
    Column& column = columns_[field];
    AppendUtf8(column.bytes, entry.view());
    column.bytes += '\0';
  };
  for (const OrgMember* m : members_) {
    for (Column& column : columns_)
      column.start.push_back(static_cast<uint32_t>(column.bytes.size()));
    add(kName, Upper(m->NickName));
    for (const CString& full : m->PyFull) {
      add(kPinyin, SearchUpperNoSpaces(full));
      add(kKeypadPinyin, KeypadDigits(CString(u" ") + Upper(full)));
    }
    for (const CString& head : m->PyHead) {
      const CString prepared = SearchUpperNoSpaces(head);
      add(kInitials, prepared);
      add(kKeypadInitials, KeypadDigits(prepared));
    }
    add(kNumbers, m->ShortMobile);
    for (const TelEntry& tel : m->Tels)
      add(kNumbers, tel.Kind == kTelWorkPager ? WithoutSipCode(tel.Number, sipCode) : tel.Number);
  }
  for (Column& column : columns_) {
    for (const unsigned char b : column.bytes) column.present[b >> 6] |= uint64_t{1} << (b & 63);
    column.start.push_back(static_cast<uint32_t>(column.bytes.size()));
    // Appending doubles the buffer's room; what is left over is handed back.
    column.bytes.shrink_to_fit();
  }
  revision_ = revision;
  sipCode_ = sipCode;
  built_ = true;
}

int MemberSearchIndex::FindEntry(Field field, size_t i, const SearchNeedle& needle) const {
  const Column& column = columns_[field];
  const char* first = column.bytes.data() + column.start[i];
  const size_t length = column.start[i + 1] - column.start[i];
  const void* found = memmem(first, length, needle.bytes.data(), needle.bytes.size());
  if (!found) return -1;
  const char* at = static_cast<const char*>(found);
  int entry = 0;
  for (const char* p = first; p < at; ++p) entry += *p == '\0';
  return entry;
}

void MemberSearchIndex::AddCandidates(Field field, const SearchNeedle& needle, size_t limit,
                                      std::vector<uint64_t>& bits) const {
  const Column& column = columns_[field];
  if (needle.bytes.empty() || column.start.size() < 2) return;
  for (const unsigned char b : needle.bytes) {
    if (!(column.present[b >> 6] & (uint64_t{1} << (b & 63)))) return;
  }
  const char* const base = column.bytes.data();
  const size_t size = column.bytes.size();
  // Entries end with '\0', which no key holds, so a match never spans two entries
  // or two members.
  size_t pos = 0, i = 0, marked = 0;
  while (marked < limit && pos < size) {
    const char* found = FindBytes(base + pos, size - pos, needle.bytes.data(), needle.bytes.size());
    if (!found) break;
    const uint32_t at = static_cast<uint32_t>(found - base);
    // The member whose entries hold the match: matches only move forward.
    i = static_cast<size_t>(
            std::upper_bound(column.start.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                             column.start.end(), at) -
            column.start.begin()) -
        1;
    bits[i / 64] |= uint64_t{1} << (i % 64);
    ++marked;
    pos = column.start[i + 1];  // the member's other entries add nothing
  }
}

MemberSearchIndex::Footprint MemberSearchIndex::ColumnFootprint(Field field) const {
  const Column& column = columns_[field];
  Footprint f;
  f.text = column.bytes.capacity();
  f.offsets = column.start.capacity() * sizeof(uint32_t);
  return f;
}
