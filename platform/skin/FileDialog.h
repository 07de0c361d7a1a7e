#pragma once
// The file dialog the windows open (MFC's CFileDialog): in the program's language,
// starting in the folder last used (the user's documents at first), with the filter
// strings the windows give in MFC's form ("所有文件(*.*)|*.*||"). UI thread.

#include <functional>
#include <vector>

#include "platform/base/CString.h"
#include "platform/base/WinTypes.h"

class QWidget;

struct FileDialogRequest {
  bool save = false;      // a save dialog (one name), else an open dialog
  bool multiple = false;  // open: several files
  CString title;          // empty: "打开" or "另存为"
  CString filter;         // MFC's form: pairs of description and patterns, "|" between
  CString fileName;       // save: the proposed name
  bool noOverwritePrompt = false;  // save: the caller asks before replacing a file
};

// Qt's own texts and locale in the program's language (Chinese); once, at start or
// with the first dialog.
void DuiLoadQtLanguage();

// MFC's "描述|*.a;*.b|描述|*.*||" in Qt's form "描述 (*.a *.b);;描述 (*)": the patterns
// of a description's own parentheses are those after its "|", and "*.*" (any name in
// Windows) becomes "*".
CString ConvertFileFilter(const CString& mfcFilter);

// The folder the next dialog starts in: the last one a file was chosen in, else the
// user's documents.
CString FileDialogStartFolder();

// Runs the dialog modally over its owner window, centred on it; the chosen paths, none
// when cancelled (also when the owner went meanwhile).
std::vector<CString> DuiRunFileDialog(HWND owner, const FileDialogRequest& request);
// The same over a window that is a plain widget (the picture viewer).
std::vector<CString> DuiRunFileDialogOver(QWidget* owner, const FileDialogRequest& request);

// What the dialog shows, for tests: the hook is called with it instead of running the
// dialog, and its answer is taken as the user's choice.
struct FileDialogView {
  CString title;
  CString acceptLabel;
  CString rejectLabel;
  CString fileNameLabel;
  CString fileTypeLabel;
  CString lookInLabel;
  CString folder;
  std::vector<CString> filters;
  const QWidget* parent = nullptr;  // the window the dialog opens over
};
void DuiSetFileDialogHookForTests(std::function<std::vector<CString>(const FileDialogView&)> hook);
