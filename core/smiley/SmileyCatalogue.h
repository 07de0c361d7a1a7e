#pragma once
// The emoticons the chat view knows: base emoticons (the product's own
// pictures, whose text form such as "/微笑" travels in messages) and emoji
// (Unicode characters shown with pictures), and the text conversions over them.
//
// The process-wide catalogue is built once, on first use, from the install
// root's "res/smiley" folder and never changes afterwards, so it may be read
// from any thread.

#include <memory>
#include <vector>

#include "platform/base/CString.h"

struct SmileyEntry {
  CString Key;   // the picture's file name without extension
  CString Text;  // base: the text form; emoji: the characters
  CString Path;  // the picture
};

class SmileyCatalogue {
 public:
  // Built from folder + "/base" (with its "baseConfig.ini") and folder + "/emoji".
  // A missing folder or configuration gives an empty list of that kind.
  explicit SmileyCatalogue(const CString& folder);

  // The catalogue of install root + "/res/smiley", built on first use.
  static SmileyCatalogue& Instance();
  // Frees the process-wide catalogue (at exit).
  static void DestroyInstance();

  // In file order; only pictures with a text form.
  std::vector<SmileyEntry> GetBaseList() const { return base_; }
  // Sequences of more than one UTF-16 unit first, so that they are replaced
  // before the characters they hold.
  std::vector<SmileyEntry> GetEmojiList() const { return emoji_; }

  void ReplaceSmileyKeys(CString& text) const;
  void ReplaceEmojiKeys(CString& text) const;
  // format is filled with (key, picture file URL, width, height).
  void SmileysToImageHtml(CString& text, const CString& format) const;
  void EmojisToImageHtml(CString& text, const CString& format) const;
  void SmileysToSummaryText(CString& text) const;
  void EmojisToSummaryText(CString& text) const;

  // The characters an emoji key names: the parts after the first "_" read as
  // hexadecimal code points. Empty when none is usable.
  static CString EmojiKeyToText(const CString& key);

 private:
  void LoadBase(const CString& folder);
  void LoadEmoji(const CString& folder);

  std::vector<SmileyEntry> base_;
  std::vector<SmileyEntry> emoji_;
};

// The same conversions on the process-wide catalogue.
void ReplaceSmileyKeys(CString& text);
void ReplaceEmojiKeys(CString& text);
