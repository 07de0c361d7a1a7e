#include "ui/dialogs/update/CUpdateForm.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include <map>

#include "core/app/ProcessGlobals.h"
#include "core/log/InstallRoot.h"
#include "core/log/Log.h"
#include "core/module/ModuleRegistry.h"
#include "platform/base/TextConv.h"
#include "platform/base/PrivateFiles.h"
#include "platform/skin/SkinHelpers.h"
#include "session/accountmanage/IProto_AccountManage.h"
#include "session/update/CCtrl_Update.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "telephony/agent/SessionGlobals.h"
#include "ui/shell/agents/UIAgent_FileTransfer.h"
#include "ui/shell/common/MessageBoxForm.h"
#include "ui/shell/settings/StringResource.h"

namespace {

CUpdateForm* g_updateForm = nullptr;
CString g_updater;
int64_t g_ceiling = CUpdateForm::kPackageCeiling;
int g_stallMs = CUpdateForm::kStallMs;
// Packages of cancelled or stopped downloads by task id: removed again once the task
// has ended, since its thread may still write after the cancel.
std::map<CString, CString> g_leftovers;

QString UpdateQ(const CString& s) { return QString::fromStdString(CStringToUtf8(s)); }
CString UpdateC(const QString& s) { return Utf8ToCString(s.toStdString()); }

CString Text(const CString& table, const char16_t* fallback) {
  return table.IsEmpty() ? CString(fallback) : table;
}

// The download's end may come after the dialog is gone: it finds the dialog by handle.

void RemoveLeftover(const CString& id) {
  auto it = g_leftovers.find(id);
  if (it == g_leftovers.end()) return;
  TransferItem record;
  const bool running = UIAgent_FileTransfer::Instance()->GetTransfer(id, record) && record.Stage != 8;
  if (running) return;
  // Not the file of a download started again since.
  const CUpdateForm* form = CUpdateForm::Existing();
  if (!(form && form->DownloadState() != CUpdateForm::kNotStarted && form->PackagePath() == it->second)) {
    QFile::remove(UpdateQ(it->second));
  }
  g_leftovers.erase(it);
}

// The user's own cache folder: the program's folder is not the user's to write.
CString PackageFolder() {
  QString base = qEnvironmentVariable("XDG_CACHE_HOME");
  if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.cache");
  const QString folder = base + QStringLiteral("/zalvo/update");
  QDir().mkpath(folder);
  return UpdateC(folder);
}

// The file name the address ends with when it is a plain package name, else our own.
CString PackageName(const CString& url) {
  const QString path = QUrl(UpdateQ(url)).path();
  const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
  static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._+~-]*\\.deb$"));
  return plain.match(name).hasMatch() ? UpdateC(name) : CString(u"zalvo-update.deb");
}

}  // namespace

void CUpdateForm::ShowUpdateForm(HWND parent, int hasUpdate) {
  if (g_updateForm && IsWindow(g_updateForm->GetSafeHwnd())) {
    if (g_updateForm->IsIconic()) g_updateForm->ShowWindow(SW_RESTORE);
    g_updateForm->ShowWindow(SW_SHOW);
    g_updateForm->SetForegroundWindow();
    return;
  }
  auto* form = new CUpdateForm(parent, hasUpdate);
  if (UIAgentImpl* ui = UIAgentImpl::Existing()) form->SetAgentBundle(ui->GetAgentBundle());
  if (!form->Create(kTemplateId, parent)) {
    delete form;
    return;
  }
  form->ShowWindow(SW_SHOW);
}

CUpdateForm* CUpdateForm::Existing() { return g_updateForm; }
void CUpdateForm::SetUpdaterProgram(const CString& path) { g_updater = path; }
void CUpdateForm::SetDownloadLimits(int64_t ceilingBytes, int stallMs) {
  g_ceiling = ceilingBytes > 0 ? ceilingBytes : kPackageCeiling;
  g_stallMs = stallMs > 0 ? stallMs : kStallMs;
}
CString CUpdateForm::UpdaterProgram() {
  return g_updater.IsEmpty() ? GetInstallRoot() + u"/bin/zalvo-updater" : g_updater;
}

CString CUpdateForm::FileSha256(const CString& path) {
  QFile file(UpdateQ(path));
  if (!file.open(QIODevice::ReadOnly)) return CString();
  QCryptographicHash hash(QCryptographicHash::Sha256);
  if (!hash.addData(&file)) return CString();
  return UpdateC(QString::fromLatin1(hash.result().toHex()));
}

CUpdateForm::CUpdateForm(HWND parent, int hasUpdate) : CDialog(kTemplateId, parent), hasUpdate_(hasUpdate) {
  g_updateForm = this;
  session_ = GetModule<ICtrl_UserSession>();
  if (session_) session_->OnLogout.Connect(MakeDelegate(this, &CUpdateForm::OnLogout));
  // The installer download's state and progress come through the file-transfer agent.
  FileTransferChatHooks& hooks = UIAgent_FileTransfer::Instance()->Hooks();
  hooks.updateDialogState = [](const CString& id) {
    if (CUpdateForm* form = CUpdateForm::Existing()) form->OnTransferStateChanged(id);
    RemoveLeftover(id);
  };
  hooks.updateDialogProgress = [](const CString& id, double fraction) {
    if (CUpdateForm* form = CUpdateForm::Existing()) form->OnTransferProgress(fraction, id);
  };
  RegisterForm(kFormUpdate, this);
}

CUpdateForm::~CUpdateForm() {
  if (session_) session_->OnLogout.Disconnect(MakeDelegate(this, &CUpdateForm::OnLogout));
  if (g_updateForm == this) g_updateForm = nullptr;
  if (UIAgentImpl* ui = UIAgentImpl::Existing(); ui && ui->GetForm(kFormUpdate) == this) {
    ui->UnregisterForm(kFormUpdate);
  }
  DestroyWindow();
}

ISkinObjResBase* CUpdateForm::Element(const CString& name) const { return DuiFindChild(root_, name, true); }

int CUpdateForm::OnCreate() {
  root_ = DuiCreateForm(kFormName, GetSafeHwnd(), CurrentSkin());
  if (!root_) return -1;
  ISkinObjResBase* back = DuiFindChild(root_, u"UifBack", false);
  close_ = DuiFindChild(DuiFindChild(back, u"UifTitle", false), u"BtnClose", false);
  ISkinObjResBase* content = DuiFindChild(back, u"UifContent", false);
  progress_ = DuiFindChild(content, u"PgbUpdate", true);
  version_ = DuiFindChild(content, u"StaVersion", true);
  content_ = DuiFindChild(content, u"StaticContent", true);
  notUpdate_ = DuiFindChild(content, u"StaticNotUpdate", true);
  download_ = DuiFindChild(content, u"BtnDownload", true);
  reUpdate_ = DuiFindChild(content, u"BtnReUpdate", true);
  notes_ = DuiFindChild(content, u"EditContent", true);
  scroll_ = DuiFindChild(notes_, u"ScbDefault", true);
  image_ = DuiFindChild(content, u"UifImage", true);
  ISkinObjResBase* bottom = DuiFindChild(back, u"UifBottom", false);
  confirm_ = DuiFindChild(bottom, u"BtnConfirm", false);
  cancel_ = DuiFindChild(bottom, u"BtnCancel", false);
  cancelDown_ = DuiFindChild(bottom, u"BtnCancelDown", false);
  return 0;
}

CString CUpdateForm::OfferedVersion() const {
  const SessionGlobals& g = GetSessionGlobals();
  return g.ServerVersion.IsEmpty() ? GetUpdateInformation().LatestVersion : g.ServerVersion;
}
CString CUpdateForm::OfferedUrl() const {
  const SessionGlobals& g = GetSessionGlobals();
  return g.ServerVersion.IsEmpty() ? GetUpdateInformation().LatestDownloadUrl : g.DownloadUrl;
}
// Only the logged-in version answer carries a digest.
CString CUpdateForm::OfferedDigest() const {
  CString digest = GetSessionGlobals().DownloadDigest;
  digest.Trim();
  digest.MakeLower();
  return digest;
}

BOOL CUpdateForm::OnInitDialog() {
  SetIconFromSkin(u"app_icon");
  SetWindowText(u"在线升级");
  DuiSetVisible(reUpdate_, false);
  DuiSetVisible(notUpdate_, false);
  DuiSetReadOnly(notes_, true);
  DuiSetVisible(image_, false);
  DuiSetVisible(progress_, false);
  DuiSetRange(progress_, 0, 100);
  const CString running = ProgramVersionText();
  if (hasUpdate_) {
    DuiSetText(version_, CString::Formatted(u"现有版本：%s \r\n升级版本：%s", running, OfferedVersion()));
    const SessionGlobals& g = GetSessionGlobals();
    const std::vector<CString>& log =
        g.ServerVersion.IsEmpty() ? GetUpdateInformation().VersionLogLines : g.VersionLog;
    CString notes;
    int number = 0;
    for (const CString& note : log) {
      CString text = note;
      text.Trim();
      if (text.IsEmpty()) continue;  // a blank note would show as a bare number
      notes.AppendFormat(u"%d:", ++number);
      notes += note + u"\n";
    }
    DuiSetText(notes_, notes);
    if (scroll_) DuiSetIntValue(scroll_, 0);
  } else {
    DuiSetVisible(notUpdate_, true);
    DuiSetVisible(version_, false);
    DuiSetVisible(content_, false);
    DuiSetVisible(download_, false);
    DuiSetVisible(notes_, false);
    DuiSetVisible(image_, true);
    DuiSetImageFile(image_, GetInstallRoot() + u"/accounts/login_portrait.png");
    DuiSetText(notUpdate_, CString::Formatted(u"恭喜!您的Zalvo已是最新版本(%s)!", running));
  }
  CenterWindow(true);
  return TRUE;
}

void CUpdateForm::DownloadFailed() {
  state_ = kNotStarted;
  DuiSetVisible(content_, true);
  DuiSetText(content_, Text(StringTable::UpdateForm::DownloadUpdateError, u"下载更新文件失败"));
}

void CUpdateForm::OnDownloadClick() {
  if (state_ == kDownloaded) {
    StartUpdater();
    return;
  }
  if (state_ != kNotStarted) return;
  const CString offered = OfferedVersion();
  const CString running = ProgramVersionText();
  // An older (or the same) version than the running one is never installed.
  if (offered.IsEmpty() || offered == running || CCtrl_Update::IsOlderVersion(offered, running)) {
    DownloadFailed();
    return;
  }
  packagePath_ = PackageFolder() + u"/" + PackageName(OfferedUrl());
  QFile::remove(UpdateQ(packagePath_));
  CString id;
  if (!OfferedUrl().IsEmpty()) {
    state_ = kDownloading;
    taskId_.Empty();
    // The engine holds it to the ceiling and the stall bound: it stops there and fails.
    id = UIAgent_FileTransfer::Instance()->Download(OfferedUrl(), packagePath_, g_ceiling,
                                                    g_stallMs);
    // A download that ended at once (could not start) has said so already.
    if (!IsWindow(GetSafeHwnd()) || state_ != kDownloading) return;
    state_ = kNotStarted;
  }
  if (id.IsEmpty()) {
    ShowMessageBox(GetSafeHwnd(), Text(StringTable::MessageBox::DownloadUpdateFailure, u"下载更新失败"), 1, 0);
    return;
  }
  taskId_ = id;
  state_ = kDownloading;
  DuiSetVisible(cancel_, false);
  DuiSetVisible(cancelDown_, true);
}

// Its file goes now, and again once the task has ended.
void CUpdateForm::CancelDownload() {
  const CString id = taskId_;
  state_ = kNotStarted;  // the cancel's own end is not the dialog's any more
  g_leftovers[id] = packagePath_;
  UIAgent_FileTransfer::Instance()->Cancel(id);
  QFile::remove(UpdateQ(packagePath_));
  RemoveLeftover(id);
}

void CUpdateForm::DownloadEndedBadly() {
  QFile::remove(UpdateQ(packagePath_));
  DuiSetVisible(progress_, false);
  DuiSetVisible(download_, true);
  DuiSetVisible(cancel_, true);
  DuiSetVisible(cancelDown_, false);
  DownloadFailed();
}

void CUpdateForm::OnTransferStateChanged(const CString& id) {
  if (state_ != kDownloading || (!taskId_.IsEmpty() && id != taskId_)) return;
  TransferItem record;
  if (!UIAgent_FileTransfer::Instance()->GetTransfer(id, record) || record.Stage != 8) return;
  OnTransferEnded(id, record.Result == 1);
}

void CUpdateForm::OnTransferProgress(double fraction, const CString& id) {
  if (id != taskId_ || state_ != kDownloading) return;
  const int percent = static_cast<int>(fraction * 100);
  if (!DuiIsVisible(progress_)) DuiSetVisible(progress_, true);
  if (DuiIsVisible(download_)) DuiSetVisible(download_, false);
  DuiSetIntValue(progress_, percent);
  DuiRefresh(progress_);
}

void CUpdateForm::OnTransferEnded(const CString& id, bool success) {
  if (state_ != kDownloading || (!taskId_.IsEmpty() && !id.IsEmpty() && id != taskId_)) return;
  // The package counts only when it is the one the logged-in version answer names.
  const CString digest = OfferedDigest();
  if (!success || digest.IsEmpty() || FileSha256(packagePath_) != digest) {
    if (success) LogPrint(u"update package refused: digest differs from the version answer");
    DownloadEndedBadly();
    return;
  }
  if (DuiIsVisible(progress_)) DuiSetVisible(progress_, false);
  DuiSetText(download_, u"立 即 安 装");
  state_ = kDownloaded;
  DuiSetVisible(download_, true);
  DuiSetVisible(cancel_, true);
  DuiSetVisible(cancelDown_, false);
}

void CUpdateForm::StartUpdater() {
  // Checked again: the file may have changed since the download.
  const CString digest = OfferedDigest();
  if (digest.IsEmpty() || FileSha256(packagePath_) != digest) {
    state_ = kNotStarted;
    DuiSetText(download_, u"立即下载");
    DownloadFailed();
    return;
  }
  const QString program = UpdateQ(UpdaterProgram());
  // Kept until the updater ends (past the dialog): its end says whether it could start.
  // Its channels are the client's own, so that the client's exit does not break them.
  auto* process = new QProcess;
  process->setProgram(program);
  process->setArguments({UpdateQ(packagePath_)});
  process->setWorkingDirectory(QFileInfo(program).absolutePath());
  process->setProcessChannelMode(QProcess::ForwardedChannels);
  process->setInputChannelMode(QProcess::ForwardedInputChannel);
  // What the installer writes is not ours to keep private.
  process->setChildProcessModifier([] { RestoreUserUmask(); });
  process->start();
  updaterStarted_ = process->waitForStarted();
  if (!updaterStarted_) {
    delete process;
    UpdaterNotStarted();
    return;
  }
  const HWND hwnd = GetSafeHwnd();
  QObject::connect(process, &QProcess::finished, process, [process, hwnd](int code, QProcess::ExitStatus status) {
    process->deleteLater();
    if (status != QProcess::NormalExit || code != kUpdaterNoPkexec) return;
    if (CUpdateForm* form = CUpdateForm::Existing(); form && form->GetSafeHwnd() == hwnd) form->UpdaterNotStarted();
  });
}

void CUpdateForm::UpdaterNotStarted() {
  LogPrint(u"updater could not install: %s", UpdaterProgram());
  updaterStarted_ = false;
  DuiSetVisible(content_, true);
  DuiSetText(content_, CString::Formatted(u"无法启动安装程序，请手动安装更新包：%s", packagePath_));
}

void CUpdateForm::CancelAndClose() {
  if (HWND parent = GetParentHwnd(); parent && IsWindow(parent)) {
    if (CDialog* owner = CDialog::FromHandle(parent); owner && !owner->IsWindowVisible()) {
      owner->ShowWindow(SW_SHOW);
    }
  }
  Close();
}

void CUpdateForm::Close() {
  if (closing_) return;
  closing_ = true;
  // A download never outlives the dialog that bounds it (closed by a button or a logout).
  if (state_ == kDownloading && !taskId_.IsEmpty()) CancelDownload();
  if (UIAgentImpl* ui = UIAgentImpl::Existing(); ui && ui->GetForm(kFormUpdate) == this) {
    ui->UnregisterForm(kFormUpdate);
  }
  if (g_updateForm == this) g_updateForm = nullptr;
  OnCancel();
  DestroyAndDelete();
}

void CUpdateForm::OnLogout(int) { Close(); }

void CUpdateForm::OnClick(ISkinObjResBase* element) {
  if (element == download_) {
    OnDownloadClick();
  } else if (element == close_ || element == cancel_ || element == cancelDown_) {
    CancelAndClose();
  } else if (element == reUpdate_) {
    Close();
  }
}

// Esc and the window manager's close are the close button: a hidden dialog would keep
// its download running and could not be brought back. Enter starts nothing (the
// download and the install take their button).
BOOL CUpdateForm::PreTranslateMessage(MSG* msg) {
  if (msg->message != WM_KEYDOWN) return FALSE;
  if (msg->wParam == VK_ESCAPE) {
    CancelAndClose();
    return TRUE;
  }
  return msg->wParam == VK_RETURN;
}

LRESULT CUpdateForm::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_CLOSE) {
    CancelAndClose();
    return 0;
  }
  if (msg == DUISM_LBUTTONUP) {
    OnClick(reinterpret_cast<ISkinObjResBase*>(wParam));
    return 0;
  }
  return CDialog::WindowProc(msg, wParam, lParam);
}
