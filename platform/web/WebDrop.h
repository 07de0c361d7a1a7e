#pragma once
// Clipboard and drop data of the browsers, in the formats the chat view reads: the
// stand-ins for the "HTML Format", CF_BITMAP, CF_HDROP, CF_UNICODETEXT and CF_TEXT
// clipboard formats, and for the HDROP of WM_DROPFILES. UI thread.

#include <string>
#include <vector>

#include "platform/base/CString.h"
#include "platform/base/WinTypes.h"

constexpr UINT CF_TEXT = 1;
constexpr UINT CF_BITMAP = 2;
constexpr UINT CF_UNICODETEXT = 13;
constexpr UINT CF_HDROP = 15;
// The registered "HTML Format" clipboard format.
constexpr UINT CF_HTML_FORMAT = 0xC0F0;

constexpr UINT WM_DROPFILES = 0x0233;

// The files of a drop or a paste (the HDROP of WM_DROPFILES).
struct DropFiles {
  std::vector<CString> files;
};
using HDROP = DropFiles*;
// The number of files for index 0xFFFFFFFF, else copies the file's path into `path`
// and returns its length (0 for an index out of range).
UINT DragQueryFile(HDROP drop, UINT index, CString* path);

// One piece of data of a drop or a clipboard: which format and its content.
struct WebDropData {
  UINT format = 0;
  std::string html;                  // CF_HTML_FORMAT: UTF-8 HTML
  std::vector<unsigned char> image;  // CF_BITMAP: the picture, PNG-encoded
  DropFiles files;                   // CF_HDROP
  CString text;                      // CF_UNICODETEXT and CF_TEXT
};

// What the clipboard holds now, each format present or not.
struct ClipboardContent {
  bool hasHtml = false;
  bool hasBitmap = false;
  bool hasFiles = false;
  bool hasText = false;
  std::string html;
  std::vector<unsigned char> image;
  DropFiles files;
  CString text;
};
// False when there is no clipboard to read.
bool ReadClipboard(ClipboardContent& out);

// The first format of the data the mask accepts, in the chat view's order: a picture
// (and, with text, HTML), files, then plain text. False when none.
bool PickDropFormat(const ClipboardContent& offered, int mask, WebDropData& picked);
