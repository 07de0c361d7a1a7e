#pragma once
// The control host's sound player: the ring tone played in a loop until stopped, and
// one-shot sounds (the call tip). A missing or empty file plays nothing, but the loop
// still counts as running until StopLoop. UI thread.

#include <memory>

#include "platform/base/CString.h"

class QMediaPlayer;
class QAudioOutput;

class OcxImpl {
 public:
  static OcxImpl* Instance();
  static void DestroyInstance();
  ~OcxImpl();

  void PlayLoop(const CString& path);
  void StopLoop();
  void PlayOnce(const CString& path);
  bool IsLooping() const { return looping_; }
  const CString& LoopFile() const { return loopFile_; }
  int LoopStarts() const { return loopStarts_; }

 private:
  OcxImpl() = default;
  bool looping_ = false;
  int loopStarts_ = 0;
  CString loopFile_;
  std::unique_ptr<QAudioOutput> loopOut_;
  std::unique_ptr<QMediaPlayer> loop_;
  std::unique_ptr<QAudioOutput> onceOut_;
  std::unique_ptr<QMediaPlayer> once_;
};
