// Voice messages in the chat: recording from the voice bar, the message it becomes,
// and playing a voice message of the history.

#include <filesystem>

#include "core/file/FileChecks.h"
#include "platform/base/TextConv.h"
#include "platform/skin/Dialog.h"
#include "platform/skin/SkinHelpers.h"
#include "session/records/ImMsgItem.h"
#include "ui/chatview/fragments/MessageItems.h"
#include "ui/chatview/module/ChatModule_IM.h"
#include "ui/chatview/voice/AmrWav.h"
#include "ui/chatview/voice/Audio.h"
#include "ui/chatview/voice/VoicePlayer.h"
#include "ui/shell/agents/UIAgentImpl.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/settings/StringResource.h"
#include "im/ctrl/ICtrl_Im.h"

namespace {
// Timer ids on the chat window. OnVoiceTimer claims these three and returns false for any other
// id, so a new voice timer needs a branch there and a KillTimer in StopVoiceTimers.
constexpr UINT_PTR kVoiceLimitTimer = 20014;
constexpr UINT_PTR kVoiceBlinkTimer = 20015;
constexpr UINT_PTR kVoiceProblemTimer = 20016;
constexpr UINT kVoiceProblemMs = 5000;
// Reaching the limit runs FinishVoiceRecord, so a clip cut off at 61000 ms is sent like a
// completed one, not dropped.
constexpr UINT kVoiceLimitMs = 61000;
constexpr UINT kVoiceBlinkMs = 500;
constexpr int64_t kMinVoiceMs = 1000;
}  // namespace

// Unticking the box throws the recording away. It does not send it, unlike the complete button.
void CChatModule_IM::OnSoundToggle() {
  if (DuiGetCheckState(ckbSound_) == 1) {
    StartVoiceRecord();
  } else {
    CancelVoiceRecord();
  }
}
void CChatModule_IM::OnSoundStart() { StartVoiceRecord(); }
void CChatModule_IM::OnSoundComplete() { FinishVoiceRecord(); }
void CChatModule_IM::OnSoundCancel() { CancelVoiceRecord(); }

// Any result of Start other than -1 or -2 counts as started. recording_ is set only then, and
// FinishVoiceRecord and DropRecording do nothing without it, so a failed start leaves them no file
// to handle.
void CChatModule_IM::StartVoiceRecord() {
  blinkIndex_ = 0;
  const int result = CAudio::Instance().Start(sessionId_);
  if (result == -1) {
    ShowVoiceProblem(u"没有音频设备");
    return;
  }
  if (result == -2) {
    ShowVoiceProblem(u"已经有录音程序运行");
    return;
  }
  recording_ = 1;
  if (CDialog* w = CDialog::FromHandle(window_)) {
    // The notice of an earlier failed start may still be timed. Its timer goes, because the bar
    // now belongs to this recording.
    w->KillTimer(kVoiceProblemTimer);
    w->SetTimer(kVoiceLimitTimer, kVoiceLimitMs);
    w->SetTimer(kVoiceBlinkTimer, kVoiceBlinkMs);
  }
  DuiSetText(saveTip_, u"正在录音…");
  DuiSetVisible(vosState_, true);
  DuiSetVisible(btnComplete_, true);
  ShowVoiceBar();
  // The start can also come from btnSound_, so the box is ticked here to match. Otherwise the next
  // click on it would not read as a cancel.
  DuiSetCheckState(ckbSound_, 1);
}

// A recording that cannot start is told on the voice bar, above the control the user
// pressed, not among the messages; it goes by itself or with 取消.
void CChatModule_IM::ShowVoiceProblem(const CString& text) {
  DuiSetCheckState(ckbSound_, 0);
  DuiSetText(saveTip_, text);
  DuiSetVisible(vosState_, false);
  DuiSetVisible(btnComplete_, false);
  ShowVoiceBar();
  if (CDialog* w = CDialog::FromHandle(window_)) w->SetTimer(kVoiceProblemTimer, kVoiceProblemMs);
}

// Shows the picture of the current index, then flips it: after a start the first tick shows the
// normal picture, the second the hot one. The index flips even when the element or the picture is
// missing.
void CChatModule_IM::BlinkRecordingIcon() {
  if (vosState_) {
    SkinImageCache* cache = SkinImageCache::Instance();
    ISkinImage* image = cache ? cache->ByName(blinkIndex_ == 0 ? u"log_vos_normal" : u"log_vos_hot") : nullptr;
    DuiSetImage(vosState_, nullptr);
    if (image) DuiSetImage(vosState_, image);
  }
  blinkIndex_ = blinkIndex_ == 0 ? 1 : 0;
}

void CChatModule_IM::StopVoiceTimers() {
  if (CDialog* w = CDialog::FromHandle(window_)) {
    w->KillTimer(kVoiceLimitTimer);
    w->KillTimer(kVoiceBlinkTimer);
    w->KillTimer(kVoiceProblemTimer);
  }
}

// Reached from the complete button, the limit timer and the recorder's stop signal. Whichever
// comes first clears recording_, and later calls return at once, so one recording gives at most
// one message. Every path past the first check deletes the WAV file.
void CChatModule_IM::FinishVoiceRecord() {
  if (!recording_) return;
  StopVoiceTimers();
  DuiSetCheckState(ckbSound_, 0);
  CAudio& audio = CAudio::Instance();
  const CString wavPath = audio.WavPath();
  if (!audio.IsIdle()) audio.Stop();
  // Length comes from the amount of sound recorded, not from a clock, and the division rounds
  // down. Half of kBytesPerSecond gives 500 ms, which is below kMinVoiceMs and ends in the
  // reminder.
  const int64_t lengthMs = audio.RecordedBytes() * 1000 / voice::kBytesPerSecond;
  recording_ = 0;
  HideVoiceBar();
  if (lengthMs < kMinVoiceMs) {
    DeleteFileLogged(wavPath);  // nothing is sent: the recording is only a scratch file
    viewer_.ShowRecordReminder(u"录音小于1秒");
    return;
  }
  // Checked before the conversion: without a connection the clip is dropped, not kept for later.
  if (!Connected()) {
    DeleteFileLogged(wavPath);
    Notify(StringTable::MessageBox::CanNotSendMsg);
    return;
  }
  CString amrPath = wavPath;
  // Only what follows the last dot is replaced: "a/rec.wav" becomes "a/rec.amr". A path without a
  // dot just gets the ending added.
  const int dot = amrPath.ReverseFind(u'.');
  amrPath = (dot >= 0 ? amrPath.Left(dot) : amrPath) + u".amr";
  const int frames = ConvertWavToAmr(amrPath, wavPath);
  // The clip is in the AMR file now (or could not be made): the recording goes.
  DeleteFileLogged(wavPath);
  if (frames <= 0) {
    viewer_.ShowRecordReminder(u"语音转换失败，未发送");
    return;
  }
  ImMsg msg;
  msg.SessionId = sessionId_;
  msg.CItems.push_back(VoiceItem(amrPath, static_cast<int>(lengthMs)));
  if (im_) im_->Send(msg);
  ShowIM(msg);
}

// Also closes the notice of a start that failed: DropRecording then returns at once, and the
// timers and the bar still go.
void CChatModule_IM::CancelVoiceRecord() {
  StopVoiceTimers();
  DropRecording();
  HideVoiceBar();
  DuiSetCheckState(ckbSound_, 0);
}

// The recorder is one instance shared by all chats, so the recording_ check keeps this chat from
// stopping a recording that another one started. It touches no window element, which lets the
// destructor use it.
void CChatModule_IM::DropRecording() {
  if (!recording_) return;
  CAudio& audio = CAudio::Instance();
  const CString wavPath = audio.WavPath();
  if (!audio.IsIdle()) audio.Stop();
  DeleteFileLogged(wavPath);
  recording_ = 0;
}

// Every open chat is connected to the one recorder's signal; the session id picks the chat whose
// recording ended.
void CChatModule_IM::OnRecorderStopped(const CString& sessionId) {
  if (sessionId == sessionId_) FinishVoiceRecord();
}

bool CChatModule_IM::OnVoiceTimer(UINT_PTR id) {
  if (id == kVoiceLimitTimer) {
    FinishVoiceRecord();
    return true;
  }
  if (id == kVoiceBlinkTimer) {
    BlinkRecordingIcon();
    return true;
  }
  if (id == kVoiceProblemTimer) {
    // The timer would fire again every five seconds, so it is ended by hand. A recording begun
    // meanwhile keeps its bar.
    if (CDialog* w = CDialog::FromHandle(window_)) w->KillTimer(kVoiceProblemTimer);
    if (!recording_) HideVoiceBar();
    return true;
  }
  return false;
}

// `strings` must point to at least four entries. The downloader is shared by all chats and set by
// the first playback, so it captures nothing of this one.
void CChatModule_IM::PlayVoice(CString* strings) {
  if (!strings) return;
  if (!CChatModule_VoiceMsg::HasDownloader()) {
    CChatModule_VoiceMsg::SetDownloader(
        [](const CString& fileRef, const CString& localPath, std::function<void(int)> done) {
          if (UIAgentImpl* ui = UIAgentImpl::Existing()) {
            // No clip is longer than a recording can be: a longer file is not fetched whole.
            ui->DownloadWithCallback(fileRef, localPath, std::move(done), kVoiceClipMaxBytes);
          } else {
            // Without the UI agent no download will ever report back, so the failure is reported
            // here.
            done(-1);
          }
        });
  }
  VoicePlayRequest request{strings[0], strings[1], strings[2], strings[3]};
  CChatModule_VoiceMsg::Instance().PlayVoiceMessage(&request, &viewer_);
}
