/*
 * Writes a contact as vCard text, reads it back and edits single fields. WriteVCard and ReadVCard
 * use the same element names, so a name changed in one must change in the other or the value is
 * lost on the way. The data lives in two places: the member texts, changed here only through
 * EditTexts, and the WorkInfo block with the company data. English name and short mobile number
 * exist both as an extension field and as a value of their own, and their setters keep the two in
 * step.
 */
#include "org/records/Contact.h"

#include <tinyxml.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/text/Base64.h"
#include "core/xml/XmlRead.h"
#include "core/xml/XmlWrite.h"
#include "platform/base/TextConv.h"
#include "session/proto/ProtoHelpers.h"

namespace {

// The phone kinds in the order their flag elements are written.
struct TelFlag {
  // One bit of TelEntry::Kind; a number can have several.
  int bit;
  const char16_t* element;
  // The bare name for looking the element up when reading; the field above is the same element
  // ready for writing.
  const char* name;
};
constexpr TelFlag kTelFlags[] = {
    {kTelHome, u"<HOME/>", "HOME"}, {kTelWork, u"<WORK/>", "WORK"},
    {kTelCell, u"<CELL/>", "CELL"}, {kTelVoice, u"<VOICE/>", "VOICE"},
    {kTelFax, u"<FAX/>", "FAX"},    {kTelPager, u"<PAGER/>", "PAGER"},
};

// XmlEscape, and U+FEFF as a character reference: the XML reader skips it as a byte
// order mark where it skips blanks, so a text of nothing else would read back empty.
void AppendEscaped(std::u16string& out, const CString& value) {
  const CString escaped = XmlEscape(value);
  std::u16string_view rest = escaped.view();
  // Each round copies the text before the next U+FEFF, adds the reference and drops both from
  // rest. For "a", U+FEFF, "b" that is "a", the reference, and then "b" after the loop. It runs
  // after XmlEscape, which would otherwise escape the reference's own ampersand.
  for (size_t at; (at = rest.find(u'\uFEFF')) != std::u16string_view::npos;
       rest.remove_prefix(at + 1)) {
    out += rest.substr(0, at);
    out += u"&#xFEFF;";
  }
  out += rest;
}

void AppendElement(std::u16string& out, std::u16string_view tag, const CString& value) {
  out += u'<';
  out += tag;
  out += u'>';
  AppendEscaped(out, value);
  out += u"</";
  out += tag;
  out += u'>';
}

// An empty list still writes its element. ReadVCard tells the full pinyin from the initials by
// position alone, so leaving out an empty first list would turn the initials into full pinyin.
void AppendJoined(std::u16string& out, const PackedTextList& parts) {
  out += u"<KEYWORD>";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += u',';
    AppendEscaped(out, parts[i]);
  }
  out += u"</KEYWORD>";
}

// The element name of an extension key: the text after its last ".".
std::u16string_view XFieldElementName(const CString& key) {
  // "a.b.NAME" gives "NAME", and a key without a dot is used whole. ReadVCard puts kXFieldPrefix
  // in front of the name, so a key with another prefix comes back changed.
  std::u16string_view k = key.view();
  size_t dot = k.rfind(u'.');
  return dot == std::u16string_view::npos ? k : k.substr(dot + 1);
}

// The UTF-8 text of the element's first child node, when that node is text.
CString OwnText(const TiXmlElement* element) {
  if (!element) return {};
  const TiXmlNode* first = element->FirstChild();
  // An element that starts with a child element instead of text counts as empty.
  if (!first || !first->ToText()) return {};
  return Utf8ToCString(first->ValueStr());
}

CString ChildText(const TiXmlElement* element, const char* child) {
  CString out;
  GetChildText(element, child, out);
  return out;
}

}  // namespace

void Contact::WriteVCard(CString& out) const {
  std::u16string& s = out.str();
  // out is overwritten, not appended to; its old content is gone even if the card turns out nearly
  // empty.
  s.clear();
  s.reserve(512);
  const ContactWorkInfo& w = *WorkInfo;
  s += u"<vCard xmlns='vcard-temp'>";
  s += u"<ORG>";
  AppendElement(s, u"ORGNAME", w.OrgName);
  AppendElement(s, u"ORGUNIT", w.OrgUnit);
  s += u"</ORG>";
  AppendElement(s, u"URL", w.Url);
  AppendElement(s, u"FN", w.FullName);
  AppendElement(s, u"TITLE", w.Title);
  AppendElement(s, u"NICKNAME", NickName());
  AppendElement(s, u"ROLE", w.Role);
  AppendElement(s, u"BDAY", w.Birthday);
  AppendElement(s, u"NOTE", w.Note);
  s += u"<X-WY>";
  for (const XField& field : XFields())
    AppendElement(s, XFieldElementName(field.first), field.second);
  s += u"</X-WY>";
  s += u"<PHOTO>";
  AppendElement(s, u"EXTVAL", w.PhotoExtVal);
  AppendElement(s, u"TYPE", w.PhotoType);
  AppendElement(s, u"BINVAL", w.PhotoBinVal);
  s += u"</PHOTO>";
  s += u"<CATEGORIES>";
  // Full pinyin first, initials second: the reader depends on this order.
  AppendJoined(s, PyFull());
  AppendJoined(s, PyHead());
  s += u"</CATEGORIES>";
  for (const EmailEntry& email : w.Emails) {
    s += u"<EMAIL>";
    // The kinds are independent bits, so an address can carry both flags or none.
    if (email.Kind & kEmailHome) s += u"<HOME/>";
    if (email.Kind & kEmailWork) s += u"<WORK/>";
    AppendElement(s, u"USERID", email.UserId);
    s += u"</EMAIL>";
  }
  for (const TelEntry& tel : Tels()) {
    s += u"<TEL>";
    for (const TelFlag& flag : kTelFlags) {
      if (tel.Kind & flag.bit) s += flag.element;
    }
    AppendElement(s, u"NUMBER", tel.Number);
    s += u"</TEL>";
  }
  s += u"</vCard>";
}

void Contact::ParseVCard(const CString& text) {
  TiXmlDocument doc;
  doc.Parse(CStringToUtf8(text).c_str(), nullptr, TIXML_ENCODING_UTF8);
  // A broken text may leave a half-built element behind; it is not a card.
  if (doc.Error()) return;
  if (const TiXmlElement* card = doc.FirstChildElement()) ReadVCard(card);
}

// Takes over a parsed card. Most values are replaced even when their element is missing, which
// empties them, but a card without ORG, PHOTO or X-WY keeps the company names, the photo, or the
// English name and short mobile number it had. Everything is gathered in locals and stored at the
// end. Id and version aren't part of the card and stay.
void Contact::ReadVCard(const TiXmlElement* card) {
  if (!card) return;
  // Built aside, so a card without company data keeps no block for it.
  ContactWorkInfo w = *WorkInfo;
  if (const TiXmlElement* org = card->FirstChildElement("ORG")) {
    w.OrgName = ChildText(org, "ORGNAME");
    w.OrgUnit = ChildText(org, "ORGUNIT");
  }
  w.Url = ChildText(card, "URL");
  w.Title = ChildText(card, "TITLE");
  w.FullName = ChildText(card, "FN");
  CString nickName = ChildText(card, "NICKNAME");
  w.Role = ChildText(card, "ROLE");
  w.Birthday = ChildText(card, "BDAY");
  w.Note = ChildText(card, "NOTE");

  if (const TiXmlElement* photo = card->FirstChildElement("PHOTO")) {
    w.PhotoExtVal = ChildText(photo, "EXTVAL");
    w.PhotoType = ChildText(photo, "TYPE");
    w.PhotoBinVal = ChildText(photo, "BINVAL");
  }

  // Starts empty while the short number below starts from the current value, so a card without
  // X-WY drops the extension fields but keeps that number.
  std::vector<XField> xFields;
  CString shortMobile = ShortMobile();
  if (const TiXmlElement* x = card->FirstChildElement("X-WY")) {
    for (const TiXmlElement* field = x->FirstChildElement(); field;
         field = field->NextSiblingElement()) {
      CString value = OwnText(field);
      // Fields without text aren't kept, so an extension field written with an empty value is gone
      // after reading.
      if (value.IsEmpty()) continue;
      xFields.emplace_back(CString(kXFieldPrefix) + Utf8ToCString(field->ValueStr()),
                           std::move(value));
    }
    // These two are also in xFields from the loop above; here they get their separate copies,
    // empty when the element is missing.
    w.EnglishName = ChildText(x, "ENGLISHNAME");
    shortMobile = ChildText(x, "TEL_MOBILE_SHORT");
  }

  CString full, heads;
  if (const TiXmlElement* categories = card->FirstChildElement("CATEGORIES")) {
    if (const TiXmlElement* first = categories->FirstChildElement("KEYWORD")) {
      full = OwnText(first);
      // With only one KEYWORD the sibling is null, which OwnText turns into an empty text.
      heads = OwnText(first->NextSiblingElement("KEYWORD"));
    }
  }
  std::vector<CString> fullList, headList;
  SplitCommaLists(full, heads, fullList, headList);

  // w began as a copy of the current block, so without this the card's addresses would be added to
  // the old ones.
  w.Emails.clear();
  for (const TiXmlElement* email = card->FirstChildElement("EMAIL"); email;
       email = email->NextSiblingElement("EMAIL")) {
    EmailEntry entry;
    entry.UserId = ChildText(email, "USERID");
    if (email->FirstChildElement("HOME")) entry.Kind |= kEmailHome;
    if (email->FirstChildElement("WORK")) entry.Kind |= kEmailWork;
    w.Emails.push_back(std::move(entry));
  }

  std::vector<TelEntry> tels;
  for (const TiXmlElement* tel = card->FirstChildElement("TEL"); tel;
       tel = tel->NextSiblingElement("TEL")) {
    TelEntry entry;
    entry.Number = ChildText(tel, "NUMBER");
    for (const TelFlag& flag : kTelFlags) {
      // Only the presence of the flag element counts, and the order of flags in the card doesn't
      // matter.
      if (tel->FirstChildElement(flag.name)) entry.Kind |= flag.bit;
    }
    tels.push_back(std::move(entry));
  }
  // One edit for all six values, so the texts are rebuilt once and not once per value. The locals
  // are moved from and must not be used afterwards.
  EditTexts([&](MemberTexts::Values& v) {
    v.nickName = std::move(nickName);
    v.shortMobile = std::move(shortMobile);
    v.xFields = std::move(xFields);
    v.pyFull = std::move(fullList);
    v.pyHead = std::move(headList);
    v.tels = std::move(tels);
  });
  WorkInfo = std::move(w);
}

int Contact::SavePhoto(const CString& path) const {
  // Checked before the file is opened, because opening truncates: a contact without a photo must
  // not wipe an existing file.
  if (WorkInfo->PhotoBinVal.IsEmpty()) return 0;
  std::string bytes;
  Base64DecodeToBytes(WorkInfo->PhotoBinVal, bytes);
  std::ofstream file(std::filesystem::path(CStringToUtf8(path)),
                     std::ios::binary | std::ios::trunc);
  if (!file) return 0;
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closed before the test, since buffered bytes may be written only now and a full disk would
  // show up only here.
  file.close();
  return file.fail() ? 0 : 1;
}

void Contact::GetTels(int mask, std::vector<CString>& out) const {
  out.clear();
  for (const TelEntry& tel : Tels()) {
    // A number must have all bits of the mask: kTelWork | kTelCell finds work mobiles, not every
    // work number. A mask of 0 returns all numbers.
    if ((tel.Kind & mask) == mask) out.push_back(tel.Number);
  }
}

CString Contact::GetXField(const CString& key) const {
  return XFields().Find(key.view());
}

// Adds without looking for the key, so a second call with it leaves two entries. To replace a
// value, call RemoveXField first.
void Contact::AddXField(const CString& key, const CString& value) {
  EditTexts([&](MemberTexts::Values& v) { v.xFields.emplace_back(key, value); });
}

void Contact::RemoveXField(const CString& key) {
  const PackedXFieldList fields = XFields();
  // Looks before editing, so that removing an absent key doesn't rebuild the texts.
  bool found = false;
  for (size_t i = 0; i < fields.size() && !found; ++i) found = fields.KeyIs(i, key.view());
  if (!found) return;
  EditTexts([&](MemberTexts::Values& v) {
    // Removes every entry with the key, not just the first.
    std::erase_if(v.xFields, [&](const XField& f) { return f.first == key; });
  });
}

void Contact::SetEnglishName(const CString& value) {
  // Removing first leaves exactly one entry for the key, however many there were.
  RemoveXField(kXFieldEnglishName);
  AddXField(kXFieldEnglishName, value);
  WorkInfo.Edit().EnglishName = value;
}

void Contact::SetShortMobile(const CString& value) {
  RemoveXField(kXFieldShortMobile);
  AddXField(kXFieldShortMobile, value);
  // The separate copy that ShortMobile() returns; without this line it would differ from the
  // extension field.
  SetShortMobileText(value);
}

void Contact::SetId(const CString& id) {
  EditTexts([&](MemberTexts::Values& v) { v.id = id; });
}

void Contact::SetVersion(const CString& version) {
  EditTexts([&](MemberTexts::Values& v) { v.version = version; });
}

void Contact::SetNickName(const CString& name) {
  EditTexts([&](MemberTexts::Values& v) { v.nickName = name; });
}

// Changes only the separate copy; SetShortMobile is the one that also updates the extension field.
void Contact::SetShortMobileText(const CString& number) {
  EditTexts([&](MemberTexts::Values& v) { v.shortMobile = number; });
}

void Contact::SetPyFull(const std::vector<CString>& texts) {
  EditTexts([&](MemberTexts::Values& v) { v.pyFull = texts; });
}

void Contact::SetPyHead(const std::vector<CString>& texts) {
  EditTexts([&](MemberTexts::Values& v) { v.pyHead = texts; });
}

void Contact::SetTels(const std::vector<TelEntry>& tels) {
  EditTexts([&](MemberTexts::Values& v) { v.tels = tels; });
}

void Contact::AddTel(const TelEntry& tel) {
  EditTexts([&](MemberTexts::Values& v) { v.tels.push_back(tel); });
}

void Contact::SetTel(size_t i, const TelEntry& tel) {
  // at() throws std::out_of_range for an index past the end, so this replaces an existing number
  // and can't append; AddTel does that.
  EditTexts([&](MemberTexts::Values& v) { v.tels.at(i) = tel; });
}

// Replaces the whole list as given and doesn't touch the separate English name and short mobile
// number.
void Contact::SetXFields(const std::vector<XField>& fields) {
  EditTexts([&](MemberTexts::Values& v) { v.xFields = fields; });
}

