/*
 * Qt's MIME database names a path's media type, and "xdg-mime" is asked for the default program of
 * that type. Opening is separate: the path goes straight to "xdg-open" without that question being
 * put first, so a caller that cares about a missing program asks beforehand.
 */
#include "platform/shell/ShellOpen.h"

#include <QMimeDatabase>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "platform/base/UserProgram.h"

namespace {

QString ToQString(const CString& text) {
  return QString::fromUtf16(text.GetString(), static_cast<qsizetype>(text.GetLength()));
}

}  // namespace

CString FileMediaType(const CString& path) {
  const QMimeType type = QMimeDatabase().mimeTypeForFile(ToQString(path));
  const QString name = type.name();
  return CString(std::u16string(reinterpret_cast<const char16_t*>(name.utf16()),
                                static_cast<size_t>(name.size())));
}

FileAssociation QueryFileAssociation(const CString& path) {
  QProcess query;
  query.setProgram(QStringLiteral("xdg-mime"));
  query.setArguments(
      {QStringLiteral("query"), QStringLiteral("default"), ToQString(FileMediaType(path))});
  query.setStandardInputFile(QProcess::nullDevice());
  query.start();
  if (!query.waitForStarted(kAssociationTimeoutMs)) return FileAssociation::kUnknown;
  if (!query.waitForFinished(kAssociationTimeoutMs)) {
    // Waiting after the kill lets the child be collected before the QProcess object goes out of
    // scope.
    query.kill();
    query.waitForFinished(1000);
    return FileAssociation::kUnknown;
  }
  if (query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0) {
    return FileAssociation::kUnknown;
  }
  const QByteArray answer = query.readAllStandardOutput().trimmed();
  // A successful run that prints nothing means no default program, which is kept apart from a
  // query that failed.
  return answer.isEmpty() ? FileAssociation::kNone : FileAssociation::kAssociated;
}

bool ShellOpenFile(const CString& path) {
  return StartUserProgram(QStringLiteral("xdg-open"), {ToQString(path)}, QString(), true);
}
