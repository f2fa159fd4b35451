#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include "app_context.h"

namespace quorvane_lib::update {

// Every refusal of the updater: the text is shown to the user as it is.
struct UpdateError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using KeyId = std::array<uint8_t, 8>;

// The built-in key: standard base64 of a minisign public-key file (a comment
// line, then the key line: "Ed", an 8-byte key id, the 32-byte Ed25519 key).
struct PublicKey {
  KeyId key_id{};
  std::array<uint8_t, 32> key{};
};
PublicKey parse_public_key(std::string_view base64_text);

// The key id in hex, byte by byte as stored (as the key file's comment writes it).
std::string key_id_hex(const KeyId& id);

// A package signature: standard base64 of a minisign signature file.
struct Signature {
  bool prehashed = true;  // "ED": the signed message is BLAKE2b-512 of the package
  KeyId key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<uint8_t, 64> global_signature{};
};
Signature parse_signature(std::string_view base64_text);

// Checks a package as its bytes pass by. The signature is parsed and its key id
// compared when constructed, so a wrong key refuses before any byte is fetched.
class PackageVerifier {
 public:
  PackageVerifier(const PublicKey& key, std::string_view signature_base64);
  PackageVerifier(const PackageVerifier&) = delete;
  PackageVerifier& operator=(const PackageVerifier&) = delete;
  void update(const uint8_t* data, size_t size);
  // Throws UpdateError unless the bytes seen are exactly the signed package.
  void finish();

 private:
  PublicKey key_;
  Signature sig_;
  crypto_generichash_state hash_{};
  std::vector<uint8_t> whole_;  // only for the legacy, non-prehashed form
};

// Versions as manifests write them: semantic versions, one leading "v" allowed.
std::optional<SemVer> parse_version(std::string_view text);
// Semantic-version precedence: negative, zero or positive; build metadata ignored.
int compare_versions(const SemVer& a, const SemVer& b);

// The manifest entry that applies to this program.
struct Manifest {
  std::string version;
  SemVer parsed;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;
  nlohmann::json raw;
};
// Throws UpdateError naming what is wrong. `platform` is the entry to use.
Manifest parse_manifest(std::string_view body, std::string_view platform);
// The same in two steps: the manifest without any platform's entry (url and signature left
// empty), then the entry of `platform`. A manifest that offers nothing newer needs no entry.
Manifest parse_manifest_head(std::string_view body);
void take_platform_entry(Manifest& m, std::string_view platform);

// "linux-x86_64" and the like: the manifest entry of this build.
std::string current_platform();

}  // namespace quorvane_lib::update
