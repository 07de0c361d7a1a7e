/*
 * Copies a login record into the shared session globals and has the settings store save them; in
 * the other direction it asks the store to open a saved profile.
 */
#include "ui/shell/settings/LoginChoices.h"

#include "telephony/agent/SessionGlobals.h"
#include "ui/shell/agents/UIAgentImpl.h"
#include "ui/shell/settings/DataModule_IniConfig.h"

void ApplyFontStyle(const LoginRecord& record) {
  UIAgentImpl* ui = UIAgentImpl::Existing();
  if (!ui || !ui->GetForm(kFormMain)) return;
  SessionGlobals& g = GetSessionGlobals();
  g.RecentUser = record.account;
  g.Password = record.password;
  g.RememberPsd = record.rememberPassword != 0;
  g.AutoLogin = static_cast<uint8_t>(record.autoLogin);
  g.AutoRun = record.autoRun;
  g.UserState = record.userState;
  // Filled before the save so the store sees the values; a font already present is kept.
  if (g.FontFamily.IsEmpty()) g.FontFamily = u"微软雅黑";
  if (g.FontSize == 0) g.FontSize = 10;
  if (DataModule_IniConfig* store = DataModule_IniConfig::Instance()) store->SaveSettings(0, g);
}

void LoadUserProfile(const CString& folderName) {
  if (DataModule_IniConfig* store = DataModule_IniConfig::Instance()) store->OpenUserProfile(folderName);
}
