#pragma once
// The columns of a member row of the directory digest, by key. The reader looks
// every column up here, so the layout is written down once. Immutable; any thread.

#include <map>

#include "platform/base/CString.h"

// Field 0 of a row says what it is.
inline constexpr char16_t kDigestDepartmentRow[] = u"*";
inline constexpr char16_t kDigestMemberRow[] = u"#";
// Field 2 is the department id of a department row and the bare JID of a member row.
inline constexpr int kDigestIdColumn = 2;

// Column keys of a member row.
inline constexpr char16_t kDigestNickName[] = u"vCARD.NICKNAME";
inline constexpr char16_t kDigestPinyinFull[] = u"vCARD.CATEGORIES.PINYIN.FULL";
inline constexpr char16_t kDigestPinyinHead[] = u"vCARD.CATEGORIES.PINYIN.HEAD";
inline constexpr char16_t kDigestWorkCell[] = u"vCARD.TEL.WORK.CELL";
inline constexpr char16_t kDigestWorkVoice[] = u"vCARD.TEL.WORK.VOICE";
inline constexpr char16_t kDigestWorkPager[] = u"vCARD.TEL.WORK.PAGER";
inline constexpr char16_t kDigestHomeCell[] = u"vCARD.TEL.HOME.CELL";
inline constexpr char16_t kDigestHomeVoice[] = u"vCARD.TEL.HOME.VOICE";
inline constexpr char16_t kDigestExtension[] = u"vCARD.X-WY";

// The text in the extension column after which the short mobile number follows
// (one separator character in between).
inline constexpr char16_t kDigestShortMobileTag[] = u"TEL_MOBILE_SHORT";

class OrgDigestLayout {
 public:
  // The server's layout: keys of columns 3 to 20.
  static const OrgDigestLayout& Default();

  // The column of a key; -1 when the layout has no such key.
  int Column(const CString& key) const;
  const std::map<CString, int>& Columns() const { return columns_; }

 private:
  OrgDigestLayout();

  std::map<CString, int> columns_;
};
