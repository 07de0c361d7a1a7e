#pragma once
// The phones and extension fields of a member card, each list in one heap block
// (see session/records/PackedTexts.h): a directory holds them for every member.
// They hand out TelEntry and XField values; == compares contents. Plain values.

#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "org/records/ContactEntries.h"
#include "org/records/MemberTexts.h"
#include "platform/base/CString.h"
#include "session/records/PackedTexts.h"

class TelList {
 public:
  using value_type = TelEntry;
  using size_type = size_t;
  using const_iterator = PackedIterator<TelList, TelEntry>;
  using iterator = const_iterator;

  TelList() = default;
  TelList(std::initializer_list<TelEntry> tels) { Assign(tels.begin(), tels.size()); }
  TelList(const std::vector<TelEntry>& tels) { Assign(tels.data(), tels.size()); }
  TelList& operator=(const std::vector<TelEntry>& tels) {
    Assign(tels.data(), tels.size());
    return *this;
  }
  TelList& operator=(std::initializer_list<TelEntry> tels) {
    Assign(tels.begin(), tels.size());
    return *this;
  }

  size_t size() const { return texts_.Count(); }
  bool empty() const { return texts_.Count() == 0; }
  TelEntry operator[](size_t i) const;
  TelEntry at(size_t i) const;
  TelEntry front() const { return (*this)[0]; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

  void push_back(const TelEntry& tel);
  // Replaces the list: numbers with their kinds, without making TelEntry values.
  void AssignViews(const std::u16string_view* numbers, const uint32_t* kinds, size_t count) {
    texts_.Assign(numbers, kinds, count);
  }
  // Replaces entry i.
  void Set(size_t i, const TelEntry& tel);
  void clear() { texts_.Clear(); }
  std::vector<TelEntry> ToVector() const;
  const PackedTexts& Packed() const { return texts_; }

  friend bool operator==(const TelList& a, const TelList& b) { return a.texts_ == b.texts_; }
  friend bool operator==(const TelList& a, const std::vector<TelEntry>& b);

 private:
  void Assign(const TelEntry* tels, size_t count);

  PackedTexts texts_;  // the numbers, with each kind beside its number
};

class XFieldList {
 public:
  using value_type = XField;
  using size_type = size_t;
  using const_iterator = PackedIterator<XFieldList, XField>;
  using iterator = const_iterator;

  XFieldList() = default;
  XFieldList(std::initializer_list<XField> fields) { Assign(fields.begin(), fields.size()); }
  XFieldList(const std::vector<XField>& fields) { Assign(fields.data(), fields.size()); }
  XFieldList& operator=(const std::vector<XField>& fields) {
    Assign(fields.data(), fields.size());
    return *this;
  }
  XFieldList& operator=(std::initializer_list<XField> fields) {
    Assign(fields.begin(), fields.size());
    return *this;
  }

  size_t size() const { return texts_.Count() / 2; }
  bool empty() const { return texts_.Count() == 0; }
  XField operator[](size_t i) const;
  XField at(size_t i) const;
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

  void push_back(const XField& field);
  void emplace_back(const CString& key, const CString& value) { push_back(XField(key, value)); }
  // Replaces the list with fields keyed kXFieldPrefix + name (texts holds name,
  // value, name, value...), without making XField values.
  void AssignElements(const std::u16string_view* texts, size_t fields);
  void clear() { texts_.Clear(); }
  // The value of the first field with the key; empty when there is none.
  CString Find(std::u16string_view key) const;
  // Removes every field with the key.
  void Remove(std::u16string_view key);
  std::vector<XField> ToVector() const;
  const PackedTexts& Packed() const { return texts_; }

  friend bool operator==(const XFieldList& a, const XFieldList& b) { return a.texts_ == b.texts_; }
  friend bool operator==(const XFieldList& a, const std::vector<XField>& b);

 private:
  void Assign(const XField* fields, size_t count);
  bool KeyIs(size_t i, std::u16string_view key) const;

  // Key and value for each field. A key that starts with kXFieldPrefix is kept
  // without it, marked by the number 1 beside it.
  PackedTexts texts_;
};
