/*
 * Flattens phones and extension fields into the parallel text and number arrays of a PackedTexts
 * block, and builds TelEntry and XField values again on reading. A phone is one text with its kind
 * as the number; a field is two neighbouring texts, key then value, so field i sits at 2 * i and 2
 * * i + 1. A change to one entry unpacks the list to a vector, edits that and packs the whole list
 * again through Assign.
 */
#include "org/records/ContactLists.h"

#include <stdexcept>

namespace {

constexpr std::u16string_view kPrefix = kXFieldPrefix;

}  // namespace

// TelList

void TelList::Assign(const TelEntry* tels, size_t count) {
  // These views borrow the strings of the caller's entries, which must stay unchanged until the
  // pack below is done.
  std::vector<std::u16string_view> numbers;
  std::vector<uint32_t> kinds;
  numbers.reserve(count);
  kinds.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    numbers.push_back(tels[i].Number.view());
    kinds.push_back(static_cast<uint32_t>(tels[i].Kind));
  }
  texts_.Assign(numbers.data(), kinds.data(), count);
}

TelEntry TelList::operator[](size_t i) const {
  return TelEntry{static_cast<int>(texts_.Number(i)), texts_.At(i)};
}

TelEntry TelList::at(size_t i) const {
  if (i >= size()) throw std::out_of_range("TelList::at");
  return (*this)[i];
}

void TelList::push_back(const TelEntry& tel) {
  std::vector<TelEntry> all = ToVector();
  all.push_back(tel);
  Assign(all.data(), all.size());
}

void TelList::Set(size_t i, const TelEntry& tel) {
  std::vector<TelEntry> all = ToVector();
  // at() throws for an index past the end before Assign runs, so a bad index leaves the list as it
  // was.
  all.at(i) = tel;
  Assign(all.data(), all.size());
}

std::vector<TelEntry> TelList::ToVector() const {
  std::vector<TelEntry> out;
  out.reserve(size());
  for (size_t i = 0; i < size(); ++i) out.push_back((*this)[i]);
  return out;
}

bool operator==(const TelList& a, const std::vector<TelEntry>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < b.size(); ++i) {
    // Kinds are held unsigned, so the int is converted the same way as in Assign before comparing.
    if (a.texts_.Number(i) != static_cast<uint32_t>(b[i].Kind) ||
        !a.texts_.Equals(i, b[i].Number.view()))
      return false;
  }
  return true;
}

// XFieldList

void XFieldList::Assign(const XField* fields, size_t count) {
  std::vector<std::u16string_view> texts;
  std::vector<uint32_t> marks;
  texts.reserve(2 * count);
  marks.reserve(2 * count);
  for (size_t i = 0; i < count; ++i) {
    std::u16string_view key = fields[i].first.view();
    // A key of prefix + "ENGLISHNAME" is kept as "ENGLISHNAME" with mark 1; operator[] puts the
    // prefix back.
    const bool prefixed = key.starts_with(kPrefix);
    texts.push_back(prefixed ? key.substr(kPrefix.size()) : key);
    marks.push_back(prefixed ? 1 : 0);
    texts.push_back(fields[i].second.view());
    marks.push_back(0);
  }
  texts_.Assign(texts.data(), marks.data(), texts.size());
}

void XFieldList::AssignElements(const std::u16string_view* texts, size_t fields) {
  // Every key carries the prefix: each name is marked 1, each value 0.
  thread_local std::vector<uint32_t> marks;
  // The buffer survives between calls, so assign() resets every mark; stale ones from an earlier
  // list would turn values into marked names.
  marks.assign(2 * fields, 0);
  for (size_t i = 0; i < fields; ++i) marks[2 * i] = 1;
  texts_.Assign(texts, marks.data(), 2 * fields);
}

XField XFieldList::operator[](size_t i) const {
  CString key = texts_.At(2 * i);
  if (texts_.Number(2 * i)) key = CString(kPrefix) + key;
  return XField(std::move(key), texts_.At(2 * i + 1));
}

XField XFieldList::at(size_t i) const {
  if (i >= size()) throw std::out_of_range("XFieldList::at");
  return (*this)[i];
}

bool XFieldList::KeyIs(size_t i, std::u16string_view key) const {
  if (texts_.Number(2 * i)) {
    // A marked key matches only a full key with the prefix; the bare element name does not match
    // it.
    return key.starts_with(kPrefix) && texts_.Equals(2 * i, key.substr(kPrefix.size()));
  }
  return texts_.Equals(2 * i, key);
}

void XFieldList::push_back(const XField& field) {
  std::vector<XField> all = ToVector();
  all.push_back(field);
  Assign(all.data(), all.size());
}

CString XFieldList::Find(std::u16string_view key) const {
  for (size_t i = 0; i < size(); ++i) {
    if (KeyIs(i, key)) return texts_.At(2 * i + 1);
  }
  return {};
}

void XFieldList::Remove(std::u16string_view key) {
  std::vector<XField> kept;
  bool removed = false;
  for (size_t i = 0; i < size(); ++i) {
    if (KeyIs(i, key)) {
      removed = true;
    } else {
      kept.push_back((*this)[i]);
    }
  }
  // Without a match the block is not rebuilt.
  if (removed) Assign(kept.data(), kept.size());
}

std::vector<XField> XFieldList::ToVector() const {
  std::vector<XField> out;
  out.reserve(size());
  for (size_t i = 0; i < size(); ++i) out.push_back((*this)[i]);
  return out;
}

bool operator==(const XFieldList& a, const std::vector<XField>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < b.size(); ++i) {
    if (!a.KeyIs(i, b[i].first.view()) || !a.texts_.Equals(2 * i + 1, b[i].second.view()))
      return false;
  }
  return true;
}
