/*
 * Declares the process-wide display texts as mutable globals, grouped in one namespace per section
 * of the text file. Nothing is stored here: an extern line only names a variable, and exactly one
 * source file of the program has to define it. A load fills the variables, and UI code then reads
 * them directly, with no lookup by key and no call that could report a missing text. Readers
 * therefore depend on the load having run first, and any write to a variable changes the text for
 * the whole process.
 */
#pragma once
// The UI text table: one process-wide text per key of "stringResource.ini", named
// StringTable::<section>::<key>, empty until LoadStringResource has read the file
// (and empty for a key the file lacks). The key "Version" of "DovraDlg" goes into
// the session record and ProgramVersionText instead. UI thread.

#include "platform/base/CString.h"

// A forward declaration is enough because only a pointer to the class appears below. Code that
// includes this header for the texts alone does not depend on the class's definition.
class DataModule_IniConfig;

// Reads every key from the store's text table path into its variable.
void LoadStringResource(DataModule_IniConfig* store);
// The same from a file path (tests, tools).
void LoadStringResourceFrom(const CString& path);

// The number of keys the table reads, "Version" included.
int StringResourceKeyCount();

namespace StringTable {
namespace DovraDlg {
// May be empty, before the load or when the key is absent, so a reader needs its own fallback.
// TrayIcon::Add substitutes a built-in name for an empty caption and otherwise shows at most its
// first 128 characters. It copies the text at that moment, so a later load reaches the tooltip
// only when Add runs again.
extern CString Caption;
extern CString Organization;
extern CString MyContacts;
extern CString Groups;
extern CString History;
extern CString AlreadyReceiveFile;
extern CString AlreadySendFile;
extern CString Message;
extern CString RecentConversation;
extern CString Calls;
extern CString NewMissedCalls;
extern CString AllCalls;
extern CString Recording;
extern CString Fax;
extern CString File;
extern CString TemporaryConf;
extern CString NoMatchingResult;
extern CString CharacterSignature;
extern CString WorkPager;
extern CString WorkVoice;
extern CString WorkCell;
extern CString WorkFax;
extern CString HomeVoice;
extern CString HomeCell;
extern CString HomeFax;
extern CString WorkEmail;
extern CString HomeEmail;
extern CString Address;
extern CString Font;
extern CString Conf;
extern CString FontArial;
// Display texts do not serve as identifiers. Before the load this one and FeMale are both empty
// and compare equal, so code that must tell the two cases apart has to keep its own value and pick
// the text from it.
extern CString Male;
extern CString FeMale;
extern CString DefaultGroup;
extern CString SearchContacts;
extern CString AllFileStyle;
extern CString ConnectSuccessTitle;
extern CString ConnectSuccessInfo;
extern CString TryConnectTitle;
extern CString TryConnectInfo;
extern CString Weekly;
extern CString Week;
extern CString Minute;
extern CString ConfFinished;
extern CString ConfCanceled;
extern CString FontYaHei;
// Last variable of this section. The section's "Version" key has no variable here, so
// StringResourceKeyCount() is not simply the number of declarations in this header.
extern CString DefaultName;
}  // namespace DovraDlg
namespace LoginForm {
// An empty value does not tell why it is empty: the file may not have been read yet, the key may
// be absent, or its text may be blank. Code that cares about the difference has to know on its own
// whether the load has run.
extern CString UserOrPasswordNotNull;
extern CString Login;
extern CString LoginServer;
extern CString LoginServerError;
extern CString GetVmtInfoError;
extern CString LoadOrgInfo;
extern CString LoadGroupsInfo;
extern CString LoadVcardsInfo;
extern CString UserOrPasswordError;
extern CString ServerConnectRefused;
extern CString IDNoOpenOPK;
extern CString LoginTimeout;
extern CString LoadHistoryInfo;
extern CString LoadPrivateOrg;
extern CString LoadPublicOrg;
extern CString LoadConfList;
extern CString LoadCallRuleFile;
extern CString Logining;
extern CString DownloadUpdatedVersion;
extern CString BtnReturn;
extern CString BtnConfirm;
extern CString BtnCancel;
extern CString NoUserDirExists;
extern CString NoOrgFile;
extern CString NoVcardDb;
extern CString NoConfig;
extern CString PassWordError;
}  // namespace LoginForm
namespace AddUserForm {
// These are ordinary globals, and C++ does not fix the order in which globals of different source
// files are initialised. Another global's constructor must not read them; read them once the
// program is running and the load is done.
extern CString ConfConvene;
extern CString ConfAddUser;
extern CString ConfManagement;
extern CString AddGroupMsgTitle;
}  // namespace AddUserForm
namespace ChatForm {
extern CString ConfRoom;
extern CString ConfCreatedAndAdd;
extern CString NewGroupAndAdd;
extern CString InfoUpdate;
extern CString UpdateGroupMembers;
extern CString AdministratorDisbanded;
extern CString GroupDisbanded;
extern CString InCall;
extern CString RemoteRinging;
extern CString CallConnected;
extern CString CallsOver;
extern CString CallsHold;
// The variable carries the key's exact spelling, here and in names such as UnKnowUser. Changing
// the spelling means changing the declaration, the definition, each use and the key in the text
// file together; otherwise the build breaks or the text stays empty.
extern CString RemovFromGroup;
extern CString RemovFromConf;
extern CString EnterBtnSendMsg;
extern CString CtrlEnterBtnSendMsg;
extern CString ConfTimeStart;
extern CString ConfTimeEnd;
extern CString InitTime;
extern CString UnKnowUser;
extern CString EnterConf;
extern CString ExitConf;
extern CString ConfIng;
extern CString ConfOver;
extern CString GetConfMembersFailure;
extern CString OtherNumber;
extern CString ExternalNumber;
}  // namespace ChatForm
namespace InnerCallRuleTemp {
// A reference to one of these variables sees the text of a later load, while a CString copied from
// it keeps the old one. A pointer taken with GetString() should not be kept across a load, since
// assigning a string may replace its buffer.
extern CString UsePhone;
extern CString NoAnswer;
extern CString ForwardVoiceMail;
extern CString WithinSeconds;
extern CString ParticularOperation;
}  // namespace InnerCallRuleTemp
namespace MessageForm {
// The section is part of a text's identity, so a key moved to another section of the file no
// longer matches its variable here. The namespace and the section have to change together.
extern CString ConfInitiator;
extern CString ConfTheme;
extern CString ConfInviting;
extern CString TransferFileError;
extern CString TransferFileCancel;
extern CString TransferFileLocked;
extern CString GroupInivateTitle;
extern CString GroupInivateMsg;
extern CString GroupModifyRightTitle;
extern CString GroupModifyRightMsg;
extern CString GroupDeleteTitle;
extern CString GroupDeleteMsg;
extern CString GroupRemoveTitle;
extern CString GroupRemoveMsg;
extern CString GroupExitTitle;
extern CString GroupExitMsg;
extern CString GroupName;
extern CString GroupAdmin;
extern CString GroupMsg;
extern CString ConfCreateTitle;
extern CString ConfModifyTitle;
extern CString ConfFinishTitle;
extern CString ConfCancelTitle;
extern CString ConfCancelEvent;
extern CString ConfRemoveTitle;
extern CString ConfRemoveEvent;
extern CString ConfEventMsg;
extern CString ConfId;
extern CString ConfSubject;
extern CString ConfPsd;
extern CString WithoutPsd;
extern CString ConfTime;
extern CString ConfTimeLength;
extern CString ConfAdmin;
extern CString ConfUser;
extern CString MessageFormTitle;
extern CString BroadcastMsgTitle;
extern CString SendFileToYou;
extern CString SendFileToOther;
extern CString SendOffFileToYou;
extern CString SendOffFileToOther;
extern CString TransferFile;
extern CString TransferFileSuccess;
extern CString ReciveOffFileSuccessToYou;
extern CString ReciveOffFileSuccessToOther;
extern CString SendOffFileSuccess;
extern CString ChangeOfflineFileWay;
extern CString OpenFolderFailure;
extern CString ReadOnly;
extern CString ReadWrite;
extern CString GetPubGroupAdminRightMsg;
extern CString RemovePubGroupAdminRightMsg;
extern CString CreatePubGroupMsg;
extern CString DeletePubGroupMsg;
extern CString UpdatePubGroupNameMsg;
extern CString GetPubGroupRightMsg;
extern CString ModifyPubGroupRightMsg;
extern CString RemovePubGroupRightMsg;
extern CString MissedCallsType;
extern CString MissedCallsMsg;
extern CString OfflineFileFull;
}  // namespace MessageForm
namespace Set_TransferFileForm {
// The underscore belongs to the section name: the namespace repeats it unchanged, as
// Set_PasswordForm does further down.
extern CString SelectDir;
}  // namespace Set_TransferFileForm
namespace SetForm {
extern CString Set;
}  // namespace SetForm
namespace TransferForm {
extern CString CallTransfer;
extern CString OutsideTransfer;
extern CString TransferNoCanNotNull;
}  // namespace TransferForm
namespace UpdateForm {
extern CString DownloadUpdateFiles;
extern CString DownloadUpdateError;
extern CString DownloadUpdateFinished;
}  // namespace UpdateForm
namespace ConfInfoForm {
extern CString ConfTimeCustom;
// The seven weekdays are separate variables, Monday first and Sunday last, not an array, so a
// weekday number has to be mapped to them explicitly. Mind the numbering of the source: tm_wday
// gives 0 for Sunday and 1 for Monday, while QDate::dayOfWeek() gives 1 for Monday and 7 for
// Sunday.
extern CString ConfTimeMonday;
extern CString ConfTimeTuesday;
extern CString ConfTimeWednesday;
extern CString ConfTimeThursday;
extern CString ConfTimeFriday;
extern CString ConfTimeSaturday;
extern CString ConfTimeSunday;
extern CString InstantConfTitle;
extern CString BtnInstant;
extern CString PlanConfTitle;
extern CString BtnPlan;
extern CString ModifyConfTitle;
extern CString ModifyConf;
extern CString BtnModify;
extern CString CheckConfTitle;
extern CString CheckConf;
extern CString BtnCheck;
extern CString UnnamedConf;
extern CString ConfWithoutAdmin;
extern CString ConfCreating;
extern CString ConfTimeError;
extern CString ConfModifying;
extern CString ConfModifyFailure;
extern CString ConfCreateSuccess;
extern CString ConfCreateFailure;
extern CString CanNotNull;
extern CString InstantConf;
extern CString ConfAddTitle;
extern CString ConfAdd;
extern CString BtnAdd;
extern CString CanNotInput;
extern CString Manager;
extern CString Name;
extern CString Phone;
extern CString Email;
}  // namespace ConfInfoForm
namespace QuitNoticeForm {
extern CString BtnOK;
extern CString NoticeCallHandUp;
extern CString NoticeLoginInOther;
extern CString NoticeFileIsUsed;
extern CString NoticeConfPsdError;
extern CString NoticeNetWorkDisconnect;
extern CString NoticePsdTooSimple;
// Identifiers are case-sensitive, so the capital O here and in the next name is significant:
// NoticeModifyPsdSuccess would be a different, undeclared variable.
extern CString NOticeModifyPsdSuccess;
extern CString NOticeModifyPsdError;
extern CString NoticeConfFinish;
extern CString NoticeConfDelete;
extern CString NoticeCancelFileTransfer;
}  // namespace QuitNoticeForm
namespace Set_PasswordForm {
extern CString OriginalPsdNotCorrect;
extern CString PsdNotEmpty;
extern CString PsdLengthLimit;
extern CString TwoPsdNotMatch;
extern CString OriginalNotSameNewPsd;
}  // namespace Set_PasswordForm
namespace AddContactsForm {
extern CString AddPriContacts;
extern CString AddPubContacts;
}  // namespace AddContactsForm
namespace UICommon {
// Short general names like these stay apart from other code through their namespace. Qualified
// use, such as UICommon::Copy, keeps that separation, which a using-directive would give up.
extern CString Copy;
extern CString Cut;
extern CString Delete;
extern CString Paste;
}  // namespace UICommon
namespace MessageBox {
// The namespace shares its name with the Win32 function MessageBox. Writing
// StringTable::MessageBox::Tip in full keeps the two apart even where both are visible.
extern CString Tip;
extern CString DisconnectServer;
extern CString UnboundEquipment;
extern CString CallFailure;
extern CString CallTooMuch;
extern CString DisconnectAndReconnect;
extern CString FileTooLarge;
extern CString SoftPhoneBindingSuccess;
extern CString IDWithoutOPK;
extern CString SoftPhoneBindingFailure;
extern CString DeletedSuccessful;
extern CString ExitFailure;
extern CString GroupNotNull;
extern CString SelectAddMembers;
extern CString CreateFailure;
extern CString SelectMenbersNum;
extern CString SelectConfMember;
extern CString ConfMembersTooMuch;
// Independent of ConfInfoForm::ConfCreateFailure despite the similar name. Each has its own key,
// so rewording one leaves the other as it was.
extern CString CreateConfFailure;
extern CString SetTime;
extern CString CanNotCall;
extern CString DisconnectAndSendFail;
extern CString NOSystermIDAndFail;
extern CString GetVcardInfoError;
extern CString RepositoryPathsError;
extern CString RuleInComplete;
extern CString GroupDisbandedOrExit;
extern CString DownloadUpdateFailure;
extern CString NotReceivedResponse;
extern CString GetFileAddrError;
extern CString TelephoneCanNotSame;
extern CString IPAddrorPortError;
extern CString GroupMemberTooMuch;
extern CString ConfAlreadyExistNum;
extern CString FileNoExist;
extern CString WithoutCorrelativeProgram;
extern CString OpenFileFailure;
extern CString ConfPsdauthenticateError;
extern CString ContactGroupTooMuch;
extern CString ContactGroupNotStandard;
extern CString ChatGroupNameNotStandard;
extern CString AddExtensionContactLimit;
extern CString ContactGroupLimit;
extern CString GroupNameTooMuch;
extern CString CanNotSendMsg;
extern CString ExistentNumber;
extern CString SubjectNoNull;
extern CString ContentNoNull;
extern CString SelUserStyle;
extern CString CanNotModifyBind;
extern CString UnavlidPhoneNo;
extern CString UnavlidEmail;
extern CString AdminPsdCanNotNull;
extern CString ConfTopicLimit;
extern CString FileCanNotNull;
extern CString FolderCanNotSend;
extern CString InsertImageTooMuch;
extern CString SendContentTooMuch;
}  // namespace MessageBox
}  // namespace StringTable
