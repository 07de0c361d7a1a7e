#include "ui/shell/common/DisplayHelpers.h"

#include "core/log/InstallRoot.h"
#include "core/module/ModuleRegistry.h"
#include "org/ctrl/ICtrl_Org.h"
#include "platform/skin/SkinHelpers.h"
#include "ui/shell/common/UIDataModule.h"

namespace {

SkinImageCache* g_cache = nullptr;

CString UserPart(const CString& jid) {
  const int at = jid.Find(u'@');
  return at < 0 ? jid : jid.Left(at);
}

}  // namespace

CString GetDisplayName(const CString& jid) {
  if (auto* org = GetModule<ICtrl_Org>()) {
    if (const OrgMember* member = org->GetMember(jid)) {
      if (!member->WorkInfo.FullName.IsEmpty()) return member->WorkInfo.FullName;
      if (!member->NickName.IsEmpty()) return member->NickName;
    }
  }
  return UserPart(jid);
}

CString GetGroupDisplayName(const CString& roomJid) { return UserPart(roomJid); }

CString GetPublicAccountName(const CString&) { return u"未知名称"; }

CString GetVisitorId(const CString& sessionId) {
  const int tilde = sessionId.ReverseFind(u'~');
  return tilde < 0 ? sessionId : sessionId.Mid(tilde + 1);
}

CString GetConsultDisplayName(const CString& sessionId) {
  return GetDisplayName(GetVisitorId(sessionId)) + u"（用户咨询）";
}

CString StripNumberLabel(const CString& caption) {
  const int colon = caption.ReverseFind(u':');
  return colon < 0 ? CString() : caption.Mid(colon + 1);
}

int SetAvatarFromData(ISkinObjResBase* element, const CString& jid) {
  auto* org = GetModule<ICtrl_Org>();
  if (!org || jid.IsEmpty()) return 0;
  CString type;
  const unsigned char* bytes = nullptr;
  int length = 0;
  if (org->GetAvatar(jid, type, bytes, length) == 0 || !bytes || length <= 0) return 0;
  return DuiSetImageData(element, std::vector<unsigned char>(bytes, bytes + length)) ? 1 : 0;
}

void SetHeadImage(ISkinObjResBase* element, const CString& jid, int) {
  if (SetAvatarFromData(element, jid)) return;
  // No gender is kept with members here: the neutral picture stands for all.
  DuiSetImageFile(element, GetInstallRoot() + u"/accounts/head_default_unknown.png");
}

void SetPublicAccountHead(const CString& jid, ISkinObjResBase* element) {
  if (SetAvatarFromData(element, jid)) return;
  DuiSetImageFile(element, GetInstallRoot() + u"/accounts/head_PublicAccount.png");
}

void SetCardGenderImage(int gender, ISkinObjResBase* element) {
  if (gender == 1) DuiSetImageFile(element, GetInstallRoot() + u"/accounts/icon_card_male.png");
  if (gender == 2) DuiSetImageFile(element, GetInstallRoot() + u"/accounts/icon_card_female.png");
}

bool SetPresenceImage(ISkinObjResBase* element, const CString&) {
  if (UIDataModule* data = UIDataModule::Existing()) DuiSetImage(element, data->PresenceImage(2));
  return false;
}

const std::vector<CString>& SkinImageCache::Names() {
  static const std::vector<CString> names = {
      u"rdb_main_calendar_today_normal", u"rdb_main_calendar_today_hot",
      u"rdb_main_calendar_today_press", u"rdb_main_calendar_today_disabled",
      u"rdb_mian_calendar_inmonth_normal", u"rdb_mian_calendar_inmonth_hot",
      u"rdb_mian_calendar_inmonth_press", u"rdb_mian_calendar_inmonth_disabled",
      u"rdb_mian_calendar_outmonth_normal", u"rdb_mian_calendar_outmonth_hot",
      u"rdb_mian_calendar_outmonth_press", u"rdb_mian_calendar_outmonth_disabled",
      u"rad_main_calendar_today", u"rdb_main_calendar_inmonth", u"rdb_main_calendar_outmonth",
      u"rdb_mian_calendar_state_unread", u"rdb_mian_calendar_state_read",
      u"rdb_main_calendar_state_disabled", u"lgo_main_callrecord_inmissed",
      u"lgo_main_callrecord_innormal", u"lgo_main_callrecord_outnormal",
      u"ckb_main_more_item_normal", u"uif_main_more_item_bottom", u"ckb_main_more_title_normal",
      u"ckb_main_more_title_press", u"ckb_main_more_title_disable", u"ckb_main_more_title_hot",
      u"ckb_main_more_content_normal", u"ckb_main_more_content_press",
      u"ckb_main_more_content_disable", u"ckb_main_more_content_hot",
      u"ckb_main_more_bottom_normal", u"ckb_main_more_bottom_press",
      u"ckb_main_more_bottom_disable", u"ckb_main_more_bottom_hot", u"uif_contactsinfo_title",
      u"uif_contactsinfo_content", u"uif_contactsinfo_bottom", u"btn_main_call_normal_graphics",
      u"btn_main_call_press_graphics", u"btn_main_call_disabled_graphics",
      u"btn_main_call_hot_graphics", u"btn_contactsinfo_email_normal",
      u"btn_contactsinfo_email_press", u"btn_contactsinfo_email_disabled",
      u"btn_contactsinfo_email_hot", u"lis_item_confstart", u"lis_item_confing",
      u"lis_item_confend", u"lis_item_name_16px_red", u"lis_main_search_result_group",
      u"uif_default_back_image", u"log_card_female", u"log_card_male", u"log_vos_normal",
      u"log_vos_hot", u"uif_setup_lishotkey_hot_image", u"sta_setup_content_center",
      u"btn_setup_hotkey_normal", u"main_topitem_back"};
  return names;
}

SkinImageCache::SkinImageCache() {
  for (const CString& name : Names()) {
    const bool dayStyle = name == u"rad_main_calendar_today" ||
                          name == u"rdb_main_calendar_inmonth" ||
                          name == u"rdb_main_calendar_outmonth";
    images_.push_back(static_cast<ISkinImage*>(DuiGetResObject(
        CurrentSkin(), dayStyle ? DUIOBJTYPE_DAYSTYLE : DUIOBJTYPE_IMAGEBASE, name)));
  }
}

SkinImageCache* SkinImageCache::Instance() {
  if (!g_cache) g_cache = new SkinImageCache;
  return g_cache;
}

void SkinImageCache::DestroyInstance() {
  delete g_cache;
  g_cache = nullptr;
}

ISkinImage* SkinImageCache::At(size_t position) const {
  return position < images_.size() ? images_[position] : nullptr;
}

ISkinImage* SkinImageCache::ByName(const CString& name) const {
  const auto& names = Names();
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return At(i);
  }
  return nullptr;
}

void SkinImageCache::ApplyStateImages(ISkinObjResBase* element, size_t first) const {
  // Five consecutive entries: item normal, then title normal, press, disable, hot.
  DuiSetStateImages(element, At(first), At(first + 4), At(first + 2), At(first + 3));
}
