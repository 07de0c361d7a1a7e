#pragma once
// One item of a chat message: attribute name -> text, ordered by UTF-16 code
// units. Its "Type" says what it is. Plain value; no thread affinity.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/CString.h"

// Blocks for items' attributes. A page of messages makes and drops dozens of small
// items at once, more blocks of one size than the C library keeps at hand for a thread,
// and each of the others goes through its general heap, coalesced when dropped and
// split again when the next page is read. A thread keeps a bounded number of the usual
// block (room for four attributes) for its next items instead; larger requests go to
// the heap.
namespace item_blocks {
inline constexpr size_t kSlots = 4;
void* Take(size_t bytes);
void Give(void* block, size_t bytes);
}  // namespace item_blocks

template <typename T>
struct ItemBlockAllocator {
  using value_type = T;
  ItemBlockAllocator() = default;
  template <typename U>
  ItemBlockAllocator(const ItemBlockAllocator<U>&) {}
  // Up to kSlots elements take one usual block: its room beyond n is simply not used.
  T* allocate(size_t n) {
    return static_cast<T*>(item_blocks::Take(std::max(n, item_blocks::kSlots) * sizeof(T)));
  }
  void deallocate(T* p, size_t n) {
    item_blocks::Give(p, std::max(n, item_blocks::kSlots) * sizeof(T));
  }
  friend bool operator==(const ItemBlockAllocator&, const ItemBlockAllocator&) { return true; }
};

// The attributes as one sorted array (an item has a handful): the map's interface
// at a fraction of its allocations. Unlike a map, inserting a name may move the
// other values: no reference into an item outlives the next insertion.
class ImMsgItem {
 public:
  using key_type = CString;
  using mapped_type = CString;
  using value_type = std::pair<CString, CString>;
  using size_type = size_t;
  using Attributes = std::vector<value_type, ItemBlockAllocator<value_type>>;
  using iterator = Attributes::iterator;
  using const_iterator = Attributes::const_iterator;

  // A name to look up, from any of the text types callers hold.
  struct Name {
    Name(const char16_t* s) : text(s ? std::u16string_view(s) : std::u16string_view()) {}
    Name(const CString& s) : text(s.view()) {}
    Name(const std::u16string& s) : text(s) {}
    Name(std::u16string_view s) : text(s) {}
    std::u16string_view text;
  };

  ImMsgItem() = default;
  ImMsgItem(std::initializer_list<std::pair<const CString, CString>> attributes);

  iterator begin() { return attrs_.begin(); }
  iterator end() { return attrs_.end(); }
  const_iterator begin() const { return attrs_.begin(); }
  const_iterator end() const { return attrs_.end(); }
  const_iterator cbegin() const { return attrs_.begin(); }
  const_iterator cend() const { return attrs_.end(); }
  size_type size() const { return attrs_.size(); }
  bool empty() const { return attrs_.empty(); }
  void clear() { attrs_.clear(); }

  iterator find(Name key);
  const_iterator find(Name key) const;
  size_type count(Name key) const { return find(key) == end() ? 0 : 1; }
  bool contains(Name key) const { return find(key) != end(); }
  const CString& at(Name key) const;
  CString& at(Name key);

  // The value, inserted empty when missing.
  CString& operator[](Name key);

  std::pair<iterator, bool> insert(value_type attribute);
  // The value is taken before the name is placed: it may be one of this item's.
  std::pair<iterator, bool> insert_or_assign(CString key, CString value) {
    auto [it, found] = Place(std::move(key));
    it->second = std::move(value);
    return {it, !found};
  }
  template <typename K, typename V>
  std::pair<iterator, bool> emplace(K&& key, V&& value) {
    return insert(value_type(std::forward<K>(key), std::forward<V>(value)));
  }
  size_type erase(Name key);
  iterator erase(const_iterator at) { return attrs_.erase(at); }

  // Appends an attribute read in order: at the end when its name sorts after the last
  // one (the stored form's order), else where it belongs; a repeated name takes the value.
  void Append(CString&& key, CString&& value);

  friend bool operator==(const ImMsgItem& a, const ImMsgItem& b) { return a.attrs_ == b.attrs_; }

 private:
  // The name's place: where it is (true) or where it goes, inserted empty (false).
  std::pair<iterator, bool> Place(CString&& key);
  iterator LowerBound(std::u16string_view key);
  void Reserve();

  Attributes attrs_;
};

// Attribute names.
inline constexpr char16_t kAttrId[] = u"Id";
inline constexpr char16_t kAttrType[] = u"Type";
inline constexpr char16_t kAttrText[] = u"Text";
inline constexpr char16_t kAttrName[] = u"Name";
inline constexpr char16_t kAttrUrl[] = u"Url";
inline constexpr char16_t kAttrLocalPath[] = u"LocalPath";
inline constexpr char16_t kAttrSize[] = u"Size";  // decimal 64-bit byte count
inline constexpr char16_t kAttrDigest[] = u"Digest";
inline constexpr char16_t kAttrState[] = u"State";
inline constexpr char16_t kAttrIsAvailable[] = u"IsAvailable";  // "True"
inline constexpr char16_t kAttrFileType[] = u"FileType";
inline constexpr char16_t kAttrVoiceLength[] = u"VoiceLength";
inline constexpr char16_t kAttrIsHighQuality[] = u"IsHighQuality";
inline constexpr char16_t kAttrWidth[] = u"Width";
inline constexpr char16_t kAttrHeight[] = u"Height";
inline constexpr char16_t kAttrLayoutType[] = u"LayoutType";

// "Type" values: content items.
inline constexpr char16_t kItemText[] = u"Text";
inline constexpr char16_t kItemImage[] = u"Image";
// The largest file a picture item (or its original) is fetched to: well above a phone
// camera's photo or a large screen's PNG shot, so what is shown inline always comes,
// yet a server or peer that sends without end cannot fill the disk. A longer file is
// not fetched.
inline constexpr int64_t kChatPictureMaxBytes = int64_t{32} << 20;
inline constexpr char16_t kItemVoice[] = u"Voice";
// The largest file a voice item's clip can be: 65 s (the recorder stops at 60 s; a
// little more is taken from other senders) of AMR-NB in its largest frames (32 bytes,
// 50 a second) after the 6-byte header. A longer file is not fetched.
inline constexpr int64_t kVoiceClipMaxBytes = 6 + int64_t{65} * 50 * 32;
inline constexpr char16_t kItemFile[] = u"File";
inline constexpr char16_t kItemMsgFile[] = u"MsgFile";
inline constexpr char16_t kItemError[] = u"Error";
inline constexpr char16_t kItemBr[] = u"Br";
// "Type" values: layout items.
inline constexpr char16_t kItemFont[] = u"Font";
inline constexpr char16_t kItemLayout[] = u"Layout";

// "FileType" values.
inline constexpr char16_t kFileTypeOnline[] = u"Online";      // peer to peer
inline constexpr char16_t kFileTypeOffline[] = u"Offline";    // relayed by the server
inline constexpr char16_t kFileTypeChatRoom[] = u"ChatRoom";  // a chat room's shared file
inline constexpr char16_t kFileTypeSession[] = u"Session";    // sent inside a message

// The shared empty text (what a missing attribute reads as) and a line feed.
const CString& EmptyText();
const CString& LineFeedText();

// These three insert an empty attribute when it is missing.
CString& GetItemId(ImMsgItem& item);
CString& GetItemType(ImMsgItem& item);
CString& GetItemText(ImMsgItem& item);

// The attribute, or EmptyText() when missing; never inserts.
const CString& GetItemValue(const CString& key, const ImMsgItem& item);
const CString& GetItemIdOrEmpty(const ImMsgItem& item);
