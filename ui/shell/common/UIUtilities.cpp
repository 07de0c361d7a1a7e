/*
 * Collects helpers that windows share: classifying session keys, writing times, fitting elements
 * to their text, choosing an export file and filtering what is typed into edits. Most are
 * independent calls without state. The input filter is the exception: dialogs register their edits
 * in one static list, PreTranslate looks there for the edit that has the focus, and
 * UnregisterDialog must take the entries out again when the dialog goes.
 */
#include "ui/shell/common/UIUtilities.h"

#include <QClipboard>
#include <QGuiApplication>
#include <ctime>
#include <filesystem>

#include "core/file/FileChecks.h"
#include "platform/base/TextConv.h"
#include "platform/skin/Dialog.h"
#include "platform/skin/FileDialog.h"
#include "platform/skin/SkinHelpers.h"
#include "ui/shell/common/MessageBoxForm.h"
#include "ui/shell/settings/StringResource.h"

namespace {

// localtime_r writes into the caller's struct; localtime would share one static buffer, and the
// callers here compare two results side by side.
std::tm Local(int64_t t) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm out{};
  localtime_r(&tt, &out);
  return out;
}

QString UtilQ(const CString& s) { return QString::fromUtf16(s.GetString(), s.GetLength()); }
CString UtilC(const QString& s) {
  return CString(std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), s.size()));
}

bool SameMonth(const std::tm& a, const std::tm& b) {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon;
}

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace

// The order of the tests matters: the first marker wins over the second, and '~' counts only
// together with the second. A key with neither marker, even an empty one, is kind 0.
// CMessageTipForm switches on the result: 1 is a group, 2 a public account, 3 a consultation.
int GetSessionKind(const CString& sessionId) {
  if (sessionId.Find(u"riduzezezozo") >= 0) return 1;
  if (sessionId.Find(u"wypublic") < 0) return 0;
  return sessionId.Find(u'~') >= 0 ? 3 : 2;
}

// Goes from the closest match to the widest. If now is the 10th, a time on the 9th of that month
// gets the prefix 昨天, one on the 3rd shows month and day, and one from another year shows the year
// too. Taking now as a parameter keeps the clock out of the decision.
void FormatMessageTimeAt(int64_t time, int64_t now, CString& out) {
  const std::tm t = Local(time);
  const std::tm n = Local(now);
  if (SameMonth(t, n) && t.tm_mday == n.tm_mday) {
    out.Format(u"%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
  } else if (SameMonth(t, n) && t.tm_mday == n.tm_mday - 1) {
    out.Format(u"昨天 %02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
  } else if (SameMonth(t, n) && t.tm_mday == n.tm_mday + 1) {
    out.Format(u"明天 %02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
  } else if (t.tm_year == n.tm_year) {
    // tm_mon counts from 0, hence the + 1; tm_year below counts from 1900.
    out.Format(u"%02d-%02d %02d:%02d:%02d", t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
               t.tm_sec);
  } else {
    out.Format(u"%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
               t.tm_hour, t.tm_min, t.tm_sec);
  }
}

void FormatMessageTime(int64_t time, CString& out) { FormatMessageTimeAt(time, Now(), out); }

bool IsToday(int64_t time) {
  const std::tm t = Local(time), n = Local(Now());
  return SameMonth(t, n) && t.tm_mday == n.tm_mday;
}
bool IsYesterday(int64_t time) {
  const std::tm t = Local(time), n = Local(Now());
  return SameMonth(t, n) && t.tm_mday == n.tm_mday - 1;
}
bool IsTomorrow(int64_t time) {
  const std::tm t = Local(time), n = Local(Now());
  return SameMonth(t, n) && t.tm_mday == n.tm_mday + 1;
}
bool IsThisYear(int64_t time) { return Local(time).tm_year == Local(Now()).tm_year; }

// Returns 1 and writes path only when a usable file was chosen. A cancelled dialog or a file in
// use returns 0 and leaves path as it was.
int ChooseExportFile(const CString& defaultName, HWND owner, CString& path) {
  FileDialogRequest request;
  request.save = true;
  request.title = u"导出消息记录";
  request.filter = StringTable::DovraDlg::AllFileStyle;
  request.fileName = defaultName;
  const std::vector<CString> chosen = DuiRunFileDialog(owner, request);
  if (chosen.empty()) return 0;
  // A new file is no other program's; only an existing one can be held.
  std::error_code ignored;
  // The error_code overload does not throw; a path that cannot be examined counts as not existing,
  // and the lock test is then skipped.
  if (std::filesystem::exists(CStringToUtf8(chosen.front()), ignored) && IsFileLocked(chosen.front())) {
    ShowMessageBox(owner, StringTable::QuitNoticeForm::NoticeFileIsUsed);
    return 0;
  }
  path = chosen.front();
  return 1;
}

CString ConfStateText(int state) {
  if (state == 1) return u"未开始";
  if (state == 2) return u"进行中";
  // Every state other than 1 and 2 reads as ended.
  return u"已结束";
}

namespace {
// Keeps the left edge, unlike FitBadgeWidth, which keeps the right one.
void SetWidth(ISkinObjResBase* element, int width) {
  RECT r = DuiGetRect(element);
  r.right = r.left + width;
  DuiSetRect(element, r);
}
}  // namespace

void FitElementWidthToText(ISkinObjResBase* element) {
  if (!DuiIsElement(element)) return;
  const CString text = DuiGetText(element);
  // Starts from a margin of 10 and adds 15 for a character above 255, 12 for a capital and 8 for
  // the rest: "AB中c" gives 10 + 12 + 12 + 15 + 8 = 57. The preferred width can raise that, up to
  // 280. An empty text leaves 10.
  int width = 10;
  for (int i = 0; i < text.GetLength(); ++i) {
    const char16_t c = text[i];
    width += c > 255 ? 15 : (c >= u'A' && c <= u'Z') ? 12 : 8;
  }
  // The count is a guess at the font; a text that fits is never cut for it.
  if (!text.IsEmpty()) width = std::min(std::max(width, DuiGetPreferredWidth(element)), 280);
  SetWidth(element, width);
}

void FitElementWidthToText2(ISkinObjResBase* element) {
  if (!DuiIsElement(element)) return;
  const CString text = DuiGetText(element);
  // Other steps than above and no upper limit: "Ab中" gives 3 + 12 + 9 + 16 = 40 unless the
  // preferred width is larger. An empty text leaves 3.
  int width = 3;
  for (int i = 0; i < text.GetLength(); ++i) {
    const char16_t c = text[i];
    width += c > 255 ? 16 : (c >= u'A' && c <= u'Z') ? 12 : 9;
  }
  if (!text.IsEmpty()) width = std::max(width, DuiGetPreferredWidth(element));
  SetWidth(element, width);
}

// Sets a maximum width and leaves the rectangle alone: a text measuring 100 may take 116, one
// measuring 400 is held to 360.
void FitElementToTextExtent(ISkinObjResBase* element) {
  if (!DuiIsElement(element)) return;
  // At most the text's width: a narrower window cuts the name rather than widening.
  DuiSetMaxWidth(element, std::min(DuiMeasureText(element, DuiGetText(element)) + 16, 360));
}

void FitTextToElement(ISkinObjResBase* element, const CString& text, int allowedUnits,
                      const CString& tail, CString& out) {
  auto units = [](const CString& s) {
    int n = 0;
    for (int i = 0; i < s.GetLength(); ++i) n += s[i] > 255 ? 2 : 1;
    return n;
  };
  // A working copy, so out may be the same string as text.
  CString kept = text;
  if (units(kept) > allowedUnits) {
    // The tail is counted while cutting. With 10 units allowed and the tail "...", "会议记录ABCD" (12
    // units) is cut to "会议记..." (9 units). If the tail alone exceeds the allowance, the text is
    // emptied and the tail still added. A text that fits gets no tail.
    while (!kept.IsEmpty() && units(kept) + units(tail) > allowedUnits) {
      kept = kept.Left(kept.GetLength() - 1);
    }
    kept += tail;
  }
  out = kept;
  DuiSetCaption(element, out);
}

int SetHeadImageFromFile(ISkinObjResBase* element, const CString& path) {
  return DuiSetImageFile(element, path) ? 1 : 0;
}

CString PictureNotReadableText(const CString& path) {
  const int slash = path.ReverseFind(u'/');
  // Without a slash ReverseFind gives -1, so Mid(0) keeps the whole text.
  return CString(u"无法打开图片“") + path.Mid(slash + 1) + u"”：文件不存在或不是 JPG、BMP、PNG、GIF 图片";
}

double PowerOf(double x, int n) {
  const bool negative = n < 0;
  // Widened before the sign is changed, because negating the smallest int would overflow.
  unsigned long long e = negative ? -static_cast<long long>(n) : n;
  double result = 1.0;
  double base = x;
  // Squares the base once per binary digit of the exponent and multiplies it in where the digit is
  // 1: for n = 5 (binary 101) the result takes x and then x^4. For n = 0 the loop does not run and
  // the result is 1.
  while (e) {
    if (e & 1) result *= base;
    base *= base;
    e >>= 1;
  }
  return negative ? 1.0 / result : result;
}

namespace {

// The dialog handle is the key for removal. The edit is a plain pointer that PreTranslate uses on
// each message, so an entry must not outlive its element.
struct FilterEntry {
  HWND dialog;
  ISkinObjResBase* edit;
  int flags;
  std::vector<char16_t> characters;
  bool exclude;
};

std::vector<FilterEntry>& Entries() {
  static std::vector<FilterEntry> entries;
  return entries;
}

// The flags are alternatives, and one that accepts the character is enough: kDigits with kList and
// '-' lets "555-1234" through but drops a space. With exclude set, the list accepts what is not in
// it. Without flags nothing passes.
bool Passes(char16_t c, int flags, const std::vector<char16_t>& characters, bool exclude) {
  if (flags & EditInputFilter::kList) {
    const bool listed = std::find(characters.begin(), characters.end(), c) != characters.end();
    if (listed != exclude) return true;
  }
  if ((flags & EditInputFilter::kCjk) && c >= 0x4E00 && c <= 0x9FBB) return true;
  if ((flags & EditInputFilter::kLetters) && ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'))) {
    return true;
  }
  return (flags & EditInputFilter::kDigits) && c >= u'0' && c <= u'9';
}

}  // namespace

void EditInputFilter::Register(HWND dialog, ISkinObjResBase* edit, int flags,
                               const std::vector<char16_t>& characters, bool exclude) {
  // Duplicates are not looked for; with two entries for one edit, PreTranslate decides by the
  // earlier one.
  Entries().push_back(FilterEntry{dialog, edit, flags, characters, exclude});
}

void EditInputFilter::UnregisterDialog(HWND dialog) {
  auto& entries = Entries();
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [dialog](const FilterEntry& e) { return e.dialog == dialog; }),
                entries.end());
}

size_t EditInputFilter::EntryCount() { return Entries().size(); }

CString EditInputFilter::Filter(const CString& text, int flags,
                                const std::vector<char16_t>& characters, bool exclude) {
  CString out;
  for (int i = 0; i < text.GetLength(); ++i) {
    if (Passes(text[i], flags, characters, exclude)) out += CString(text[i]);
  }
  return out;
}

// Returns 1 for a message the caller should swallow and 0 for one that goes on to the edit.
// Without a focused registered edit everything goes on.
int EditInputFilter::PreTranslate(const MSG& msg) {
  for (const FilterEntry& entry : Entries()) {
    if (!DuiHasFocus(entry.edit)) continue;
    if (msg.message == WM_KEYDOWN && (msg.wParam == VK_RETURN || msg.wParam == VK_ESCAPE)) {
      return 1;
    }
    if (msg.message == WM_KEYDOWN && msg.wParam == 'V' && msg.ctrl) {
      if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        const CString filtered =
            Filter(UtilC(clipboard->text()), entry.flags, entry.characters, entry.exclude);
        // The clipboard itself is rewritten, because the edit reads it when the key reaches it.
        clipboard->setText(UtilQ(filtered));
      }
      return 0;  // the edit pastes the filtered text
    }
    if (msg.message == WM_CHAR) {
      const auto c = static_cast<char16_t>(msg.wParam);
      return Passes(c, entry.flags, entry.characters, entry.exclude) ? 0 : 1;
    }
  }
  return 0;
}
