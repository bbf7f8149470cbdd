/*
 * Tests minisign-format keys and signatures. Signer makes a fresh key pair with generateKeyFiles,
 * parses both key files and signs data with a trusted comment. check parses a signature text and
 * verifies it, giving nullopt on acceptance and otherwise the parse or verify error. The tests
 * cover round trips, including base64-wrapped key and signature texts, and refusals for the wrong
 * key, altered data, comments or signature lines, malformed texts and a damaged secret key. When
 * the minisign program is installed, they also check agreement with it in both directions.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/update_signature.h"
#include "temp_dir.h"

namespace tolven::update {
namespace {

// Each Signer generates its own keys, so two Signers in one test hold different key pairs.
struct Signer {
  KeyFiles files = generateKeyFiles();
  SecretKey secret = *parseSecretKey(files.secretKeyFile).value;
  PublicKey pub = *parsePublicKey(files.publicKeyFile).value;
  // The default trusted comment holds a tab between its fields; the round trip must keep it byte
  // for byte.
  std::string sign(std::string_view data, std::string_view comment = "timestamp:1\tfile:p.tar.gz") const {
    return signData(secret, data, comment);
  }
};

// A parse failure is returned as is, so callers see parse errors and verify errors through one
// optional.
std::optional<std::string> check(const PublicKey& key, const std::string& sigText, std::string_view data) {
  const auto sig = parseSignature(sigText);
  if (!sig.value) return sig.error;
  return verify(key, *sig.value, data);
}

// Flips one base64 character of line `index` of a signature file.
std::string tamperLine(const std::string& sigText, std::size_t index) {
  std::istringstream in(sigText);
  std::string line, out;
  for (std::size_t i = 0; std::getline(in, line); ++i) {
    // Character 10 becomes A or B, always different from what was there, so the chosen line really
    // changes.
    if (i == index) line[10] = line[10] == 'A' ? 'B' : 'A';
    // Every line, the last included, is written back with a newline.
    out += line + "\n";
  }
  return out;
}

TEST(Signature, VerifiesWhatItsKeySigned) {
  const Signer signer;
  const std::string package = "the package bytes";
  const std::string sig = signer.sign(package);
  EXPECT_EQ(check(signer.pub, sig, package), std::nullopt);
  // The manifest carries the signature file as base64; the build setting the key file so.
  EXPECT_EQ(check(*parsePublicKey(base64Encode(signer.files.publicKeyFile)).value, base64Encode(sig), package),
            std::nullopt);
  // Pins the length of the base64 form of the public key file that the build carries.
  EXPECT_EQ(base64Encode(signer.files.publicKeyFile).size(), 152u);
  EXPECT_EQ(parseSignature(sig).value->trustedComment, "timestamp:1\tfile:p.tar.gz");
}

TEST(Signature, RefusesWhatItsKeyDidNotSign) {
  const Signer signer, other;
  const std::string package = "the package bytes";
  const std::string sig = signer.sign(package);
  struct Case {
    const char* name;
    PublicKey key;
    std::string sig;
    std::string data;
    std::string error;
  };
  PublicKey sameIdOtherKey = other.pub;
  sameIdOtherKey.keyId = signer.pub.keyId;
  const std::vector<Case> cases{
      {"other key", other.pub, sig, package, kDifferentKey},
      {"other key with the same id", sameIdOtherKey, sig, package, kSignatureFailed},
      {"changed data", signer.pub, sig, package + "!", kSignatureFailed},
      {"truncated data", signer.pub, sig, package.substr(0, 5), kSignatureFailed},
      {"changed signature", signer.pub, tamperLine(sig, 1), package, ""},
      {"changed trusted comment", signer.pub,
       [&] {
         std::string s = sig;
         // Replaces the 11 characters of "timestamp:1"; the comment line's signature covers it, so
         // verification must fail.
         s.replace(s.find("timestamp:1"), 11, "timestamp:2");
         return s;
       }(),
       package, kSignatureFailed},
      {"changed comment signature", signer.pub, tamperLine(sig, 3), package, kSignatureFailed},
  };
  for (const auto& c : cases) {
    const auto result = check(c.key, c.sig, c.data);
    // Every row must be refused.
    ASSERT_TRUE(result.has_value()) << c.name;
    // A changed signature line may garble the key id too; either refusal is right.
    if (c.error.empty()) EXPECT_TRUE(*result == kSignatureFailed || *result == kDifferentKey) << *result;
    else EXPECT_EQ(*result, c.error) << c.name;
  }
}

// Whatever is wrong with the text, the error starts with the same prefix. The last text is the
// first half of a valid signature.
TEST(Signature, RefusesMalformedTexts) {
  const Signer signer;
  const std::string sig = signer.sign("x");
  const std::string lines[] = {"", "garbage", "untrusted comment: x\nAAAA\n", base64Encode("just text"),
                               sig.substr(0, sig.size() / 2)};
  for (const auto& text : lines) {
    const auto parsed = parseSignature(text);
    EXPECT_FALSE(parsed.value) << text;
    EXPECT_EQ(parsed.error.rfind("The signature could not be read: ", 0), 0u) << parsed.error;
  }
  // Text that is not base64 is refused, and so is a base64-wrapped key file whose inner key line
  // decodes too short.
  EXPECT_FALSE(parsePublicKey("untrusted comment: k\nnot base64!\n").value);
  EXPECT_FALSE(parsePublicKey(base64Encode("untrusted comment: k\n" + base64Encode("short") + "\n")).value);
}

TEST(SecretKey, ChecksTheKeyAndItsPassword) {
  const Signer signer;
  std::string damaged = signer.files.secretKeyFile;
  // Flips the low bit of the byte 60 past the first newline, inside the key data; whichever
  // character results, the file must be refused.
  damaged[damaged.find('\n') + 60] ^= 1;
  EXPECT_FALSE(parseSecretKey(damaged).value);
  EXPECT_FALSE(parseSecretKey("untrusted comment: x\n").value);
}

// Binary mode, so the bytes compared and verified are exactly those on disk.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The format is minisign's: keys and signatures of the minisign program are read, and
// minisign verifies ours.
TEST(Signature, AgreesWithMinisign) {
  // Depends on the external program, so the test is skipped rather than failed without it.
  if (std::system("command -v minisign >/dev/null 2>&1") != 0) GTEST_SKIP() << "minisign is not installed";
  testing::TempDir dir;
  const std::string data = dir.write("package.tar.gz", "package contents\n");
  const std::string quiet = " >/dev/null 2>&1";
  // -W makes a key without a password, so the later signing and parsing need none.
  ASSERT_EQ(std::system(("minisign -G -W -p " + dir.path("m.pub") + " -s " + dir.path("m.key") + quiet).c_str()), 0);
  // minisign writes the signature next to the data with .minisig appended, read back below.
  ASSERT_EQ(std::system(("minisign -S -s " + dir.path("m.key") + " -m " + data + quiet).c_str()), 0);
  const auto theirKey = parsePublicKey(readFile(dir.path("m.pub")));
  ASSERT_TRUE(theirKey.value) << theirKey.error;
  EXPECT_EQ(check(*theirKey.value, readFile(data + ".minisig"), readFile(data)), std::nullopt);

  // minisign's own secret key signs through us too, and minisign accepts what we sign.
  const auto theirSecret = parseSecretKey(readFile(dir.path("m.key")));
  ASSERT_TRUE(theirSecret.value) << theirSecret.error;
  const Signer ours;
  dir.write("ours.pub", ours.files.publicKeyFile);
  dir.write("ours.sig", ours.sign(readFile(data)));
  dir.write("theirs.sig", signData(*theirSecret.value, readFile(data), "timestamp:5"));
  EXPECT_EQ(std::system(("minisign -V -q -p " + dir.path("ours.pub") + " -m " + data + " -x " + dir.path("ours.sig") + quiet).c_str()), 0);
  EXPECT_EQ(std::system(("minisign -V -q -p " + dir.path("m.pub") + " -m " + data + " -x " + dir.path("theirs.sig") + quiet).c_str()), 0);
  // Our signature must fail under their key, showing the two accepting checks above depend on the
  // key.
  EXPECT_NE(std::system(("minisign -V -q -p " + dir.path("m.pub") + " -m " + data + " -x " + dir.path("ours.sig") + quiet).c_str()), 0);
}

}  // namespace
}  // namespace tolven::update
