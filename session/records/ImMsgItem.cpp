#include "session/records/ImMsgItem.h"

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
