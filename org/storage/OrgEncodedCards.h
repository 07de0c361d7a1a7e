#pragma once
// Member cards made ready for "Org.db" away from the store's thread: each card's id
// and version as UTF-8 and its compact form (OrgCardBlob.h), or its card text when
// it has none, in the order they were added; and departments' member lists with
// their ids as UTF-8. A directory import encodes its rows on one thread while the
// store writes those encoded before on another.
//
// Thread: any; one thread at a time.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "org/records/Contact.h"
#include "platform/base/CString.h"

class OrgEncodedCards {
 public:
  struct Card {
    uint32_t id = 0, idLength = 0;            // in Bytes()
    uint32_t version = 0, versionLength = 0;  // in Bytes()
    uint32_t form = 0, formLength = 0;        // the compact form in Bytes(), or
    int32_t text = -1;                        // the index of its text in Texts()
  };
  // A card without a compact form: what SetMember takes.
  struct Text {
    CString Id, Version, Content;
  };

  // A department's member list, as SetDepartmentMembers takes it.
  struct Section {
    uint32_t id = 0, idLength = 0;  // in Bytes()
    uint32_t firstMember = 0, memberCount = 0;  // in members_
  };

  // Adds the card as SetMemberCard would store it.
  void Add(const Contact& card);
  void AddSection(const CString& departmentId, const std::vector<CString>& memberIds);
  void Reserve(size_t cards, size_t bytes);

  const std::vector<Card>& Cards() const { return cards_; }
  const std::vector<Text>& Texts() const { return texts_; }
  std::string_view Id(const Card& card) const { return View(card.id, card.idLength); }
  std::string_view Version(const Card& card) const { return View(card.version, card.versionLength); }
  std::string_view Form(const Card& card) const { return View(card.form, card.formLength); }
  const std::vector<Section>& Sections() const { return sections_; }
  std::string_view Id(const Section& section) const { return View(section.id, section.idLength); }
  // The section's i-th member id.
  std::string_view Member(const Section& section, uint32_t i) const {
    const auto& [at, length] = members_[section.firstMember + i];
    return View(at, length);
  }

 private:
  std::string_view View(uint32_t at, uint32_t length) const {
    return std::string_view(bytes_).substr(at, length);
  }
  // Appends the text up to its first NUL (where a bound UTF-16 text ends) as UTF-8.
  void Put(std::u16string_view text, uint32_t& at, uint32_t& length);

  std::string bytes_;
  std::vector<Card> cards_;
  std::vector<Text> texts_;
  std::vector<Section> sections_;
  std::vector<std::pair<uint32_t, uint32_t>> members_;  // each id's place in bytes_
  std::string scratch_;
};
