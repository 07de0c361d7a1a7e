/*
 * Hashes a byte range with Poco's SHA-256 engine and returns the digest as hex text; the 36-byte
 * form just fixes the length.
 */
#include "core/crypto/Sha256.h"

#include <Poco/DigestEngine.h>
#include <Poco/SHA2Engine.h>

#include "platform/base/TextConv.h"

CString Sha256Hex(const uint8_t* bytes, size_t length) {
  Poco::SHA2Engine engine(Poco::SHA2Engine::SHA_256);
  engine.update(bytes, static_cast<unsigned>(length));
  return Utf8ToCString(Poco::DigestEngine::digestToHex(engine.digest()));
}

CString Sha256Hex36(const uint8_t bytes[36]) { return Sha256Hex(bytes, 36); }
