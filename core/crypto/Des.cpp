/*
 * Wraps nettle's DES in CDes and builds two-key triple DES from three passes per block, re-keying
 * the caller's CDes before each pass. Blocks are handled independently of each other.
 */
#include "core/crypto/Des.h"

#include <cstring>
#include <vector>

void CDes::SetKey(const uint8_t key[8]) {
  // nettle ignores parity bits; its result only flags weak keys, which DES allows.
  des_set_key(&ctx_, key);
}

void CDes::EncryptBlock(const uint8_t in[8], uint8_t out[8]) const {
  des_encrypt(&ctx_, 8, out, in);
}

void CDes::DecryptBlock(const uint8_t in[8], uint8_t out[8]) const {
  des_decrypt(&ctx_, 8, out, in);
}

void TripleDesEncrypt(const uint8_t* plain, const uint8_t key[16], CDes& des, uint8_t* out,
                      int length) {
  if (length < 0) length = 0;
  // Leaves room for at least the 0x80 byte: length 5 gives 1 block, length 8 gives 2.
  const int blocks = (length + 8) / 8;
  std::vector<uint8_t> work(static_cast<size_t>(blocks) * 8, 0);
  if (length > 0) std::memcpy(work.data(), plain, static_cast<size_t>(length));
  work[static_cast<size_t>(length)] = 0x80;
  uint8_t a[8], b[8];
  for (int i = 0; i < blocks; ++i) {
    des.SetKey(key);
    des.EncryptBlock(&work[i * 8], a);
    des.SetKey(key + 8);
    des.DecryptBlock(a, b);
    des.SetKey(key);
    des.EncryptBlock(b, out + i * 8);
  }
}

void TripleDesDecrypt(const uint8_t* cipher, const uint8_t key[16], CDes& des, uint8_t* out,
                      int length) {
  uint8_t a[8], b[8];
  // Each block is read in full before its output is written, so out may be the cipher buffer
  // itself.
  for (int i = 0; i + 1 <= length / 8; ++i) {
    des.SetKey(key);
    des.DecryptBlock(cipher + i * 8, a);
    des.SetKey(key + 8);
    des.EncryptBlock(a, b);
    des.SetKey(key);
    des.DecryptBlock(b, out + i * 8);
  }
}
