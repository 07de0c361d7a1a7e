#include "platform/skin/FileDialog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTranslator>

#include "platform/skin/internal/SkinInternals.h"

using skin::C;
using skin::Q;

namespace {

QString g_lastFolder;
std::function<std::vector<CString>(const FileDialogView&)> g_hook;

// Qt's own texts of the dialog (column heads, menus) in Chinese when the translation
// is installed; the labels below are set in any case.
void LoadQtTranslation() {
  static const bool loaded = [] {
    auto* translator = new QTranslator(QCoreApplication::instance());  // for the process
    if (translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
      QCoreApplication::installTranslator(translator);
      return true;
    }
    delete translator;
    return false;
  }();
  (void)loaded;
}

QStringList QtFilters(const CString& mfcFilter) {
  const QStringList parts = Q(mfcFilter).split(QLatin1Char('|'));
  QStringList filters;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QString description = parts[i].trimmed();
    if (description.isEmpty()) break;  // the "||" end
    QStringList patterns;
    for (QString pattern : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
      pattern = pattern.trimmed();
      if (pattern == QLatin1String("*.*")) pattern = QStringLiteral("*");
      if (!pattern.isEmpty() && !patterns.contains(pattern)) patterns << pattern;
    }
    if (patterns.isEmpty()) patterns << QStringLiteral("*");
    // The description's own "(*.*)" would be taken for the patterns: it is replaced.
    static const QRegularExpression ownPatterns(QStringLiteral("\\s*\\([^()]*\\)\\s*$"));
    description.remove(ownPatterns);
    filters << description + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
  }
  return filters;
}

}  // namespace

CString ConvertFileFilter(const CString& mfcFilter) { return C(QtFilters(mfcFilter).join(QStringLiteral(";;"))); }

CString FileDialogStartFolder() {
  if (!g_lastFolder.isEmpty() && QFileInfo(g_lastFolder).isDir()) return C(g_lastFolder);
  QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (documents.isEmpty() || !QFileInfo(documents).isDir()) documents = QDir::homePath();
  return C(documents);
}

void DuiSetFileDialogHookForTests(std::function<std::vector<CString>(const FileDialogView&)> hook) {
  g_hook = std::move(hook);
}

std::vector<CString> DuiRunFileDialog(HWND owner, const FileDialogRequest& request) {
  LoadQtTranslation();
  QFileDialog dialog(skin::HostWidget(owner));
  // Qt's own dialog: the same language and behaviour on every desktop.
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  if (request.noOverwritePrompt) dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
  dialog.setFileMode(request.save       ? QFileDialog::AnyFile
                     : request.multiple ? QFileDialog::ExistingFiles
                                        : QFileDialog::ExistingFile);
  dialog.setWindowTitle(request.title.IsEmpty() ? (request.save ? QStringLiteral("另存为") : QStringLiteral("打开"))
                                                : Q(request.title));
  dialog.setLabelText(QFileDialog::LookIn, QStringLiteral("查找范围："));
  dialog.setLabelText(QFileDialog::FileName, QStringLiteral("文件名："));
  dialog.setLabelText(QFileDialog::FileType, QStringLiteral("文件类型："));
  dialog.setLabelText(QFileDialog::Accept, request.save ? QStringLiteral("保存") : QStringLiteral("打开"));
  dialog.setLabelText(QFileDialog::Reject, QStringLiteral("取消"));
  dialog.setDirectory(Q(FileDialogStartFolder()));
  const QStringList filters = QtFilters(request.filter);
  if (!filters.isEmpty()) dialog.setNameFilters(filters);
  if (request.save && !request.fileName.IsEmpty()) dialog.selectFile(Q(request.fileName));

  std::vector<CString> chosen;
  if (g_hook) {
    FileDialogView view;
    view.title = C(dialog.windowTitle());
    view.acceptLabel = C(dialog.labelText(QFileDialog::Accept));
    view.rejectLabel = C(dialog.labelText(QFileDialog::Reject));
    view.fileNameLabel = C(dialog.labelText(QFileDialog::FileName));
    view.fileTypeLabel = C(dialog.labelText(QFileDialog::FileType));
    view.lookInLabel = C(dialog.labelText(QFileDialog::LookIn));
    view.folder = C(dialog.directory().absolutePath());
    for (const QString& f : dialog.nameFilters()) view.filters.push_back(C(f));
    chosen = g_hook(view);
  } else if (dialog.exec() == QDialog::Accepted) {
    for (const QString& f : dialog.selectedFiles()) chosen.push_back(C(f));
  }
  if (!chosen.empty()) g_lastFolder = QFileInfo(Q(chosen.front())).absolutePath();
  return chosen;
}
