#include "session/records/ImMsgItem.h"

#include <new>
#include <stdexcept>

namespace item_blocks {
namespace {

constexpr size_t kBlockBytes = kSlots * sizeof(ImMsgItem::value_type);
// A few pages' worth: about 64 KB a thread at most.
constexpr size_t kKept = 256;

#if defined(__SANITIZE_ADDRESS__)
// Kept blocks would hide a use after free from the sanitizer.
constexpr bool kKeep = false;
#else
constexpr bool kKeep = true;
#endif

struct Kept {
  void* blocks[kKept];
  size_t count = 0;
  ~Kept();
};

// Set when the thread ends and its kept blocks are freed: blocks given back later are
// freed at once.
thread_local bool threadEnded = false;
thread_local Kept kept;

Kept::~Kept() {
  threadEnded = true;
  while (count > 0) ::operator delete(blocks[--count]);
}

}  // namespace

void* Take(size_t bytes) {
  if (kKeep && bytes == kBlockBytes && !threadEnded && kept.count > 0)
    return kept.blocks[--kept.count];
  return ::operator new(bytes);
}

void Give(void* block, size_t bytes) {
  if (kKeep && bytes == kBlockBytes && !threadEnded && kept.count < kKept) {
    kept.blocks[kept.count++] = block;
    return;
  }
  ::operator delete(block);
}

}  // namespace item_blocks

ImMsgItem::ImMsgItem(std::initializer_list<std::pair<const CString, CString>> attributes) {
  attrs_.reserve(std::max(attributes.size(), item_blocks::kSlots));
  // As a map would take them: the first of a repeated name stays.
  for (const auto& [key, value] : attributes) insert(value_type(key, value));
}

ImMsgItem::iterator ImMsgItem::LowerBound(std::u16string_view key) {
  return std::lower_bound(attrs_.begin(), attrs_.end(), key,
                          [](const value_type& a, std::u16string_view k) { return a.first.view() < k; });
}

ImMsgItem::iterator ImMsgItem::find(Name key) {
  auto it = LowerBound(key.text);
  return it != attrs_.end() && it->first.view() == key.text ? it : attrs_.end();
}

ImMsgItem::const_iterator ImMsgItem::find(Name key) const {
  return const_cast<ImMsgItem*>(this)->find(key);
}

CString& ImMsgItem::at(Name key) {
  auto it = find(key);
  if (it == end()) throw std::out_of_range("ImMsgItem::at");
  return it->second;
}

const CString& ImMsgItem::at(Name key) const { return const_cast<ImMsgItem*>(this)->at(key); }

// Most items have three or four attributes: one block for them, taken before a
// place is found in it.
void ImMsgItem::Reserve() {
  if (attrs_.capacity() == 0) attrs_.reserve(item_blocks::kSlots);
}

std::pair<ImMsgItem::iterator, bool> ImMsgItem::Place(CString&& key) {
  Reserve();
  auto it = LowerBound(key.view());
  if (it != attrs_.end() && it->first == key) return {it, true};
  return {attrs_.emplace(it, std::move(key), CString()), false};
}

CString& ImMsgItem::operator[](Name key) {
  Reserve();
  auto it = LowerBound(key.text);
  if (it != attrs_.end() && it->first.view() == key.text) return it->second;
  return attrs_.emplace(it, CString(key.text), CString())->second;
}

std::pair<ImMsgItem::iterator, bool> ImMsgItem::insert(value_type attribute) {
  Reserve();
  auto it = LowerBound(attribute.first.view());
  if (it != attrs_.end() && it->first == attribute.first) return {it, false};
  return {attrs_.insert(it, std::move(attribute)), true};
}

ImMsgItem::size_type ImMsgItem::erase(Name key) {
  auto it = find(key);
  if (it == attrs_.end()) return 0;
  attrs_.erase(it);
  return 1;
}

void ImMsgItem::Append(CString&& key, CString&& value) {
  if (attrs_.empty() || attrs_.back().first.view() < key.view()) {
    Reserve();
    attrs_.emplace_back(std::move(key), std::move(value));
    return;
  }
  Place(std::move(key)).first->second = std::move(value);
}

const CString& EmptyText() {
  static const CString empty;
  return empty;
}

const CString& LineFeedText() {
  static const CString lineFeed(u"\n");
  return lineFeed;
}

CString& GetItemId(ImMsgItem& item) { return item[kAttrId]; }
CString& GetItemType(ImMsgItem& item) { return item[kAttrType]; }
CString& GetItemText(ImMsgItem& item) { return item[kAttrText]; }

const CString& GetItemValue(const CString& key, const ImMsgItem& item) {
  auto it = item.find(key);
  return it == item.end() ? EmptyText() : it->second;
}

const CString& GetItemIdOrEmpty(const ImMsgItem& item) { return GetItemValue(kAttrId, item); }
