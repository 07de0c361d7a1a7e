/*
 * Opens mail and web addresses through the desktop's xdg-open once they have passed a check.
 * OpenMailTo builds the URL, which fails for an address that is not plain, then looks for a mail
 * program and starts it, and its result tells which step stopped it. OpenWebAddress checks the
 * parsed URL itself and shares the last step.
 */
#include "platform/shell/MailTo.h"

#include <QProcess>
#include <QUrl>

#include "platform/base/UserProgram.h"
#include "platform/shell/ShellOpen.h"

namespace {

QString Q(const CString& s) { return QString::fromUtf16(s.GetString(), s.GetLength()); }

bool PlainChar(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
         c == u'.' || c == u'-' || c == u'_' || c == u'+';
}

bool StartXdgOpen(const QString& argument) {
  return StartUserProgram(QStringLiteral("xdg-open"), {argument}, QString(), true);
}

// Whether the desktop names a program for mailto addresses; unknown counts as yes.
bool HasMailProgram() {
  QProcess query;
  query.setProgram(QStringLiteral("xdg-mime"));
  query.setArguments({QStringLiteral("query"), QStringLiteral("default"),
                      QStringLiteral("x-scheme-handler/mailto")});
  query.setStandardInputFile(QProcess::nullDevice());
  query.start();
  // Each wait has its own limit, so the caller can block for twice the timeout, plus a second
  // after the kill.
  if (!query.waitForStarted(kAssociationTimeoutMs) ||
      !query.waitForFinished(kAssociationTimeoutMs)) {
    query.kill();
    query.waitForFinished(1000);
    return true;
  }
  if (query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0) return true;
  return !query.readAllStandardOutput().trimmed().isEmpty();
}

}  // namespace

bool IsPlainMailAddress(const CString& address) {
  const int at = address.Find(u'@');
  // Refuses a missing "@" (-1), an empty name before it (0), a second "@" and an empty domain. The
  // domain tests below index into it and rely on this.
  if (at <= 0 || at != address.ReverseFind(u'@') || at == address.GetLength() - 1) return false;
  if (address.GetLength() > 254) return false;
  for (int i = 0; i < address.GetLength(); ++i) {
    if (i != at && !PlainChar(address[i])) return false;
  }
  const CString domain = address.Mid(at + 1);
  return domain.Find(u'.') > 0 && domain[domain.GetLength() - 1] != u'.' &&
         domain.Find(u"..") < 0 && domain[0] != u'-';
}

CString BuildMailToUrl(const CString& address) {
  if (!IsPlainMailAddress(address)) return CString();
  const QByteArray encoded = QUrl::toPercentEncoding(Q(address), "@");
  return CString(std::string("mailto:") + encoded.toStdString());
}

MailToResult OpenMailTo(const CString& address) {
  const CString url = BuildMailToUrl(address);
  if (url.IsEmpty()) return MailToResult::kBadAddress;
  if (!HasMailProgram()) return MailToResult::kNoMailProgram;
  return StartXdgOpen(Q(url)) ? MailToResult::kOpened : MailToResult::kFailed;
}

bool OpenWebAddress(const CString& url) {
  const QUrl parsed(Q(url), QUrl::StrictMode);
  if (!parsed.isValid() || parsed.host().isEmpty()) return false;
  const QString scheme = parsed.scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return false;
  // Passes on the encoded form of what was parsed and checked, not the caller's own text.
  return StartXdgOpen(parsed.toString(QUrl::FullyEncoded));
}
