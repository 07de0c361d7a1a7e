#pragma once
// The update dialog: the running version against the newest one the server offers,
// with the numbered release notes; downloads the offered package (the project's .deb)
// through the file-transfer controller into the user's cache folder with its progress,
// and hands it to the updater program delivered beside the client ("zalvo-updater",
// which installs it with the system's package tools). The package is handed over only
// when its SHA-256 matches the digest of the logged-in version answer, and a version
// older than the running one is never offered; otherwise the dialog says the download
// failed. The download is bounded: the version answers carry no size of the package,
// so a fixed ceiling far above any package stops it, and so does a time without a
// byte; a download that fails, is stopped or is cancelled leaves no file. An updater
// that cannot start (no pkexec) is told in the dialog. Opened by the login dialog for
// a forced update and by the main window's version check; at most one exists. UI thread.

#include "platform/skin/Dialog.h"
#include "ui/shell/agents/UIAgentImpl.h"

class ICtrl_UserSession;

class CUpdateForm : public CDialog, public FormRegister {
 public:
  static constexpr UINT kTemplateId = 153;
  static constexpr char16_t kFormName[] = u"DuiUpdate";
  enum State { kNotStarted = 0, kDownloading = 1, kDownloaded = 2 };
  static constexpr int64_t kPackageCeiling = int64_t{512} << 20;
  static constexpr int kStallMs = 30000;
  // The updater's exit status when the system has no pkexec to install with.
  static constexpr int kUpdaterNoPkexec = 3;

  // Brings an open dialog forward (its flag unchanged), else opens one over the parent
  // (none: the desktop). hasUpdate 1: a newer version is offered; 0: the client is current.
  static void ShowUpdateForm(HWND parent, int hasUpdate);
  static CUpdateForm* Existing();
  // The updater program started after the download; default: bin/zalvo-updater of the
  // install root.
  static void SetUpdaterProgram(const CString& path);
  static CString UpdaterProgram();
  // The download's ceiling and how long it may go without a byte (tests shorten them);
  // 0 gives back the defaults.
  static void SetDownloadLimits(int64_t ceilingBytes, int stallMs);
  // The SHA-256 of a file in lower-case hex; empty when it cannot be read.
  static CString FileSha256(const CString& path);

  CUpdateForm(HWND parent, int hasUpdate);
  ~CUpdateForm() override;

  ISkinObjResBase* Element(const CString& name) const;
  int DownloadState() const { return state_; }
  const CString& TaskId() const { return taskId_; }
  const CString& PackagePath() const { return packagePath_; }
  bool UpdaterStarted() const { return updaterStarted_; }

  // From the file-transfer UI agent: ids other than the dialog's own are ignored. A
  // state change reads the transfer's record and acts on its end.
  void OnTransferProgress(double fraction, const CString& id);
  void OnTransferStateChanged(const CString& id);
  void OnTransferEnded(const CString& id, bool success);
  void OnDownloadClick();
  void Close();

 protected:
  int OnCreate() override;
  BOOL OnInitDialog() override;
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
  BOOL PreTranslateMessage(MSG* msg) override;

 private:
  void OnClick(ISkinObjResBase* element);
  void OnLogout(int reason);
  void DownloadFailed();
  void DownloadEndedBadly();
  void CancelDownload();
  void StartUpdater();
  void UpdaterNotStarted();
  void CancelAndClose();
  CString OfferedVersion() const;
  CString OfferedUrl() const;
  CString OfferedDigest() const;

  int hasUpdate_ = 0;
  int state_ = kNotStarted;
  CString taskId_;
  CString packagePath_;
  bool updaterStarted_ = false;
  bool closing_ = false;
  ICtrl_UserSession* session_ = nullptr;

  ISkinObjResBase* root_ = nullptr;
  ISkinObjResBase* close_ = nullptr;
  ISkinObjResBase* progress_ = nullptr;
  ISkinObjResBase* version_ = nullptr;
  ISkinObjResBase* content_ = nullptr;
  ISkinObjResBase* notUpdate_ = nullptr;
  ISkinObjResBase* download_ = nullptr;
  ISkinObjResBase* reUpdate_ = nullptr;
  ISkinObjResBase* notes_ = nullptr;
  ISkinObjResBase* scroll_ = nullptr;
  ISkinObjResBase* image_ = nullptr;
  ISkinObjResBase* confirm_ = nullptr;
  ISkinObjResBase* cancel_ = nullptr;
  ISkinObjResBase* cancelDown_ = nullptr;
};
