/*
 * Builds the items of a message being written here: the editor's CSS becomes a Font and a Layout
 * item in SItems, and a picture or voice clip becomes a content item for the caller to add.
 */
#include "ui/chatview/fragments/MessageItems.h"

#include <vector>

#include "core/file/PathSplit.h"
#include "core/text/Guid.h"
#include "session/records/ImMsg.h"

namespace {
// The editor names fallback faces after the chosen one; the message names only that.
CString FirstFamily(const CString& list) {
  // Cuts at the first comma and strips one matching pair of quotes: "'SimSun', sans-serif" gives
  // "SimSun".
  const int comma = list.Find(u',');
  CString first = comma < 0 ? list : list.Left(comma);
  first.Trim();
  if (first.GetLength() >= 2 && (first[0] == u'"' || first[0] == u'\'') && first[first.GetLength() - 1] == first[0]) {
    first = first.Mid(1, first.GetLength() - 2);
  }
  return first;
}
}  // namespace

void AddEditorStyleItems(const CString& style, ImMsg& message) {
  ImMsgItem font;
  font[kAttrId] = u"0";
  font[kAttrType] = kItemFont;
  font[u"Target"] = u"Global";
  std::vector<CString> parts;
  CString part;
  for (char16_t c : style.view()) {
    // Both separators cut alike, so names and values alternate: "font-size:12pt;color:#000" gives
    // four parts. This relies on values holding neither character.
    if (c == u':' || c == u';') {
      parts.push_back(part);
      part.Empty();
    } else {
      part += c;
    }
  }
  parts.push_back(part);
  // Stopping one short drops the unpaired empty part that a closing semicolon leaves.
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    CString name = parts[i];
    CString value = parts[i + 1];
    name.Trim();
    value.Trim();
    if (name.IsEmpty()) continue;
    if (name == u"font-family") value = FirstFamily(value);
    font[name] = value;
  }
  message.SItems.push_back(font);
  ImMsgItem layout;
  layout[kAttrId] = u"1";
  layout[kAttrType] = kItemLayout;
  layout[kAttrLayoutType] = u"Warp";
  layout[u"Target"] = u"Global";
  message.SItems.push_back(layout);
}

// The caller chooses the id, unlike VoiceItem, which makes a new GUID.
ImMsgItem PictureItem(const CString& id, const CString& name, const CString& localPath) {
  ImMsgItem item;
  item[kAttrId] = id;
  item[kAttrType] = kItemImage;
  item[kAttrText] = u"[图片]";
  item[kAttrName] = name;
  item[kAttrLocalPath] = localPath;
  return item;
}

ImMsgItem VoiceItem(const CString& amrPath, int lengthMs) {
  CString folder, name;
  SplitDirFile(folder, amrPath, name);
  ImMsgItem item;
  item[kAttrId] = NewGuidString();
  item[kAttrType] = kItemVoice;
  item[kAttrText] = u"[语音]";
  item[kAttrName] = name;
  // Stored as decimal milliseconds, the form from which VoiceItemHtml cuts the last three digits.
  item[kAttrVoiceLength] = CString::Formatted(u"%d", lengthMs);
  item[kAttrLocalPath] = amrPath;
  return item;
}
