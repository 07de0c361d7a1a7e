#pragma once
// The skin, opened once for the whole test program (both fixtures of this folder use
// it; opening it again would restyle the application under live widgets).

#include "platform/base/CString.h"
#include "platform/skin/SkinHelpers.h"

inline DuiSkin* PubChatSkin() {
  static DuiSkin* skin =
      OpenSkinW(CString(ZALVO_SKIN_DIR "/Zalvo.dui"), CString(ZALVO_SKIN_DIR "/Zalvo.skn"));
  return skin;
}
