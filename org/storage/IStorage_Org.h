#pragma once
// The organisation store "Org.db" of the logged-in user: departments, member cards,
// department memberships and pictures (members' and public accounts'). Every value
// is bound as a statement parameter. Errors are logged inside the store and reported
// only through the results below. UI thread only.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "org/records/Contact.h"
#include "org/records/Department.h"
#include "org/storage/OrgCardBlob.h"
#include "org/storage/OrgEncodedCards.h"
#include "platform/base/CString.h"
#include "platform/base/TextConv.h"

// One row of OrgMember: the card text (vCard XML) under its id and version.
struct OrgMemberRow {
  CString Id;
  CString Version;
  CString Content;
  // Only from VisitMemberRows: the card in the store's compact form (OrgCardBlob.h),
  // when it is kept so; Content is then empty.
  std::string Card;
};

// One row of OrgRelationship.
struct OrgRelationshipRow {
  CString DepartId;
  CString MemberId;
};

class IStorage_Org {
 public:
  virtual ~IStorage_Org() = default;

  // Opens a transaction when none is open (1, or 0 when it could not be opened);
  // with one open already: 1 and nothing else, so one Commit closes both.
  virtual int Begin() = 0;
  // Commits the open transaction; nothing without one.
  virtual void Commit() = 0;

  // All departments in the order SQLite returns them; >= 0, or -1 on failure.
  virtual int GetDepartments(std::vector<Department>& out) = 0;
  // Replaces every stored department; an empty list changes nothing. Returns 0.
  virtual int SetDepartments(const std::vector<Department>& departments) = 0;
  // Removes every stored department, with their versions.
  virtual void ClearDepartments() = 0;

  // Reads a member's version and card. 1 after the query even when there is no row
  // (the outputs are then left unchanged); -1 on failure.
  virtual int GetMember(const CString& id, CString& version, CString& content) = 0;
  // Updates the member's row or inserts it; 1, or 0 on failure.
  virtual int SetMember(const CString& id, const CString& version, const CString& content) = 0;
  // >= 0, or -1 on failure.
  virtual int GetAllMembers(std::vector<OrgMemberRow>& out) = 0;
  // Appends, in key order, every id whose stored version (empty when none) differs
  // from the map's; the list is not emptied first.
  virtual void GetChangedMembers(const std::map<CString, CString>& versions,
                                 std::vector<CString>& out) = 0;
  virtual void DeleteMember(const CString& id) = 0;

  // 1, or 0 on failure (also when the pair is stored already).
  virtual int AddRelationship(const CString& departmentId, const CString& memberId) = 0;
  virtual void DeleteRelationship(const CString& departmentId, const CString& memberId) = 0;
  // The department's member ids; >= 0, or -1 on failure.
  virtual int GetDepartmentMembers(const CString& departmentId, std::vector<CString>& out) = 0;
  // Makes the department's stored members equal to the list (an empty list removes
  // them all). A member listed twice is stored once.
  virtual void SetDepartmentMembers(const CString& departmentId,
                                    const std::vector<CString>& memberIds) = 0;
  // >= 0, or -1 on failure.
  virtual int GetAllRelationships(std::vector<OrgRelationshipRow>& out) = 0;

  // The source the picture was fetched for (empty for NULL); 1 when a row exists.
  virtual int GetAvatarVersion(const CString& id, CString& version) = 0;
  // The stored picture: 1 with its type, bytes and length when a non-empty picture
  // is stored. The bytes belong to the store and stay valid until the next call.
  virtual int GetAvatar(const CString& id, CString& type, const unsigned char*& bytes,
                        int& length) = 0;
  // Updates or inserts the picture row; 1, or 0 on failure.
  virtual int SetAvatar(const CString& id, const CString& type, const CString& version,
                        const unsigned char* bytes, int length) = 0;
  virtual void DeleteAvatar(const CString& id) = 0;
  // 1 when a picture row exists for the id, else 0.
  virtual int HasAvatar(const CString& id) = 0;

  // Opens "Org.db" in the folder, creating missing tables; 1, or 0 on failure.
  virtual int Open(const CString& folder) = 0;

  // GetAllMembers without holding every row at once: visit is called for each row
  // in the same order (it may take the row's texts). The number of rows visited, or
  // -1 on failure (after the rows visited so far).
  virtual int VisitMembers(const std::function<void(OrgMemberRow&)>& visit) = 0;

  // SetMember(card.Id, card.Version, the card's WriteVCard text), which the store may
  // keep in a compact form; GetMember and VisitMembers give the same text back.
  virtual int SetMemberCard(const Contact& card) {
    CString text;
    card.WriteVCard(text);
    return SetMember(card.Id(), card.Version(), text);
  }
  // VisitMembers for the loader: a row may carry its card in the compact form (Card)
  // instead of as text, which saves turning it into XML and parsing that again.
  virtual int VisitMemberRows(const std::function<void(OrgMemberRow&)>& visit) {
    return VisitMembers(visit);
  }
  // SetMemberCard of each card, in their order, encoded ahead on another thread.
  virtual void SetEncodedMemberCards(const OrgEncodedCards& cards) {
    for (const OrgEncodedCards::Card& card : cards.Cards()) {
      if (card.text >= 0) {
        const OrgEncodedCards::Text& text = cards.Texts()[card.text];
        SetMember(text.Id, text.Version, text.Content);
        continue;
      }
      CString content;
      OrgCardBlobToText(cards.Form(card), content);
      SetMember(Utf8ToCString(cards.Id(card)), Utf8ToCString(cards.Version(card)), content);
    }
  }
  // SetDepartmentMembers of each section, in their order, encoded ahead.
  virtual void SetEncodedDepartmentMembers(const OrgEncodedCards& rows) {
    std::vector<CString> members;
    for (const OrgEncodedCards::Section& section : rows.Sections()) {
      members.clear();
      for (uint32_t i = 0; i < section.memberCount; ++i)
        members.push_back(Utf8ToCString(rows.Member(section, i)));
      SetDepartmentMembers(Utf8ToCString(rows.Id(section)), members);
    }
  }
  // The open transaction is about to write a whole directory (a digest import): the
  // connection may leave its pages in the journal after the commit until Checkpoint.
  // Nothing stored changes.
  virtual void ExpectBulkWrite(bool) {}
  // Copies what the journal holds into the file (no transaction open); it would
  // otherwise happen at some later commit.
  virtual void Checkpoint() {}
  // At least as many as the member rows (cheap to find, not exact); -1 when unknown.
  virtual int EstimateMemberRows() { return -1; }
  // Each relationship row in turn, without holding them all (a large directory has
  // one a member); the count, or -1 on failure.
  virtual int VisitRelationships(const std::function<void(const OrgRelationshipRow&)>& visit) {
    std::vector<OrgRelationshipRow> rows;
    const int count = GetAllRelationships(rows);
    for (const OrgRelationshipRow& row : rows) visit(row);
    return count;
  }
};
