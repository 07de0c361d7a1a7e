/*
 * Measures short texts and trims them to a limit, one CString element at a time.
 */
#include "ui/dialogs/picker/PickerText.h"

int WidthUnits(const CString& text) {
  int units = 0;
  for (int i = 0; i < text.GetLength(); ++i) units += text[i] > 0xFF ? 2 : 1;
  return units;
}

// u"ab中" measures 4; cut to 3 it loses 中 and stays at 2.
CString CutToWidthUnits(const CString& text, int units) {
  CString out = text;
  while (!out.IsEmpty() && WidthUnits(out) > units) out = out.Left(out.GetLength() - 1);
  return out;
}
