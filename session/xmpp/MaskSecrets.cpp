/*
 * Converts the XML to UTF-8 for XamvoMaskSecrets and back again afterwards.
 */
#include "session/xmpp/MaskSecrets.h"

#include "platform/base/TextConv.h"
#include "platform/xmpp/XamvoMask.h"

CString MaskSecrets(const CString& xml) {
  return Utf8ToCString(XamvoMaskSecrets(CStringToUtf8(xml)));
}
