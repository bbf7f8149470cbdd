/*
 * Reads, checks and writes minisign-format keys and signatures with libsodium's Ed25519, BLAKE2b
 * and base64. Text goes through unwrap and lines, then base64Decode, and the binary parts are
 * split at fixed offsets into PublicKey, Signature or SecretKey. verify checks the data's
 * signature and then the signature over the trusted comment. signData and generateKeyFiles write
 * files in the same layout these parsers accept. ensureSodium is called before libsodium is used.
 */
#include "update_signature.h"

#include <sodium.h>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace tolven::update {
namespace {

// A two-byte algorithm tag, an eight-byte key id, then the 32-byte public key or 64-byte
// signature, as the copies at offsets 2 and 10 below read them.
constexpr std::size_t kPublicKeyBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;
// As parseSecretKey reads it: tags at 0, 2 and 4, a 32-byte salt at 6, eight-byte limits at 38 and
// 46, then id, 64-byte secret key and 32-byte checksum from 54.
constexpr std::size_t kSecretKeyBytes = 2 + 2 + 2 + 32 + 8 + 8 + 8 + 64 + 32;
constexpr std::size_t kKeynumSkBytes = 8 + 64 + 32;
constexpr const char* kUntrusted = "untrusted comment:";
constexpr const char* kTrusted = "trusted comment: ";

void ensureSodium() {
  // The static runs sodium_init once; it returns 1 when already initialised, so >= 0 accepts both,
  // and a failure throws on every later call.
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium could not be initialised");
}

std::string trimLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return std::string(line);
}

// Splits on newlines, trims each line and drops trailing empty ones, so "a\nb\n" gives two lines;
// empty lines in the middle stay and change the counts the parsers check.
std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    out.push_back(trimLine(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// A text that is not itself a key or signature file may be the base64 of one.
std::string unwrap(std::string_view text) {
  const std::string trimmed = trimLine(text);
  if (startsWith(trimmed, kUntrusted)) return trimmed;
  // The decoded text is used only when it starts with the comment header; otherwise the trimmed
  // text stays, which lets a bare one-line public key through.
  if (const auto decoded = base64Decode(trimmed); decoded && startsWith(*decoded, kUntrusted)) return *decoded;
  return trimmed;
}

std::uint64_t le64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void blake2b(std::uint8_t* out, std::size_t outLen, std::string_view data) {
  crypto_generichash(out, outLen, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
  ensureSodium();
  // The length libsodium gives counts the terminating NUL, so the string is cut at strlen
  // afterwards.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
  ensureSodium();
  std::string out(text.size() * 3 / 4 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Any character left unconsumed, such as trailing text after the base64, makes the decode fail.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// Prints the id as a little-endian number, most significant nibble first, so id bytes 01 02 … 08
// show as "0807060504030201".
std::string keyIdHex(const KeyId& id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::uint64_t v = le64(id.data());
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, v >>= 4) out[static_cast<std::size_t>(i)] = kHex[v & 0xF];
  return out;
}

Parsed<PublicKey> parsePublicKey(std::string_view text) {
  const auto fail = [](const std::string& why) {
    return Parsed<PublicKey>{std::nullopt, "The public key could not be read: " + why};
  };
  const auto ls = lines(unwrap(text));
  std::string keyLine;
  // Accepts either a bare key line or a comment line followed by the key line.
  if (ls.size() == 1 && !startsWith(ls[0], kUntrusted)) keyLine = ls[0];
  else if (ls.size() == 2 && startsWith(ls[0], kUntrusted)) keyLine = ls[1];
  else return fail("expected a comment line and a key line");
  const auto bytes = base64Decode(keyLine);
  if (!bytes || bytes->size() != kPublicKeyBytes) return fail("the key line is not a minisign public key");
  if (bytes->compare(0, 2, "Ed") != 0) return fail("unsupported key algorithm");
  PublicKey key;
  std::memcpy(key.keyId.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  return {key, {}};
}

Parsed<Signature> parseSignature(std::string_view text) {
  const auto fail = [](const std::string& why) {
    return Parsed<Signature>{std::nullopt, "The signature could not be read: " + why};
  };
  const auto ls = lines(unwrap(text));
  if (ls.size() != 4 || !startsWith(ls[0], kUntrusted) || !startsWith(ls[2], kTrusted)) {
    return fail("expected four lines: a comment, the signature, the trusted comment and its signature");
  }
  const auto sig = base64Decode(ls[1]);
  if (!sig || sig->size() != kSignatureBytes) return fail("the signature line is malformed");
  Signature s;
  // "ED" marks a signature over the data's BLAKE2b-512 hash and "Ed" one over the data itself;
  // verify uses this flag to pick what it checks.
  if (sig->compare(0, 2, "ED") == 0) s.prehashed = true;
  else if (sig->compare(0, 2, "Ed") == 0) s.prehashed = false;
  else return fail("unsupported signature algorithm");
  std::memcpy(s.keyId.data(), sig->data() + 2, 8);
  std::memcpy(s.signature.data(), sig->data() + 10, 64);
  // Everything after "trusted comment: " is kept as the comment, trailing spaces already trimmed
  // by lines.
  s.trustedComment = ls[2].substr(std::strlen(kTrusted));
  const auto global = base64Decode(ls[3]);
  if (!global || global->size() != 64) return fail("the trusted comment's signature is malformed");
  std::memcpy(s.globalSignature.data(), global->data(), 64);
  return {s, {}};
}

std::optional<std::string> verify(const PublicKey& key, const Signature& signature, std::string_view data) {
  ensureSodium();
  // Key ids are compared before any cryptography, so a signature from another key reports
  // kDifferentKey rather than kSignatureFailed.
  if (key.keyId != signature.keyId) return std::string(kDifferentKey);
  std::array<std::uint8_t, 64> hash{};
  const unsigned char* message = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t messageLength = data.size();
  if (signature.prehashed) {
    blake2b(hash.data(), hash.size(), data);
    message = hash.data();
    messageLength = hash.size();
  }
  if (crypto_sign_verify_detached(signature.signature.data(), message, messageLength, key.key.data()) != 0) {
    return std::string(kSignatureFailed);
  }
  // The trusted comment is only trusted once its own signature holds.
  std::string covered(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  // The second signature covers the 64 signature bytes followed by the trusted comment, the same
  // bytes signData signs.
  covered += signature.trustedComment;
  if (crypto_sign_verify_detached(signature.globalSignature.data(),
                                  reinterpret_cast<const unsigned char*>(covered.data()), covered.size(),
                                  key.key.data()) != 0) {
    return std::string(kSignatureFailed);
  }
  return std::nullopt;
}

Parsed<SecretKey> parseSecretKey(std::string_view fileText, std::string_view password) {
  ensureSodium();
  const auto fail = [](const std::string& why) {
    return Parsed<SecretKey>{std::nullopt, "The secret key could not be read: " + why};
  };
  const auto ls = lines(unwrap(fileText));
  if (ls.size() != 2 || !startsWith(ls[0], kUntrusted)) return fail("expected a comment line and a key line");
  auto bytes = base64Decode(ls[1]);
  if (!bytes || bytes->size() != kSecretKeyBytes) return fail("the key line is not a minisign secret key");
  auto* raw = reinterpret_cast<std::uint8_t*>(bytes->data());
  // Requires "Ed" at bytes 0–1 and "B2" at bytes 4–5; bytes 2–3 decide below whether the key part
  // is encrypted.
  if (std::memcmp(raw, "Ed", 2) != 0 || std::memcmp(raw + 4, "B2", 2) != 0) return fail("unsupported key algorithm");
  std::uint8_t* keynumSk = raw + 2 + 2 + 2 + 32 + 8 + 8;
  if (std::memcmp(raw + 2, "Sc", 2) == 0) {
    if (password.empty()) return fail("the key is encrypted; give its password");
    std::array<std::uint8_t, kKeynumSkBytes> stream{};
    // The scrypt stream, as long as id, key and checksum together, is XORed over them; salt is
    // bytes 6–37 and the two limits the little-endian words at 38 and 46.
    if (crypto_pwhash_scryptsalsa208sha256(stream.data(), stream.size(), password.data(), password.size(), raw + 6,
                                           le64(raw + 38), static_cast<std::size_t>(le64(raw + 46))) != 0) {
      return fail("the key's password could not be applied (out of memory?)");
    }
    for (std::size_t i = 0; i < kKeynumSkBytes; ++i) keynumSk[i] ^= stream[i];
    sodium_memzero(stream.data(), stream.size());
  } else if (raw[2] != 0 || raw[3] != 0) {
    return fail("unsupported key encryption");
  }
  // The checksum covers the algorithm, the key id and the key; a wrong password fails it.
  // minisign leaves it zero in keys it writes unencrypted.
  std::string covered(reinterpret_cast<const char*>(raw), 2);
  covered.append(reinterpret_cast<const char*>(keynumSk), 8 + 64);
  std::array<std::uint8_t, 32> check{};
  blake2b(check.data(), check.size(), covered);
  sodium_memzero(covered.data(), covered.size());
  if (sodium_memcmp(check.data(), keynumSk + 72, 32) != 0 && !sodium_is_zero(keynumSk + 72, 32)) {
    return fail("wrong password or damaged key");
  }
  // An Ed25519 secret key is its seed followed by its public key: they must belong together.
  std::array<std::uint8_t, 32> pk{};
  std::array<std::uint8_t, 64> rebuilt{};
  // Rebuilding from the 32-byte seed gives a 64-byte secret key ending in the public key;
  // comparing it with the stored 64 bytes is a second check on the decrypted bytes.
  crypto_sign_seed_keypair(pk.data(), rebuilt.data(), keynumSk + 8);
  const bool consistent = sodium_memcmp(rebuilt.data(), keynumSk + 8, 64) == 0;
  sodium_memzero(rebuilt.data(), rebuilt.size());
  if (!consistent) return fail("wrong password or damaged key");
  SecretKey key;
  std::memcpy(key.keyId.data(), keynumSk, 8);
  std::memcpy(key.key.data(), keynumSk + 8, 64);
  // The decoded file bytes are wiped once key holds its own copy.
  sodium_memzero(bytes->data(), bytes->size());
  return {key, {}};
}

KeyFiles generateKeyFiles() {
  ensureSodium();
  std::array<std::uint8_t, 32> pk{};
  std::array<std::uint8_t, 64> sk{};
  crypto_sign_keypair(pk.data(), sk.data());
  KeyId id{};
  // The key id is random bytes, separate from the key itself.
  randombytes_buf(id.data(), id.size());

  std::string pub = "Ed";
  pub.append(reinterpret_cast<const char*>(id.data()), 8);
  pub.append(reinterpret_cast<const char*>(pk.data()), 32);

  std::string sec(kSecretKeyBytes, '\0');
  auto* raw = reinterpret_cast<std::uint8_t*>(sec.data());
  std::memcpy(raw, "Ed", 2);  // kdf bytes stay zero: not encrypted
  std::memcpy(raw + 4, "B2", 2);
  std::uint8_t* keynumSk = raw + 2 + 2 + 2 + 32 + 8 + 8;
  std::memcpy(keynumSk, id.data(), 8);
  std::memcpy(keynumSk + 8, sk.data(), 64);
  // The checksum hashes "Ed" plus the id and secret key, the same bytes parseSecretKey hashes,
  // into the last 32 bytes.
  std::string covered("Ed");
  covered.append(reinterpret_cast<const char*>(keynumSk), 72);
  blake2b(keynumSk + 72, 32, covered);
  sodium_memzero(covered.data(), covered.size());
  sodium_memzero(sk.data(), sk.size());

  KeyFiles files;
  // Each file ends in a newline, which lines drops as a trailing empty line when read back.
  files.publicKeyFile = "untrusted comment: minisign public key " + keyIdHex(id) + "\n" + base64Encode(pub) + "\n";
  files.secretKeyFile = "untrusted comment: minisign secret key (unencrypted)\n" + base64Encode(sec) + "\n";
  sodium_memzero(sec.data(), sec.size());
  return files;
}

std::string signData(const SecretKey& key, std::string_view data, std::string_view trustedComment) {
  ensureSodium();
  // A newline in the comment would break the four-line layout parseSignature requires.
  if (trustedComment.find('\n') != std::string_view::npos) throw std::invalid_argument("a trusted comment is one line");
  std::array<std::uint8_t, 64> hash{};
  // These signatures always cover the BLAKE2b-512 hash and carry the "ED" tag, so verify takes the
  // prehashed path for them.
  blake2b(hash.data(), hash.size(), data);
  std::array<std::uint8_t, 64> sig{};
  crypto_sign_detached(sig.data(), nullptr, hash.data(), hash.size(), key.key.data());
  std::string covered(reinterpret_cast<const char*>(sig.data()), sig.size());
  covered += trustedComment;
  std::array<std::uint8_t, 64> global{};
  crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(covered.data()), covered.size(),
                       key.key.data());
  std::string line = "ED";
  line.append(reinterpret_cast<const char*>(key.keyId.data()), 8);
  line.append(reinterpret_cast<const char*>(sig.data()), 64);
  return "untrusted comment: signature from Tolven release key " + keyIdHex(key.keyId) + "\n" + base64Encode(line) +
         "\n" + kTrusted + std::string(trustedComment) + "\n" +
         base64Encode(std::string_view(reinterpret_cast<const char*>(global.data()), global.size())) + "\n";
}

}  // namespace tolven::update
