/*
 * Moves settings between ini files and the SessionGlobals structure. Server addresses, the account
 * list and program options live in files shared by all accounts, while each account has its own
 * config.ini in a folder below accounts. The constructor sets the shared paths; OpenUserProfile
 * then selects an account folder and loads its profile. Until a folder is selected userConfig_ is
 * empty, and SaveSettings skips the per-account writes. SaveSettings chooses by group number how
 * much is written, so a settings page can store just its own values.
 */
#include "ui/shell/settings/DataModule_IniConfig.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cstring>

#include "core/crypto/RememberedPassword.h"
#include "core/log/InstallRoot.h"
#include "core/text/Hex.h"
#include "platform/base/TextConv.h"
#include "platform/ini/PrivateProfile.h"
#include "platform/shell/DocumentsFolder.h"
#include "telephony/agent/SessionGlobals.h"

namespace {

constexpr int kTextLimit = 1023;  // 1022 characters and the terminator
// Holds the shared instance, including which account folder is selected; DestroyInstance drops
// both together.
DataModule_IniConfig* g_iniInstance = nullptr;

// The length is passed explicitly, so the conversion does not depend on a terminating zero.
QString IniQ(const CString& s) { return QString::fromUtf16(s.GetString(), s.GetLength()); }

// Lets paths be joined by plain concatenation: "data" becomes "data/", and "data/" stays as it is.
// An empty folder stays empty, because a slash alone would point to the file system root.
CString WithSlash(const CString& folder) {
  if (folder.IsEmpty() || folder[folder.GetLength() - 1] == u'/') return folder;
  return folder + u"/";
}

// mkpath also creates missing parent folders and succeeds when the folder is already there, so
// callers need no check beforehand.
void MakeFolder(const CString& folder) { QDir().mkpath(IniQ(folder)); }
bool FolderExists(const CString& folder) { return QFileInfo(IniQ(folder)).isDir(); }
// A folder of that name or an empty path gives false, which the ring tone fallback in
// LoadUserProfile relies on.
bool IniFileExists(const CString& file) { return QFileInfo(IniQ(file)).isFile(); }

CString ReadText(const char16_t* section, const char16_t* key, const CString& def,
                 const CString& path) {
  return GetPrivateProfileString(section, key, def, kTextLimit, path);
}
int ReadInt(const char16_t* section, const char16_t* key, int def, const CString& path) {
  return static_cast<int>(GetPrivateProfileInt(section, key, def, path));
}
// Keeps the low eight bits, so a value outside 0 to 255 wraps instead of being clamped: 300 is
// read as 44 and -1 as 255.
uint8_t ReadByte(const char16_t* section, const char16_t* key, int def, const CString& path) {
  return static_cast<uint8_t>(ReadInt(section, key, def, path) & 0xFF);
}
void WriteText(const char16_t* section, const char16_t* key, const CString& value,
               const CString& path) {
  WritePrivateProfileString(section, key, value, path);
}
// Numbers are stored as decimal text; byte-sized settings widen to int on the way in, so they are
// written as numbers and not as characters.
void WriteInt(const char16_t* section, const char16_t* key, int value, const CString& path) {
  WritePrivateProfileString(section, key, CString::Formatted(u"%d", value), path);
}

}  // namespace

// installRoot is used without a trailing slash, since the paths below add their own, while
// dataRoot gets one here if it lacks it.
DataModule_IniConfig::DataModule_IniConfig(const CString& installRoot, const CString& dataRoot)
    : installRoot_(installRoot), dataRoot_(WithSlash(dataRoot)) {
  MakeFolder(dataRoot_);
  // The order matters: accounts_ is built from dataRoot_, and the three shared file names are
  // built from accounts_.
  accounts_ = dataRoot_ + u"accounts/";
  MakeFolder(accounts_);
  publicConfig_ = accounts_ + u"publicConfig.ini";
  serverConfig_ = accounts_ + u"serverConfig.ini";
  controlConfig_ = accounts_ + u"controlConfig.ini";
  stringTable_ = installRoot_ + u"/language/stringResource.ini";
  const CString install = installRoot_ + u"/" + kInstallConfigName;
  // The install configuration can name another default server; the built-in host applies when the
  // key is absent. LoadServerConfig uses the result only if no server address has been saved.
  defaultServerHost_ = ReadText(u"Install", u"DefaultServerHost", kDefaultServerHost, install);
  profileKey_ = ProfileKey();
}

DataModule_IniConfig::~DataModule_IniConfig() = default;

DataModule_IniConfig* DataModule_IniConfig::Instance() {
  if (!g_iniInstance) {
    // The first call creates the folders on disk through the constructor, so asking for the
    // instance is not free of side effects.
    g_iniInstance = new DataModule_IniConfig(GetInstallRoot(), WithSlash(GetDocumentsFolder()) + u"Zalvo/");
  }
  return g_iniInstance;
}

// The next Instance starts with no account selected, so OpenUserProfile or InitUserDirs has to run
// again before profile settings can be saved.
void DataModule_IniConfig::DestroyInstance() {
  delete g_iniInstance;
  g_iniInstance = nullptr;
}

// Selects the account that later loads and saves work on. It sets paths and creates folders but
// reads no settings; OpenUserProfile adds the loading.
void DataModule_IniConfig::InitUserDirs(const CString& folderName) {
  userFolder_ = accounts_ + folderName;
  MakeFolder(userFolder_);
  MakeFolder(userFolder_ + u"/temp/Imgtemp/");
  MakeFolder(userFolder_ + u"/temp/Voicetemp/");
  userConfig_ = userFolder_ + u"/config.ini";
  // UserDir carries a trailing slash and userFolder_ does not, so code that appends a file name
  // must know which of the two it has.
  GetSessionGlobals().UserDir = userFolder_ + u"/";
}

void DataModule_IniConfig::LoadServerConfig(SessionGlobals& g) {
  // The default lists the same host twice: for a host "h" it is "h:5222;h:5222;", keeping the form
  // of a semicolon-separated address list.
  const CString defaultServers =
      defaultServerHost_ + u":5222;" + defaultServerHost_ + u":5222;";
  g.XmppServerAddr = ReadText(u"XmppServer", u"XmppServerAddr", defaultServers, serverConfig_);
  g.UnencryptedXmppServerAddr =
      ReadText(u"XmppServer", u"UnencryptedXmppServerAddr", u"", serverConfig_);
  // This mode comes from controlConfig_, which the save methods here do not write.
  g.ServerConfigMode = ReadInt(u"XmppServer", u"m_iServerConfig", 0, controlConfig_);
  g.AutoRun = ReadInt(u"Options", u"m_iAutoRun", 0, publicConfig_);
  // The main window is kept above other windows only when the user asked for it.
  g.TopMost = ReadInt(u"Options", u"m_iTopMost", 0, publicConfig_);
  g.RecentUser = ReadText(u"Users", u"RecentUser", u"", publicConfig_);
  // Clearing first makes the map mirror the file; accounts from an earlier load would otherwise
  // survive.
  g.UsersDir.clear();
  const CString users = ReadText(u"Users", u"UsersDir", u"", publicConfig_);
  int start = 0;
  // Entries have the form account^folder;. For "ann^f1;bob^f2;" the first pass ends at 6, finds
  // the caret at 3, stores ann with f1 and continues at 7; the second stores bob with f2.
  while (start < users.GetLength()) {
    int end = users.Find(u';', start);
    // The last entry may lack its semicolon; it then runs to the end of the text, and the next
    // start lies past the end and stops the loop.
    if (end < 0) end = users.GetLength();
    const CString entry = users.Mid(start, end - start);
    const int caret = entry.Find(u'^');
    // Entries with no caret or with nothing before it are skipped. If an account appears twice,
    // the later valid entry replaces the earlier one.
    if (caret > 0) {
      const CString account = entry.Left(caret);
      const CString folder = entry.Mid(caret + 1);
      // Only folder names, never paths: a name with a separator or ".." is dropped.
      const bool plainName = !folder.IsEmpty() && folder.Find(u'/') < 0 &&
                             folder.Find(u'\\') < 0 && folder != u"." && folder != u"..";
      // An account whose folder is gone from disk is left out of the map, so the next
      // SaveServerConfig also drops it from the stored list.
      if (plainName && FolderExists(accounts_ + folder)) g.UsersDir[account] = folder;
    }
    start = end + 1;
  }
  g.TempPhotoPath = installRoot_ + u"/tempPhoto.jpg";
}

void DataModule_IniConfig::SaveServerConfig(SessionGlobals& g) {
  MakeFolder(accounts_);
  WriteText(u"XmppServer", u"XmppServerAddr", g.XmppServerAddr, serverConfig_);
  WriteText(u"XmppServer", u"UnencryptedXmppServerAddr", g.UnencryptedXmppServerAddr,
            serverConfig_);
  CString users;
  // Writes the form that LoadServerConfig parses, so the separators '^' and ';' must stay the same
  // in both methods.
  for (const auto& [account, folder] : g.UsersDir) users += account + u"^" + folder + u";";
  WriteText(u"Users", u"UsersDir", users, publicConfig_);
  WriteText(u"Users", u"RecentUser", g.RecentUser, publicConfig_);
  WriteInt(u"Options", u"m_iAutoRun", g.AutoRun, publicConfig_);
}

// userConfig_ must have been set by InitUserDirs. With withPassword false, the password, the
// remember flag and automatic login in g are left as they are, while everything else is read
// again.
void DataModule_IniConfig::LoadUserProfile(SessionGlobals& g, bool withPassword) {
  const CString& p = userConfig_;
  g.BindType = ReadInt(u"VMT_Profile", u"m_iBindType", 0, p);
  g.BindDeviceId = ReadText(u"VMT_Profile", u"m_sBindDeviceId", u"", p);
  g.EnableEncrypt = ReadByte(u"VMT_Profile", u"m_ucEnableEncrypt", 0, p);
  g.VoiceCode = ReadText(u"VMT_Profile", u"m_sVoiceCode", u"", p);
  g.EnableICE = ReadInt(u"VMT_Profile", u"EnableICE", 1, p);
  g.StunServer = ReadText(u"VMT_Profile", u"StunServer", u"", p);
  if (withPassword) {
    g.RememberPsd = ReadInt(u"User_Profile", u"RememberPsd", 0, p) != 0;
    const CString stored = ReadText(u"User_Profile", u"Password", u"", p);
    // The flag is trusted only together with stored text: with nothing stored it is switched off.
    // With text stored but the flag off, g.Password is not touched.
    if (stored.IsEmpty()) {
      g.RememberPsd = false;
    } else if (g.RememberPsd) {
      g.Password = DecodePassword(stored);
    }
    g.AutoLogin = ReadByte(u"User_Profile", u"AutoLogin", 0, p);
  }
  g.UserState = ReadInt(u"User_Profile", u"UserState", 1, p);
  g.CloseTips = ReadByte(u"User_Profile", u"CloseTips", 1, p);
  g.CloseAction = ReadByte(u"User_Profile", u"CloseAction", 0, p);
  g.IsAutoSubAll = ReadInt(u"User_Profile", u"IsAutoSubAll", 0, p);
  g.MsgNotifyType = ReadInt(u"User_Profile", u"MsgNotifyType", 2, p);
  g.MainWndPosAndSize = ReadText(u"User_Profile", u"MainWndPosAndSize", u"", p);
  g.OrgCleanVersion = ReadInt(u"User_Profile", u"OrgCleanVersion", 0, p);
  g.ChatHistoryCount = ReadByte(u"User_Profile", u"ChatHistoryCount", 20, p);
  g.EnterAction = ReadByte(u"User_Profile", u"EnterAction", 0, p);
  g.AutoOutGoing = ReadByte(u"User_Profile", u"AutoOutGoing", 1, p);
  g.CallNotify = ReadByte(u"User_Profile", u"CallNotify", 1, p);
  g.AlwaysCloseAll = ReadByte(u"User_Profile", u"AlwaysCloseAll", 0, p);
  g.HotKeyNitify = ReadByte(u"User_Profile", u"HotKeyNitify", 1, p);
  const CString defaultRing = installRoot_ + u"/accounts/ring1.mp3";
  g.RingMusic = ReadText(u"User_Profile", u"RingMusic", defaultRing, p);
  // Tries the configured tone, then the installed default, and ends with an empty path if neither
  // file exists. Code that plays the tone can therefore meet an empty value but not one that was
  // missing at load time.
  if (!IniFileExists(g.RingMusic)) g.RingMusic = IniFileExists(defaultRing) ? defaultRing : CString();
  g.DefaultFilePath = ReadText(u"User_Profile", u"DefaultFilePath", u"", p);
  // Covers a key that is present but empty as well as one that is absent. SaveUserProfile creates
  // this same folder, and from then on the full path is stored.
  if (g.DefaultFilePath.IsEmpty()) g.DefaultFilePath = userFolder_ + u"/FileRecv/";
  g.FontFamily = ReadText(u"Font_Style", u"Family", u"微软雅黑", p);
  g.FontSize = ReadByte(u"Font_Style", u"Size", 10, p);
  g.FontColor = ReadInt(u"Font_Style", u"Color", 0, p);
  g.FontWeight = ReadByte(u"Font_Style", u"Weight", 0, p);
  g.FontItalic = ReadByte(u"Font_Style", u"Italic", 0, p);
  g.FontUnderLine = ReadByte(u"Font_Style", u"UnderLine", 0, p);
  g.CusColors = ReadText(u"Font_Style", u"CusColors", u"", p);
  g.HotKeyGetMessage = ReadText(u"HotKey", u"GetMessage", u"Alt+Z", p);
  g.HotKeyScreenShot = ReadText(u"HotKey", u"ScreenShot", u"Alt+A", p);
  g.HotKeyConflictTip = ReadByte(u"HotKey", u"ConflictTip", 1, p);
}

// Both keys are written on either path. Turning the option off thus overwrites the stored text,
// and a set flag with an empty password is stored as off, matching the check in LoadUserProfile.
void DataModule_IniConfig::WriteRememberedPassword(SessionGlobals& g) {
  if (g.RememberPsd && !g.Password.IsEmpty()) {
    WriteText(u"User_Profile", u"Password", EncodePassword(g.Password), userConfig_);
    WriteInt(u"User_Profile", u"RememberPsd", 1, userConfig_);
  } else {
    WriteText(u"User_Profile", u"Password", u"", userConfig_);
    WriteInt(u"User_Profile", u"RememberPsd", 0, userConfig_);
  }
}

void DataModule_IniConfig::SaveUserProfile(SessionGlobals& g) {
  // Before an account is selected there is no file to write to, and the folder paths below would
  // start at the file system root.
  if (userConfig_.IsEmpty()) return;
  MakeFolder(userFolder_);
  MakeFolder(userFolder_ + u"/MailFile/");
  MakeFolder(userFolder_ + u"/FileRecv/");
  const CString& p = userConfig_;
  WriteInt(u"VMT_Profile", u"m_iBindType", g.BindType, p);
  WriteText(u"VMT_Profile", u"m_sBindDeviceId", g.BindDeviceId, p);
  WriteInt(u"VMT_Profile", u"m_ucEnableEncrypt", g.EnableEncrypt, p);
  WriteText(u"VMT_Profile", u"m_sVoiceCode", g.VoiceCode, p);
  WriteRememberedPassword(g);
  WriteInt(u"User_Profile", u"AutoLogin", g.AutoLogin, p);
  WriteInt(u"User_Profile", u"UserState", g.UserState, p);
  WriteInt(u"User_Profile", u"CloseTips", g.CloseTips, p);
  WriteInt(u"User_Profile", u"CloseAction", g.CloseAction, p);
  WriteInt(u"User_Profile", u"IsAutoSubAll", g.IsAutoSubAll, p);
  WriteInt(u"User_Profile", u"MsgNotifyType", g.MsgNotifyType, p);
  WriteText(u"User_Profile", u"MainWndPosAndSize", g.MainWndPosAndSize, p);
  // The organisation store raises this at login, after the profile was read: writing
  // back the older copy would have "Org.db" deleted, and the directory downloaded
  // whole, at every login.
  g.OrgCleanVersion = std::max(g.OrgCleanVersion, ReadInt(u"User_Profile", u"OrgCleanVersion", 0, p));
  // With 3 in memory and 5 in the file, the maximum is 5, and both g and the file end up with 5.
  WriteInt(u"User_Profile", u"OrgCleanVersion", g.OrgCleanVersion, p);
  WriteInt(u"User_Profile", u"ChatHistoryCount", g.ChatHistoryCount, p);
  WriteInt(u"User_Profile", u"EnterAction", g.EnterAction, p);
  WriteInt(u"User_Profile", u"AutoOutGoing", g.AutoOutGoing, p);
  WriteInt(u"User_Profile", u"CallNotify", g.CallNotify, p);
  WriteText(u"User_Profile", u"RingMusic", g.RingMusic, p);
  WriteText(u"User_Profile", u"DefaultFilePath", g.DefaultFilePath, p);
  WriteText(u"Font_Style", u"Family", g.FontFamily, p);
  WriteInt(u"Font_Style", u"Size", g.FontSize, p);
  WriteInt(u"Font_Style", u"Color", g.FontColor, p);
  WriteInt(u"Font_Style", u"Weight", g.FontWeight, p);
  WriteInt(u"Font_Style", u"Italic", g.FontItalic, p);
  WriteInt(u"Font_Style", u"UnderLine", g.FontUnderLine, p);
  WriteText(u"Font_Style", u"CusColors", g.CusColors, p);
  WriteText(u"HotKey", u"GetMessage", g.HotKeyGetMessage, p);
  WriteText(u"HotKey", u"ScreenShot", g.HotKeyScreenShot, p);
  WriteInt(u"HotKey", u"ConflictTip", g.HotKeyConflictTip, p);
}

// The folders and userConfig_ must be set first, because LoadUserProfile reads from that path. The
// password settings are included here.
void DataModule_IniConfig::OpenUserProfile(const CString& folderName) {
  InitUserDirs(folderName);
  LoadUserProfile(GetSessionGlobals(), true);
}

void DataModule_IniConfig::SaveSettings(int group) { SaveSettings(group, GetSessionGlobals()); }

// Group 0 writes everything, 1 the shared settings, 2 the whole profile, and 3 to 7 single parts
// of it. Any other number writes nothing.
void DataModule_IniConfig::SaveSettings(int group, SessionGlobals& g) {
  const CString& p = userConfig_;
  switch (group) {
    case 0:
      SaveServerConfig(g);
      SaveUserProfile(g);
      break;
    case 1:
      SaveServerConfig(g);
      break;
    case 2:
      SaveUserProfile(g);
      break;
    case 3:
      // The shared options come before the check for an account, so they are saved even when
      // nobody has logged in yet.
      WriteInt(u"Options", u"m_iAutoRun", g.AutoRun, publicConfig_);
      WriteInt(u"Options", u"m_iTopMost", g.TopMost, publicConfig_);
      // Leaves the switch early, since the remaining settings of this group belong to an account.
      if (p.IsEmpty()) break;
      MakeFolder(userFolder_);
      WriteInt(u"User_Profile", u"AutoLogin", g.AutoLogin, p);
      WriteInt(u"User_Profile", u"CloseAction", g.CloseAction, p);
      WriteInt(u"User_Profile", u"AutoOutGoing", g.AutoOutGoing, p);
      WriteInt(u"User_Profile", u"CallNotify", g.CallNotify, p);
      WriteInt(u"User_Profile", u"CloseTips", g.CloseTips, p);
      WriteInt(u"User_Profile", u"AlwaysCloseAll", g.AlwaysCloseAll, p);
      WriteInt(u"User_Profile", u"HotKeyNitify", g.HotKeyNitify, p);
      WriteRememberedPassword(g);
      break;
    case 4:
      if (!p.IsEmpty()) WriteInt(u"User_Profile", u"MsgNotifyType", g.MsgNotifyType, p);
      break;
    case 5:
      if (p.IsEmpty()) break;
      // Only the two key combinations are stored here; the conflict tip goes out with the full
      // profile.
      WriteText(u"HotKey", u"GetMessage", g.HotKeyGetMessage, p);
      WriteText(u"HotKey", u"ScreenShot", g.HotKeyScreenShot, p);
      break;
    case 6:
      if (!p.IsEmpty()) WriteText(u"User_Profile", u"DefaultFilePath", g.DefaultFilePath, p);
      break;
    case 7:
      if (!p.IsEmpty()) WriteInt(u"User_Profile", u"EnterAction", g.EnterAction, p);
      break;
    default:
      break;
  }
}

// Uses the key set in the constructor, the same one DecodePassword uses. The two must keep sharing
// it, or passwords stored earlier could not be read back.
CString DataModule_IniConfig::EncodePassword(const CString& password) const {
  return EncodeRememberedPassword(password, profileKey_);
}

// Expects the text that EncodePassword produced; LoadUserProfile calls it only for non-empty text
// with the remember flag on.
CString DataModule_IniConfig::DecodePassword(const CString& hexText) const {
  return DecodeRememberedPassword(hexText, profileKey_);
}
