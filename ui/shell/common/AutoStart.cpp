#include "ui/shell/common/AutoStart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cstdlib>

#include "core/log/Logger.h"

namespace {
QString Q(const CString& s) { return QString::fromUtf16(s.GetString(), s.GetLength()); }
CString C(const QString& s) { return CString(reinterpret_cast<const char16_t*>(s.utf16()), s.size()); }

// A desktop entry's Exec argument: quoted, with the characters the format reserves
// escaped, and "%" doubled (field codes).
QString QuoteExecArgument(const QString& path) {
  QString quoted;
  for (QChar c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted.replace("%", "%%");
  // The entry's own escape rules then apply to the backslashes of the quoting.
  quoted.replace("\\", "\\\\");
  return '"' + quoted + '"';
}

// A desktop entry's string value: backslash and the control characters escaped.
QString EscapeStringValue(const QString& text) {
  QString escaped;
  for (QChar c : text) {
    if (c == '\\')
      escaped += "\\\\";
    else if (c == '\n')
      escaped += "\\n";
    else if (c == '\t')
      escaped += "\\t";
    else if (c == '\r')
      escaped += "\\r";
    else
      escaped += c;
  }
  return escaped;
}
}  // namespace

CString AutostartEntryPath() {
  QString base;
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && QDir::isAbsolutePath(config)) {
    base = QString::fromLocal8Bit(config);
  } else {
    base = QDir::homePath() + "/.config";
  }
  return C(base + "/autostart/zalvo.desktop");
}

CString AutostartEntryText(const CString& program) {
  // TryExec: once the package is removed the desktop skips the entry instead of failing
  // to start a program that is gone (a package cannot reach the users' own entries).
  QString text =
      "[Desktop Entry]\nType=Application\nName=Zalvo\nTryExec=" + EscapeStringValue(Q(program)) +
      "\nExec=" + QuoteExecArgument(Q(program)) +
      "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  return C(text);
}

bool SetAutoRun(bool on) {
  const QString path = Q(AutostartEntryPath());
  if (!on) {
    if (!QFileInfo::exists(path) || QFile::remove(path)) return true;
    Logger::Instance().Log(Logger::kNormal, u"CDovraDlg::IsAutoRun Open Write Reg Error");
    return false;
  }
  QSaveFile file(path);
  const bool written = QDir().mkpath(QFileInfo(path).absolutePath()) && file.open(QIODevice::WriteOnly) &&
                       file.write(Q(AutostartEntryText(C(QCoreApplication::applicationFilePath()))).toUtf8()) >= 0 &&
                       file.commit();
  if (!written) Logger::Instance().Log(Logger::kNormal, u"CDovraDlg::IsAutoRun Open Write Reg Error");
  return written;
}

bool IsAutoRun() {
  QFile file(Q(AutostartEntryPath()));
  if (!file.exists()) return false;
  if (!file.open(QIODevice::ReadOnly)) {
    Logger::Instance().Log(Logger::kWarning, u"CDovraDlg::IsAutoRun Open Read Reg Error");
    return false;
  }
  return file.readAll().contains("Exec=");
}
