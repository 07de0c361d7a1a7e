// The download library (libzalvo_download.so): Qt Network's HTTP client behind the one
// entry point ZalvoDownloadUrlToFile (see Download.h).
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>
#include <cstdint>

extern "C" __attribute__((visibility("default"))) bool ZalvoDownloadUrlToFile(const QString& url,
                                                                             const QString& target,
                                                                             int64_t maxBytes) {
  const QUrl address(url);
  if (address.scheme() != QLatin1String("http") && address.scheme() != QLatin1String("https")) {
    return false;
  }
  QFile file(target);
  if (!file.open(QIODevice::WriteOnly)) return false;
  QNetworkAccessManager manager;
  QNetworkRequest request(address);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::NoLessSafeRedirectPolicy);
  QNetworkReply* reply = manager.get(request);
  // The network side reads ahead no further than this.
  reply->setReadBufferSize(256 * 1024);
  QEventLoop loop;
  bool tooLarge = false;
  bool writeFailed = false;
  // An answer that announces more than the bound is not read at all.
  QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > maxBytes) {
      tooLarge = true;
      reply->abort();
    }
  });
  // Written as it comes, so that a large or endless answer never sits in memory.
  QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
    const QByteArray chunk = reply->readAll();
    if (file.size() + chunk.size() > maxBytes) {
      tooLarge = true;
      reply->abort();
      return;
    }
    if (file.write(chunk) != chunk.size()) {
      writeFailed = true;
      reply->abort();
    }
  });
  QTimer::singleShot(15000, &loop, &QEventLoop::quit);
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  if (!reply->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
  bool ok = false;
  if (!tooLarge && !writeFailed && reply->isFinished() && reply->error() == QNetworkReply::NoError &&
      reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200) {
    const QByteArray rest = reply->readAll();
    ok = file.size() + rest.size() <= maxBytes && file.write(rest) == rest.size();
  }
  reply->abort();
  delete reply;
  file.close();
  if (!ok) file.remove();
  return ok;
}
