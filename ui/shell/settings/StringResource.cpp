/*
 * Holds the texts of the user interface as CString globals, one namespace per INI section, and
 * fills them from a string table file. kKeys ties each section and key to the address of its
 * variable, and LoadStringResourceFrom walks that table and assigns every row. The variables hold
 * no file text until that load has run, so it must come before the first code that reads them. The
 * Version row is the exception: it has no variable here and goes to the session globals and the
 * program's version text.
 */
#include "ui/shell/settings/StringResource.h"

#include "core/app/ProcessGlobals.h"
#include "platform/ini/PrivateProfile.h"
#include "telephony/agent/SessionGlobals.h"
#include "ui/shell/settings/DataModule_IniConfig.h"

namespace StringTable {
namespace DovraDlg {
// A variable is reached from the file only through its row in kKeys, which repeats the namespace
// as the section and the variable's name as the key. Caption, for example, is read from section
// DovraDlg, key Caption. A new text needs a definition here and a row there; without the row it
// compiles but the load does not fill it.
CString Caption;
// Globals in this file are initialised in the order written, but their order against globals of
// other files is not fixed. An initialiser elsewhere that copies one of these texts may run first,
// and cannot count on a load having happened; read them from functions that run after start-up.
CString Organization;
CString MyContacts;
CString Groups;
CString History;
// This and AlreadySendFile have the same type, so two rows with their addresses exchanged would
// still compile and the texts would trade places. Check the last column when copying a row.
CString AlreadyReceiveFile;
CString AlreadySendFile;
// Short general names such as Message, Calls, Fax and File are kept apart from the rest of the
// program only by the enclosing namespaces. A using directive would bring them all into scope at
// once, so prefer the qualified form.
CString Message;
CString RecentConversation;
CString Calls;
CString NewMissedCalls;
CString AllCalls;
CString Recording;
CString Fax;
CString File;
CString TemporaryConf;
CString NoMatchingResult;
CString CharacterSignature;
// WorkPager to HomeEmail are nine independent globals, not an array: code must name the one it
// wants and cannot step from one to the next. The two Email names come after the Home numbers, as
// they do in kKeys.
CString WorkPager;
CString WorkVoice;
CString WorkCell;
CString WorkFax;
CString HomeVoice;
CString HomeCell;
CString HomeFax;
CString WorkEmail;
CString HomeEmail;
CString Address;
CString Font;
// Several other namespaces have names that begin with Conf, so a search for the bare word finds
// far more than this variable. Search for it together with its namespace.
CString Conf;
// FontArial and FontYaHei are loaded like any other text. ApplyFontStyle does not consult them: it
// fills an unset FontFamily with a literal of its own, so changing either key leaves that default
// as it is.
CString FontArial;
CString Male;
CString FeMale;
CString DefaultGroup;
CString SearchContacts;
CString AllFileStyle;
// Title and Info are separate keys, as they are for TryConnectTitle and TryConnectInfo. The load
// assigns them one at a time and neither falls back on the other, so a string table has to supply
// both halves of a pair.
CString ConnectSuccessTitle;
CString ConnectSuccessInfo;
CString TryConnectTitle;
CString TryConnectInfo;
// Weekly and Week are two keys although one name begins with the other. Each row passes its full
// key to the lookup, so neither text stands in for the other.
CString Weekly;
CString Week;
CString Minute;
// Similar names exist elsewhere: MessageForm has ConfFinishTitle and ConfCancelTitle, ChatForm has
// ConfOver, and QuitNoticeForm has NoticeConfFinish. All are loaded on their own, so a change of
// wording in one does not reach the others.
CString ConfFinished;
CString ConfCanceled;
CString FontYaHei;
// Last row of its section in kKeys. The 47 variables of this namespace and the Version row make 48
// rows for DovraDlg.
CString DefaultName;
}  // namespace DovraDlg
namespace LoginForm {
// The lookup uses the section literal in kKeys, not the C++ namespace; the two agree only by
// convention. Renaming the namespace alone leaves the file format untouched, while changing the
// literal makes the load look in another section.
CString UserOrPasswordNotNull;
CString Login;
CString LoginServer;
CString LoginServerError;
CString GetVmtInfoError;
CString LoadOrgInfo;
CString LoadGroupsInfo;
CString LoadVcardsInfo;
// One of three close names, with UserOrPasswordNotNull and PassWordError. C++ names are
// case-sensitive, so the capital W of the last is part of its name, and its key literal repeats
// it.
CString UserOrPasswordError;
CString ServerConnectRefused;
// MessageBox has IDWithoutOPK under a key of its own. The two are loaded independently, so both
// must be edited if they are meant to say the same.
CString IDNoOpenOPK;
CString LoginTimeout;
CString LoadHistoryInfo;
CString LoadPrivateOrg;
CString LoadPublicOrg;
CString LoadConfList;
CString LoadCallRuleFile;
CString Logining;
// UpdateForm and MessageBox hold further names of this kind, such as DownloadUpdateError and
// DownloadUpdateFailure. All have the same type, so picking the wrong one compiles; choose by
// namespace first.
CString DownloadUpdatedVersion;
// Btn texts are kept per section: three here, BtnOK in QuitNoticeForm and another set in
// ConfInfoForm. A wording change for the whole program therefore touches several keys.
CString BtnReturn;
CString BtnConfirm;
CString BtnCancel;
CString NoUserDirExists;
CString NoOrgFile;
CString NoVcardDb;
CString NoConfig;
CString PassWordError;
}  // namespace LoginForm
namespace AddUserForm {
CString ConfConvene;
CString ConfAddUser;
CString ConfManagement;
CString AddGroupMsgTitle;
}  // namespace AddUserForm
namespace ChatForm {
CString ConfRoom;
CString ConfCreatedAndAdd;
CString NewGroupAndAdd;
CString InfoUpdate;
CString UpdateGroupMembers;
CString AdministratorDisbanded;
// AdministratorDisbanded above and GroupDisbandedOrExit in MessageBox are separate texts. Nothing
// in the load links them, so the code that shows one has to choose the right name itself.
CString GroupDisbanded;
CString InCall;
CString RemoteRinging;
CString CallConnected;
CString CallsOver;
CString CallsHold;
// The key literal has this same spelling. The identifier can be renamed with the compiler finding
// each use, but the literal is looked up in the file at run time, so a respelled literal needs
// every string table changed with it.
CString RemovFromGroup;
CString RemovFromConf;
CString EnterBtnSendMsg;
CString CtrlEnterBtnSendMsg;
// Names that begin with ConfTime occur in three namespaces: ConfTimeStart and ConfTimeEnd here,
// ConfTime and ConfTimeLength in MessageForm, and the day names with ConfTimeCustom and
// ConfTimeError in ConfInfoForm.
CString ConfTimeStart;
CString ConfTimeEnd;
CString InitTime;
CString UnKnowUser;
CString EnterConf;
CString ExitConf;
CString ConfIng;
CString ConfOver;
CString GetConfMembersFailure;
CString OtherNumber;
CString ExternalNumber;
}  // namespace ChatForm
namespace InnerCallRuleTemp {
// The load stores each value as the lookup returns it: it joins no parts, adds no spacing and
// expands no placeholders. Code that combines texts of this section with numbers or with each
// other has to do that itself.
CString UsePhone;
CString NoAnswer;
CString ForwardVoiceMail;
CString WithinSeconds;
CString ParticularOperation;
}  // namespace InnerCallRuleTemp
namespace MessageForm {
// This is the largest namespace of the file, with 61 variables against 58 in MessageBox. kKeys
// lists them in the same order, so reading the two lists side by side shows a row that was lost or
// doubled.
CString ConfInitiator;
CString ConfTheme;
CString ConfInviting;
CString TransferFileError;
CString TransferFileCancel;
CString TransferFileLocked;
// From here to GroupExitMsg the names form five pairs of Title and Msg: Inivate, ModifyRight,
// Delete, Remove and Exit. The rows alternate in the same way, so addresses shifted by one row
// would put titles where messages belong, without a compile error.
CString GroupInivateTitle;
CString GroupInivateMsg;
CString GroupModifyRightTitle;
CString GroupModifyRightMsg;
CString GroupDeleteTitle;
CString GroupDeleteMsg;
CString GroupRemoveTitle;
CString GroupRemoveMsg;
CString GroupExitTitle;
CString GroupExitMsg;
CString GroupName;
CString GroupAdmin;
CString GroupMsg;
// The Conf names do not follow the Title and Msg pairs above. Create, Modify and Finish have only
// a Title here, Cancel and Remove have a Title and an Event, and there is a single ConfEventMsg.
// Look a name up instead of deriving it from the pattern.
CString ConfCreateTitle;
CString ConfModifyTitle;
CString ConfFinishTitle;
CString ConfCancelTitle;
CString ConfCancelEvent;
CString ConfRemoveTitle;
CString ConfRemoveEvent;
CString ConfEventMsg;
// ConfId, ConfSubject, ConfPsd and the names after them hold texts from the string table, not the
// data of a particular conference. Assigning such data to them would change the text for every
// later reader until the next load.
CString ConfId;
CString ConfSubject;
CString ConfPsd;
CString WithoutPsd;
CString ConfTime;
CString ConfTimeLength;
CString ConfAdmin;
CString ConfUser;
CString MessageFormTitle;
CString BroadcastMsgTitle;
// Four close names start here, with and without Off, each ending in ToYou or ToOther.
// ReciveOffFileSuccess has the same two endings, while SendOffFileSuccess and TransferFileSuccess
// have neither.
CString SendFileToYou;
CString SendFileToOther;
CString SendOffFileToYou;
CString SendOffFileToOther;
CString TransferFile;
// Its relatives TransferFileError, TransferFileCancel and TransferFileLocked stand near the top of
// the namespace. The order matches kKeys, so add a related text beside its row's neighbours and
// not by topic.
CString TransferFileSuccess;
CString ReciveOffFileSuccessToYou;
CString ReciveOffFileSuccessToOther;
CString SendOffFileSuccess;
CString ChangeOfflineFileWay;
CString OpenFolderFailure;
CString ReadOnly;
CString ReadWrite;
// Get and Remove exist with and without Admin in the name, but Modify exists only without it, as
// ModifyPubGroupRightMsg. Dropping the word Admin by mistake still gives a valid name, and so the
// wrong text.
CString GetPubGroupAdminRightMsg;
CString RemovePubGroupAdminRightMsg;
CString CreatePubGroupMsg;
CString DeletePubGroupMsg;
CString UpdatePubGroupNameMsg;
CString GetPubGroupRightMsg;
CString ModifyPubGroupRightMsg;
CString RemovePubGroupRightMsg;
// DovraDlg has NewMissedCalls under a key of its own. No variable in this file is filled from more
// than one key, so a text wanted in two places is either read from one variable or kept as two
// keys.
CString MissedCallsType;
CString MissedCallsMsg;
CString OfflineFileFull;
}  // namespace MessageForm
namespace Set_TransferFileForm {
// A section with a single key still needs a complete row, because the table has no notion of a
// current section and each row carries its own. SetForm below is the same.
CString SelectDir;
}  // namespace Set_TransferFileForm
namespace SetForm {
CString Set;
}  // namespace SetForm
namespace TransferForm {
CString CallTransfer;
CString OutsideTransfer;
// NotNull in this and similar names, such as GroupNotNull and FileCanNotNull, says nothing about
// the CString itself. These are texts, and the load checks none of them.
CString TransferNoCanNotNull;
}  // namespace TransferForm
namespace UpdateForm {
CString DownloadUpdateFiles;
CString DownloadUpdateError;
CString DownloadUpdateFinished;
}  // namespace UpdateForm
namespace ConfInfoForm {
// Custom comes first, then Monday to Sunday as seven separate variables; nothing here maps a day
// number to a text. Windows counts wDayOfWeek from Sunday as 0, so code choosing by it must map 0
// to ConfTimeSunday and 1 to ConfTimeMonday.
CString ConfTimeCustom;
CString ConfTimeMonday;
CString ConfTimeTuesday;
CString ConfTimeWednesday;
CString ConfTimeThursday;
CString ConfTimeFriday;
CString ConfTimeSaturday;
CString ConfTimeSunday;
// The names per action are uneven. Modify and Check have a Title, a plain form and a Btn; Plan has
// no plain form; Instant has its plain form, InstantConf, further down; and Add turns the words
// round as ConfAddTitle and ConfAdd.
CString InstantConfTitle;
CString BtnInstant;
CString PlanConfTitle;
CString BtnPlan;
CString ModifyConfTitle;
CString ModifyConf;
CString BtnModify;
CString CheckConfTitle;
CString CheckConf;
CString BtnCheck;
CString UnnamedConf;
CString ConfWithoutAdmin;
CString ConfCreating;
CString ConfTimeError;
CString ConfModifying;
CString ConfModifyFailure;
CString ConfCreateSuccess;
// MessageBox has CreateConfFailure, the same words in another order and a different key. Modify
// has a Failure text in this namespace but no Success one to match ConfCreateSuccess.
CString ConfCreateFailure;
CString CanNotNull;
CString InstantConf;
CString ConfAddTitle;
CString ConfAdd;
CString BtnAdd;
CString CanNotInput;
CString Manager;
CString Name;
CString Phone;
CString Email;
}  // namespace ConfInfoForm
namespace QuitNoticeForm {
CString BtnOK;
CString NoticeCallHandUp;
CString NoticeLoginInOther;
CString NoticeFileIsUsed;
CString NoticeConfPsdError;
CString NoticeNetWorkDisconnect;
CString NoticePsdTooSimple;
// This name and NOticeModifyPsdError begin with two capitals, unlike the other Notice names, and
// their key literals do the same. A case-sensitive search for Notice misses both.
CString NOticeModifyPsdSuccess;
CString NOticeModifyPsdError;
CString NoticeConfFinish;
CString NoticeConfDelete;
CString NoticeCancelFileTransfer;
}  // namespace QuitNoticeForm
namespace Set_PasswordForm {
CString OriginalPsdNotCorrect;
CString PsdNotEmpty;
// Holds a text, not the limit. Code that enforces a password length keeps the number elsewhere, so
// a changed limit may also need this text changed in the string table.
CString PsdLengthLimit;
CString TwoPsdNotMatch;
CString OriginalNotSameNewPsd;
}  // namespace Set_PasswordForm
namespace AddContactsForm {
CString AddPriContacts;
CString AddPubContacts;
}  // namespace AddContactsForm
namespace UICommon {
CString Copy;
CString Cut;
// Valid as a name only because C++ keywords are case-sensitive: delete in lower case could not be
// used here.
CString Delete;
CString Paste;
}  // namespace UICommon
namespace MessageBox {
// The Windows headers define MessageBox as a macro for MessageBoxW or MessageBoxA, which renames
// this namespace wherever they come first. That goes unnoticed only while all files using these
// texts see the same macro. The section literal in kKeys is a string, which macros do not touch,
// so the section in the file stays MessageBox.
CString Tip;
CString DisconnectServer;
CString UnboundEquipment;
CString CallFailure;
CString CallTooMuch;
CString DisconnectAndReconnect;
CString FileTooLarge;
CString SoftPhoneBindingSuccess;
CString IDWithoutOPK;
CString SoftPhoneBindingFailure;
CString DeletedSuccessful;
CString ExitFailure;
CString GroupNotNull;
CString SelectAddMembers;
CString CreateFailure;
CString SelectMenbersNum;
CString SelectConfMember;
CString ConfMembersTooMuch;
CString CreateConfFailure;
CString SetTime;
CString CanNotCall;
CString DisconnectAndSendFail;
// The key literal repeats this spelling, capitals included, as do those of SelectMenbersNum,
// UnavlidPhoneNo and UnavlidEmail. Change such a name in the key column only together with the
// string table files.
CString NOSystermIDAndFail;
CString GetVcardInfoError;
CString RepositoryPathsError;
CString RuleInComplete;
CString GroupDisbandedOrExit;
CString DownloadUpdateFailure;
CString NotReceivedResponse;
CString GetFileAddrError;
CString TelephoneCanNotSame;
CString IPAddrorPortError;
CString GroupMemberTooMuch;
CString ConfAlreadyExistNum;
CString FileNoExist;
CString WithoutCorrelativeProgram;
CString OpenFileFailure;
CString ConfPsdauthenticateError;
CString ContactGroupTooMuch;
CString ContactGroupNotStandard;
CString ChatGroupNameNotStandard;
CString AddExtensionContactLimit;
// ContactGroupTooMuch, ContactGroupNotStandard and this one share an opening but are three keys;
// GroupNameTooMuch and GroupMemberTooMuch are two more. Each is only a text, and the comparison
// that leads to it is made by the code that shows it.
CString ContactGroupLimit;
CString GroupNameTooMuch;
CString CanNotSendMsg;
CString ExistentNumber;
CString SubjectNoNull;
CString ContentNoNull;
CString SelUserStyle;
CString CanNotModifyBind;
CString UnavlidPhoneNo;
CString UnavlidEmail;
CString AdminPsdCanNotNull;
CString ConfTopicLimit;
CString FileCanNotNull;
CString FolderCanNotSend;
CString InsertImageTooMuch;
// Last variable and last row. The result of a load does not depend on row order, since each row is
// looked up by its own section and key, but keeping both lists in step makes them comparable by
// eye.
CString SendContentTooMuch;
}  // namespace MessageBox
}  // namespace StringTable

namespace {

// One row of the table: where a text stands in the file and where it goes in memory. The names
// point at string literals and the target at a global, so a row owns nothing and needs no cleanup.
// All three are address constants, so the table is ready before any start-up code runs, even
// before the CString variables are constructed.
struct TextKey {
  const char16_t* section;
  const char16_t* key;
  // The load writes through this pointer, so it is not const. Null, and not the key's name,
  // selects the version branch: a second row with null would overwrite the running version with
  // its own value instead of being skipped.
  CString* variable;  // null for "Version"
};

// In file order.
const TextKey kKeys[] = {
    {u"DovraDlg", u"Version", nullptr},
    {u"DovraDlg", u"Caption", &StringTable::DovraDlg::Caption},
    {u"DovraDlg", u"Organization", &StringTable::DovraDlg::Organization},
    {u"DovraDlg", u"MyContacts", &StringTable::DovraDlg::MyContacts},
    {u"DovraDlg", u"Groups", &StringTable::DovraDlg::Groups},
    {u"DovraDlg", u"History", &StringTable::DovraDlg::History},
    {u"DovraDlg", u"AlreadyReceiveFile", &StringTable::DovraDlg::AlreadyReceiveFile},
    {u"DovraDlg", u"AlreadySendFile", &StringTable::DovraDlg::AlreadySendFile},
    {u"DovraDlg", u"Message", &StringTable::DovraDlg::Message},
    {u"DovraDlg", u"RecentConversation", &StringTable::DovraDlg::RecentConversation},
    {u"DovraDlg", u"Calls", &StringTable::DovraDlg::Calls},
    {u"DovraDlg", u"NewMissedCalls", &StringTable::DovraDlg::NewMissedCalls},
    {u"DovraDlg", u"AllCalls", &StringTable::DovraDlg::AllCalls},
    {u"DovraDlg", u"Recording", &StringTable::DovraDlg::Recording},
    {u"DovraDlg", u"Fax", &StringTable::DovraDlg::Fax},
    {u"DovraDlg", u"File", &StringTable::DovraDlg::File},
    {u"DovraDlg", u"TemporaryConf", &StringTable::DovraDlg::TemporaryConf},
    {u"DovraDlg", u"NoMatchingResult", &StringTable::DovraDlg::NoMatchingResult},
    {u"DovraDlg", u"CharacterSignature", &StringTable::DovraDlg::CharacterSignature},
    {u"DovraDlg", u"WorkPager", &StringTable::DovraDlg::WorkPager},
    {u"DovraDlg", u"WorkVoice", &StringTable::DovraDlg::WorkVoice},
    {u"DovraDlg", u"WorkCell", &StringTable::DovraDlg::WorkCell},
    {u"DovraDlg", u"WorkFax", &StringTable::DovraDlg::WorkFax},
    {u"DovraDlg", u"HomeVoice", &StringTable::DovraDlg::HomeVoice},
    {u"DovraDlg", u"HomeCell", &StringTable::DovraDlg::HomeCell},
    {u"DovraDlg", u"HomeFax", &StringTable::DovraDlg::HomeFax},
    {u"DovraDlg", u"WorkEmail", &StringTable::DovraDlg::WorkEmail},
    {u"DovraDlg", u"HomeEmail", &StringTable::DovraDlg::HomeEmail},
    {u"DovraDlg", u"Address", &StringTable::DovraDlg::Address},
    {u"DovraDlg", u"Font", &StringTable::DovraDlg::Font},
    {u"DovraDlg", u"Conf", &StringTable::DovraDlg::Conf},
    {u"DovraDlg", u"FontArial", &StringTable::DovraDlg::FontArial},
    {u"DovraDlg", u"Male", &StringTable::DovraDlg::Male},
    {u"DovraDlg", u"FeMale", &StringTable::DovraDlg::FeMale},
    {u"DovraDlg", u"DefaultGroup", &StringTable::DovraDlg::DefaultGroup},
    {u"DovraDlg", u"SearchContacts", &StringTable::DovraDlg::SearchContacts},
    {u"DovraDlg", u"AllFileStyle", &StringTable::DovraDlg::AllFileStyle},
    {u"DovraDlg", u"ConnectSuccessTitle", &StringTable::DovraDlg::ConnectSuccessTitle},
    {u"DovraDlg", u"ConnectSuccessInfo", &StringTable::DovraDlg::ConnectSuccessInfo},
    {u"DovraDlg", u"TryConnectTitle", &StringTable::DovraDlg::TryConnectTitle},
    {u"DovraDlg", u"TryConnectInfo", &StringTable::DovraDlg::TryConnectInfo},
    {u"DovraDlg", u"Weekly", &StringTable::DovraDlg::Weekly},
    {u"DovraDlg", u"Week", &StringTable::DovraDlg::Week},
    {u"DovraDlg", u"Minute", &StringTable::DovraDlg::Minute},
    {u"DovraDlg", u"ConfFinished", &StringTable::DovraDlg::ConfFinished},
    {u"DovraDlg", u"ConfCanceled", &StringTable::DovraDlg::ConfCanceled},
    {u"DovraDlg", u"FontYaHei", &StringTable::DovraDlg::FontYaHei},
    {u"DovraDlg", u"DefaultName", &StringTable::DovraDlg::DefaultName},
    {u"LoginForm", u"UserOrPasswordNotNull", &StringTable::LoginForm::UserOrPasswordNotNull},
    {u"LoginForm", u"Login", &StringTable::LoginForm::Login},
    {u"LoginForm", u"LoginServer", &StringTable::LoginForm::LoginServer},
    {u"LoginForm", u"LoginServerError", &StringTable::LoginForm::LoginServerError},
    {u"LoginForm", u"GetVmtInfoError", &StringTable::LoginForm::GetVmtInfoError},
    {u"LoginForm", u"LoadOrgInfo", &StringTable::LoginForm::LoadOrgInfo},
    {u"LoginForm", u"LoadGroupsInfo", &StringTable::LoginForm::LoadGroupsInfo},
    {u"LoginForm", u"LoadVcardsInfo", &StringTable::LoginForm::LoadVcardsInfo},
    {u"LoginForm", u"UserOrPasswordError", &StringTable::LoginForm::UserOrPasswordError},
    {u"LoginForm", u"ServerConnectRefused", &StringTable::LoginForm::ServerConnectRefused},
    {u"LoginForm", u"IDNoOpenOPK", &StringTable::LoginForm::IDNoOpenOPK},
    {u"LoginForm", u"LoginTimeout", &StringTable::LoginForm::LoginTimeout},
    {u"LoginForm", u"LoadHistoryInfo", &StringTable::LoginForm::LoadHistoryInfo},
    {u"LoginForm", u"LoadPrivateOrg", &StringTable::LoginForm::LoadPrivateOrg},
    {u"LoginForm", u"LoadPublicOrg", &StringTable::LoginForm::LoadPublicOrg},
    {u"LoginForm", u"LoadConfList", &StringTable::LoginForm::LoadConfList},
    {u"LoginForm", u"LoadCallRuleFile", &StringTable::LoginForm::LoadCallRuleFile},
    {u"LoginForm", u"Logining", &StringTable::LoginForm::Logining},
    {u"LoginForm", u"DownloadUpdatedVersion", &StringTable::LoginForm::DownloadUpdatedVersion},
    {u"LoginForm", u"BtnReturn", &StringTable::LoginForm::BtnReturn},
    {u"LoginForm", u"BtnConfirm", &StringTable::LoginForm::BtnConfirm},
    {u"LoginForm", u"BtnCancel", &StringTable::LoginForm::BtnCancel},
    {u"LoginForm", u"NoUserDirExists", &StringTable::LoginForm::NoUserDirExists},
    {u"LoginForm", u"NoOrgFile", &StringTable::LoginForm::NoOrgFile},
    {u"LoginForm", u"NoVcardDb", &StringTable::LoginForm::NoVcardDb},
    {u"LoginForm", u"NoConfig", &StringTable::LoginForm::NoConfig},
    {u"LoginForm", u"PassWordError", &StringTable::LoginForm::PassWordError},
    {u"AddUserForm", u"ConfConvene", &StringTable::AddUserForm::ConfConvene},
    {u"AddUserForm", u"ConfAddUser", &StringTable::AddUserForm::ConfAddUser},
    {u"AddUserForm", u"ConfManagement", &StringTable::AddUserForm::ConfManagement},
    {u"AddUserForm", u"AddGroupMsgTitle", &StringTable::AddUserForm::AddGroupMsgTitle},
    {u"ChatForm", u"ConfRoom", &StringTable::ChatForm::ConfRoom},
    {u"ChatForm", u"ConfCreatedAndAdd", &StringTable::ChatForm::ConfCreatedAndAdd},
    {u"ChatForm", u"NewGroupAndAdd", &StringTable::ChatForm::NewGroupAndAdd},
    {u"ChatForm", u"InfoUpdate", &StringTable::ChatForm::InfoUpdate},
    {u"ChatForm", u"UpdateGroupMembers", &StringTable::ChatForm::UpdateGroupMembers},
    {u"ChatForm", u"AdministratorDisbanded", &StringTable::ChatForm::AdministratorDisbanded},
    {u"ChatForm", u"GroupDisbanded", &StringTable::ChatForm::GroupDisbanded},
    {u"ChatForm", u"InCall", &StringTable::ChatForm::InCall},
    {u"ChatForm", u"RemoteRinging", &StringTable::ChatForm::RemoteRinging},
    {u"ChatForm", u"CallConnected", &StringTable::ChatForm::CallConnected},
    {u"ChatForm", u"CallsOver", &StringTable::ChatForm::CallsOver},
    {u"ChatForm", u"CallsHold", &StringTable::ChatForm::CallsHold},
    {u"ChatForm", u"RemovFromGroup", &StringTable::ChatForm::RemovFromGroup},
    {u"ChatForm", u"RemovFromConf", &StringTable::ChatForm::RemovFromConf},
    {u"ChatForm", u"EnterBtnSendMsg", &StringTable::ChatForm::EnterBtnSendMsg},
    {u"ChatForm", u"CtrlEnterBtnSendMsg", &StringTable::ChatForm::CtrlEnterBtnSendMsg},
    {u"ChatForm", u"ConfTimeStart", &StringTable::ChatForm::ConfTimeStart},
    {u"ChatForm", u"ConfTimeEnd", &StringTable::ChatForm::ConfTimeEnd},
    {u"ChatForm", u"InitTime", &StringTable::ChatForm::InitTime},
    {u"ChatForm", u"UnKnowUser", &StringTable::ChatForm::UnKnowUser},
    {u"ChatForm", u"EnterConf", &StringTable::ChatForm::EnterConf},
    {u"ChatForm", u"ExitConf", &StringTable::ChatForm::ExitConf},
    {u"ChatForm", u"ConfIng", &StringTable::ChatForm::ConfIng},
    {u"ChatForm", u"ConfOver", &StringTable::ChatForm::ConfOver},
    {u"ChatForm", u"GetConfMembersFailure", &StringTable::ChatForm::GetConfMembersFailure},
    {u"ChatForm", u"OtherNumber", &StringTable::ChatForm::OtherNumber},
    {u"ChatForm", u"ExternalNumber", &StringTable::ChatForm::ExternalNumber},
    {u"InnerCallRuleTemp", u"UsePhone", &StringTable::InnerCallRuleTemp::UsePhone},
    {u"InnerCallRuleTemp", u"NoAnswer", &StringTable::InnerCallRuleTemp::NoAnswer},
    {u"InnerCallRuleTemp", u"ForwardVoiceMail", &StringTable::InnerCallRuleTemp::ForwardVoiceMail},
    {u"InnerCallRuleTemp", u"WithinSeconds", &StringTable::InnerCallRuleTemp::WithinSeconds},
    {u"InnerCallRuleTemp", u"ParticularOperation", &StringTable::InnerCallRuleTemp::ParticularOperation},
    {u"MessageForm", u"ConfInitiator", &StringTable::MessageForm::ConfInitiator},
    {u"MessageForm", u"ConfTheme", &StringTable::MessageForm::ConfTheme},
    {u"MessageForm", u"ConfInviting", &StringTable::MessageForm::ConfInviting},
    {u"MessageForm", u"TransferFileError", &StringTable::MessageForm::TransferFileError},
    {u"MessageForm", u"TransferFileCancel", &StringTable::MessageForm::TransferFileCancel},
    {u"MessageForm", u"TransferFileLocked", &StringTable::MessageForm::TransferFileLocked},
    {u"MessageForm", u"GroupInivateTitle", &StringTable::MessageForm::GroupInivateTitle},
    {u"MessageForm", u"GroupInivateMsg", &StringTable::MessageForm::GroupInivateMsg},
    {u"MessageForm", u"GroupModifyRightTitle", &StringTable::MessageForm::GroupModifyRightTitle},
    {u"MessageForm", u"GroupModifyRightMsg", &StringTable::MessageForm::GroupModifyRightMsg},
    {u"MessageForm", u"GroupDeleteTitle", &StringTable::MessageForm::GroupDeleteTitle},
    {u"MessageForm", u"GroupDeleteMsg", &StringTable::MessageForm::GroupDeleteMsg},
    {u"MessageForm", u"GroupRemoveTitle", &StringTable::MessageForm::GroupRemoveTitle},
    {u"MessageForm", u"GroupRemoveMsg", &StringTable::MessageForm::GroupRemoveMsg},
    {u"MessageForm", u"GroupExitTitle", &StringTable::MessageForm::GroupExitTitle},
    {u"MessageForm", u"GroupExitMsg", &StringTable::MessageForm::GroupExitMsg},
    {u"MessageForm", u"GroupName", &StringTable::MessageForm::GroupName},
    {u"MessageForm", u"GroupAdmin", &StringTable::MessageForm::GroupAdmin},
    {u"MessageForm", u"GroupMsg", &StringTable::MessageForm::GroupMsg},
    {u"MessageForm", u"ConfCreateTitle", &StringTable::MessageForm::ConfCreateTitle},
    {u"MessageForm", u"ConfModifyTitle", &StringTable::MessageForm::ConfModifyTitle},
    {u"MessageForm", u"ConfFinishTitle", &StringTable::MessageForm::ConfFinishTitle},
    {u"MessageForm", u"ConfCancelTitle", &StringTable::MessageForm::ConfCancelTitle},
    {u"MessageForm", u"ConfCancelEvent", &StringTable::MessageForm::ConfCancelEvent},
    {u"MessageForm", u"ConfRemoveTitle", &StringTable::MessageForm::ConfRemoveTitle},
    {u"MessageForm", u"ConfRemoveEvent", &StringTable::MessageForm::ConfRemoveEvent},
    {u"MessageForm", u"ConfEventMsg", &StringTable::MessageForm::ConfEventMsg},
    {u"MessageForm", u"ConfId", &StringTable::MessageForm::ConfId},
    {u"MessageForm", u"ConfSubject", &StringTable::MessageForm::ConfSubject},
    {u"MessageForm", u"ConfPsd", &StringTable::MessageForm::ConfPsd},
    {u"MessageForm", u"WithoutPsd", &StringTable::MessageForm::WithoutPsd},
    {u"MessageForm", u"ConfTime", &StringTable::MessageForm::ConfTime},
    {u"MessageForm", u"ConfTimeLength", &StringTable::MessageForm::ConfTimeLength},
    {u"MessageForm", u"ConfAdmin", &StringTable::MessageForm::ConfAdmin},
    {u"MessageForm", u"ConfUser", &StringTable::MessageForm::ConfUser},
    {u"MessageForm", u"MessageFormTitle", &StringTable::MessageForm::MessageFormTitle},
    {u"MessageForm", u"BroadcastMsgTitle", &StringTable::MessageForm::BroadcastMsgTitle},
    {u"MessageForm", u"SendFileToYou", &StringTable::MessageForm::SendFileToYou},
    {u"MessageForm", u"SendFileToOther", &StringTable::MessageForm::SendFileToOther},
    {u"MessageForm", u"SendOffFileToYou", &StringTable::MessageForm::SendOffFileToYou},
    {u"MessageForm", u"SendOffFileToOther", &StringTable::MessageForm::SendOffFileToOther},
    {u"MessageForm", u"TransferFile", &StringTable::MessageForm::TransferFile},
    {u"MessageForm", u"TransferFileSuccess", &StringTable::MessageForm::TransferFileSuccess},
    {u"MessageForm", u"ReciveOffFileSuccessToYou", &StringTable::MessageForm::ReciveOffFileSuccessToYou},
    {u"MessageForm", u"ReciveOffFileSuccessToOther", &StringTable::MessageForm::ReciveOffFileSuccessToOther},
    {u"MessageForm", u"SendOffFileSuccess", &StringTable::MessageForm::SendOffFileSuccess},
    {u"MessageForm", u"ChangeOfflineFileWay", &StringTable::MessageForm::ChangeOfflineFileWay},
    {u"MessageForm", u"OpenFolderFailure", &StringTable::MessageForm::OpenFolderFailure},
    {u"MessageForm", u"ReadOnly", &StringTable::MessageForm::ReadOnly},
    {u"MessageForm", u"ReadWrite", &StringTable::MessageForm::ReadWrite},
    {u"MessageForm", u"GetPubGroupAdminRightMsg", &StringTable::MessageForm::GetPubGroupAdminRightMsg},
    {u"MessageForm", u"RemovePubGroupAdminRightMsg", &StringTable::MessageForm::RemovePubGroupAdminRightMsg},
    {u"MessageForm", u"CreatePubGroupMsg", &StringTable::MessageForm::CreatePubGroupMsg},
    {u"MessageForm", u"DeletePubGroupMsg", &StringTable::MessageForm::DeletePubGroupMsg},
    {u"MessageForm", u"UpdatePubGroupNameMsg", &StringTable::MessageForm::UpdatePubGroupNameMsg},
    {u"MessageForm", u"GetPubGroupRightMsg", &StringTable::MessageForm::GetPubGroupRightMsg},
    {u"MessageForm", u"ModifyPubGroupRightMsg", &StringTable::MessageForm::ModifyPubGroupRightMsg},
    {u"MessageForm", u"RemovePubGroupRightMsg", &StringTable::MessageForm::RemovePubGroupRightMsg},
    {u"MessageForm", u"MissedCallsType", &StringTable::MessageForm::MissedCallsType},
    {u"MessageForm", u"MissedCallsMsg", &StringTable::MessageForm::MissedCallsMsg},
    {u"MessageForm", u"OfflineFileFull", &StringTable::MessageForm::OfflineFileFull},
    {u"Set_TransferFileForm", u"SelectDir", &StringTable::Set_TransferFileForm::SelectDir},
    {u"SetForm", u"Set", &StringTable::SetForm::Set},
    {u"TransferForm", u"CallTransfer", &StringTable::TransferForm::CallTransfer},
    {u"TransferForm", u"OutsideTransfer", &StringTable::TransferForm::OutsideTransfer},
    {u"TransferForm", u"TransferNoCanNotNull", &StringTable::TransferForm::TransferNoCanNotNull},
    {u"UpdateForm", u"DownloadUpdateFiles", &StringTable::UpdateForm::DownloadUpdateFiles},
    {u"UpdateForm", u"DownloadUpdateError", &StringTable::UpdateForm::DownloadUpdateError},
    {u"UpdateForm", u"DownloadUpdateFinished", &StringTable::UpdateForm::DownloadUpdateFinished},
    {u"ConfInfoForm", u"ConfTimeCustom", &StringTable::ConfInfoForm::ConfTimeCustom},
    {u"ConfInfoForm", u"ConfTimeMonday", &StringTable::ConfInfoForm::ConfTimeMonday},
    {u"ConfInfoForm", u"ConfTimeTuesday", &StringTable::ConfInfoForm::ConfTimeTuesday},
    {u"ConfInfoForm", u"ConfTimeWednesday", &StringTable::ConfInfoForm::ConfTimeWednesday},
    {u"ConfInfoForm", u"ConfTimeThursday", &StringTable::ConfInfoForm::ConfTimeThursday},
    {u"ConfInfoForm", u"ConfTimeFriday", &StringTable::ConfInfoForm::ConfTimeFriday},
    {u"ConfInfoForm", u"ConfTimeSaturday", &StringTable::ConfInfoForm::ConfTimeSaturday},
    {u"ConfInfoForm", u"ConfTimeSunday", &StringTable::ConfInfoForm::ConfTimeSunday},
    {u"ConfInfoForm", u"InstantConfTitle", &StringTable::ConfInfoForm::InstantConfTitle},
    {u"ConfInfoForm", u"BtnInstant", &StringTable::ConfInfoForm::BtnInstant},
    {u"ConfInfoForm", u"PlanConfTitle", &StringTable::ConfInfoForm::PlanConfTitle},
    {u"ConfInfoForm", u"BtnPlan", &StringTable::ConfInfoForm::BtnPlan},
    {u"ConfInfoForm", u"ModifyConfTitle", &StringTable::ConfInfoForm::ModifyConfTitle},
    {u"ConfInfoForm", u"ModifyConf", &StringTable::ConfInfoForm::ModifyConf},
    {u"ConfInfoForm", u"BtnModify", &StringTable::ConfInfoForm::BtnModify},
    {u"ConfInfoForm", u"CheckConfTitle", &StringTable::ConfInfoForm::CheckConfTitle},
    {u"ConfInfoForm", u"CheckConf", &StringTable::ConfInfoForm::CheckConf},
    {u"ConfInfoForm", u"BtnCheck", &StringTable::ConfInfoForm::BtnCheck},
    {u"ConfInfoForm", u"UnnamedConf", &StringTable::ConfInfoForm::UnnamedConf},
    {u"ConfInfoForm", u"ConfWithoutAdmin", &StringTable::ConfInfoForm::ConfWithoutAdmin},
    {u"ConfInfoForm", u"ConfCreating", &StringTable::ConfInfoForm::ConfCreating},
    {u"ConfInfoForm", u"ConfTimeError", &StringTable::ConfInfoForm::ConfTimeError},
    {u"ConfInfoForm", u"ConfModifying", &StringTable::ConfInfoForm::ConfModifying},
    {u"ConfInfoForm", u"ConfModifyFailure", &StringTable::ConfInfoForm::ConfModifyFailure},
    {u"ConfInfoForm", u"ConfCreateSuccess", &StringTable::ConfInfoForm::ConfCreateSuccess},
    {u"ConfInfoForm", u"ConfCreateFailure", &StringTable::ConfInfoForm::ConfCreateFailure},
    {u"ConfInfoForm", u"CanNotNull", &StringTable::ConfInfoForm::CanNotNull},
    {u"ConfInfoForm", u"InstantConf", &StringTable::ConfInfoForm::InstantConf},
    {u"ConfInfoForm", u"ConfAddTitle", &StringTable::ConfInfoForm::ConfAddTitle},
    {u"ConfInfoForm", u"ConfAdd", &StringTable::ConfInfoForm::ConfAdd},
    {u"ConfInfoForm", u"BtnAdd", &StringTable::ConfInfoForm::BtnAdd},
    {u"ConfInfoForm", u"CanNotInput", &StringTable::ConfInfoForm::CanNotInput},
    {u"ConfInfoForm", u"Manager", &StringTable::ConfInfoForm::Manager},
    {u"ConfInfoForm", u"Name", &StringTable::ConfInfoForm::Name},
    {u"ConfInfoForm", u"Phone", &StringTable::ConfInfoForm::Phone},
    {u"ConfInfoForm", u"Email", &StringTable::ConfInfoForm::Email},
    {u"QuitNoticeForm", u"BtnOK", &StringTable::QuitNoticeForm::BtnOK},
    {u"QuitNoticeForm", u"NoticeCallHandUp", &StringTable::QuitNoticeForm::NoticeCallHandUp},
    {u"QuitNoticeForm", u"NoticeLoginInOther", &StringTable::QuitNoticeForm::NoticeLoginInOther},
    {u"QuitNoticeForm", u"NoticeFileIsUsed", &StringTable::QuitNoticeForm::NoticeFileIsUsed},
    {u"QuitNoticeForm", u"NoticeConfPsdError", &StringTable::QuitNoticeForm::NoticeConfPsdError},
    {u"QuitNoticeForm", u"NoticeNetWorkDisconnect", &StringTable::QuitNoticeForm::NoticeNetWorkDisconnect},
    {u"QuitNoticeForm", u"NoticePsdTooSimple", &StringTable::QuitNoticeForm::NoticePsdTooSimple},
    {u"QuitNoticeForm", u"NOticeModifyPsdSuccess", &StringTable::QuitNoticeForm::NOticeModifyPsdSuccess},
    {u"QuitNoticeForm", u"NOticeModifyPsdError", &StringTable::QuitNoticeForm::NOticeModifyPsdError},
    {u"QuitNoticeForm", u"NoticeConfFinish", &StringTable::QuitNoticeForm::NoticeConfFinish},
    {u"QuitNoticeForm", u"NoticeConfDelete", &StringTable::QuitNoticeForm::NoticeConfDelete},
    {u"QuitNoticeForm", u"NoticeCancelFileTransfer", &StringTable::QuitNoticeForm::NoticeCancelFileTransfer},
    {u"Set_PasswordForm", u"OriginalPsdNotCorrect", &StringTable::Set_PasswordForm::OriginalPsdNotCorrect},
    {u"Set_PasswordForm", u"PsdNotEmpty", &StringTable::Set_PasswordForm::PsdNotEmpty},
    {u"Set_PasswordForm", u"PsdLengthLimit", &StringTable::Set_PasswordForm::PsdLengthLimit},
    {u"Set_PasswordForm", u"TwoPsdNotMatch", &StringTable::Set_PasswordForm::TwoPsdNotMatch},
    {u"Set_PasswordForm", u"OriginalNotSameNewPsd", &StringTable::Set_PasswordForm::OriginalNotSameNewPsd},
    {u"AddContactsForm", u"AddPriContacts", &StringTable::AddContactsForm::AddPriContacts},
    {u"AddContactsForm", u"AddPubContacts", &StringTable::AddContactsForm::AddPubContacts},
    {u"UICommon", u"Copy", &StringTable::UICommon::Copy},
    {u"UICommon", u"Cut", &StringTable::UICommon::Cut},
    {u"UICommon", u"Delete", &StringTable::UICommon::Delete},
    {u"UICommon", u"Paste", &StringTable::UICommon::Paste},
    {u"MessageBox", u"Tip", &StringTable::MessageBox::Tip},
    {u"MessageBox", u"DisconnectServer", &StringTable::MessageBox::DisconnectServer},
    {u"MessageBox", u"UnboundEquipment", &StringTable::MessageBox::UnboundEquipment},
    {u"MessageBox", u"CallFailure", &StringTable::MessageBox::CallFailure},
    {u"MessageBox", u"CallTooMuch", &StringTable::MessageBox::CallTooMuch},
    {u"MessageBox", u"DisconnectAndReconnect", &StringTable::MessageBox::DisconnectAndReconnect},
    {u"MessageBox", u"FileTooLarge", &StringTable::MessageBox::FileTooLarge},
    {u"MessageBox", u"SoftPhoneBindingSuccess", &StringTable::MessageBox::SoftPhoneBindingSuccess},
    {u"MessageBox", u"IDWithoutOPK", &StringTable::MessageBox::IDWithoutOPK},
    {u"MessageBox", u"SoftPhoneBindingFailure", &StringTable::MessageBox::SoftPhoneBindingFailure},
    {u"MessageBox", u"DeletedSuccessful", &StringTable::MessageBox::DeletedSuccessful},
    {u"MessageBox", u"ExitFailure", &StringTable::MessageBox::ExitFailure},
    {u"MessageBox", u"GroupNotNull", &StringTable::MessageBox::GroupNotNull},
    {u"MessageBox", u"SelectAddMembers", &StringTable::MessageBox::SelectAddMembers},
    {u"MessageBox", u"CreateFailure", &StringTable::MessageBox::CreateFailure},
    {u"MessageBox", u"SelectMenbersNum", &StringTable::MessageBox::SelectMenbersNum},
    {u"MessageBox", u"SelectConfMember", &StringTable::MessageBox::SelectConfMember},
    {u"MessageBox", u"ConfMembersTooMuch", &StringTable::MessageBox::ConfMembersTooMuch},
    {u"MessageBox", u"CreateConfFailure", &StringTable::MessageBox::CreateConfFailure},
    {u"MessageBox", u"SetTime", &StringTable::MessageBox::SetTime},
    {u"MessageBox", u"CanNotCall", &StringTable::MessageBox::CanNotCall},
    {u"MessageBox", u"DisconnectAndSendFail", &StringTable::MessageBox::DisconnectAndSendFail},
    {u"MessageBox", u"NOSystermIDAndFail", &StringTable::MessageBox::NOSystermIDAndFail},
    {u"MessageBox", u"GetVcardInfoError", &StringTable::MessageBox::GetVcardInfoError},
    {u"MessageBox", u"RepositoryPathsError", &StringTable::MessageBox::RepositoryPathsError},
    {u"MessageBox", u"RuleInComplete", &StringTable::MessageBox::RuleInComplete},
    {u"MessageBox", u"GroupDisbandedOrExit", &StringTable::MessageBox::GroupDisbandedOrExit},
    {u"MessageBox", u"DownloadUpdateFailure", &StringTable::MessageBox::DownloadUpdateFailure},
    {u"MessageBox", u"NotReceivedResponse", &StringTable::MessageBox::NotReceivedResponse},
    {u"MessageBox", u"GetFileAddrError", &StringTable::MessageBox::GetFileAddrError},
    {u"MessageBox", u"TelephoneCanNotSame", &StringTable::MessageBox::TelephoneCanNotSame},
    {u"MessageBox", u"IPAddrorPortError", &StringTable::MessageBox::IPAddrorPortError},
    {u"MessageBox", u"GroupMemberTooMuch", &StringTable::MessageBox::GroupMemberTooMuch},
    {u"MessageBox", u"ConfAlreadyExistNum", &StringTable::MessageBox::ConfAlreadyExistNum},
    {u"MessageBox", u"FileNoExist", &StringTable::MessageBox::FileNoExist},
    {u"MessageBox", u"WithoutCorrelativeProgram", &StringTable::MessageBox::WithoutCorrelativeProgram},
    {u"MessageBox", u"OpenFileFailure", &StringTable::MessageBox::OpenFileFailure},
    {u"MessageBox", u"ConfPsdauthenticateError", &StringTable::MessageBox::ConfPsdauthenticateError},
    {u"MessageBox", u"ContactGroupTooMuch", &StringTable::MessageBox::ContactGroupTooMuch},
    {u"MessageBox", u"ContactGroupNotStandard", &StringTable::MessageBox::ContactGroupNotStandard},
    {u"MessageBox", u"ChatGroupNameNotStandard", &StringTable::MessageBox::ChatGroupNameNotStandard},
    {u"MessageBox", u"AddExtensionContactLimit", &StringTable::MessageBox::AddExtensionContactLimit},
    {u"MessageBox", u"ContactGroupLimit", &StringTable::MessageBox::ContactGroupLimit},
    {u"MessageBox", u"GroupNameTooMuch", &StringTable::MessageBox::GroupNameTooMuch},
    {u"MessageBox", u"CanNotSendMsg", &StringTable::MessageBox::CanNotSendMsg},
    {u"MessageBox", u"ExistentNumber", &StringTable::MessageBox::ExistentNumber},
    {u"MessageBox", u"SubjectNoNull", &StringTable::MessageBox::SubjectNoNull},
    {u"MessageBox", u"ContentNoNull", &StringTable::MessageBox::ContentNoNull},
    {u"MessageBox", u"SelUserStyle", &StringTable::MessageBox::SelUserStyle},
    {u"MessageBox", u"CanNotModifyBind", &StringTable::MessageBox::CanNotModifyBind},
    {u"MessageBox", u"UnavlidPhoneNo", &StringTable::MessageBox::UnavlidPhoneNo},
    {u"MessageBox", u"UnavlidEmail", &StringTable::MessageBox::UnavlidEmail},
    {u"MessageBox", u"AdminPsdCanNotNull", &StringTable::MessageBox::AdminPsdCanNotNull},
    {u"MessageBox", u"ConfTopicLimit", &StringTable::MessageBox::ConfTopicLimit},
    {u"MessageBox", u"FileCanNotNull", &StringTable::MessageBox::FileCanNotNull},
    {u"MessageBox", u"FolderCanNotSend", &StringTable::MessageBox::FolderCanNotSend},
    {u"MessageBox", u"InsertImageTooMuch", &StringTable::MessageBox::InsertImageTooMuch},
    {u"MessageBox", u"SendContentTooMuch", &StringTable::MessageBox::SendContentTooMuch},
};

}  // namespace

// Counts rows, not variables: 296 variables and the Version row give 297. The division needs the
// array itself, not a pointer to it; with three 8-byte pointers a row takes 24 bytes, and 7128 /
// 24 is 297. The number follows the table at compile time and says nothing about how many keys a
// file really holds.
int StringResourceKeyCount() { return static_cast<int>(sizeof(kKeys) / sizeof(kKeys[0])); }

// Accepts any path, so a table other than the store's can be loaded, and a later call replaces the
// texts of an earlier one. It returns nothing, so a caller is not told which keys were found. The
// globals are assigned without a lock; no other thread may read the texts while this runs.
void LoadStringResourceFrom(const CString& path) {
  // One read of the file for all keys: opening it once per key made the start slow.
  const PrivateProfileSnapshot file(path);
  // Rows are taken in table order, so Version is handled before the first text. Every row ends in
  // an assignment with no test of the value, so a key absent from the new file does not keep the
  // text of an earlier load.
  for (const TextKey& entry : kKeys) {
    // A fresh local for each row, which is what allows the branch below to move it out instead of
    // copying it.
    CString value = file.GetString(entry.section, entry.key, u"", 1023);
    // For the row of Caption the pointer is set and the text is moved into DovraDlg::Caption; for
    // Version it is null and the text goes to the two places in the other branch.
    if (entry.variable) {
      *entry.variable = std::move(value);
    } else {
      // Copied and not moved, because the next statement still needs the text.
      GetSessionGlobals().RunningVersion = value;
      // Receives the same text as RunningVersion, so both are set from one value in one load. Code
      // that later changes RunningVersion alone does not pass through here.
      SetProgramVersionText(value);
    }
  }
}

// Takes only the path from the store and leaves the work to LoadStringResourceFrom. A null store
// is accepted and leaves all texts and the version as they were, with no sign to the caller, so
// create the store before calling this at start-up.
void LoadStringResource(DataModule_IniConfig* store) {
  if (store) LoadStringResourceFrom(store->StringTablePath());
}
