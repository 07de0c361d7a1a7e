#pragma once
// One person of the organisation directory: names, pinyin, phones, e-mails, company
// data, photo and the service's extension fields. Its text form is a vCard in XML
// ("vcard-temp"): the payload of the card requests and the stored form in "Org.db".
// Plain copyable value; no thread affinity. Held by the hundred thousand in the
// directory, so its lists are packed and its company data kept out of line.

#include <utility>
#include <vector>

#include "org/records/ContactEntries.h"
#include "org/records/ContactLists.h"
#include "org/records/SharedText.h"
#include "org/records/ValueBox.h"
#include "platform/base/CString.h"

class TiXmlElement;

// The company and card data of a member: what only the full card carries.
struct ContactWorkInfo {
  CString OrgName;      // ORG/ORGNAME
  CString Url;          // URL
  CString FullName;     // FN
  CString Title;        // TITLE
  CString Role;         // ROLE
  CString Birthday;     // BDAY
  CString Note;         // NOTE: the member's signature line
  CString EnglishName;  // X-WY/ENGLISHNAME
  CString PhotoExtVal;  // PHOTO/EXTVAL: the picture's address
  CString PhotoType;    // PHOTO/TYPE
  CString PhotoBinVal;  // PHOTO/BINVAL: Base64 of the picture
  CString OrgUnit;      // ORG/ORGUNIT
  std::vector<EmailEntry> Emails;

  friend bool operator==(const ContactWorkInfo&, const ContactWorkInfo&) = default;
};

inline constexpr char16_t kXFieldEnglishName[] = u"vCARD.X-WY.ENGLISHNAME";
inline constexpr char16_t kXFieldShortMobile[] = u"vCARD.X-WY.TEL_MOBILE_SHORT";

// The Version of a record built from the directory digest.
inline constexpr char16_t kDigestVersion[] = u"1";

class Contact {
 public:
  Contact() = default;
  Contact(const Contact&) = default;
  Contact(Contact&&) noexcept = default;
  Contact& operator=(const Contact&) = default;
  Contact& operator=(Contact&&) noexcept = default;
  // Not virtual: no record is deleted through a Contact pointer, and a directory
  // of a hundred thousand records keeps no table pointer in each.
  ~Contact() = default;

  // The card XML of the record; out is emptied first.
  void WriteVCard(CString& out) const;
  // Parses the text as XML and reads its first element with ReadVCard; a text
  // without any element leaves the record unchanged.
  void ParseVCard(const CString& text);
  // Fills the record from a vCard element (its name is not checked). Kind, Id and
  // Version are left alone.
  void ReadVCard(const TiXmlElement* card);

  // Writes the decoded PhotoBinVal to the path (created or truncated); 1 on success,
  // 0 when there is no picture or the file cannot be written.
  int SavePhoto(const CString& path) const;

  // The numbers of the phones whose Kind holds every bit of the mask, in card order.
  void GetTels(int mask, std::vector<CString>& out) const;

  CString GetXField(const CString& key) const;
  void AddXField(const CString& key, const CString& value);
  void RemoveXField(const CString& key);

  CString GetEnglishName() const { return GetXField(kXFieldEnglishName); }
  void SetEnglishName(const CString& value);
  CString GetShortMobile() const { return GetXField(kXFieldShortMobile); }
  void SetShortMobile(const CString& value);

  // The texts, read as values (the record keeps them in one block).
  CString Id() const { return texts_.Id().ToCString(); }
  CString Version() const { return texts_.Version().ToCString(); }
  CString NickName() const { return texts_.NickName().ToCString(); }
  CString ShortMobile() const { return texts_.ShortMobile().ToCString(); }
  PackedTextList PyFull() const { return texts_.PyFull(); }   // full pinyin spellings of the name
  PackedTextList PyHead() const { return texts_.PyHead(); }   // pinyin initials of the name
  PackedTelList Tels() const { return texts_.Tels(); }
  PackedXFieldList XFields() const { return texts_.XFields(); }
  // The id's units without a copy (the directory's key).
  PackedTextRef IdRef() const { return texts_.Id(); }

  // Each setter builds the text block anew; a loader sets all texts at once with
  // AssignTexts.
  void SetId(const CString& id);
  void SetVersion(const CString& version);
  void SetNickName(const CString& name);
  // The short number alone (SetShortMobile also sets its extension field).
  void SetShortMobileText(const CString& number);
  void SetPyFull(const std::vector<CString>& texts);
  void SetPyHead(const std::vector<CString>& texts);
  void SetTels(const std::vector<TelEntry>& tels);
  void AddTel(const TelEntry& tel);
  // Replaces phone i (which must exist).
  void SetTel(size_t i, const TelEntry& tel);
  void SetXFields(const std::vector<XField>& fields);
  void AssignTexts(const MemberTexts::Fields& fields) { texts_.Assign(fields); }
  const MemberTexts& Texts() const { return texts_; }
  void SetTexts(const MemberTexts& texts) { texts_ = texts; }

  friend bool operator==(const Contact&, const Contact&) = default;

  int Kind = 0;     // 0: only the digest is known; 1: the full card is loaded
  // Out of line: a directory member from the digest has none of it.
  ValueBox<ContactWorkInfo> WorkInfo;

 protected:
  template <class Change>
  void EditTexts(Change change) {
    MemberTexts::Values values = texts_.ToValues();
    change(values);
    texts_.Assign(values);
  }

  // Id, version, name, short number, pinyin, phones and extension fields.
  MemberTexts texts_;
};

// A member of the directory: the card and the departments it belongs to.
class OrgMember : public Contact {
 public:
  OrgMember() = default;

  friend bool operator==(const OrgMember&, const OrgMember&) = default;

  CStringList DepartmentIds;
};
