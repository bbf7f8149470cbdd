// Release signing in the minisign format, for tools/release and the tests.
//
//   tolven-sign keygen SECRET_OUT PUBLIC_OUT   a new key pair (the secret key unencrypted:
//                                              keep it outside the repository)
//   tolven-sign public SECRET                  prints the public key file of a secret key
//   tolven-sign setting PUBLIC                 prints the build setting (base64 of the file)
//   tolven-sign sign SECRET FILE [COMMENT]     writes FILE.sig
//   tolven-sign verify PUBLIC FILE SIG         exit status 0 when the signature holds
//
// An encrypted secret key (minisign's default) takes its password from the environment
// variable TOLVEN_SIGN_PASSWORD.
#include <sodium.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "core/update_signature.h"

namespace update = tolven::update;

namespace {

bool readFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream text;
  text << in.rdbuf();
  out = text.str();
  return true;
}

bool writeFile(const std::string& path, const std::string& text, mode_t mode) {
  std::FILE* f = std::fopen(path.c_str(), "wbx");  // never overwrites a key
  if (f == nullptr) return false;
  ::chmod(path.c_str(), mode);
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

int fail(const std::string& text) {
  std::fprintf(stderr, "tolven-sign: %s\n", text.c_str());
  return 1;
}

std::optional<update::SecretKey> loadSecret(const std::string& path, std::string& error) {
  std::string text;
  if (!readFile(path, text)) {
    error = "cannot read " + path;
    return std::nullopt;
  }
  const char* password = std::getenv("TOLVEN_SIGN_PASSWORD");
  auto key = update::parseSecretKey(text, password != nullptr ? password : "");
  sodium_memzero(text.data(), text.size());
  if (!key.value) error = key.error;
  return key.value;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string action = argc > 1 ? argv[1] : "";
  if (action == "keygen" && argc == 4) {
    const auto files = update::generateKeyFiles();
    if (!writeFile(argv[2], files.secretKeyFile, 0600)) return fail(std::string("cannot create ") + argv[2]);
    if (!writeFile(argv[3], files.publicKeyFile, 0644)) return fail(std::string("cannot create ") + argv[3]);
    return 0;
  }
  if (action == "public" && argc == 3) {
    std::string error;
    const auto key = loadSecret(argv[2], error);
    if (!key) return fail(error);
    // An Ed25519 secret key ends with its public half.
    std::string raw = "Ed";
    raw.append(reinterpret_cast<const char*>(key->keyId.data()), 8);
    raw.append(reinterpret_cast<const char*>(key->key.data()) + 32, 32);
    std::printf("untrusted comment: minisign public key %s\n%s\n", update::keyIdHex(key->keyId).c_str(),
                update::base64Encode(raw).c_str());
    return 0;
  }
  if (action == "setting" && argc == 3) {
    std::string text;
    if (!readFile(argv[2], text)) return fail(std::string("cannot read ") + argv[2]);
    if (const auto key = update::parsePublicKey(text); !key.value) return fail(key.error);
    std::printf("%s\n", update::base64Encode(text).c_str());
    return 0;
  }
  if (action == "sign" && (argc == 4 || argc == 5)) {
    std::string error;
    const auto key = loadSecret(argv[2], error);
    if (!key) return fail(error);
    std::string data;
    if (!readFile(argv[3], data)) return fail(std::string("cannot read ") + argv[3]);
    std::string file = argv[3];
    file = file.substr(file.find_last_of('/') + 1);
    const std::string comment =
        argc == 5 ? argv[4] : "timestamp:" + std::to_string(std::time(nullptr)) + "\tfile:" + file + "\tprehashed";
    if (comment.find('\n') != std::string::npos) return fail("the trusted comment must be one line");
    const std::string sigPath = std::string(argv[3]) + ".sig";
    std::remove(sigPath.c_str());
    if (!writeFile(sigPath, update::signData(*key, data, comment), 0644)) return fail("cannot create " + sigPath);
    return 0;
  }
  if (action == "verify" && argc == 5) {
    std::string pub, data, sig;
    if (!readFile(argv[2], pub) || !readFile(argv[3], data) || !readFile(argv[4], sig)) return fail("cannot read the files");
    const auto key = update::parsePublicKey(pub);
    if (!key.value) return fail(key.error);
    const auto signature = update::parseSignature(sig);
    if (!signature.value) return fail(signature.error);
    if (auto refused = update::verify(*key.value, *signature.value, data)) return fail(*refused);
    std::printf("Signature and comment signature verified\nTrusted comment: %s\n",
                signature.value->trustedComment.c_str());
    return 0;
  }
  std::fprintf(stderr,
               "usage: tolven-sign keygen SECRET_OUT PUBLIC_OUT | public SECRET | setting PUBLIC |\n"
               "                   sign SECRET FILE [COMMENT] | verify PUBLIC FILE SIG\n");
  return 2;
}
