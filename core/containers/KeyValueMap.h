#pragma once
// The line text "key=value" per line that the conference service uses for its
// attribute lists, as an ordered map (ordinal, case-sensitive key order) with a
// cursor for walking it. Plain value type; no thread affinity.

#include <map>

#include "platform/base/CString.h"

class KeyValueMap {
 public:
  KeyValueMap() = default;
  explicit KeyValueMap(const CString& text) { Parse(text); }
  KeyValueMap(const KeyValueMap& other);
  KeyValueMap& operator=(const KeyValueMap& other);
  KeyValueMap(KeyValueMap&& other) noexcept;
  KeyValueMap& operator=(KeyValueMap&& other) noexcept;

  // Replaces the entries with the pairs of the text: a key ends at the first "=",
  // a value at the next LF (a CR before it stays in the value); the first value
  // of a repeated key is kept. The cursor moves to the first entry.
  void Parse(const CString& text);

  // One line per entry in key order: key, "=", value, CR LF.
  CString ToString() const;

  // Adds the pair; an existing key keeps its value.
  void Insert(const CString& key, const CString& value);

  bool Get(const CString& key, CString& value) const;

  // The entry under the cursor, moving the cursor on; false at the end.
  bool Next(CString& key, CString& value);

  // The value under the key, inserting an empty one when the key is missing.
  CString& operator[](const CString& key) { return entries_[key]; }

  size_t Size() const { return entries_.size(); }

 private:
  using Entries = std::map<CString, CString>;

  // Points the cursor at the same key in this map as in the map it was copied from.
  void CopyCursor(const KeyValueMap& other);

  Entries entries_;
  Entries::iterator cursor_ = entries_.end();
};
