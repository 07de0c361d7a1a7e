/*
 * Checks the DES, SHA-256, remembered password and file digest code against fixed vectors and by
 * round trips. The cipher and hash tests work on memory alone and share the two hex helpers. The
 * password test also sends the encoded text through an ini file on disk. The digest tests run on a
 * fixture that starts a dispatcher module and writes files into a temporary folder. Their
 * asynchronous requests are answered through delegates, so the test waits for the answers before
 * it reads the results.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/config/IniFile.h"
#include "core/crypto/Des.h"
#include "core/crypto/FileDigest.h"
#include "core/crypto/RememberedPassword.h"
#include "core/crypto/Sha256.h"
#include "core/dispatch/CTrdDispatcher.h"
#include "core/module/ModuleRegistry.h"
#include "platform/base/TextConv.h"
#include "tests/support/WaitUntil.h"

namespace {

// Takes two digits at a time, so "4e6f" gives 0x4e and 0x6f. An odd last digit is dropped, and
// std::stoi throws when a pair does not start with a hex digit.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Gives lowercase digits, high half of the byte first, so the expected strings compared with it
// must be lowercase too.
std::string ToHex(const uint8_t* bytes, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

TEST(DesTest, SingleBlock_PublishedVectors) {
  const struct {
    const char* key;
    const char* plain;
    const char* cipher;
  } cases[] = {
      // FIPS 81 appendix B example ("Now is t").
      {"0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
      // The classic worked example of the algorithm.
      {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
      // SP 800-17 variable-plaintext test: weak all-ones-parity key, first entry.
      {"0101010101010101", "8000000000000000", "95f8a5e5dd31d900"},
  };
  for (const auto& c : cases) {
    CDes des;
    // The temporary vector lives until the end of this statement, so its bytes are valid for the
    // whole SetKey call but not after it.
    des.SetKey(FromHex(c.key).data());
    uint8_t out[8], back[8];
    des.EncryptBlock(FromHex(c.plain).data(), out);
    EXPECT_EQ(ToHex(out, 8), c.cipher) << c.key;
    des.DecryptBlock(out, back);
    EXPECT_EQ(ToHex(back, 8), c.plain) << c.key;
  }
}

TEST(DesTest, TripleEncrypt_TwoKeyEdeEcbVector) {
  // Checked against an independent two-key EDE ECB implementation (OpenSSL des-ede).
  const auto key = FromHex("0123456789abcdef23456789abcdef01");
  const std::string plain = "Now is t";
  // Eight bytes of input give 16 of output, because a full padding block follows. Only the first
  // block is compared, as the reference value covers the data without padding.
  std::vector<uint8_t> out(16);
  CDes des;
  TripleDesEncrypt(reinterpret_cast<const uint8_t*>(plain.data()), key.data(), des, out.data(), 8);
  EXPECT_EQ(ToHex(out.data(), 8), "b7835779ee26acb7");
}

TEST(DesTest, TripleEncrypt_LengthsAndPadding) {
  const auto key = FromHex("0123456789abcdeffedcba9876543210");
  for (int length : {0, 5, 7, 8, 9, 16, 2048}) {
    std::vector<uint8_t> plain(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i) plain[i] = static_cast<uint8_t>('a' + i % 26);
    // There is room for at least one padding byte whatever the length: 0 and 7 give 8, 8 gives 16,
    // 2048 gives 2056.
    const size_t outLength = static_cast<size_t>(length / 8 + 1) * 8;
    std::vector<uint8_t> cipher(outLength), back(outLength);
    CDes des;
    TripleDesEncrypt(plain.data(), key.data(), des, cipher.data(), length);
    TripleDesDecrypt(cipher.data(), key.data(), des, back.data(), static_cast<int>(outLength));
    ASSERT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + length), plain) << length;
    // Padding is one 0x80 byte and then zeros up to the end of the block. The decrypted buffer
    // keeps it, so the data is compared over the first length bytes only.
    EXPECT_EQ(back[length], 0x80) << length;
    for (size_t i = static_cast<size_t>(length) + 1; i < outLength; ++i) EXPECT_EQ(back[i], 0);
  }
}

// With both key halves equal, the decrypt step of encrypt-decrypt-encrypt undoes the first
// encryption, and what remains is one plain DES pass.
TEST(DesTest, EqualHalves_EqualSingleDes) {
  const auto half = FromHex("133457799bbcdff1");
  std::vector<uint8_t> key(half);
  key.insert(key.end(), half.begin(), half.end());
  const auto block = FromHex("0123456789abcdef");
  uint8_t triple[16], single[8];
  CDes des;
  TripleDesEncrypt(block.data(), key.data(), des, triple, 8);
  des.SetKey(half.data());
  des.EncryptBlock(block.data(), single);
  EXPECT_EQ(ToHex(triple, 8), ToHex(single, 8));
}

TEST(Sha256Test, PublishedVectors) {
  const std::string abc = "abc";
  EXPECT_EQ(CStringToUtf8(Sha256Hex(reinterpret_cast<const uint8_t*>(abc.data()), abc.size())),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 36 bytes: the size the file fingerprint hashes.
  const std::string text = "abcdbcdecdefdefgefghfghighijhijkijkl";
  // Sha256Hex36 takes no length, so a shorter text here would make it read past the end of the
  // string.
  ASSERT_EQ(text.size(), 36u);
  EXPECT_EQ(CStringToUtf8(Sha256Hex36(reinterpret_cast<const uint8_t*>(text.data()))),
            CStringToUtf8(Sha256Hex(reinterpret_cast<const uint8_t*>(text.data()), 36)));
  EXPECT_EQ(CStringToUtf8(Sha256Hex36(reinterpret_cast<const uint8_t*>(text.data()))).size(), 64u);
}

TEST(RememberedPasswordTest, WrittenAndReadBackByteForByte) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const CString path = Utf8ToCString(dir.path().toStdString() + "/config.ini");
  const struct {
    const char16_t* password;
    const char* hex;  // empty: only the round trip is checked
  } cases[] = {
      {u"secret12", "79575E6848BC875B1EF8AD29C03B3535"},  // 8 bytes: 16 of cipher text
      {u"a", ""},
      {u"密码Pass", ""},  // GBK in the profile
  };
  for (const auto& c : cases) {
    const CString hex = EncodeRememberedPassword(c.password, kDefaultProfileKey);
    if (*c.hex) {
      EXPECT_EQ(CStringToUtf8(hex), c.hex);
    }
    // The value is written through one IniFile and read through another, so the comparison does
    // not rest on what the writing object holds in memory.
    IniFile ini;
    ini.SetPath(path);
    ASSERT_TRUE(ini.SetString(u"User_Profile.Password", hex));
    ASSERT_TRUE(ini.SetInt(u"User_Profile.RememberPsd", 1));
    IniFile again;
    again.SetPath(path);
    const CString stored = again.GetString(u"User_Profile.Password", u"");
    EXPECT_EQ(stored, hex);
    EXPECT_EQ(DecodeRememberedPassword(stored, kDefaultProfileKey), CString(c.password));
  }
  std::ifstream raw(dir.path().toStdString() + "/config.ini", std::ios::binary);
  std::string file((std::istreambuf_iterator<char>(raw)), std::istreambuf_iterator<char>());
  EXPECT_EQ(file.find("secret"), std::string::npos);
}

TEST(RememberedPasswordTest, OtherKeyOrDamagedTextGivesNoPassword) {
  const CString hex = EncodeRememberedPassword(u"secret12", kDefaultProfileKey);
  // A wrong key need not give an empty result, so the test asks only that the password does not
  // come back.
  EXPECT_NE(DecodeRememberedPassword(hex, "another-key-1234"), CString(u"secret12"));
  EXPECT_TRUE(DecodeRememberedPassword(u"XYZ", kDefaultProfileKey).IsEmpty());
  // Ten hex digits are 5 bytes, less than one 8-byte cipher block.
  EXPECT_TRUE(DecodeRememberedPassword(hex.Left(10), kDefaultProfileKey).IsEmpty());
  EXPECT_TRUE(EncodeRememberedPassword(u"", kDefaultProfileKey).IsEmpty());
}

// Runs each test with a freshly registered dispatcher and its own temporary folder. The registry
// is reset before and after, so no registration carries over from one test to the next.
class FileDigestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ModuleRegistry::ResetForTests();
    RegisterModule<ITrdDispatch, CTrdDispatcher>();
    InitAllModules();
  }
  void TearDown() override {
    UninitAllModules();
    ModuleRegistry::ResetForTests();
  }
  // Fills the file in pieces of 64 KiB, the last one shorter if needed; zero bytes skip the loop
  // and leave an empty file. The stream closes on return, so the data is written out before the
  // caller uses the path.
  std::string Write(const std::string& name, size_t bytes) {
    const std::string path = dir.path().toStdString() + "/" + name;
    std::ofstream out(path, std::ios::binary);
    std::string chunk(1 << 16, 'x');
    for (size_t left = bytes; left > 0;) {
      const size_t n = std::min(left, chunk.size());
      out.write(chunk.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
    return path;
  }
  struct Answer {
    bool done = false;
    FileDigestResult result;
    // Copies the result while the callback runs, so the test need not rely on the pointer
    // afterwards.
    void On(AsyContext*, void* r) {
      done = true;
      result = *static_cast<FileDigestResult*>(r);
    }
  };
  QTemporaryDir dir;
};

TEST_F(FileDigestTest, EmptyFile_IsSha256OfSha1AndMd5OfNothing) {
  const std::string path = Write("empty", 0);
  // SHA-1 of nothing, then MD5 of nothing.
  const auto bytes = FromHex(
      "da39a3ee5e6b4b0d3255bfef95601890afd80709"
      "d41d8cd98f00b204e9800998ecf8427e");
  // 20 bytes of SHA-1 and 16 of MD5 make the 36 that Sha256Hex36 reads.
  ASSERT_EQ(bytes.size(), 36u);
  const CString digest = ComputeFileDigest(Utf8ToCString(path), nullptr);
  EXPECT_EQ(digest, Sha256Hex36(bytes.data()));
  EXPECT_EQ(digest.GetLength(), 64);
}

TEST_F(FileDigestTest, Request_DigestMissingFileAndCancel) {
  FileDigest digest;
  // The file to be cancelled is 64 MiB against 3 MiB for the other, and its request is the last
  // one made, so that Cancel finds it still pending.
  const std::string big = Write("big", 64u << 20);
  const std::string small = Write("small", 3u << 20);
  Answer ok, missing, cancelled;
  digest.Request(u"t1", Utf8ToCString(small), MakeDelegate(&ok, &Answer::On), nullptr);
  digest.Request(u"t2", Utf8ToCString(dir.path().toStdString() + "/none"),
                 MakeDelegate(&missing, &Answer::On), nullptr);
  digest.Request(u"t3", Utf8ToCString(big), MakeDelegate(&cancelled, &Answer::On), nullptr);
  // Cancel gives 1 for a pending request and 0 for an unknown id. A cancelled request is still
  // answered, with code -1, which is why the wait below includes it.
  EXPECT_EQ(digest.Cancel(u"t3"), 1);
  EXPECT_EQ(digest.Cancel(u"nobody"), 0);
  ASSERT_TRUE(WaitUntil([&] { return ok.done && missing.done && cancelled.done; }, 30000));
  EXPECT_EQ(ok.result.Code, 0);
  EXPECT_EQ(ok.result.Digest, ComputeFileDigest(Utf8ToCString(small), nullptr));
  EXPECT_EQ(missing.result.Code, -1);
  EXPECT_TRUE(missing.result.Digest.IsEmpty());
  EXPECT_EQ(cancelled.result.Code, -1);
  EXPECT_EQ(digest.Cancel(u"t3"), 0);  // no longer pending
}

TEST_F(FileDigestTest, UnreadableWhole_IsNoDigest) {
  // A folder opens but gives no data: never a digest of what was read.
  EXPECT_TRUE(ComputeFileDigest(Utf8ToCString(dir.path().toStdString()), nullptr).IsEmpty());
}

}  // namespace
