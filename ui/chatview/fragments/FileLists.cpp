/*
 * Builds the lists of images and files from chat messages. A message becomes an entry, a label
 * with its HTML: a day for images, a month for files. Neighbouring entries with the same label are
 * joined under one heading. An entry with empty HTML is left out, which is how messages without
 * images, or files in a state not worth listing, disappear. File entries combine the message's
 * attributes, its stored local information and the state of a live transfer, read through hooks.
 */
#include "ui/chatview/fragments/FileLists.h"

#include <algorithm>
#include <cstdlib>

#include "core/log/InstallRoot.h"
#include "core/util/UrlHelpers.h"
#include "platform/base/TextConv.h"
#include "ui/chatview/fragments/FileCards.h"
#include "ui/chatview/fragments/MessageHtml.h"
#include "ui/shell/common/DisplayHelpers.h"

namespace {

const CString& ListItem(const ImMsgItem& item, const char16_t* key) {
  // The static empty string gives a missing key something valid to refer to. A found value is a
  // reference into item, so it must not outlive it.
  static const CString empty;
  auto it = item.find(key);
  return it == item.end() ? empty : it->second;
}

CString Day(const ImMsg& m) {
  // This text is both the heading and the key for grouping. Zero padding keeps it uniform, as in
  // "2024-03-05".
  return CString::Formatted(u"%04d-%02d-%02d", m.DateTime.year(), m.DateTime.month(),
                            m.DateTime.day());
}

CString Month(const ImMsg& m) {
  return CString::Formatted(u"%04d年%02d月", m.DateTime.year(), m.DateTime.month());
}

// The message's local information of the item ("LocalSend", "Result", ...).
CString ListLocalInfo(const ImMsg& message, const ImMsgItem& item, const CString& key) {
  auto& hooks = GetMessageHtmlHooks();
  return hooks.localInfo ? hooks.localInfo(message, item, key) : CString();
}

// Groups neighbours with equal labels: {label, joined HTML} in order.
std::vector<ListEntry> Group(const std::vector<ListEntry>& entries) {
  // Only neighbours are joined: the labels A, A, B, A give three groups, with A twice. The
  // messages must therefore arrive in time order to get one heading for each period. Empty entries
  // are skipped before the comparison, so they cannot split a group.
  std::vector<ListEntry> groups;
  for (const ListEntry& e : entries) {
    if (e.second.IsEmpty()) continue;
    if (!groups.empty() && groups.back().first == e.first) {
      groups.back().second += e.second;
    } else {
      groups.push_back(e);
    }
  }
  return groups;
}

}  // namespace

FileListHooks& GetFileListHooks() {
  static FileListHooks hooks;
  return hooks;
}

// A message with several images gives one list element for each, all under the message's day.
// Without images the pair is empty and Group drops it.
ListEntry ImageListEntry(const ImMsg& message) {
  CString html;
  for (const ImMsgItem& item : message.CItems) {
    if (ListItem(item, kAttrType) != kItemImage) continue;
    html += u"<li ondblclick=\"imgDbClickLi(this);\" onclick=\"imgClick(this);\" "
            u"oncontextmenu=\"showImgManageMenu(this);\">";
    html += ImageItemHtml(item, message.Id, true);
    html += u"</li>";
  }
  if (html.IsEmpty()) return {};
  return {Day(message), html};
}

CString BuildImageListHtml(const std::vector<ImMsg>& messages) {
  std::vector<ListEntry> entries;
  for (const ImMsg& m : messages) entries.push_back(ImageListEntry(m));
  CString html;
  for (const ListEntry& g : Group(entries)) {
    html += u"<div class=\"div_img_show\"><div class=\"div_img_time\"><div class=\"div_calendar\"></div><span>";
    // Only the label is escaped. The joined HTML was built by ImageListEntry and would show as
    // text if it were escaped again.
    html += EscapeHtml(g.first);
    html += u"</span></div><div class=\"div_img_container\">";
    html += CString::Formatted(u"<ul class=\"ul_img_list\">%s</ul>",
                               g.second + u"<li style=\"width:0px;height:0px;\"><img style=\"width:0px;height:0px;\"/></li>");
    html += u"</div></div>";
  }
  return html;
}

// Uses the first item alone. The button is decided in a fixed order: peer-to-peer file, file sent
// from here, live transfer, stored result, then whether the file can still be fetched. An empty
// return means the message does not belong in the list.
CString FileListEntryHtml(const ImMsg& message) {
  if (message.CItems.empty()) return CString();
  const ImMsgItem& item = message.CItems.front();
  const CString itemId = ListItem(item, kAttrId);
  FileListHooks& hooks = GetFileListHooks();
  // Binding comes before the state is examined, so the item is bound even if the message turns out
  // not to be listed.
  if (hooks.bindItem) hooks.bindItem(itemId, message.Id, message.SessionId);

  CString name = hooks.itemFileName ? hooks.itemFileName(message.Id, itemId) : CString();
  if (name.IsEmpty()) name = ListItem(item, kAttrText);
  // The icon follows the name in the message, even when the local copy shown above it has another
  // name.
  const CString icon = FileTypeIconPath(ListItem(item, kAttrText));
  // The size as the sender wrote it; a file above 4 GiB keeps its size.
  const int64_t size =
      std::max<int64_t>(0, std::strtoll(CStringToUtf8(ListItem(item, kAttrSize)).c_str(), nullptr, 10));
  // The name first and the department apart from it: glued together they read as one
  // name ("研发部Alice 王").
  const CString department = GetMemberDepartmentName(message.From);
  CString from = GetDisplayName(message.From);
  if (!department.IsEmpty()) from += u"（" + department + u"）";
  const CString localSend = ListLocalInfo(message, item, u"LocalSend");
  const CString result = ListLocalInfo(message, item, u"Result");

  const bool online = ListItem(item, kAttrFileType) == u"Online";
  bool removed = false;
  CString funcClass;
  CString funcText;
  auto open = [&] { funcClass = u"div_file_func_img_open"; funcText = u"打开"; };
  auto save = [&] { funcClass = u"div_file_func_img_save"; funcText = u"保存"; };
  if (online) {
    // A peer-to-peer file is listed only once it has arrived; no save button is offered for it.
    if (result != u"Success") return CString();
    open();
  } else if (localSend == u"True") {
    // For a file sent from this computer the stored result decides alone, and a running transfer
    // is not asked about. Any result other than success or none hides the entry.
    if (result == u"Success") {
      open();
    } else if (result.IsEmpty()) {
      save();
    } else {
      return CString();
    }
  } else if (const int stage = hooks.transferStage ? hooks.transferStage(itemId) : -1; stage >= 0) {
    // A missing hook or a negative stage means no live transfer, and the stored result below
    // decides. A known stage other than 1, 6 or 7 hides the entry, even if a result is stored.
    if (stage == 1) {
      save();
    } else if (stage == 6) {
      funcClass = u"div_file_func_img_pause";
      funcText = u"暂停";
    } else if (stage == 7) {
      funcClass = u"div_file_func_img_restart";
      funcText = u"继续";
    } else {
      return CString();
    }
  } else if (result == u"Success") {
    // Reached without a live transfer: success opens the file, and any other stored result hides
    // the entry.
    open();
  } else if (!result.IsEmpty()) {
    return CString();
  } else if (ListItem(item, kAttrIsAvailable) == u"False" || ListItem(item, kAttrUrl).IsEmpty()) {
    // The file can no longer be fetched, but the entry stays listed, with a removed mark in place
    // of the buttons.
    removed = true;
  } else {
    save();
  }

  // Escaped once and used for the container's id and the msgid attributes below, so do not escape
  // it again.
  const CString msgId = EscapeAttr(message.Id);
  CString html = CString::Formatted(u"<li><div class=\"div_file_container\" id=\"%s\">", msgId);
  html += CString::Formatted(u"<div class=\"div_file_infos\" id=\"%s\">", EscapeAttr(itemId));
  html += CString::Formatted(u"<div class=\"div_file_img\" style=\"background-image: url('%s')\">",
                             EscapeAttr(PathToFileUrl(icon)));
  if (online) {
    html += u"<img class=\"div_file_type_online\" src=\"image/icon_fastfile.png\" "
            u"title=\"此文件为内网快传文件，仅本地接收，不同步到移动端。\"></img>";
  }
  html += u"</div>";
  html += u"<div class=\"div_file_name\">" + FileNameHtml(name) + u"</div>";
  if (online) html += u"<div class=\"div_file_online_ico\"></div>";
  html += u"<div class=\"div_file_info\"><div class=\"div_file_size\">" +
          EscapeHtml(FormatFileSize(size)) + u"</div><div class=\"div_file_point\">·</div>" +
          u"<div class=\"div_file_from\">" + EscapeHtml(from) + u"</div><div class=\"div_file_time\">" +
          Day(message) + u"</div></div>";
  if (removed) {
    html += u"<div class=\"div_file_func_remove\"></div>";
  } else {
    // Every path that gets here without the removed mark has set funcClass and funcText through a
    // branch above. A new branch must set both, or the button comes out blank.
    html += CString::Formatted(
        u"<div class=\"div_file_func\"><div class=\"%s\"></div><div class=\"div_file_func_span\" "
        u"id=\"%s\" msgid=\"%s\" onclick=\"fileManageClick(this)\">%s</div><div "
        u"class=\"div_file_func_more\" msgid=\"%s\" onclick=\"fileManageMoreClick(this)\"></div></div>",
        funcClass, EscapeAttr(itemId), msgId, funcText, msgId);
  }
  html += u"</div><div class=\"div_file_progress_bg\"><div class=\"div_file_progress\"></div></div>";
  html += u"</div></li>";
  return html;
}

ListEntry FileListEntry(const ImMsg& message) {
  if (message.CItems.empty()) return {};
  CString html = FileListEntryHtml(message);
  // Returning an empty pair keeps a hidden file from creating a month heading with nothing under
  // it.
  if (html.IsEmpty()) return {};
  return {Month(message), html};
}

// Returns the month groups without the outer list, and an empty string when no message gives an
// entry. BuildFileListHtml adds the frame.
CString BuildFileListGroupsHtml(const std::vector<ImMsg>& messages) {
  std::vector<ListEntry> entries;
  for (const ImMsg& m : messages) entries.push_back(FileListEntry(m));
  CString body;
  for (const ListEntry& g : Group(entries)) {
    body += u"<li><div class=\"div_file_header\"><span class=\"span_arrow\"></span><span "
            u"class=\"span_file_month\">" +
            EscapeHtml(g.first) + u"</span></div><ul class=\"menu-two\">" + g.second + u"</ul></li>";
  }
  return body;
}

void BuildFileListHtml(const std::vector<ImMsg>& messages, CString& html) {
  const CString body = BuildFileListGroupsHtml(messages);
  // The result is appended to html, so earlier content stays. With no entries html is left
  // untouched and no empty frame appears.
  if (body.IsEmpty()) return;
  html += u"<div class=\"div_file_manage\"><ul class=\"menu-one\">" + body + u"</ul></div>";
}

// Uses the same functions as the entries, so the label equals the heading text exactly:
// "2024-03-05" for images, "2024年03月" for files. Change the formats in Day and Month only, or the
// two would stop matching.
CString ListLabel(const ImMsg& message, bool images) { return images ? Day(message) : Month(message); }
