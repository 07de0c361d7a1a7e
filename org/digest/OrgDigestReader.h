#pragma once
// Reads the directory digest (CSV text, "," between fields, quotes as usual) record
// by record: department rows open a section, member rows become digest members
// (Version "1", Kind 0). Holds a reference to the text, which must outlive it.
// Thread: any, one reader per thread.

#include <string>
#include <string_view>
#include <vector>

#include "org/digest/OrgDigestLayout.h"
#include "org/records/Contact.h"
#include "platform/base/CString.h"

enum class DigestRow {
  kEnd,         // no record left
  kDepartment,  // DepartmentId() holds field 2
  kMember,      // Member() holds the row's member
  kOther,       // any other row; skipped by the import
};

class OrgDigestReader {
 public:
  explicit OrgDigestReader(const CString& text,
                           const OrgDigestLayout& layout = OrgDigestLayout::Default());
  // Reads the digest's UTF-8 bytes: the same records, departments and members as
  // from the text Utf8ToCString makes of them, but only the columns the reader uses
  // are turned into UTF-16 (Fields() holds the others empty).
  explicit OrgDigestReader(std::string_view bytes,
                           const OrgDigestLayout& layout = OrgDigestLayout::Default());
  OrgDigestReader(const OrgDigestReader&) = delete;
  OrgDigestReader& operator=(const OrgDigestReader&) = delete;

  // Reads the header record; false when the text holds no record at all.
  bool SkipHeader();
  // Reads the next record.
  DigestRow Next();

  const CString& DepartmentId() const { return departmentId_; }
  // The member of the last member row. One record is reused for every row and
  // every field the digest carries is set anew, so it holds that row's data only.
  const OrgMember& Member() const { return member_; }
  OrgMember& Member() { return member_; }
  // The fields of the last record.
  const std::vector<CString>& Fields() const { return fields_; }

 private:
  // Reads the record at pos_ into fields_; returns where the next one begins (the
  // text's length at its end, also when a NUL ends the text early).
  int ReadRecord();
  // The same over the bytes from bytePos_: returns where the next record begins.
  size_t ReadByteRecord();
  bool AtEnd() const;
  void Advance();
  const CString& Field(int column) const;
  void ReadMember();
  void ReadPhones(int column, int kind);

  const CString& text_;
  std::string_view bytes_;
  bool fromBytes_ = false;
  size_t bytePos_ = 0;
  std::vector<char> usedColumns_;  // of the bytes: the columns turned into text
  static constexpr int kFirstWindow = 1024;

  int pos_ = 0;
  CString window_;
  std::vector<CString> fields_;
  std::vector<CString> pieces_;
  std::vector<TelEntry> tels_;  // the member's phones, gathered before they are packed
  CString departmentId_;
  OrgMember member_;
  // Column indexes, looked up once by key.
  int nickName_, pinyinFull_, pinyinHead_, extension_;
  static constexpr int kPhoneColumnCount = 5;
  int phones_[kPhoneColumnCount];
};

// Utf8ToCString of the bytes, appended to out.
void AppendDigestUtf8(std::u16string& out, std::string_view bytes);

// Splits the text at every ",", keeping every piece (empty ones too).
void SplitDigestPinyin(const CString& text, std::vector<CString>& out);
void SplitDigestPinyin(const CString& text, CStringList& out);

// The short mobile number of an extension column: the text that starts one
// character after "TEL_MOBILE_SHORT" and ends before the next ":" or at the end.
// False when the column does not hold "TEL_MOBILE_SHORT".
bool FindDigestShortMobile(const CString& extension, CString& out);
