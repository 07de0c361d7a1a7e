#include "session/records/PackedTexts.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

bool FitsByte(std::u16string_view text) {
  return std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x100; });
}

// The text of units stored a byte (or, wide, two) a code unit.
CString MakeText(const unsigned char* units, size_t count, bool wide) {
  CString out;
  std::u16string& s = out.str();
  s.resize(count);
  if (wide) {
    std::memcpy(s.data(), units, count * sizeof(char16_t));
  } else {
    for (size_t i = 0; i < count; ++i) s[i] = units[i];
  }
  return out;
}

bool SameText(const unsigned char* units, size_t count, bool wide, std::u16string_view text) {
  if (count != text.size()) return false;
  if (wide) return std::memcmp(units, text.data(), count * sizeof(char16_t)) == 0;
  for (size_t i = 0; i < count; ++i) {
    if (units[i] != text[i]) return false;
  }
  return true;
}

}  // namespace

// PackedTexts

PackedTexts::PackedTexts(const PackedTexts& other) { *this = other; }

PackedTexts& PackedTexts::operator=(const PackedTexts& other) {
  if (this == &other) return *this;
  Clear();
  if (other.block_) {
    const size_t bytes = other.Bytes();
    block_ = static_cast<uint32_t*>(std::malloc(bytes));
    if (!block_) throw std::bad_alloc();
    std::memcpy(block_, other.block_, bytes);
  }
  return *this;
}

PackedTexts& PackedTexts::operator=(PackedTexts&& other) noexcept {
  if (this != &other) {
    Clear();
    block_ = other.block_;
    other.block_ = nullptr;
  }
  return *this;
}

PackedTexts::~PackedTexts() { Clear(); }

void PackedTexts::Clear() {
  std::free(block_);
  block_ = nullptr;
}

const unsigned char* PackedTexts::Units() const {
  const size_t count = Count();
  const size_t words = 1 + count + ((block_[0] & kNumbers) ? count : 0);
  return reinterpret_cast<const unsigned char*>(block_ + words);
}

size_t PackedTexts::Bytes() const {
  const size_t count = Count();
  return static_cast<size_t>(Units() - reinterpret_cast<const unsigned char*>(block_)) +
         End(count - 1) * (Wide() ? sizeof(char16_t) : 1);
}

CString PackedTexts::At(size_t i) const {
  const bool wide = Wide();
  return MakeText(Units() + Begin(i) * (wide ? 2 : 1), End(i) - Begin(i), wide);
}

uint32_t PackedTexts::Number(size_t i) const {
  return (block_[0] & kNumbers) ? block_[1 + Count() + i] : 0;
}

bool PackedTexts::Equals(size_t i, std::u16string_view text) const {
  const bool wide = Wide();
  return SameText(Units() + Begin(i) * (wide ? 2 : 1), End(i) - Begin(i), wide, text);
}

void PackedTexts::Assign(const std::u16string_view* texts, const uint32_t* numbers,
                         size_t count) {
  Clear();
  if (count == 0) return;
  size_t units = 0;
  bool wide = false;
  for (size_t i = 0; i < count; ++i) {
    units += texts[i].size();
    wide = wide || !FitsByte(texts[i]);
  }
  const bool withNumbers =
      numbers && std::any_of(numbers, numbers + count, [](uint32_t n) { return n != 0; });
  const size_t words = 1 + count + (withNumbers ? count : 0);
  const size_t bytes = words * sizeof(uint32_t) + units * (wide ? sizeof(char16_t) : 1);
  block_ = static_cast<uint32_t*>(std::malloc(bytes));
  if (!block_) throw std::bad_alloc();
  block_[0] = static_cast<uint32_t>(count) | (wide ? kWide : 0) | (withNumbers ? kNumbers : 0);
  auto* out = reinterpret_cast<unsigned char*>(block_ + words);
  uint32_t end = 0;
  for (size_t i = 0; i < count; ++i) {
    const std::u16string_view text = texts[i];
    if (wide) {
      std::memcpy(out + end * sizeof(char16_t), text.data(), text.size() * sizeof(char16_t));
    } else {
      for (size_t u = 0; u < text.size(); ++u) out[end + u] = static_cast<unsigned char>(text[u]);
    }
    end += static_cast<uint32_t>(text.size());
    block_[1 + i] = end;
    if (withNumbers) block_[1 + count + i] = numbers[i];
  }
}

bool operator==(const PackedTexts& a, const PackedTexts& b) {
  const size_t count = a.Count();
  if (count != b.Count()) return false;
  for (size_t i = 0; i < count; ++i) {
    if (a.Number(i) != b.Number(i)) return false;
    if (a.End(i) - a.Begin(i) != b.End(i) - b.Begin(i)) return false;
  }
  // Same lengths; the layouts match when both are narrow or both wide.
  if (count && a.Wide() == b.Wide()) {
    const size_t unit = a.Wide() ? 2 : 1;
    return std::memcmp(a.Units(), b.Units(), a.End(count - 1) * unit) == 0;
  }
  for (size_t i = 0; i < count; ++i) {
    if (!b.Equals(i, a.At(i).view())) return false;
  }
  return true;
}

// CStringList

void CStringList::Assign(const CString* texts, size_t count) {
  std::vector<std::u16string_view> views;
  views.reserve(count);
  for (size_t i = 0; i < count; ++i) views.push_back(texts[i].view());
  texts_.Assign(views.data(), nullptr, count);
}

CString CStringList::at(size_t i) const {
  if (i >= size()) throw std::out_of_range("CStringList::at");
  return texts_.At(i);
}

void CStringList::push_back(const CString& text) {
  std::vector<CString> all = ToVector();
  all.push_back(text);
  Assign(all.data(), all.size());
}

bool CStringList::Contains(std::u16string_view text) const {
  for (size_t i = 0; i < size(); ++i) {
    if (texts_.Equals(i, text)) return true;
  }
  return false;
}

void CStringList::Erase(std::u16string_view text) {
  if (!Contains(text)) return;
  std::vector<CString> kept;
  for (size_t i = 0; i < size(); ++i) {
    if (!texts_.Equals(i, text)) kept.push_back(texts_.At(i));
  }
  Assign(kept.data(), kept.size());
}

std::vector<CString> CStringList::ToVector() const {
  std::vector<CString> out;
  out.reserve(size());
  for (size_t i = 0; i < size(); ++i) out.push_back(texts_.At(i));
  return out;
}

bool operator==(const CStringList& a, const std::vector<CString>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < b.size(); ++i) {
    if (!a.texts_.Equals(i, b[i].view())) return false;
  }
  return true;
}

// IdList

IdList::IdList(std::initializer_list<CString> texts) {
  for (const CString& t : texts) Append(t.view());
}

IdList::IdList(const std::vector<CString>& texts) {
  for (const CString& t : texts) Append(t.view());
}

CString IdList::operator[](size_t i) const {
  const size_t unit = wide_ ? 2 : 1;
  return MakeText(reinterpret_cast<const unsigned char*>(units_.data()) + Begin(i) * unit,
                  Length(i), wide_);
}

CString IdList::at(size_t i) const {
  if (i >= size()) throw std::out_of_range("IdList::at");
  return (*this)[i];
}

bool IdList::Equals(size_t i, std::u16string_view text) const {
  const size_t unit = wide_ ? 2 : 1;
  return SameText(reinterpret_cast<const unsigned char*>(units_.data()) + Begin(i) * unit,
                  Length(i), wide_, text);
}

void IdList::Widen() {
  std::string wide(units_.size() * sizeof(char16_t), '\0');
  for (size_t i = 0; i < units_.size(); ++i) {
    const char16_t c = static_cast<unsigned char>(units_[i]);
    std::memcpy(wide.data() + i * sizeof(char16_t), &c, sizeof(char16_t));
  }
  units_ = std::move(wide);
  wide_ = true;
}

void IdList::Append(std::u16string_view text) {
  if (!wide_ && !FitsByte(text)) Widen();
  if (wide_) {
    units_.append(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t));
  } else {
    for (char16_t c : text) units_ += static_cast<char>(static_cast<unsigned char>(c));
  }
  ends_.push_back((ends_.empty() ? 0 : ends_.back()) + static_cast<uint32_t>(text.size()));
}

void IdList::clear() {
  ends_.clear();
  units_.clear();
  wide_ = false;
}

void IdList::shrink_to_fit() {
  ends_.shrink_to_fit();
  units_.shrink_to_fit();
}

bool IdList::Contains(std::u16string_view text) const {
  for (size_t i = 0; i < size(); ++i) {
    if (Equals(i, text)) return true;
  }
  return false;
}

void IdList::Erase(std::u16string_view text) {
  if (Contains(text)) EraseIf([text](const CString& id) { return id.view() == text; });
}

void IdList::EraseIf(const std::function<bool(const CString&)>& test) {
  IdList kept;
  kept.wide_ = wide_;
  kept.units_.reserve(units_.size());
  kept.ends_.reserve(ends_.size());
  bool changed = false;
  const size_t unit = wide_ ? 2 : 1;
  for (size_t i = 0; i < size(); ++i) {
    if (test((*this)[i])) {
      changed = true;
      continue;
    }
    kept.units_.append(units_, Begin(i) * unit, Length(i) * unit);
    kept.ends_.push_back((kept.ends_.empty() ? 0 : kept.ends_.back()) +
                         static_cast<uint32_t>(Length(i)));
  }
  if (changed) *this = std::move(kept);
}

std::vector<CString> IdList::ToVector() const {
  std::vector<CString> out;
  out.reserve(size());
  for (size_t i = 0; i < size(); ++i) out.push_back((*this)[i]);
  return out;
}

bool operator==(const IdList& a, const IdList& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!b.Equals(i, a[i].view())) return false;
  }
  return true;
}

bool operator==(const IdList& a, const std::vector<CString>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < b.size(); ++i) {
    if (!a.Equals(i, b[i].view())) return false;
  }
  return true;
}
