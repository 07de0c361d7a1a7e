#include "platform/skin/FileDialog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QLibraryInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTranslator>
#include <QTreeView>

#include "platform/skin/Dialog.h"
#include "platform/skin/internal/SkinInternals.h"

using skin::C;
using skin::Q;

namespace {

QString g_lastFolder;
std::function<std::vector<CString>(const FileDialogView&)> g_hook;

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

// The file list's size, type and date columns in the program's language (Qt writes
// them in the system's locale, English on a system without one; Qt's translations
// leave a folder's type, which this Qt version names in a context of its own, in
// English).
class ProgramLocaleColumns : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;
  QVariant data(const QModelIndex& index, int role) const override {
    auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
    if (role == Qt::DisplayRole && files) {
      const QModelIndex source = mapToSource(index);
      if (index.column() == 1 && !files->isDir(source)) return QLocale().formattedDataSize(files->size(source));
      if (index.column() == 2 && files->isDir(source)) return QStringLiteral("文件夹");
      if (index.column() == 3) return QLocale().toString(files->lastModified(source), QLocale::ShortFormat);
    }
    return QIdentityProxyModel::data(index, role);
  }
};

}  // namespace

void DuiLoadQtLanguage() {
  static const bool loaded = [] {
    // Qt's own texts (column heads, menus, buttons) and what it writes through the
    // locale (file types, dates) in the program's language.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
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

namespace {

std::vector<CString> RunFileDialog(QWidget* parent, HWND owner, const FileDialogRequest& request) {
  DuiLoadQtLanguage();
  // On the heap: the owner's window may go while the dialog runs, and its widget takes
  // the dialog with it.
  QPointer<QFileDialog> dialog = new QFileDialog(parent);
  // Qt's own dialog: the same language and behaviour on every desktop.
  dialog->setOption(QFileDialog::DontUseNativeDialog, true);
  dialog->setProxyModel(new ProgramLocaleColumns(dialog));
  dialog->resize(720, 440);
  if (auto* list = dialog->findChild<QTreeView*>(QStringLiteral("treeView"))) {
    // Room for the type and the date as the program writes them.
    const int widths[] = {240, 80, 130, 150};
    for (int column = 0; column < 4; ++column) list->header()->resizeSection(column, widths[column]);
  }
  dialog->setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  if (request.noOverwritePrompt) dialog->setOption(QFileDialog::DontConfirmOverwrite, true);
  dialog->setFileMode(request.save       ? QFileDialog::AnyFile
                      : request.multiple ? QFileDialog::ExistingFiles
                                         : QFileDialog::ExistingFile);
  dialog->setWindowTitle(request.title.IsEmpty() ? (request.save ? QStringLiteral("另存为") : QStringLiteral("打开"))
                                                 : Q(request.title));
  dialog->setLabelText(QFileDialog::LookIn, QStringLiteral("查找范围："));
  dialog->setLabelText(QFileDialog::FileName, QStringLiteral("文件名："));
  dialog->setLabelText(QFileDialog::FileType, QStringLiteral("文件类型："));
  dialog->setLabelText(QFileDialog::Accept, request.save ? QStringLiteral("保存") : QStringLiteral("打开"));
  dialog->setLabelText(QFileDialog::Reject, QStringLiteral("取消"));
  dialog->setDirectory(Q(FileDialogStartFolder()));
  const QStringList filters = QtFilters(request.filter);
  if (!filters.isEmpty()) dialog->setNameFilters(filters);
  if (request.save && !request.fileName.IsEmpty()) dialog->selectFile(Q(request.fileName));

  QPointer<QWidget> opener = parent;  // may go while the dialog runs
  std::vector<CString> chosen;
  if (g_hook) {
    FileDialogView view;
    view.title = C(dialog->windowTitle());
    view.acceptLabel = C(dialog->labelText(QFileDialog::Accept));
    view.rejectLabel = C(dialog->labelText(QFileDialog::Reject));
    view.fileNameLabel = C(dialog->labelText(QFileDialog::FileName));
    view.fileTypeLabel = C(dialog->labelText(QFileDialog::FileType));
    view.lookInLabel = C(dialog->labelText(QFileDialog::LookIn));
    view.folder = C(dialog->directory().absolutePath());
    view.parent = parent;
    for (const QString& f : dialog->nameFilters()) view.filters.push_back(C(f));
    chosen = g_hook(view);
  } else {
    // Counts as a modal dialog over its owner: the owner's keys and closing wait for it.
    ModalOverWindow running(owner, [dialog] {
      if (dialog) dialog->reject();
    });
    if (dialog->exec() == QDialog::Accepted && dialog) {
      for (const QString& f : dialog->selectedFiles()) chosen.push_back(C(f));
    }
  }
  delete dialog.data();
  if (!g_hook) GiveKeysBack(owner ? skin::HostWidget(owner) : opener.data());
  if (!chosen.empty()) g_lastFolder = QFileInfo(Q(chosen.front())).absolutePath();
  return chosen;
}

}  // namespace

std::vector<CString> DuiRunFileDialog(HWND owner, const FileDialogRequest& request) {
  return RunFileDialog(owner ? skin::HostWidget(owner) : nullptr, owner, request);
}

std::vector<CString> DuiRunFileDialogOver(QWidget* owner, const FileDialogRequest& request) {
  return RunFileDialog(owner, nullptr, request);
}
