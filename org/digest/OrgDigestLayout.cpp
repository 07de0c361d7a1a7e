/*
 * Numbers a member row's columns by their place in one key list and answers look-ups from a single
 * shared map.
 */
#include "org/digest/OrgDigestLayout.h"

OrgDigestLayout::OrgDigestLayout() {
  const char16_t* keys[] = {
      kDigestNickName,      kDigestPinyinFull,    kDigestPinyinHead, kDigestWorkCell,
      kDigestWorkVoice,     kDigestWorkPager,     kDigestHomeCell,   kDigestHomeVoice,
      u"vCARD.EMAIL.WORK",  u"vCARD.EMAIL.HOME",  u"vCARD.ROLE",     u"vCARD.BDAY",
      u"vCARD.ORG.ORGNAME", u"vCARD.ORG.ORGUNIT", u"vCARD.TITLE",    u"vCARD.URL",
      u"vCARD.NOTE",        kDigestExtension,
  };
  // List order decides the column: kDigestNickName gets 3 and the eighteenth key,
  // kDigestExtension, gets 20; a key inserted between shifts all later ones.
  int column = 3;
  for (const char16_t* key : keys) columns_.emplace(key, column++);
}

const OrgDigestLayout& OrgDigestLayout::Default() {
  static const OrgDigestLayout layout;
  return layout;
}

int OrgDigestLayout::Column(const CString& key) const {
  auto it = columns_.find(key);
  return it == columns_.end() ? -1 : it->second;
}
