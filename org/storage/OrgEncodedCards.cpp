/*
 * Packs cards and member lists into one growing byte string. Entries hold offsets and lengths
 * instead of pointers, so they stay valid when the string reallocates. A card that
 * EncodeOrgCardBlob refuses goes to the text list, while the card list keeps the order of both
 * kinds.
 */
#include "org/storage/OrgEncodedCards.h"

#include "org/storage/OrgCardBlob.h"
#include "platform/base/TextConv.h"

void OrgEncodedCards::Reserve(size_t cards, size_t bytes) {
  cards_.reserve(cards);
  bytes_.reserve(bytes);
}

void OrgEncodedCards::Put(std::u16string_view text, uint32_t& at, uint32_t& length) {
  const size_t nul = text.find(u'\0');
  if (nul != std::u16string_view::npos) text = text.substr(0, nul);
  at = static_cast<uint32_t>(bytes_.size());
  bool ascii = true;
  for (char16_t c : text) {
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    bytes_.append(text.begin(), text.end());
  } else {
    bytes_ += CStringToUtf8(text);
  }
  length = static_cast<uint32_t>(bytes_.size() - at);
}

void OrgEncodedCards::Add(const Contact& card) {
  Card entry;
  // Encoded into scratch_ first, because a refused card leaves partial bytes there that must not
  // reach bytes_.
  if (EncodeOrgCardBlob(card, scratch_)) {
    Put(card.Id().view(), entry.id, entry.idLength);
    Put(card.Version().view(), entry.version, entry.versionLength);
    entry.form = static_cast<uint32_t>(bytes_.size());
    entry.formLength = static_cast<uint32_t>(scratch_.size());
    bytes_ += scratch_;
  } else {
    Text text{card.Id(), card.Version(), CString()};
    card.WriteVCard(text.Content);
    // An index of 0 or more is what tells SetEncodedMemberCards to take the text instead of the
    // form.
    entry.text = static_cast<int32_t>(texts_.size());
    texts_.push_back(std::move(text));
  }
  cards_.push_back(entry);
}

void OrgEncodedCards::AddSection(const CString& departmentId, const std::vector<CString>& memberIds) {
  Section section;
  Put(departmentId.view(), section.id, section.idLength);
  // The ids are appended together, so start and count suffice: with 5 stored, 3 more give
  // firstMember 5.
  section.firstMember = static_cast<uint32_t>(members_.size());
  section.memberCount = static_cast<uint32_t>(memberIds.size());
  for (const CString& id : memberIds) {
    std::pair<uint32_t, uint32_t> place;
    Put(id.view(), place.first, place.second);
    members_.push_back(place);
  }
  sections_.push_back(section);
}
