/*
 * Copies a picture file unchanged and derives the extension its name should carry. The steps share
 * no state: a caller gets the extension, builds the target name from it, then copies.
 */
#include "ui/dialogs/imageview/PictureSave.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QSaveFile>

namespace {
QString SaveQ(const CString& s) { return QString::fromUtf16(s.GetString(), s.GetLength()); }
CString SaveC(const QString& s) {
  return CString(std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), s.size()));
}
}  // namespace

CString PictureExtension(const CString& picturePath) {
  QImageReader reader(SaveQ(picturePath));
  // Makes a PNG misnamed "a.jpg" report png.
  reader.setDecideFormatFromContent(true);
  QString format = QString::fromLatin1(reader.format()).toLower();
  if (format.isEmpty() || !reader.canRead()) return CString();
  if (format == QLatin1String("jpeg")) format = QStringLiteral("jpg");
  return SaveC(format);
}

CString WithPictureExtension(const CString& chosen, const CString& extension) {
  if (extension.IsEmpty()) return chosen;
  const QString suffix = QFileInfo(SaveQ(chosen)).suffix().toLower();
  const QString ext = SaveQ(extension).toLower();
  const bool jpeg = ext == QLatin1String("jpg");
  // "photo.JPEG" with "jpg" stays as it is; "photo.jpg" with "png" becomes "photo.jpg.png".
  if (suffix == ext || (jpeg && (suffix == QLatin1String("jpeg") || suffix == QLatin1String("jpe")))) {
    return chosen;
  }
  return chosen + u"." + extension;
}

SaveOutcome SavePictureCopy(const CString& source, const CString& target,
                            const std::function<bool(const CString&)>& mayReplace) {
  const QFileInfo from(SaveQ(source));
  const QFileInfo to(SaveQ(target));
  if (to.exists()) {
    // Canonical paths resolve links, so the source is recognised under another name too.
    if (to.canonicalFilePath() == from.canonicalFilePath()) return SaveOutcome::kDeclined;
    // Without a callback there is no consent, and the existing file stays.
    if (!mayReplace || !mayReplace(target)) return SaveOutcome::kDeclined;
  }
  QFile in(from.filePath());
  if (!in.open(QIODevice::ReadOnly)) return SaveOutcome::kFailed;
  // Data goes to a temporary file until commit(), so the failure returns below leave an existing
  // target as it was.
  QSaveFile out(to.filePath());
  if (!out.open(QIODevice::WriteOnly)) return SaveOutcome::kFailed;
  while (!in.atEnd()) {
    const QByteArray chunk = in.read(1 << 20);
    if (chunk.isEmpty() && in.error() != QFile::NoError) return SaveOutcome::kFailed;
    if (out.write(chunk) != chunk.size()) return SaveOutcome::kFailed;
  }
  return out.commit() ? SaveOutcome::kSaved : SaveOutcome::kFailed;
}
