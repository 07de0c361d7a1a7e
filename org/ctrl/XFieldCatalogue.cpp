/*
 * Builds the table of extension fields from a static list on first use and hands out the same map
 * on every call.
 */
#include "org/ctrl/XFieldCatalogue.h"

namespace {

std::map<CString, XFieldAttributes> Build() {
  static const struct {
    const char16_t* key;
    const char16_t* name;
  } kFields[] = {
      {u"vCARD.X-WY.CM_LONG_MOBILE", u"移动手机长号"},
      {u"vCARD.X-WY.CM_SHORT_MOBILE", u"移动手机短号"},
      {u"vCARD.X-WY.CM_LONG_FIXED", u"移动座机长号"},
      {u"vCARD.X-WY.CM_SHORT_FIXED", u"移动座机短号"},
      {u"vCARD.X-WY.CU_LONG_MOBILE", u"联通手机长号"},
      {u"vCARD.X-WY.CU_SHORT_MOBILE", u"联通手机短号"},
      {u"vCARD.X-WY.CU_LONG_FIXED", u"联通座机长号"},
      {u"vCARD.X-WY.CU_SHORT_FIXED", u"联通座机短号"},
      {u"vCARD.X-WY.CT_LONG_MOBILE", u"电信手机长号"},
      {u"vCARD.X-WY.CT_SHORT_MOBILE", u"电信手机短号"},
      {u"vCARD.X-WY.CT_LONG_FIXED", u"电信座机长号"},
      {u"vCARD.X-WY.CT_SHORT_FIXED", u"电信座机短号"},
      {u"vCARD.X-WY.TEL_MOBILE_SHORT", u"手机短号"},
      {u"vCARD.X-WY.ENGLISHNAME", u"英文名"},
  };
  std::map<CString, XFieldAttributes> catalogue;
  // The map orders its entries by key, so the order of the list survives only in this number:
  // CM_LONG_MOBILE gets "1" and ENGLISHNAME, the last, "14".
  int index = 1;
  for (const auto& field : kFields) {
    catalogue[field.key] = {{u"displayName", field.name},
                            {u"isEditable", u"false"},
                            {u"index", CString::Formatted(u"%d", index++)}};
  }
  return catalogue;
}

}  // namespace

const std::map<CString, XFieldAttributes>& XFieldCatalogue() {
  // The language runs this initialisation once even when threads call together; the map is const
  // afterwards, so the reference stays valid and needs no lock.
  static const std::map<CString, XFieldAttributes> catalogue = Build();
  return catalogue;
}
