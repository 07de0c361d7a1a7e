#pragma once
// DES (FIPS 46-3) and two-key triple DES in ECB mode; the remembered password of the
// profile is kept this way. The block cipher is nettle's. Any thread; each caller
// uses its own CDes.

#include <nettle/des.h>

#include <cstdint>

class CDes {
 public:
  virtual ~CDes() = default;

  // Schedules the 16 round keys of an 8-byte key; parity bits are ignored.
  void SetKey(const uint8_t key[8]);
  void EncryptBlock(const uint8_t in[8], uint8_t out[8]) const;
  void DecryptBlock(const uint8_t in[8], uint8_t out[8]) const;

 private:
  des_ctx ctx_{};
};

// Pads with 0x80 and zeros to the next multiple of 8 (a whole extra block when the
// length already is one) and enciphers every block: E(K1) D(K2) E(K1). out receives
// (length / 8 + 1) * 8 bytes.
void TripleDesEncrypt(const uint8_t* plain, const uint8_t key[16], CDes& des, uint8_t* out,
                      int length);
// Deciphers length / 8 whole blocks (a trailing remainder is ignored): D(K1) E(K2)
// D(K1). The padding stays in the output.
void TripleDesDecrypt(const uint8_t* cipher, const uint8_t key[16], CDes& des, uint8_t* out,
                      int length);
