#pragma once
// The HTML of one message in the history page, its content items, its CSS, and the
// chat view's HTML escaping. Every value from a message, a record or the file system is
// escaped; attribute values are always quoted; style values are checked before they
// enter CSS. The classes, ids, attributes and script calls are the contract with
// "res/recordViewer.html". UI thread (the emoticon catalogue and the display helpers).

#include <functional>

#include "platform/base/CString.h"
#include "session/records/ImMsg.h"

// Faces named after a message's or the editor's face, so that a face the system lacks
// falls back to a sans-serif CJK face rather than to the engine's serif default.
inline constexpr char16_t kChatFallbackFaces[] = u"\"WenQuanYi Micro Hei\", sans-serif";
// The font sizes the font bar offers; a message's size is kept inside them.
inline constexpr int kChatFontMinPt = 8;
inline constexpr int kChatFontMaxPt = 22;

CString BuildMessageHtml(const ImMsg& message);
CString BuildMessageContent(const ImMsg& message);
CString BuildMessageStyle(const ImMsg& message);
CString ImageItemHtml(const ImMsgItem& item, const CString& messageId, bool listForm);
CString VoiceItemHtml(const ImMsgItem& item, const CString& messageId);
// A voice message's length as shown: its whole seconds, "%d''" ("''" alone under one).
CString VoiceLengthText(int64_t ms);
// The class and the length text of a voice message whose clip cannot be played.
inline constexpr char16_t kVoiceDamagedClass[] = u"VoiceMsg_E";
inline constexpr char16_t kVoiceDamagedText[] = u"语音已损坏";
CString FailedMessageNotice(const ImMsgItem& item);
CString TextItemHtml(const CString& text);
CString HeadImgClickAttrs(const ImMsg& message);

// "&", "<", ">", space (as "&nbsp;") and the double quote.
CString EscapeHtml(const CString& text);
CString UnescapeHtml(const CString& text);
// "&", "<", ">" and the double quote: for attribute values and names.
CString EscapeAttr(const CString& text);
CString LinkifyText(const CString& text);
CString ReplaceEmoticonsWithImg(const CString& text);

// A CSS value of the Font item, or empty when it is not one of the safe forms of its
// property (font-family names, sizes in pt/px/em, colours as #rgb/#rrggbb or a word, and
// the keywords of weight, style and decoration). A size outside the font bar's range
// comes back as its nearest end, in points.
CString SafeCssValue(const CString& property, const CString& value);

// What the fragments ask of the rest of the program; each has a default.
struct MessageHtmlHooks {
  // The head picture of a JID (a file path).
  std::function<CString(const CString& jid)> headLogoPath;
  // The user's own bare JID.
  std::function<CString()> ownBareJid;
  // The card of a "File" or "MsgFile" item (file cards are built elsewhere).
  std::function<CString(const ImMsg& message, const ImMsgItem& item)> fileCard;
  // The state of a picture's transfer: true while it is still loading.
  std::function<bool(const CString& transferId)> transferLoading;
  // The message store's local information of an item ("TransferId", "FullPath").
  std::function<CString(const ImMsg& message, const ImMsgItem& item, const CString& key)>
      localInfo;
  // The length in milliseconds of the voice clip at a path, counted from its frames;
  // -1 when it is not there (the sender's word stands), -2 when it cannot be played.
  std::function<int(const CString& path)> voiceClipMs;
  // What the server said of a message sent here (ICtrl_Im::SendState): 0 it has it (or
  // not sent here), 1 waiting for its word, 2 failed.
  std::function<int(const CString& msgId)> sendState;
  // The bare JID of the customer-service account.
  CString customerServiceJid;
};
MessageHtmlHooks& GetMessageHtmlHooks();
