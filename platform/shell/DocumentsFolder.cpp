/*
 * Asks Qt for the documents location, cuts trailing slashes and copies the text into a CString; a
 * bare "/" stays.
 */
#include "platform/shell/DocumentsFolder.h"

#include <QStandardPaths>
#include <QString>

CString GetDocumentsFolder() {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) folder.chop(1);
  return CString(std::u16string(reinterpret_cast<const char16_t*>(folder.utf16()),
                                static_cast<size_t>(folder.size())));
}
