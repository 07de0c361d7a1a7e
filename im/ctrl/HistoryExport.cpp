/*
 * Builds the pieces of the exported web archive as strings and writes them to a file. The pieces
 * fit together in one order: MIME header, HTML head, body and end, then one part per picture, then
 * the closing boundary. ExportHtmlBody fills the picture map while it emits the image tags, so it
 * must run before the picture parts can be made. Image tags and picture parts meet through
 * ExportPictureLocation, which both call with the item id. The builders end lines with a bare LF
 * and rely on ExportWrite to add the CR.
 */
#include "im/ctrl/HistoryExport.h"

#include <Poco/LocalDateTime.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "core/text/Base64.h"
#include "platform/base/TextConv.h"

namespace {

// Separates the parts. Base64 has no '-', so a line of picture data can't be taken for a
// delimiter.
constexpr char kBoundary[] = "----=_NextPart_D4A7D798_AFEA_49df_9E63.3D0FEC24B23E";

std::string Utf8(const CString& s) { return CStringToUtf8(s); }

// Text for HTML element content and quoted attributes.
std::string HtmlEscape(const CString& text) {
  // Working byte by byte is sound in UTF-8: the bytes of multi-byte characters are all 0x80 or
  // above and never equal one of the escaped characters.
  const std::string in = Utf8(text);
  std::string out;
  out.reserve(in.size());
  for (char c : in) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Output beyond 511 bytes is cut, so callers format only dates and fixed markup here and append
// names and message texts directly.
std::string Printf(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  const int n = vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  // vsnprintf returns the length the full text would have had, which can exceed the buffer; a
  // negative value means an error and gives an empty string.
  return std::string(buffer, n < 0 ? 0 : std::min<size_t>(n, sizeof buffer - 1));
}

bool SameDay(const Poco::LocalDateTime& a, const Poco::LocalDateTime& b) {
  return a.year() == b.year() && a.month() == b.month() && a.day() == b.day();
}

}  // namespace

std::string ExportMimeHeader() {
  // The header already opens the first part, and its final blank line ends that part's headers, so
  // the HTML has to follow directly.
  return std::string("From: <Save by zv Ctrl_Im model>\n") + "Subject: WY IM Message\n" +
         "MIME-Version: 1.0\n" + "Content-Type:multipart/related;\n" + "\tcharset=\"utf-8\"\n" +
         "\ttype=\"text/html\";\n" + "\tboundary=\"" + kBoundary + "\"\n\n" + "--" + kBoundary +
         "\n" + "Content-Type: text/html\n" + "Content-Transfer-Encoding:7bit\n\n";
}

std::string ExportHtmlHead() {
  return "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><meta http-equiv=\"Content-Type\" "
         "content=\"text/html; charset=UTF-8\" /><title>zv exported</title><style "
         "type=\"text/css\">body{font-size:12px; line-height:22px; margin:2px;}td{font-size:12px; "
         "line-height:22px;}</style></head>\n";
}

std::string ExportPictureLocation(const CString& itemId) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "{";
  // The unsigned type keeps c >> 4 within 0 to 15 for bytes from 0x80 up. '%' is encoded too, so
  // different ids can't share a location: "a b" gives "{a%20b}.dat" and "a%20b" gives
  // "{a%2520b}.dat".
  for (unsigned char c : Utf8(itemId)) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' ||
        c == '_' || c == '-') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out + "}.dat";
}

// Leaves the table, body and html elements open; ExportHtmlEnd closes them.
std::string ExportHtmlBody(const std::vector<ImMsg>& messages, const ExportLookup& lookup,
                           std::map<CString, CString>& pictures) {
  std::string html = "<body><table width=100% cellspacing=0>\n";
  const Poco::LocalDateTime* previous = nullptr;
  for (const ImMsg& m : messages) {
    const Poco::LocalDateTime& t = m.DateTime;
    // A date row precedes the first message and each one whose day differs from the message before
    // it: days 1, 1, 2 give two date rows.
    if (!previous || !SameDay(*previous, t)) {
      html += Printf(
          "<tr><td style=border-bottom-width:1px;border-bottom-color:#8EC3EB;border-bottom-style:"
          "solid;color:#3568BB;font-weight:bold;height:24px;line-height:24px;padding-left:10px;"
          "margin-bottom:5px;>日期: %d-%02d-%02d</td></tr>\n",
          t.year(), t.month(), t.day());
    }
    previous = &t;
    const bool sent = m.GetDirection(lookup.ownBareJid) == ImMsg::kSent;
    const CString nick = lookup.nickName ? lookup.nickName(m.From) : CString();
    html += Printf(
        "<tr><td><div style=color:%s;padding-left:10px;><div "
        "style=float:left;margin-right:6px;>",
        sent ? "#42B475" : "#006EFE");
    html += HtmlEscape(nick);
    html += Printf("</div>%d-%02d-%02d %02d:%02d:%02d</div>", t.year(), t.month(), t.day(),
                   t.hour(), t.minute(), t.second());
    html += "<div style=padding-left:20px;>";
    for (const ImMsgItem& item : m.CItems) {
      if (GetItemValue(kAttrType, item) == kItemImage) {
        const CString& id = GetItemIdOrEmpty(item);
        // Keyed by item id, so a picture that appears in several messages gets one entry, holding
        // the path looked up last.
        pictures[id] = lookup.picturePath ? lookup.picturePath(m.Id, id) : CString();
        html += "<IMG src=\"" + ExportPictureLocation(id) + "\">";
      } else {
        html +=
            "<font style=\"font-size:11pt;font-family:'微软雅黑','MS Sans Serif',sans-serif;\" "
            "color='000000'>" +
            HtmlEscape(GetItemValue(kAttrText, item)) + "</font>";
      }
    }
    html += "</div></td></tr>";
  }
  return html;
}

std::string ExportHtmlEnd() { return "</table></body></html>\n"; }

std::string ImageTypeOf(const std::string& b) {
  // The size check comes first, so empty or short data matches nothing instead of being read past
  // its end.
  auto starts = [&](const char* magic, size_t n, size_t at = 0) {
    return b.size() >= at + n && std::memcmp(b.data() + at, magic, n) == 0;
  };
  if (starts("\x89PNG\r\n\x1a\n", 8)) return "png";
  if (starts("\xFF\xD8\xFF", 3)) return "jpeg";
  if (starts("GIF87a", 6) || starts("GIF89a", 6)) return "gif";
  if (starts("BM", 2)) return "bmp";
  // RIFF is a container for other formats as well, so the form type at offset 8, after the four
  // size bytes, has to match too.
  if (starts("RIFF", 4) && starts("WEBP", 4, 8)) return "webp";
  // These signatures contain a zero byte, which is why lengths are passed explicitly.
  if (starts("II*\0", 4) || starts("MM\0*", 4)) return "tiff";
  return std::string();
}

std::string ExportPicturePart(const CString& itemId, const std::string& bytes) {
  CString base64;
  Base64EncodeToString(static_cast<int>(bytes.size()), base64,
                       reinterpret_cast<const uint8_t*>(bytes.data()));
  std::string text = Utf8(base64);
  // The encoder separates lines with CR LF; ExportWrite adds the CR itself.
  std::string lines;
  lines.reserve(text.size());
  // A CR left here would come out as CR CR LF after ExportWrite.
  for (char c : text)
    if (c != '\r') lines += c;
  const std::string type = ImageTypeOf(bytes);
  // The leading line break sets the delimiter at the start of a line, whatever the previous part
  // ended with.
  return std::string("\n--") + kBoundary + "\n" +
         "Content-Type:" + (type.empty() ? "application/octet-stream" : "image/" + type) + "\n" +
         "Content-Transfer-Encoding:base64\n" +
         "Content-Location:" + ExportPictureLocation(itemId) + "\n\n" + lines + "\n";
}

// The trailing "--" marks the end of the whole archive; without it a reader would expect another
// part.
std::string ExportClosingBoundary() { return std::string("--") + kBoundary + "--"; }

bool ExportWrite(FILE* file, const std::string& text) {
  std::string out;
  // Room for one added CR per 32 bytes; text with shorter lines just makes the string grow.
  out.reserve(text.size() + text.size() / 32);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return ExportWriteRaw(file, out);
}

bool ExportWriteRaw(FILE* file, const std::string& bytes) {
  // A null file counts as a failed write. Success means the stream accepted all the bytes; they
  // may still sit in its buffer, so a later flush or close can fail.
  return file && fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}
