/*
 * Builds two picture lists from a folder and rewrites message text between picture keys, the text
 * they stand for, image HTML and short summaries. Base entries take their text from the ini file,
 * emoji entries derive theirs from the file name. The conversions walk a list in order and replace
 * plain substrings, so list order decides which of two overlapping entries wins.
 */
#include "core/smiley/SmileyCatalogue.h"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "core/log/InstallRoot.h"
#include "core/util/UrlHelpers.h"
#include "platform/base/TextConv.h"
#include "platform/ini/PrivateProfile.h"

namespace {

constexpr int kIniBufferChars = 1024;
constexpr int kBaseSize = 36;
constexpr int kEmojiSize = 24;
constexpr char16_t kVariationSelector16 = 0xFE0F;

std::unique_ptr<SmileyCatalogue> g_catalogue;
std::once_flag g_catalogueOnce;

// The "*.png" files of a folder as (stem, full path), sorted by name so that
// the order does not depend on the file system.
std::vector<std::pair<CString, CString>> PngFiles(const CString& folder) {
  std::vector<std::pair<CString, CString>> files;
  std::error_code error;
  // With the error code a missing folder gives an empty list instead of an exception.
  std::filesystem::directory_iterator it(CStringToUtf8(folder), error);
  if (error) return files;
  for (const auto& entry : it) {
    if (!entry.is_regular_file(error)) continue;
    std::string name = entry.path().filename().string();
    if (name.size() <= 4 || name[0] == '.') continue;
    std::string ext = name.substr(name.size() - 4);
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    if (ext != ".png") continue;
    files.emplace_back(Utf8ToCString(name.substr(0, name.size() - 4)),
                       Utf8ToCString(entry.path().string()));
  }
  // By the texts themselves: CString's pointer conversion would let a pair's
  // <=> compare addresses.
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return a.first.str() < b.first.str(); });
  return files;
}

void AppendCodePoint(CString& out, uint32_t cp) {
  // Zero, lone surrogates and values past the Unicode range add nothing.
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return;
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
  } else {
    // U+1F600 leaves 0xF600 here, which splits into 0x3D and 0x200 and gives the pair D83D DE00.
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
}

}  // namespace

SmileyCatalogue::SmileyCatalogue(const CString& folder) {
  LoadBase(folder + u"/base");
  LoadEmoji(folder + u"/emoji");
}

SmileyCatalogue& SmileyCatalogue::Instance() {
  std::call_once(g_catalogueOnce, [] {
    g_catalogue = std::make_unique<SmileyCatalogue>(GetInstallRoot() + u"/res/smiley");
  });
  return *g_catalogue;
}

// Belongs after the last use: the once flag stays set, so Instance does not build the catalogue
// again.
void SmileyCatalogue::DestroyInstance() { g_catalogue.reset(); }

void SmileyCatalogue::LoadBase(const CString& folder) {
  CString ini = folder + u"/baseConfig.ini";
  for (const auto& [key, path] : PngFiles(folder)) {
    CString text = GetPrivateProfileString(u"System", key, u"", kIniBufferChars, ini);
    if (!text.IsEmpty()) base_.push_back(SmileyEntry{key, text, path});
  }
}

CString SmileyCatalogue::EmojiKeyToText(const CString& key) {
  CString out;
  // The name before the first underscore is ignored: "x_1f600_263a" gives the parts "1f600" and
  // "263a".
  int start = key.Find(u'_');
  while (start >= 0) {
    int end = key.Find(u'_', start + 1);
    CString part = end < 0 ? key.Mid(start + 1) : key.Mid(start + 1, end - start - 1);
    uint32_t cp = 0;
    for (int i = 0; i < part.GetLength(); ++i) {
      char16_t c = part[i];
      uint32_t digit = c >= u'0' && c <= u'9'   ? c - u'0'
                       : c >= u'a' && c <= u'f' ? c - u'a' + 10
                                                : 0;
      // The largest value still multiplied is 0x10FFFF, giving at most 0x10FFFFF, so 32 bits
      // cannot wrap round to a valid code point.
      cp = cp > 0x10FFFF ? cp : cp * 16 + digit;  // stays out of range once it is
    }
    AppendCodePoint(out, cp);
    start = end;
  }
  return out;
}

void SmileyCatalogue::LoadEmoji(const CString& folder) {
  std::vector<SmileyEntry> longer;
  for (const auto& [key, path] : PngFiles(folder)) {
    CString text = EmojiKeyToText(key);
    if (text.IsEmpty()) continue;
    if (text.GetLength() == 1) {
      emoji_.push_back(SmileyEntry{key, text, path});
    } else {
      // Inserting at the front reverses the name order, so a key that continues another one, such
      // as "x_1f468_200d" after "x_1f468", is tried before it.
      longer.insert(longer.begin(), SmileyEntry{key, text, path});
    }
  }
  emoji_.insert(emoji_.begin(), longer.begin(), longer.end());
}

void SmileyCatalogue::ReplaceSmileyKeys(CString& text) const {
  for (const SmileyEntry& e : base_) text.Replace(e.Key, e.Text);
  // Keys with a zero before the last character also match without it: "f01" as "f1". This pass
  // runs second because "f1" would otherwise match inside the full key "f12".
  for (const SmileyEntry& e : base_) {
    int n = e.Key.GetLength();
    if (n >= 2 && e.Key[n - 2] == u'0') {
      text.Replace(e.Key.Left(n - 2) + e.Key.Right(1), e.Text);
    }
  }
}

void SmileyCatalogue::ReplaceEmojiKeys(CString& text) const {
  for (const SmileyEntry& e : emoji_) text.Replace(e.Key, e.Text);
}

void SmileyCatalogue::SmileysToImageHtml(CString& text, const CString& format) const {
  for (const SmileyEntry& e : base_) {
    // Spares building the URL and the HTML for pictures the text does not use.
    if (text.Find(e.Text) < 0) continue;
    CString html;
    html.Format(format, e.Key, PathToFileUrl(e.Path), kBaseSize, kBaseSize);
    text.Replace(e.Text, html);
  }
}

void SmileyCatalogue::EmojisToImageHtml(CString& text, const CString& format) const {
  for (const SmileyEntry& e : emoji_) {
    if (text.Find(e.Text) < 0) continue;
    CString html;
    html.Format(format, e.Key, PathToFileUrl(e.Path), kEmojiSize, kEmojiSize);
    text.Replace(e.Text, html);
  }
  // Removed last, since an entry's own characters may include the selector and would no longer
  // match without it. What remains by now follows characters whose entry does not include it.
  text.Remove(kVariationSelector16);
}

void SmileyCatalogue::SmileysToSummaryText(CString& text) const {
  for (const SmileyEntry& e : base_) {
    // Mid(1) drops the leading slash, so "/微笑" becomes "[微笑]".
    text.Replace(e.Text, CString::Formatted(u"[%s]", e.Text.Mid(1)));
  }
}

void SmileyCatalogue::EmojisToSummaryText(CString& text) const {
  for (const SmileyEntry& e : emoji_) text.Replace(e.Text, CString(u"[符号表情]"));
  text.Remove(kVariationSelector16);
}

// The first call of either function may build the catalogue, which reads the picture folders.
void ReplaceSmileyKeys(CString& text) { SmileyCatalogue::Instance().ReplaceSmileyKeys(text); }
void ReplaceEmojiKeys(CString& text) { SmileyCatalogue::Instance().ReplaceEmojiKeys(text); }
