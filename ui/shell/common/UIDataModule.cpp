/*
 * Provides a lazily created module of shared skin images, menus and labels, with free helpers for
 * pictures, badges, mail and dropped files. The constructor takes the presence images and labels,
 * so the skin must be current before the first Instance() call; the menus wait until they are
 * asked for. Pictures go from file to element through ScaledPictureBytes, which returns PNG bytes
 * that can also be kept and reused. Deleting the module does not release the skin objects it
 * points to.
 */
#include "ui/shell/common/UIDataModule.h"

#include <QBuffer>
#include <QImage>
#include <QMimeData>
#include <QUrl>
#include <QPixmap>

#include "core/log/InstallRoot.h"
#include "platform/shell/MailTo.h"
#include "platform/skin/Dialog.h"
#include "platform/skin/SkinHelpers.h"
#include "ui/shell/common/MessageBoxForm.h"
#include "ui/shell/settings/StringResource.h"

namespace {
UIDataModule* g_instance = nullptr;
}  // namespace

UIDataModule::UIDataModule() {
  DuiSkin* skin = CurrentSkin();
  const char16_t* presence[] = {u"lgo_state_pc", u"lgo_state_mobile", u"lgo_state_offline"};
  for (size_t i = 0; i < presence_.size(); ++i) {
    presence_[i] = static_cast<ISkinImage*>(
        DuiGetResObject(skin, DUIOBJTYPE_IMAGEBASE, presence[i], nullptr, true));
  }
  using namespace StringTable::DovraDlg;
  // Same order as KindMasks(), since one index is used for both: index 4 pairs HomeVoice with
  // 0x201. Reordering one table alone would put wrong labels on the numbers.
  labels_ = {WorkCell, WorkVoice, WorkFax, HomeCell, HomeVoice, HomeFax, WorkEmail, HomeEmail,
             WorkPager};
  keyTone_ = GetInstallRoot() + u"/accounts/key.wav";
}

// A lookup that gives null is not remembered, so the next call asks the skin again.
ISkinMenu* UIDataModule::NumberMenu() const {
  if (!numberMenu_) {
    numberMenu_ = static_cast<ISkinMenu*>(
        DuiGetResObject(CurrentSkin(), DUIOBJTYPE_PLUGIN, u"PopupMenuNumber", nullptr, false));
  }
  return numberMenu_;
}

ISkinMenu* UIDataModule::ContactMenu() const {
  if (!contactMenu_) {
    contactMenu_ = static_cast<ISkinMenu*>(
        DuiGetResObject(CurrentSkin(), DUIOBJTYPE_PLUGIN, u"PopupMenuContact", nullptr, false));
  }
  return contactMenu_;
}

UIDataModule::~UIDataModule() = default;

UIDataModule* UIDataModule::Instance() {
  if (!g_instance) g_instance = new UIDataModule;
  return g_instance;
}

// Does not create the module, so the result is null before the first Instance() and after
// DestroyInstance().
UIDataModule* UIDataModule::Existing() { return g_instance; }

void UIDataModule::DestroyInstance() {
  delete g_instance;
  g_instance = nullptr;
}

// An index outside 0 to 2 gives null, as a missing image does, so callers have one case to test.
ISkinImage* UIDataModule::PresenceImage(int presence) const {
  return presence >= 0 && presence < 3 ? presence_[presence] : nullptr;
}

const std::array<int, UIDataModule::kKindCount>& UIDataModule::KindMasks() {
  static const std::array<int, kKindCount> masks = {0x2002, 0x202, 0x402, 0x2001, 0x201,
                                                    0x401,  0x2,   0x1,   0x802};
  return masks;
}

const CString& UIDataModule::KindLabel(int index) const {
  // Static, because the function returns a reference that must outlive the call for an index out
  // of range.
  static const CString empty;
  return index >= 0 && index < kKindCount ? labels_[index] : empty;
}

bool ScaledPictureBytes(const CString& path, int width, std::vector<unsigned char>& out) {
  QImage image(QString::fromUtf16(path.GetString(), path.GetLength()));
  if (image.isNull()) return false;
  // The aspect ratio is given up to fill the square: a 200 x 100 picture with width 40 becomes 40
  // x 40.
  if (width > 0) image = image.scaled(width, width, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  out.assign(bytes.begin(), bytes.end());
  return true;
}

bool SetElementImageFile(ISkinObjResBase* element, const CString& path) {
  // Tested before the file is touched, so a missing element costs no reading or scaling.
  if (!DuiIsElement(element)) return false;
  std::vector<unsigned char> bytes;
  if (!ScaledPictureBytes(path, DuiGetRect(element).Width(), bytes)) return false;
  return DuiSetImageData(element, bytes);
}

bool LoadGroupHeadImage(ISkinObjResBase* element) {
  return SetElementImageFile(element, GetInstallRoot() + u"/accounts/head_group.png");
}

bool LoadConfHeadImage(ISkinObjResBase* element) {
  return SetElementImageFile(element, GetInstallRoot() + u"/accounts/head_conf.png");
}

void SetFormIcons(HWND form) {
  // A handle that belongs to no CDialog is passed over silently.
  if (CDialog* dialog = CDialog::FromHandle(form)) dialog->SetIconFromSkin(u"app_icon");
}

void SetEditMenuTexts(ISkinMenu* menu) {
  using namespace StringTable::UICommon;
  DuiSetMenuItemText(menu, 0, Copy);
  DuiSetMenuItemText(menu, 3, Cut);
  DuiSetMenuItemText(menu, 2, Delete);
  DuiSetMenuItemText(menu, 1, Paste);
}

// Only the upper end is capped: 99 stays "99", 100 becomes "99+", and zero or a negative count is
// printed as it is.
CString FormatBadgeCount(int count) {
  if (count < 100) return CString::Formatted(u"%d", count);
  return u"99+";
}

void FitBadgeWidth(ISkinObjResBase* badge) {
  if (!DuiIsElement(badge)) return;
  const int n = DuiGetText(badge).GetLength();
  RECT r = DuiGetRect(badge);
  // Call this after setting the text. "99+" has three characters and gets 32 pixels, so with its
  // right edge at 100 the left edge moves to 68.
  r.left = r.right - (8 * n + 8);
  DuiSetRect(badge, r);
}

void SendMailTo(HWND owner, const CString& address) {
  switch (OpenMailTo(address)) {
    case MailToResult::kOpened:
      return;
    case MailToResult::kNoMailProgram:
      ShowMessageBox(owner, u"未找到默认的邮件客户端！");
      return;
    case MailToResult::kNotAssociated:
      ShowMessageBox(owner, StringTable::MessageBox::WithoutCorrelativeProgram);
      return;
    // A malformed address and a failed start share one message.
    case MailToResult::kFailed:
    case MailToResult::kBadAddress:
      ShowMessageBox(owner, u"发送邮件失败！");
      return;
  }
}

void GetDroppedFiles(const QMimeData* drop, std::vector<CString>& out) {
  if (!drop || !drop->hasUrls()) return;
  for (const QUrl& url : drop->urls()) {
    if (!url.isLocalFile()) continue;
    const QString path = url.toLocalFile();
    out.push_back(CString(reinterpret_cast<const char16_t*>(path.utf16()), path.size()));
  }
}

// Cuts at the first '@': "a@b" gives "a", a text starting with '@' gives an empty string, and one
// without '@' comes back whole.
CString TokenizeAtSign(const CString& jid) {
  const int at = jid.Find(u'@');
  return at < 0 ? jid : jid.Left(at);
}

CString IntToString(int value) { return CString::Formatted(u"%d", value); }
// %I64d is the Windows spelling of the 64-bit conversion; %d would be wrong for an int64_t.
CString Int64ToString(int64_t value) { return CString::Formatted(u"%I64d", value); }
