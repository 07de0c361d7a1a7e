#include "org/search/MemberSearchIndex.h"

#include <cstring>

#include "org/search/SearchText.h"

namespace {

inline uint64_t Bit(uint32_t value) { return uint64_t{1} << ((value * 2654435761u) >> 26); }

uint64_t Signature(std::string_view bytes) {
  uint64_t sig = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b == 0) continue;
    sig |= Bit(b);
    if (i + 1 < bytes.size() && bytes[i + 1] != 0)
      sig |= Bit(0x10000u | (uint32_t{b} << 8) | static_cast<unsigned char>(bytes[i + 1]));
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
  needle.signature = Signature(needle.bytes);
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
  for (Column& column : columns_) {
    column.start.reserve(members_.size() + 1);
    column.signature.reserve(members_.size());
  }
  auto add = [](Column& column, const CString& entry) {
    AppendUtf8(column.bytes, entry.view());
    column.bytes += '\0';
  };
  for (const OrgMember* m : members_) {
    for (Column& column : columns_)
      column.start.push_back(static_cast<uint32_t>(column.bytes.size()));
    add(columns_[kName], Upper(m->NickName));
    for (const CString& full : m->PyFull) {
      add(columns_[kPinyin], SearchUpperNoSpaces(full));
      add(columns_[kKeypadPinyin], KeypadDigits(CString(u" ") + Upper(full)));
    }
    for (const CString& head : m->PyHead) {
      const CString prepared = SearchUpperNoSpaces(head);
      add(columns_[kInitials], prepared);
      add(columns_[kKeypadInitials], KeypadDigits(prepared));
    }
    add(columns_[kNumbers], m->ShortMobile);
    for (const TelEntry& tel : m->Tels)
      add(columns_[kNumbers],
          tel.Kind == kTelWorkPager ? WithoutSipCode(tel.Number, sipCode) : tel.Number);
  }
  for (Column& column : columns_) {
    column.start.push_back(static_cast<uint32_t>(column.bytes.size()));
    for (size_t i = 0; i + 1 < column.start.size(); ++i) {
      column.signature.push_back(
          Signature(std::string_view(column.bytes)
                        .substr(column.start[i], column.start[i + 1] - column.start[i])));
    }
  }
  revision_ = revision;
  sipCode_ = sipCode;
  built_ = true;
}

int MemberSearchIndex::FindEntry(Field field, size_t i, const SearchNeedle& needle) const {
  const Column& column = columns_[field];
  if ((column.signature[i] & needle.signature) != needle.signature) return -1;
  const char* first = column.bytes.data() + column.start[i];
  const size_t length = column.start[i + 1] - column.start[i];
  const void* found = memmem(first, length, needle.bytes.data(), needle.bytes.size());
  if (!found) return -1;
  const char* at = static_cast<const char*>(found);
  int entry = 0;
  for (const char* p = first; p < at; ++p) entry += *p == '\0';
  return entry;
}
