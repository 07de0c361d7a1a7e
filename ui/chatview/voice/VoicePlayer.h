#pragma once
// CChatModule_VoiceMsg: the program's one voice-message player. A click on a voice
// message in any chat plays it (fetching and converting the clip first when needed),
// a click on the playing one stops it, and a click on another stops the first. While
// it plays, the message's element carries "VoiceMsg_P" and its bar ("Progress") grows
// every 100 ms up to 45 pixels; otherwise "VoiceMsg_N" and an empty bar.
//
// A clip not decoded yet is decoded on a thread of its own (a minute of speech takes a
// while); the element shows it playing meanwhile. A clip the converter refuses (not a
// clip, or longer than a recording can be) is shown damaged ("VoiceMsg_E"). Once
// decoded, the element's length is the clip's own, counted from its frames.
//
// UI thread only. The chat module hands each viewer's request over and, when the chat
// closes, a null request with its viewer, so no viewer is used once gone.

#include <cstdint>
#include <functional>

#include "platform/audio/WavePlayer.h"
#include "platform/base/CString.h"
#include "platform/base/WinTypes.h"

class CHtmlShowCtrlEx;

// The click's four strings, as the viewer's play-voice message carries them.
struct VoicePlayRequest {
  CString fileRef;       // the clip on the server
  CString elementId;     // the voice element in the page
  CString amrPath;       // where the clip is (or goes) on disk
  CString currentClass;  // the element's class at the click
};

class CChatModule_VoiceMsg {
 public:
  static constexpr UINT_PTR kProgressTimer = 20001;
  static constexpr int kBarPixels = 45;
  // Posted by the decoding thread: wParam the request's generation, lParam the frames.
  static constexpr UINT kDecodedMessage = WM_APP + 0x141;

  // Fetches a clip that is not on disk yet; `done` gets 0 when it is there.
  using Downloader = std::function<void(const CString& fileRef, const CString& localPath,
                                        std::function<void(int code)> done)>;

  static CChatModule_VoiceMsg& Instance();
  static void SetDownloader(Downloader downloader);
  static bool HasDownloader();

  void PlayVoiceMessage(const VoicePlayRequest* request, CHtmlShowCtrlEx* viewer);
  void PlayVoiceFile();
  void Stop();

  const CHtmlShowCtrlEx* PlayingViewer() const { return viewer_; }
  bool IsPlaying() const { return player_.DeviceId() != 0; }
  const CString& WavPath() const { return wavPath_; }
  bool IsDecoding() const { return decoding_ != 0; }
  // The bar's width for a position in a clip's length; 0 for an empty clip.
  static int BarWidth(int64_t positionMs, int64_t lengthMs);

 private:
  CChatModule_VoiceMsg();
  LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam);
  bool ViewerAlive() const;
  void OnTick();
  void SetBar(int width);
  void ShowPlaying();
  // The clip cannot be played: the damaged mark in place of its length.
  void ShowDamaged();
  void PlayDecoded();
  void OnDecoded(uint64_t generation, int frames, bool damaged);
  // Played out: a damaged clip then shows damaged.
  void OnPlayedOut();

  HWND hwnd_ = nullptr;
  CHtmlShowCtrlEx* viewer_ = nullptr;
  VoicePlayRequest request_;
  CString wavPath_;
  CString copyPath_;
  WavePlayer player_;
  uint64_t generation_ = 0;  // a fetch or decoding that ends after another click plays nothing
  int decoding_ = 0;         // decoding threads not yet heard back from
  bool damaged_ = false;     // the clip playing is damaged past what plays
};
