#pragma once
// Member cards made ready for "Org.db" away from the store's thread: each card's id
// and version as UTF-8 and its compact form (OrgCardBlob.h), or its card text when
// it has none, in the order they were added. A directory import encodes its cards on
// one thread while the store writes those encoded before on another.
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

  // Adds the card as SetMemberCard would store it.
  void Add(const Contact& card);
  void Reserve(size_t cards, size_t bytes);

  const std::vector<Card>& Cards() const { return cards_; }
  const std::vector<Text>& Texts() const { return texts_; }
  std::string_view Id(const Card& card) const { return View(card.id, card.idLength); }
  std::string_view Version(const Card& card) const { return View(card.version, card.versionLength); }
  std::string_view Form(const Card& card) const { return View(card.form, card.formLength); }

 private:
  std::string_view View(uint32_t at, uint32_t length) const {
    return std::string_view(bytes_).substr(at, length);
  }
  // Appends the text up to its first NUL (where a bound UTF-16 text ends) as UTF-8.
  void Put(std::u16string_view text, uint32_t& at, uint32_t& length);

  std::string bytes_;
  std::vector<Card> cards_;
  std::vector<Text> texts_;
  std::string scratch_;
};
