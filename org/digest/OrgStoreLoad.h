#pragma once
// The load at login: the tree is filled from "Org.db" as it was stored. Thread: the
// UI thread.

class IStorage_Org;
class Organization;

// Clears the tree, then adds every stored department (and links each under its
// parent), every stored member (Kind 1 unless its Version is "1") and every stored
// membership. 1 when the store held departments, 0 when it held none (the tree is
// then left with its root only and the owner starts the full download).
int LoadOrganizationFromStore(IStorage_Org& store, Organization& tree);

// Hands back the room the departments' member lists did not use: they grow one link
// at a time while the tree is filled, then stay for the session.
void ShrinkDepartmentMemberLists(Organization& tree);
