/*
 * Turns records into text and back. Format writes a record's own fields on the first line and
 * appends its base's text, so a FaxRecord spans three lines: fax, mail, normal. Parse undoes this
 * by cutting at the first newline, handing the rest to the base's parser and then reading its own
 * line. Free-text values pass through EscapeRecordValue on the way out and ForEachField unescapes
 * them on the way in, so both sides must change together. Unknown keys are skipped, and a key that
 * is absent leaves its field as it was.
 */
#include "telephony/agent/CallRecords.h"

#include <cstdlib>
#include <functional>
#include <map>

#include "core/text/LocalDateTimes.h"
#include "platform/base/TextConv.h"

namespace {

// ForEachField and EscapeRecordValue spell this character out themselves, so a new separator has
// to be changed in all three places.
constexpr char16_t kSep[] = u"^";

// Type 4, which the CallRecordOld constructor sets, has no name here and is written as an empty
// value. IdTypeFromName finds no match for that and leaves the target's type alone.
const char16_t* IdTypeName(int type) {
  switch (type) {
    case 0:
      return u"MEMBER_ID";
    case 1:
      return u"PRIVATECONTACT_ID";
    case 3:
      return u"CHATGROUP_ID";
    default:
      return u"";
  }
}

// Leaves out untouched when no name matches, so the caller's field keeps its earlier value.
bool IdTypeFromName(const CString& name, int& out) {
  static const std::pair<const char16_t*, int> kNames[] = {
      {u"MEMBER_ID", 0}, {u"PRIVATECONTACT_ID", 1}, {u"CHATGROUP_ID", 3}};
  for (const auto& [text, value] : kNames) {
    if (name.CompareNoCase(text) == 0) {
      out = value;
      return true;
    }
  }
  return false;
}

// The spelling must stay identical to the table in CallStateFromName, or written states are no
// longer recognised on reading. A state outside 0 to 2 becomes an empty value, which reads back as
// "no change".
const char16_t* CallStateName(int state) {
  switch (state) {
    case 0:
      return u"MISSDE_CALL";
    case 1:
      return u"INCOMING_CALL";
    case 2:
      return u"OUTGOING_CALL";
    default:
      return u"";
  }
}

bool CallStateFromName(const CString& name, int& out) {
  static const std::pair<const char16_t*, int> kNames[] = {
      {u"MISSDE_CALL", 0}, {u"INCOMING_CALL", 1}, {u"OUTGOING_CALL", 2}};
  for (const auto& [text, value] : kNames) {
    if (name.CompareNoCase(text) == 0) {
      out = value;
      return true;
    }
  }
  return false;
}

const char16_t* BoolText(bool v) { return v ? u"true" : u"false"; }
// Anything other than "true", in upper or lower case, reads as false, an empty value included.
bool TextBool(const CString& v) { return v.CompareNoCase(u"true") == 0; }

// Text that does not start with a number gives 0, and reading stops at the first character that
// does not belong to it, so "12ab" gives 12.
int64_t TextInt64(const CString& v) {
  const std::string s = CStringToUtf8(v);
  return std::strtoll(s.c_str(), nullptr, 10);
}

}  // namespace

// "%" has to be escaped along with the separators, or a value that already holds "%5E" would come
// back as "^". With it, "a%5E" is written as "a%255E" and reads back as "a%5E".
CString EscapeRecordValue(const CString& value) {
  if (value.FindOneOf(u"%^\r\n") < 0) return value;
  CString out;
  for (int i = 0; i < value.GetLength(); ++i) {
    switch (value[i]) {
      case u'%':
        out += u"%25";
        break;
      case u'^':
        out += u"%5E";
        break;
      case u'\r':
        out += u"%0D";
        break;
      case u'\n':
        out += u"%0A";
        break;
      default:
        out += value[i];
    }
  }
  return out;
}

CString UnescapeRecordValue(const CString& value) {
  if (value.Find(u'%') < 0) return value;
  CString out;
  for (int i = 0; i < value.GetLength(); ++i) {
    // A code needs two characters after the "%"; a "%" closer to the end is copied as it stands,
    // so "50%" survives.
    if (value[i] == u'%' && i + 2 < value.GetLength()) {
      const CString code = value.Mid(i + 1, 2);
      char16_t c = 0;
      if (code.CompareNoCase(u"25") == 0)
        c = u'%';
      else if (code.CompareNoCase(u"5E") == 0)
        c = u'^';
      else if (code.CompareNoCase(u"0D") == 0)
        c = u'\r';
      else if (code.CompareNoCase(u"0A") == 0)
        c = u'\n';
      // c stays 0 for any code but the four that EscapeRecordValue writes, and the "%" is then
      // copied literally. For a known code, i moves by 2 here and by 1 in the loop, past all three
      // characters.
      if (c) {
        out += c;
        i += 2;
        continue;
      }
    }
    out += value[i];
  }
  return out;
}

namespace {

// Calls fn(key, value) for each "^"-separated token; the key is the text before the
// first ":", the value (unescaped) everything after it.
void ForEachField(const CString& text,
                  const std::function<void(const CString&, const CString&)>& fn) {
  int pos = 0;
  while (pos < text.GetLength()) {
    int end = text.Find(u'^', pos);
    // The last token has no separator after it, so it runs to the end of the text.
    if (end < 0) end = text.GetLength();
    const CString token = text.Mid(pos, end - pos);
    pos = end + 1;
    if (token.IsEmpty()) continue;
    // Only the first colon divides, so a value may hold more of them: "<filePath>:C:\a.wav" gives
    // the value "C:\a.wav".
    const int colon = token.Find(u':');
    if (colon < 0)
      fn(token, CString());
    else
      fn(token.Left(colon), UnescapeRecordValue(token.Mid(colon + 1)));
  }
}

// Splits a derived record's text at its first newline: own part, base part. False
// when there is none (then nothing is parsed).
bool SplitDerived(const CString& text, CString& own, CString& base) {
  // Later newlines stay in base, where MailRecord::Parse splits a fax or sound record's text once
  // more. This relies on line breaks inside values having been escaped.
  const int nl = text.Find(u'\n');
  if (nl < 0) return false;
  own = text.Left(nl);
  base = text.Mid(nl + 1);
  return true;
}

// Writes the value exactly as given, so callers must escape free text first. With last set, no
// separator follows.
CString Field(const char16_t* key, const CString& value, bool last = false) {
  CString out(key);
  out += u":";
  out += value;
  if (!last) out += kSep;
  return out;
}

CString Num(int64_t v) { return CString::Formatted(u"%I64d", v); }

}  // namespace

CString FormatNormalRecord(const NormalRecord& r) {
  // The timestamp counts microseconds and the text holds whole seconds, so 1500000 is written as 1
  // and the fraction is gone after reading back.
  const int64_t endSeconds = LocalDateTimeToTimestamp(r.endTime) / 1000000;
  return Field(u"<recordId>", Num(r.recordId)) + Field(u"<idType>", IdTypeName(r.idType)) +
         Field(u"<id>", EscapeRecordValue(r.id)) + Field(u"<endTime>", Num(endSeconds)) +
         Field(u"<originalName>", EscapeRecordValue(r.originalName), true);
}

// Keys without a branch, <recordId> among them, are ignored, so r.recordId keeps the value it had
// before the call.
void ParseNormalRecord(const CString& text, NormalRecord& r) {
  ForEachField(text, [&](const CString& key, const CString& value) {
    if (key.CompareNoCase(u"<idType>") == 0)
      IdTypeFromName(value, r.idType);
    else if (key.CompareNoCase(u"<id>") == 0)
      r.id = value;
    else if (key.CompareNoCase(u"<endTime>") == 0)
      r.endTime = TimestampToLocalDateTime(TextInt64(value) * 1000000);
    else if (key.CompareNoCase(u"<originalName>") == 0)
      r.originalName = value;
  });
}

CallRecordOld::CallRecordOld(const CString& id_, const CString& number, int state, bool read)
    : is_read(read), callState(state), telNumber(number) {
  id = id_;
  idType = 4;
}

CString CallRecordOld::Format() const {
  return Field(u"<is_read>", BoolText(is_read)) + Field(u"<callState>", CallStateName(callState)) +
         Field(u"<telNumber>", EscapeRecordValue(telNumber)) +
         Field(u"<startTime>", Num(startTime), true) + u"\n" + FormatNormalRecord(*this);
}

void CallRecordOld::Parse(const CString& text) {
  CString own, base;
  // Text without a newline is rejected before any field is touched, so the record stays as it was.
  if (!SplitDerived(text, own, base)) return;
  ParseNormalRecord(base, *this);
  ForEachField(own, [&](const CString& key, const CString& value) {
    if (key.CompareNoCase(u"<is_read>") == 0)
      is_read = TextBool(value);
    else if (key.CompareNoCase(u"<callState>") == 0)
      CallStateFromName(value, callState);
    else if (key.CompareNoCase(u"<telNumber>") == 0)
      telNumber = value;
    else if (key.CompareNoCase(u"<startTime>") == 0)
      startTime = TextInt64(value);
  });
}

CString MailRecord::FormatOwn() const {
  return Field(u"<is_read>", BoolText(is_read)) + Field(u"<fileLength>", Num(fileLength)) +
         Field(u"<filePath>", EscapeRecordValue(filePath)) + Field(u"<mailType>", Num(mailType)) +
         Field(u"<mailId>", Num(mailId)) +
         Field(u"<telNumber>", EscapeRecordValue(telNumber), true);
}

void MailRecord::ParseOwn(const CString& text) {
  ForEachField(text, [&](const CString& key, const CString& value) {
    if (key.CompareNoCase(u"<is_read>") == 0)
      is_read = TextBool(value);
    else if (key.CompareNoCase(u"<fileLength>") == 0)
      fileLength = TextInt64(value);
    else if (key.CompareNoCase(u"<filePath>") == 0)
      filePath = value;
    else if (key.CompareNoCase(u"<mailType>") == 0)
      mailType = static_cast<int>(TextInt64(value));
    else if (key.CompareNoCase(u"<mailId>") == 0)
      mailId = static_cast<int>(TextInt64(value));
    else if (key.CompareNoCase(u"<telNumber>") == 0)
      telNumber = value;
  });
}

CString MailRecord::Format() const { return FormatOwn() + u"\n" + FormatNormalRecord(*this); }

void MailRecord::Parse(const CString& text) {
  CString own, base;
  if (!SplitDerived(text, own, base)) return;
  ParseNormalRecord(base, *this);
  ParseOwn(own);
}

CString FaxRecord::Format() const {
  // The call must name MailRecord: Format is virtual, and an unqualified call would come back to
  // this method without end.
  return Field(u"<is_outing>", BoolText(is_outing), true) + u"\n" + MailRecord::Format();
}

void FaxRecord::Parse(const CString& text) {
  CString own, base;
  if (!SplitDerived(text, own, base)) return;
  // If base has no newline of its own, the mail and normal fields stay unchanged while is_outing
  // is still read below.
  MailRecord::Parse(base);
  ForEachField(own, [&](const CString& key, const CString& value) {
    if (key.CompareNoCase(u"<is_outing>") == 0) is_outing = TextBool(value);
  });
}

CString SoundRecord::Format() const {
  // A playLength of 12 gives the first line "<playLength>:12", followed by the mail line and the
  // normal line.
  return Field(u"<playLength>", Num(playLength), true) + u"\n" + MailRecord::Format();
}

void SoundRecord::Parse(const CString& text) {
  CString own, base;
  if (!SplitDerived(text, own, base)) return;
  MailRecord::Parse(base);
  ForEachField(own, [&](const CString& key, const CString& value) {
    if (key.CompareNoCase(u"<playLength>") == 0) playLength = static_cast<int>(TextInt64(value));
  });
}
