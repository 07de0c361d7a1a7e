/*
 * Turns a password into hex text and back. Encoding goes from code page bytes through padded
 * triple DES to hex; decoding checks the text, reverses those steps and cuts the padding off. Both
 * directions need the same 16-byte key, which ProfileKey takes from the configuration or the
 * built-in default.
 */
#include "core/crypto/RememberedPassword.h"

#include <vector>

#include "core/config/IConfig.h"
#include "core/config/IniFile.h"
#include "core/crypto/Des.h"
#include "core/module/ModuleRegistry.h"
#include "core/text/Hex.h"
#include "platform/base/TextConv.h"

namespace {

// Two 8-byte DES keys need 16 bytes; with printable ASCII only, bytes and characters count the
// same.
bool IsProfileKey(const std::string& key) {
  if (key.size() != 16) return false;
  for (unsigned char c : key)
    if (c < 0x20 || c > 0x7e) return false;
  return true;
}

}  // namespace

std::string ProfileKey() {
  if (IConfig* config = GetModule<IConfig>()) {
    const std::string key =
        CStringToUtf8(config->GetAppConfig()->GetString(u"Security.ProfileKey", u""));
    if (IsProfileKey(key)) return key;
  }
  return kDefaultProfileKey;
}

CString EncodeRememberedPassword(const CString& password, const std::string& key16) {
  if (password.IsEmpty() || key16.size() != 16) return CString();
  const std::string plain = CStringToAnsi(password);
  const int length = static_cast<int>(plain.size());
  // Must match what TripleDesEncrypt writes: 8 password bytes give 16 cipher bytes and 32 hex
  // digits.
  std::vector<uint8_t> cipher(static_cast<size_t>(length / 8 + 1) * 8);
  CDes des;
  TripleDesEncrypt(reinterpret_cast<const uint8_t*>(plain.data()),
                   reinterpret_cast<const uint8_t*>(key16.data()), des, cipher.data(), length);
  std::string hex(cipher.size() * 2, '\0');
  BytesToHex(static_cast<int>(hex.size()), hex.data(), cipher.data());
  return Utf8ToCString(hex);
}

CString DecodeRememberedPassword(const CString& hex, const std::string& key16) {
  const std::string text = CStringToUtf8(hex);
  // One 8-byte block is 16 hex digits, so any other multiple can't be whole blocks.
  if (text.empty() || key16.size() != 16 || text.size() % 16 != 0) return CString();
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')))
      return CString();
  std::vector<uint8_t> cipher(text.size() / 2);
  HexToBytes(cipher.data(), text.data(), static_cast<int>(text.size()));
  std::vector<uint8_t> plain(cipher.size());
  CDes des;
  TripleDesDecrypt(cipher.data(), reinterpret_cast<const uint8_t*>(key16.data()), des,
                   plain.data(), static_cast<int>(cipher.size()));
  size_t end = plain.size();
  // Searches from the end: only zeros follow the padding's 0x80, so an equal byte inside the
  // password is kept. Without the mark the whole output is returned.
  for (size_t i = plain.size(); i > 0; --i) {
    if (plain[i - 1] == 0x80) {
      end = i - 1;
      break;
    }
  }
  return AnsiToCString(std::string_view(reinterpret_cast<const char*>(plain.data()), end));
}
