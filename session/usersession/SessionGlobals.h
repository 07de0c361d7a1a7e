#pragma once
// Session-wide values of the client, read and written in place by the user session,
// the agents and the windows. UI thread.

#include <cstdint>
#include <map>
#include <vector>

#include "platform/base/CString.h"

struct SessionGlobals {
  // Written by the user session at every successful login.
  CString UserName;
  // The number typed at the login (the login module's).
  CString LoginName;
  CString Password;
  CString UserDir;
  CString Domain;
  CString Resource;
  CString BareJid;
  // Written by the update check.
  CString ServerVersion;
  CString DownloadUrl;
  // SHA-256 (hex) of the offered package, from the logged-in version answer; the update
  // dialog installs nothing whose digest differs.
  CString DownloadDigest;
  std::vector<CString> VersionLog;
  bool UpdateAvailable = false;
  // The running client's version, read by the update check.
  CString RunningVersion;

  // Server and account lists (serverConfig.ini, controlConfig.ini, publicConfig.ini).
  CString XmppServerAddr;
  CString UnencryptedXmppServerAddr;  // those of them logged in to without TLS
  int ServerConfigMode = 0;
  int AutoRun = 0;
  int TopMost = 1;
  CString RecentUser;
  std::map<CString, CString> UsersDir;  // account -> user folder name
  CString TempPhotoPath;

  // The logged-in user's profile (config.ini in the user folder).
  int BindType = 0;
  CString BindDeviceId;
  uint8_t EnableEncrypt = 0;
  CString VoiceCode;
  int EnableICE = 1;
  CString StunServer;
  bool RememberPsd = false;
  uint8_t AutoLogin = 0;
  int UserState = 1;
  uint8_t CloseTips = 1;
  uint8_t CloseAction = 0;
  int IsAutoSubAll = 0;
  int MsgNotifyType = 2;
  CString MainWndPosAndSize;
  int OrgCleanVersion = 0;
  uint8_t ChatHistoryCount = 20;
  uint8_t EnterAction = 0;
  uint8_t AutoOutGoing = 1;
  uint8_t CallNotify = 1;
  uint8_t AlwaysCloseAll = 0;
  uint8_t HotKeyNitify = 1;
  CString RingMusic;
  CString DefaultFilePath;
  CString FontFamily = u"微软雅黑";
  uint8_t FontSize = 10;
  int FontColor = 0;
  uint8_t FontWeight = 0;
  uint8_t FontItalic = 0;
  uint8_t FontUnderLine = 0;
  CString CusColors;
  CString HotKeyGetMessage = u"Alt+Z";
  CString HotKeyScreenShot = u"Alt+A";
  uint8_t HotKeyConflictTip = 1;
};

SessionGlobals& GetSessionGlobals();
// The per-user values back to their defaults before a new login from the login dialog.
void ResetSessionGlobals();

// The login agent's state. The user session sets 0 when a login starts, 6 when it
// succeeds and 7 when a logout completes.
enum LoginAgentState { kLoginAgentStarting = 0, kLoginAgentLoggedIn = 6, kLoginAgentLoggedOut = 7 };
int& LoginAgentStateRef();
