/*
 * Plays one voice clip at a time for a chat page and shows the progress on the clicked element. A
 * click enters at PlayVoiceMessage, which fetches the AMR file if it is not on disk; PlayVoiceFile
 * then has a detached thread decode it unless a WAV already lies beside it. The thread hands its
 * result back as a window message, and PlayDecoded starts the sound, a timer moves the bar and the
 * device's notification ends it. The steps share viewer_, request_ and generation_; a new click
 * advances generation_, so late results of an earlier one are dropped.
 */
#include "ui/chatview/voice/VoicePlayer.h"

#include <cstdio>
#include <filesystem>
#include <thread>

#include "core/file/FileChecks.h"
#include "core/log/Log.h"
#include "core/log/Logger.h"
#include "core/util/UrlHelpers.h"
#include "platform/base/MessageWindow.h"
#include "platform/base/TextConv.h"
#include "ui/chatview/fragments/MessageHtml.h"
#include "ui/chatview/htmlctrl/HtmlShowCtrlEx.h"
#include "ui/chatview/htmlctrl/JsText.h"
#include "ui/chatview/voice/AmrWav.h"

namespace {
CChatModule_VoiceMsg::Downloader& TheDownloader() {
  // Built on first use, so a downloader can be set before the player and its window exist.
  static CChatModule_VoiceMsg::Downloader downloader;
  return downloader;
}

bool CopyOver(const CString& from, const CString& to) {
  std::error_code ec;
  std::filesystem::copy_file(std::filesystem::u8path(CStringToUtf8(from)),
                             std::filesystem::u8path(CStringToUtf8(to)),
                             std::filesystem::copy_options::overwrite_existing, ec);
  return !ec;
}
}  // namespace

CChatModule_VoiceMsg& CChatModule_VoiceMsg::Instance() {
  // The window procedure and the download callbacks hold a plain `this`, which stays valid because
  // the object is never destroyed.
  static CChatModule_VoiceMsg* player = new CChatModule_VoiceMsg;  // kept until exit
  return *player;
}

void CChatModule_VoiceMsg::SetDownloader(Downloader downloader) { TheDownloader() = std::move(downloader); }
bool CChatModule_VoiceMsg::HasDownloader() { return static_cast<bool>(TheDownloader()); }

CChatModule_VoiceMsg::CChatModule_VoiceMsg() {
  hwnd_ = CreateMessageWindow([this](HWND, UINT msg, WPARAM w, LPARAM l) { return WndProc(msg, w, l); },
                              u"CChatModule_VoiceMsg");
}

// Multiplies before dividing, since position / length in integers would stay 0 until the end: 2500
// of 10000 ms gives a quarter of kBarPixels. A position past the length is held at the full width.
int CChatModule_VoiceMsg::BarWidth(int64_t positionMs, int64_t lengthMs) {
  if (lengthMs <= 0 || positionMs <= 0) return 0;
  const int64_t width = positionMs * kBarPixels / lengthMs;
  return width > kBarPixels ? kBarPixels : static_cast<int>(width);
}

// Tests the browser window, not the object: viewer_ itself is dereferenced, so a viewer has to
// withdraw with a null request before it is deleted.
bool CChatModule_VoiceMsg::ViewerAlive() const {
  return viewer_ && viewer_->GetBrowserWindow() && IsWindow(viewer_->GetBrowserWindow());
}

void CChatModule_VoiceMsg::PlayVoiceMessage(const VoicePlayRequest* request, CHtmlShowCtrlEx* viewer) {
  if (!request) {
    // A null request from a viewer that is not the current one leaves the other viewer's playback
    // alone.
    if (viewer && viewer == viewer_) {
      Stop();
      ++generation_;
    }
    return;
  }
  // Must run before request_ is overwritten, because Stop resets the page element that the old
  // request names.
  if (viewer_) Stop();
  // Advanced even when the click merely stops a clip, so a decode still running for it cannot
  // start the sound afterwards.
  ++generation_;
  if (request->currentClass == u"VoiceMsg_P") return;  // the click stopped it
  viewer_ = viewer;
  request_ = *request;
  request_.amrPath = request->amrPath.Find(u"file:") == 0 ? FileUrlToPath(request->amrPath) : request->amrPath;
  if (request_.amrPath.IsEmpty()) {
    viewer_ = nullptr;
    return;
  }
  const int dot = request_.amrPath.ReverseFind(u'.');
  const int slash = request_.amrPath.ReverseFind(u'/');
  // The dot counts as an extension just when it follows the last slash: "/v/clip.amr" gives
  // "/v/clip.wav", while "/a.b/clip" gives "/a.b/clip.wav".
  wavPath_ = (dot > slash ? request_.amrPath.Left(dot) : request_.amrPath) + u".wav";
  if (FileExists(request_.amrPath)) {
    PlayVoiceFile();
    return;
  }
  if (!TheDownloader()) {
    viewer_ = nullptr;
    return;
  }
  const uint64_t generation = generation_;
  // The callback uses members without a lock, so it has to arrive on the UI thread.
  TheDownloader()(request_.fileRef, request_.amrPath, [this, generation](int code) {
    if (generation != generation_) return;  // another click came first
    if (code == 0) {
      PlayVoiceFile();
    } else {
      // What a failed download left is no clip: the next click fetches it again.
      std::error_code ec;
      std::filesystem::remove(std::filesystem::u8path(CStringToUtf8(request_.amrPath)), ec);
      LogPrint(u"CChatModule_VoiceMsg: voice clip not fetched (%d): %s", code, request_.amrPath);
      ShowDamaged();
      viewer_ = nullptr;
    }
  });
}

// The class set here is the one PlayVoiceMessage looks for in currentClass to treat the next click
// as a stop.
void CChatModule_VoiceMsg::ShowPlaying() {
  if (!ViewerAlive()) return;
  viewer_->SetElementAttribute(request_.elementId, u"class", u"VoiceMsg_P");
  viewer_->ExecJs(CString::Formatted(
      u"(function(){var e=document.getElementById(\"%s\");"
      u"if(e&&e.firstElementChild){e.firstElementChild.className=\"Progress\";}})();",
      JsEscape(request_.elementId)));
}

void CChatModule_VoiceMsg::ShowDamaged() {
  if (!ViewerAlive()) return;
  viewer_->SetElementAttribute(request_.elementId, u"class", kVoiceDamagedClass);
  viewer_->ExecJs(CString::Formatted(
      u"(function(){var e=document.getElementById(\"%s\");if(!e)return;"
      u"if(e.firstElementChild){e.firstElementChild.className=\"\";e.firstElementChild.style.width=\"0px\";}"
      u"var l=e.querySelector(\".VoiceLength\");if(l){l.textContent=\"%s\";}})();",
      JsEscape(request_.elementId), JsEscape(kVoiceDamagedText)));
}

void CChatModule_VoiceMsg::PlayVoiceFile() {
  ShowPlaying();
  damaged_ = false;
  if (FileExists(wavPath_)) {
    // Decoded before: whether the clip is damaged is read again (no decoding).
    AmrClipFrames(request_.amrPath, &damaged_);
    PlayDecoded();
    return;
  }
  // Decoded under a name of its own and moved into place whole: a half-written file is
  // never taken for a decoded clip.
  const uint64_t generation = generation_;
  const CString wav = wavPath_;
  const CString amr = request_.amrPath;
  // The generation keeps two decodes of the same clip from writing one file: generation 7 writes
  // "clip.wav.7.part".
  const CString part = CString::Formatted(u"%s.%llu.part", wav, static_cast<unsigned long long>(generation));
  const HWND target = hwnd_;
  ++decoding_;
  // The thread works on copies of the paths, the generation and the window handle, so the UI
  // thread may change the members meanwhile.
  std::thread([=] {
    bool damaged = false;
    int frames = ConvertAmrToWav(part, amr, &damaged);
    if (frames > 0) {
      std::error_code ec;
      std::filesystem::rename(std::filesystem::u8path(CStringToUtf8(part)),
                              std::filesystem::u8path(CStringToUtf8(wav)), ec);
      if (ec) frames = 0;
    }
    if (frames <= 0) std::remove(CStringToUtf8(part).c_str());
    // The frames, and whether the clip is damaged in the lowest bit.
    (void)PostMessage(target, kDecodedMessage, static_cast<WPARAM>(generation),
                      static_cast<LPARAM>(frames) * 2 + (damaged ? 1 : 0));
  }).detach();
}

// Each decoding thread posts one message, so the count drops even for a stale result. With 50
// frames a second, a damaged clip of 49 frames is refused, while an undamaged one of 49 plays.
void CChatModule_VoiceMsg::OnDecoded(uint64_t generation, int frames, bool damaged) {
  --decoding_;
  if (generation != generation_ || !viewer_) return;  // another click came first
  // Damaged with less than a second before the damage: nothing worth playing.
  if (frames <= 0 || (damaged && frames < voice::kFramesPerSecond)) {
    ShowDamaged();
    LogPrint(u"CChatModule_VoiceMsg: voice clip refused: %s", request_.amrPath);
    viewer_ = nullptr;
    return;
  }
  // The length the sender claimed gives way to the clip's own.
  if (ViewerAlive()) {
    // A frame lasts 1000 / 50 = 20 ms, so 150 frames show as 3000 ms.
    viewer_->ExecJs(CString::Formatted(
        u"(function(){var e=document.getElementById(\"%s\");"
        u"var l=e&&e.querySelector(\".VoiceLength\");if(l){l.textContent=\"%s\";}})();",
        JsEscape(request_.elementId), JsEscape(VoiceLengthText(int64_t{frames} * (1000 / voice::kFramesPerSecond)))));
  }
  // Damaged past its first frames: what decodes plays, then the clip shows damaged.
  damaged_ = damaged;
  PlayDecoded();
}

void CChatModule_VoiceMsg::OnPlayedOut() {
  // Stop clears viewer_ and gives the element its normal class, so the viewer is saved first and
  // put back briefly for ShowDamaged, which has to come last to remain visible.
  const bool damaged = damaged_;
  CHtmlShowCtrlEx* viewer = viewer_;
  Stop();
  if (!damaged) return;
  viewer_ = viewer;
  ShowDamaged();
  viewer_ = nullptr;
}

void CChatModule_VoiceMsg::PlayDecoded() {
  const int slash = wavPath_.ReverseFind(u'/');
  copyPath_ = wavPath_.Left(slash + 1) + u"OpenFile.wav";
  // A failed copy or open skips Play and is logged with both codes; Stop then resets the page and
  // deletes the copy.
  int openError = CopyOver(wavPath_, copyPath_) ? player_.Open(copyPath_) : WavePlayer::kCannotRead;
  int playError = openError == 0 ? player_.Play(hwnd_) : WavePlayer::kNotOpen;
  if (openError != 0 || playError != 0) {
    Logger::Instance().Write(Logger::kError,
                             CString::Formatted(u"CChatModule_VoiceMsg::PlayVoiceFile OpenError=%d PlayError=%d",
                                                openError, playError));
    Stop();
    return;
  }
  SetTimer(hwnd_, kProgressTimer, 100);
}

// Uses viewer_ unchecked: callers test ViewerAlive first.
void CChatModule_VoiceMsg::SetBar(int width) {
  viewer_->ExecJs(CString::Formatted(
      u"(function(){var e=document.getElementById(\"%s\");"
      u"if(e&&e.firstElementChild){e.firstElementChild.style.width=\"%dpx\";}})();",
      JsEscape(request_.elementId), width));
}

void CChatModule_VoiceMsg::OnTick() {
  if (!ViewerAlive()) {
    Stop();
    return;
  }
  SetBar(BarWidth(player_.PositionMs(), player_.LengthMs()));
}

// Leaves generation_ alone, so a caller that also wants pending downloads or decodes dropped must
// advance it.
void CChatModule_VoiceMsg::Stop() {
  if (ViewerAlive()) {
    viewer_->SetElementAttribute(request_.elementId, u"class", u"VoiceMsg_N");
    viewer_->ExecJs(CString::Formatted(
        u"(function(){var e=document.getElementById(\"%s\");"
        u"if(e&&e.firstElementChild){e.firstElementChild.className=\"\";}})();",
        JsEscape(request_.elementId)));
    SetBar(0);
  }
  // The device has to release the copy before the file is deleted below.
  player_.Close();
  KillTimer(hwnd_, kProgressTimer);
  viewer_ = nullptr;
  // The played copy is a scratch file; the decoded clip beside the AMR file stays.
  if (!copyPath_.IsEmpty() && FileExists(copyPath_)) DeleteFileLogged(copyPath_);
  copyPath_.Empty();
}

LRESULT CChatModule_VoiceMsg::WndProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kDecodedMessage) {
    // Undoes the packing of the post: 150 frames with damage arrive as 301, giving 150 and a set
    // lowest bit.
    OnDecoded(static_cast<uint64_t>(wParam), static_cast<int>(lParam / 2), (lParam & 1) != 0);
    return 0;
  }
  if (msg == WM_TIMER && wParam == kProgressTimer) {
    OnTick();
    return 0;
  }
  // The device id is compared so that a late notice from an earlier playback does not end the
  // current one.
  if (msg == MM_MCINOTIFY && wParam == MCI_NOTIFY_SUCCESSFUL &&
      static_cast<UINT>(lParam) == player_.DeviceId() && player_.DeviceId() != 0) {
    OnPlayedOut();
    return 0;
  }
  return 0;
}
