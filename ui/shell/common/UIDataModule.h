#pragma once
// Skin resources and constant tables many windows share, loaded once at start-up,
// and the free UI utilities beside them. UI thread.

#include <array>
#include <cstdint>
#include <vector>

#include "platform/skin/SkinTypes.h"

class QMimeData;

class UIDataModule {
 public:
  static UIDataModule* Instance();
  static void DestroyInstance();
  static UIDataModule* Existing();
  virtual ~UIDataModule();

  // 0 online on a computer, 1 online on a phone, 2 offline; null when the skin lacks it.
  ISkinImage* PresenceImage(int presence) const;
  // The nine vCard phone and mail kinds with their labels, in table order.
  static constexpr int kKindCount = 9;
  static const std::array<int, kKindCount>& KindMasks();
  const CString& KindLabel(int index) const;
  // Taken from the skin when first asked for.
  ISkinMenu* NumberMenu() const;
  ISkinMenu* ContactMenu() const;
  // The key-tone sound of the dial pad.
  const CString& KeyToneFile() const { return keyTone_; }

 private:
  UIDataModule();

  std::array<ISkinImage*, 3> presence_{};
  std::array<CString, kKindCount> labels_;
  mutable ISkinMenu* numberMenu_ = nullptr;
  mutable ISkinMenu* contactMenu_ = nullptr;
  CString keyTone_;
};

// Loads the picture scaled into a square of the element's width; false (element
// unchanged) when it cannot be loaded.
bool SetElementImageFile(ISkinObjResBase* element, const CString& path);
// The picture file scaled to width x width (kept as it is for width 0) as PNG bytes;
// false when it cannot be read.
bool ScaledPictureBytes(const CString& path, int width, std::vector<unsigned char>& out);
bool LoadGroupHeadImage(ISkinObjResBase* element);
bool LoadConfHeadImage(ISkinObjResBase* element);
// The program's icon on the form's window.
void SetFormIcons(HWND form);
// Captions of an edit menu's four items from the text table: 0 Copy, 1 Paste, 2 Delete,
// 3 Cut.
void SetEditMenuTexts(ISkinMenu* menu);
// "%d" below 100, else "99+".
CString FormatBadgeCount(int count);
// Width 8 × characters + 8, keeping the right edge.
void FitBadgeWidth(ISkinObjResBase* badge);
// Opens the desktop's mail program on "mailto:<address>"; a message box tells when
// there is none or it failed. Only a well-formed address is handed over.
void SendMailTo(HWND owner, const CString& address);
// Appends the local path of every dropped file, in drop order; links that are not
// local files are skipped.
void GetDroppedFiles(const QMimeData* drop, std::vector<CString>& out);
CString TokenizeAtSign(const CString& jid);
CString IntToString(int value);
CString Int64ToString(int64_t value);
