#pragma once
// Small shared functions of the windows: session kinds, time texts, the export file
// dialog, the conference state text, width fitting of text elements, and the edit
// input filter. UI thread.

#include <cstdint>
#include <vector>

#include "platform/skin/SkinTypes.h"

// 1 chat room ("riduzezezozo"), else 0 one-to-one (no "wypublic"), else 3 consult
// visitor ("~"), else 2 public account. Substring tests in this order.
int GetSessionKind(const CString& sessionId);

// "hh:mm:ss" today, "昨天 …"/"明天 …" for the day before/after in the same month,
// "MM-dd hh:mm:ss" in the same year, else "yyyy-MM-dd hh:mm:ss". Local time.
void FormatMessageTime(int64_t time, CString& out);
// The same against a given "now" (tests).
void FormatMessageTimeAt(int64_t time, int64_t now, CString& out);
bool IsToday(int64_t time);
bool IsYesterday(int64_t time);
bool IsTomorrow(int64_t time);
bool IsThisYear(int64_t time);

// A save-as dialog for an exported history; 1 with the path, 0 when cancelled or the
// chosen file is locked by another program (then a message box says so).
int ChooseExportFile(const CString& defaultName, HWND owner, CString& path);

CString ConfStateText(int state);

void FitElementWidthToText(ISkinObjResBase* element);
void FitElementWidthToText2(ISkinObjResBase* element);
void FitElementToTextExtent(ISkinObjResBase* element);
// Shortens `text` from its end until it fits `allowedUnits` (1 unit a character up to
// U+00FF, 2 above), keeps `tail` after it, and sets the result as the caption.
void FitTextToElement(ISkinObjResBase* element, const CString& text, int allowedUnits,
                      const CString& tail, CString& out);
int SetHeadImageFromFile(ISkinObjResBase* element, const CString& path);
// What the user is told when a picture file chosen or received cannot be read: the
// file's name, and that it is missing or no picture.
CString PictureNotReadableText(const CString& path);
double PowerOf(double x, int n);

// A per-dialog keyboard filter for skin edits.
class EditInputFilter {
 public:
  enum Flags : int { kList = 1, kCjk = 2, kLetters = 4, kDigits = 8 };

  static void Register(HWND dialog, ISkinObjResBase* edit, int flags,
                       const std::vector<char16_t>& characters, bool exclude);
  static void UnregisterDialog(HWND dialog);
  // 1 when the message is consumed. Called from the dialogs' PreTranslateMessage.
  static int PreTranslate(const MSG& msg);
  // The characters of `text` that pass the entry's tests.
  static CString Filter(const CString& text, int flags, const std::vector<char16_t>& characters,
                        bool exclude);
  static size_t EntryCount();
};
