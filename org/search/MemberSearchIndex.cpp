#include "org/search/MemberSearchIndex.h"

#include <cstring>

#include "org/search/SearchText.h"

namespace {

// Over code units, so each Chinese character is one feature of its own.
SearchSignature Signature(std::u16string_view text) {
  SearchSignature sig;
  for (size_t i = 0; i < text.size(); ++i) {
    sig.Add(text[i]);
    if (i + 1 < text.size()) sig.Add(0x9E3779B9u ^ ((uint32_t{text[i]} << 16) | text[i + 1]));
  }
  return sig;
}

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

SearchNeedle MemberSearchIndex::MakeNeedle(const CString& key) {
  SearchNeedle needle;
  if (key.IsEmpty() || !WellFormed(key.view())) return needle;
  AppendUtf8(needle.bytes, key.view());
  needle.signature = Signature(key.view());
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
  // The signatures are needed only until the slices are made from them.
  std::vector<SearchSignature> signatures[kFieldCount];
  for (int f = 0; f < kFieldCount; ++f) {
    columns_[f].start.reserve(members_.size() + 1);
    signatures[f].reserve(members_.size());
  }
  auto add = [&](Field field, const CString& entry) {
    Column& column = columns_[field];
    AppendUtf8(column.bytes, entry.view());
    column.bytes += '\0';
    signatures[field].back() |= Signature(entry.view());
  };
  for (const OrgMember* m : members_) {
    for (int f = 0; f < kFieldCount; ++f) {
      columns_[f].start.push_back(static_cast<uint32_t>(columns_[f].bytes.size()));
      signatures[f].push_back(SearchSignature());
    }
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
  const size_t words = BitmapWords();
  for (int f = 0; f < kFieldCount; ++f) {
    Column& column = columns_[f];
    column.start.push_back(static_cast<uint32_t>(column.bytes.size()));
    // Appending doubles the buffer's room; what is left over is handed back.
    column.bytes.shrink_to_fit();
    column.slices.assign(128, std::vector<uint64_t>(words, 0));
    for (size_t i = 0; i < signatures[f].size(); ++i) {
      const uint64_t halves[2] = {signatures[f][i].low, signatures[f][i].high};
      for (int h = 0; h < 2; ++h) {
        for (uint64_t rest = halves[h]; rest; rest &= rest - 1)
          column.slices[h * 64 + __builtin_ctzll(rest)][i / 64] |= uint64_t{1} << (i % 64);
      }
    }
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

void MemberSearchIndex::AddCandidates(Field field, const SearchNeedle& needle,
                                      std::vector<uint64_t>& bits) const {
  const Column& column = columns_[field];
  const size_t words = BitmapWords();
  std::vector<const uint64_t*> slices;
  const uint64_t halves[2] = {needle.signature.low, needle.signature.high};
  for (int h = 0; h < 2; ++h) {
    for (uint64_t rest = halves[h]; rest; rest &= rest - 1)
      slices.push_back(column.slices[h * 64 + __builtin_ctzll(rest)].data());
  }
  for (size_t w = 0; w < words; ++w) {
    uint64_t word = ~uint64_t{0};
    for (const uint64_t* slice : slices) word &= slice[w];
    bits[w] |= word;
  }
  // The last word's bits beyond the members stay clear.
  if (const size_t tail = members_.size() % 64; tail && words)
    bits[words - 1] &= (uint64_t{1} << tail) - 1;
}

MemberSearchIndex::Footprint MemberSearchIndex::ColumnFootprint(Field field) const {
  const Column& column = columns_[field];
  Footprint f;
  f.text = column.bytes.capacity();
  f.offsets = column.start.capacity() * sizeof(uint32_t);
  for (const std::vector<uint64_t>& slice : column.slices)
    f.bitmaps += slice.capacity() * sizeof(uint64_t);
  return f;
}
