#pragma once
// The picture of a fetched member card, shared by the card answers of the
// organisation controller and the incremental update: a card that carries its
// picture (Base64) stores it; a card that names its picture's address has it
// downloaded, unless the tree already holds that member's full card with the same
// address. A card with only the digest (Kind 0) carries no picture data and changes
// nothing. Thread: the UI thread.

class ICtrl_Org;
class IStorage_Org;
class OrgMember;
class Organization;

// Call before the card is merged into the tree (the comparison reads the old card).
void ApplyCardPicture(const OrgMember& card, const Organization& tree, IStorage_Org& store,
                      ICtrl_Org& org);
