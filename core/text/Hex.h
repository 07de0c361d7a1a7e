#pragma once
// Upper-case hexadecimal text of byte buffers (the remembered password's cipher
// text is stored this way). Any thread.

#include <cstdint>

// Writes exactly digitCount characters for the first digitCount/2 bytes, high
// nibble first, "0"-"9" and "A"-"F". No terminator is written.
void BytesToHex(int digitCount, char* out, const uint8_t* bytes);

// Packs digitCount hex digits into out, high nibble first; out needs
// (digitCount + 1) / 2 bytes. With an odd count the first digit fills the low
// nibble of out[0]. Either letter case is accepted and a blank reads as 0; other
// characters are not checked.
void HexToBytes(uint8_t* out, const char* hex, int digitCount);
