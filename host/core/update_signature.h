#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "update_manifest.h"

// Detached package signatures in the minisign format: Ed25519 (libsodium), the signer's
// 8-byte key id carried in the key and in every signature, a trusted comment covered by a
// second signature. Packages are signed over their BLAKE2b-512 hash ("ED"); signatures of
// the whole message ("Ed") are accepted too.
namespace tolven::update {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId keyId{};
  std::array<std::uint8_t, 32> key{};
};

struct SecretKey {
  KeyId keyId{};
  std::array<std::uint8_t, 64> key{};
};

struct Signature {
  bool prehashed = true;
  KeyId keyId{};
  std::array<std::uint8_t, 64> signature{};
  std::string trustedComment;
  std::array<std::uint8_t, 64> globalSignature{};  // over signature + trusted comment
};

inline constexpr const char* kSignatureFailed = "The signature verification failed";
inline constexpr const char* kDifferentKey = "The signature was created with a different key than the one provided";

std::string base64Encode(std::string_view bytes);
std::optional<std::string> base64Decode(std::string_view text);

// The key id as minisign prints it: 16 upper-case hex digits of the little-endian number.
std::string keyIdHex(const KeyId& id);

// Reads a public key given as the key file's text, as the base64 of that text (the form
// the build setting holds), or as the bare key line.
Parsed<PublicKey> parsePublicKey(std::string_view text);

// Reads a signature given as the .sig file's text or as the base64 of that text (the form
// release manifests carry).
Parsed<Signature> parseSignature(std::string_view text);

// Checks `data` against the signature; nothing when it holds, else the refusal text.
std::optional<std::string> verify(const PublicKey& key, const Signature& signature, std::string_view data);

// Reads an unencrypted secret key file, or an encrypted one with its password.
Parsed<SecretKey> parseSecretKey(std::string_view fileText, std::string_view password = {});

struct KeyFiles {
  std::string publicKeyFile;
  std::string secretKeyFile;  // unencrypted: keep it out of the repository
};

KeyFiles generateKeyFiles();

// The .sig file's text for `data`, prehashed, with this trusted comment.
std::string signData(const SecretKey& key, std::string_view data, std::string_view trustedComment);

}  // namespace tolven::update
