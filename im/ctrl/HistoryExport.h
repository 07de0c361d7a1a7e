#pragma once
// The history export's file: a MIME "multipart/related" web archive with one HTML
// part (the conversation's messages, oldest first) and one Base64 part per picture.
// Lines end in CR LF throughout. Message texts, sender names and picture ids are
// escaped, so no message can put markup, script or MIME headers into the file.
//
// The builders are plain functions (any thread); ExporterParam is shared by the UI
// thread, which writes the HTML part, and the task thread that writes the pictures.

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/module/AsyContext.h"
#include "core/module/RequestTable.h"
#include "platform/base/CString.h"
#include "session/records/ImMsg.h"

inline constexpr int kExportMaxMessages = 100000;

// The completion's result: 0 when the whole file was written, -1 when a write failed.
struct ExportResult {
  int32_t Code = 0;
};

class CCtrl_Im;

// One export: made at its start, deleted by its completion on the UI thread.
struct ExporterParam : AsyContext {
  CCtrl_Im* owner = nullptr;  // null once the module has gone
  ResultDelegate completion;
  AsyContext* context = nullptr;        // the caller's, deleted after the completion
  std::map<CString, CString> pictures;  // item id -> local path, ascending by id
  FILE* file = nullptr;
  bool failed = false;  // a write to the file failed
  std::atomic<int> running{0};
  std::atomic<int> cancel{0};
};

// How a message's parts are named and found while the HTML is built.
struct ExportLookup {
  CString ownBareJid;
  std::function<CString(const CString& jid)> nickName;  // empty when unknown
  std::function<CString(const CString& msgId, const CString& itemId)> picturePath;
};

std::string ExportMimeHeader();
std::string ExportHtmlHead();
// The HTML body from "<body><table ...>" to the last message row (UTF-8); records
// each picture item in pictures.
std::string ExportHtmlBody(const std::vector<ImMsg>& messages, const ExportLookup& lookup,
                           std::map<CString, CString>& pictures);
std::string ExportHtmlEnd();
// The picture's part: its real image type from the first bytes.
std::string ExportPicturePart(const CString& itemId, const std::string& bytes);
std::string ExportClosingBoundary();
// "{id}.dat" with every character outside [A-Za-z0-9._-] percent-encoded (UTF-8).
std::string ExportPictureLocation(const CString& itemId);
// "png", "jpeg", "gif", "bmp", "webp", "tiff" from the magic bytes; empty otherwise.
std::string ImageTypeOf(const std::string& bytes);

// Writes the text with every LF as CR LF; false when the write failed.
bool ExportWrite(FILE* file, const std::string& text);
// Writes the bytes as they are; false when the write failed.
bool ExportWriteRaw(FILE* file, const std::string& bytes);
