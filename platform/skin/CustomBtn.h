#pragma once
// CCustomBtn: a plain button (not a skin element) drawn from four pictures, one per
// state, for windows the skin does not draw. Hovering is found by polling the cursor
// every 10 ms, so leaving quickly always restores the normal picture. A click posts
// WM_COMMAND (wParam = the button's id) to its dialog. UI thread.

#include <memory>

#include "platform/skin/SkinTypes.h"

class CDialog;
class QImage;

constexpr UINT WM_COMMAND = 0x0111;

// A picture of the program's "PNG" resources (the skin's "png_<id>" pictures).
class PngPicture {
 public:
  PngPicture();
  ~PngPicture();
  PngPicture(const PngPicture&) = delete;
  PngPicture& operator=(const PngPicture&) = delete;
  bool IsNull() const;
  const QImage* Image() const { return image_.get(); }

 private:
  friend int LoadPngResource(PngPicture& out, int resourceId);
  std::unique_ptr<QImage> image_;
};

// 0 (picture left unset) when the resource is missing or not a picture.
int LoadPngResource(PngPicture& out, int resourceId);

class CCustomBtn {
 public:
  enum State : int { kNormal = 16, kHover = 32, kPressed = 48, kDisabled = 64 };
  static constexpr UINT_PTR kHoverTimer = 10001;

  CCustomBtn();
  ~CCustomBtn();
  CCustomBtn(const CCustomBtn&) = delete;
  CCustomBtn& operator=(const CCustomBtn&) = delete;

  bool Create(CDialog* parent, const RECT& rect, UINT id);
  // The pictures are used, not owned; null draws nothing for that state.
  void SetPictures(const PngPicture* normal, const PngPicture* hover, const PngPicture* pressed,
                   const PngPicture* disabled);
  void EnableWindow(bool enabled);
  int CurrentState() const;
  // Re-reads the cursor as the hover timer does (tests).
  void PollHover();
  bool IsHoverTimerRunning() const;

 private:
  class Button;
  Button* button_ = nullptr;  // owned by the dialog's window
};
