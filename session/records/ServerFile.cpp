/*
 * Copies the fields shared by all server files and maps status words to OfflineFile values.
 */
#include "session/records/ServerFile.h"

// Fields of derived kinds, such as Status, stay as they are in the target.
void ServerFile::CopyTo(ServerFile* other) const {
  if (!other || other == this) return;
  other->Id = Id;
  other->Name = Name;
  other->Url = Url;
  other->Digest = Digest;
  other->Available = Available;
  other->Size = Size;
  other->CreateTime = CreateTime;
}

int32_t OfflineFile::StatusFromText(const CString& text) {
  if (text == u"active") return kActive;
  if (text == u"dead") return kDead;
  if (text == u"received") return kReceived;
  if (text == u"refused") return kRefused;
  if (text == u"ignore") return kIgnore;
  return kDead;
}
