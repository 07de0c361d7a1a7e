/*
 * Keeps key/value pairs in an ordered map together with an iterator cursor that Next walks in key
 * order. Parse fills the map in one scan of the text and rewinds the cursor. Copies and moves must
 * rebind the cursor, since it has to point into this object's own map.
 */
#include "core/containers/KeyValueMap.h"

#include <utility>

KeyValueMap::KeyValueMap(const KeyValueMap& other) : entries_(other.entries_) { CopyCursor(other); }

KeyValueMap& KeyValueMap::operator=(const KeyValueMap& other) {
  if (this != &other) {
    entries_ = other.entries_;
    // Assigning the map invalidates the old cursor, so this must follow it.
    CopyCursor(other);
  }
  return *this;
}

// The default member initializers run first, so the assignment starts from an empty map with a
// valid cursor.
KeyValueMap::KeyValueMap(KeyValueMap&& other) noexcept { *this = std::move(other); }

KeyValueMap& KeyValueMap::operator=(KeyValueMap&& other) noexcept {
  if (this != &other) {
    // Map iterators stay valid across a move, except the end position.
    const bool atEnd = other.cursor_ == other.entries_.end();
    const Entries::iterator cursor = other.cursor_;
    entries_ = std::move(other.entries_);
    cursor_ = atEnd ? entries_.end() : cursor;
    other.entries_.clear();
    other.cursor_ = other.entries_.end();
  }
  return *this;
}

void KeyValueMap::CopyCursor(const KeyValueMap& other) {
  // An iterator of the other map would walk that map's nodes, so the key is looked up here. The
  // end is tested first because it has no key to read.
  cursor_ =
      other.cursor_ == other.entries_.end() ? entries_.end() : entries_.find(other.cursor_->first);
}

void KeyValueMap::Parse(const CString& text) {
  entries_.clear();
  const std::u16string_view view = text.view();
  bool inValue = false;
  size_t pieceStart = 0;
  CString key;
  // For "a=1=2\nb=3" the first "=" ends key "a", the second stays in the value "1=2", and "b=3" is
  // added after the loop.
  for (size_t i = 0; i < view.size(); ++i) {
    if (!inValue && view[i] == u'=') {
      key = CString(view.substr(pieceStart, i - pieceStart));
      inValue = true;
      pieceStart = i + 1;
    } else if (inValue && view[i] == u'\n') {
      entries_.emplace(key, CString(view.substr(pieceStart, i - pieceStart)));
      inValue = false;
      pieceStart = i + 1;
    }
  }
  // A last line without LF still counts, under the key read last.
  if (!view.empty() && view.back() != u'\n') {
    entries_.emplace(key, CString(view.substr(pieceStart)));
  }
  cursor_ = entries_.begin();
}

CString KeyValueMap::ToString() const {
  CString text;
  for (const auto& [key, value] : entries_) {
    text += key;
    text += u'=';
    text += value;
    text += u"\r\n";
  }
  return text;
}

void KeyValueMap::Insert(const CString& key, const CString& value) { entries_.emplace(key, value); }

bool KeyValueMap::Get(const CString& key, CString& value) const {
  const auto it = entries_.find(key);
  if (it == entries_.end()) return false;
  value = it->second;
  return true;
}

bool KeyValueMap::Next(CString& key, CString& value) {
  if (cursor_ == entries_.end()) return false;
  key = cursor_->first;
  value = cursor_->second;
  ++cursor_;
  return true;
}
