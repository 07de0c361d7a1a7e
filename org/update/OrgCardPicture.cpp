/*
 * Picks one source for a card's avatar: inline picture data comes before an address, and the
 * inline branch returns without looking at the address.
 */
#include "org/update/OrgCardPicture.h"

#include <string>

#include "core/text/Base64.h"
#include "org/ctrl/ICtrl_Org.h"
#include "org/records/Contact.h"
#include "org/storage/IStorage_Org.h"
#include "org/tree/Organization.h"

void ApplyCardPicture(const OrgMember& card, const Organization& tree, IStorage_Org& store,
                      ICtrl_Org& org) {
  if (card.Kind == 0) return;
  const ContactWorkInfo& work = *card.WorkInfo;
  if (!work.PhotoBinVal.IsEmpty()) {
    std::string bytes;
    Base64DecodeToBytes(work.PhotoBinVal, bytes);
    if (!bytes.empty()) {
      store.SetAvatar(card.Id(), work.PhotoType, CString(),
                      reinterpret_cast<const unsigned char*>(bytes.data()),
                      static_cast<int>(bytes.size()));
    }
    return;
  }
  if (work.PhotoExtVal.IsEmpty()) return;
  const OrgMember* known = tree.GetMember(card.Id());
  // A member the tree lacks, or holds only with Kind 0, has no address to compare, so the picture
  // is downloaded.
  if (known && known->Kind == 1 && known->WorkInfo->PhotoExtVal == work.PhotoExtVal) return;
  org.DownloadAvatar(card.Id(), work.PhotoExtVal, ResultDelegate(), nullptr);
}
