#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <sodium.h>

// What the updater reads from the update host, with a bound on everything: the
// host is not trusted, only the package signature is. Nothing here recurses over
// outside text, and nothing needs more than the built-in libraries (the fuzz
// target builds this file alone).
namespace quorvane_lib::update {

// Every refusal of the updater: the text is shown to the user as it is.
struct UpdateError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline constexpr size_t kMaxManifestBytes = 1 << 20;
inline constexpr int kMaxManifestDepth = 16;
inline constexpr size_t kMaxVersionBytes = 64;
inline constexpr size_t kMaxNotesBytes = 64 * 1024;
inline constexpr size_t kMaxDateBytes = 64;
inline constexpr size_t kMaxUrlBytes = 2048;
inline constexpr size_t kMaxSignatureBytes = 4096;
// No package is larger, whatever the manifest or the server say.
inline constexpr int64_t kMaxPackageBytes = 256LL * 1024 * 1024;

using KeyId = std::array<uint8_t, 8>;

// The built-in key: standard base64 of a minisign public-key file (a comment
// line, then the key line: "Ed", an 8-byte key id, the 32-byte Ed25519 key).
struct PublicKey {
  KeyId key_id{};
  std::array<uint8_t, 32> key{};
};
PublicKey parse_public_key(std::string_view base64_text);

// The key id as minisign prints it: the 8 bytes as one little-endian number, in upper-case
// hex without leading zeros.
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

// The "version:" item of a trusted comment ("version:1.0.96 file:quorvane"), or
// nullopt when there is none. Throws when it appears twice.
std::optional<std::string> signed_version_of(std::string_view trusted_comment);

// Checks a package as its bytes pass by, in either signature form, in constant
// memory. The signature is parsed, its key id compared and its trusted comment
// authenticated when constructed, so a wrong signature refuses before any byte
// is fetched.
class PackageVerifier {
 public:
  PackageVerifier(const PublicKey& key, std::string_view signature_base64);
  PackageVerifier(const PackageVerifier&) = delete;
  PackageVerifier& operator=(const PackageVerifier&) = delete;
  void update(const uint8_t* data, size_t size);
  // Throws UpdateError unless the bytes seen are exactly the signed package.
  void finish();
  // The authenticated "version:" of the trusted comment, if any.
  const std::optional<std::string>& signed_version() const { return signed_version_; }

 private:
  PublicKey key_;
  Signature sig_;
  std::optional<std::string> signed_version_;
  crypto_generichash_state blake_{};  // prehashed form
  crypto_hash_sha512_state sha_{};    // legacy form: SHA-512(R || A || package), as Ed25519 hashes it
};

// A semantic version (2.0.0) with one leading "v" allowed; identifiers of
// [0-9A-Za-z-], numbers without leading zeros, at most kMaxVersionBytes.
struct Version {
  uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
};
std::optional<Version> parse_version(std::string_view text);
// Semantic-version precedence: negative, zero or positive; build metadata ignored.
int compare_versions(const Version& a, const Version& b);
// The version text without its leading "v".
std::string_view bare_version(std::string_view text);

// The signed version must be the offered one and newer than the running one;
// throws UpdateError naming what differs.
void check_signed_version(const std::optional<std::string>& signed_version, const Version& offered,
                          const Version& running);

// What the updater takes from a manifest: its version, notes and date, and the
// entry of one platform. Nothing else of the manifest is kept.
struct Manifest {
  std::string version;
  Version parsed;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;
  std::optional<int64_t> size;  // the package's size, when the entry announces it

  // The platform entry as read; checked only by take_platform_entry.
  struct Field {
    enum Kind { Missing, Null, Text, Integer, Other } kind = Missing;
    std::string text;
    int64_t integer = 0;
    bool too_long = false;
  };
  std::string platform;
  enum class Entry { Missing, Object, Other } entry = Entry::Missing;
  Field entry_url, entry_signature, entry_size;
};
// Reads a manifest and the entry of `platform` if it has one; throws UpdateError
// naming what is wrong with the manifest itself. A manifest that offers nothing
// newer needs no entry for this platform, so the entry is checked apart.
Manifest parse_manifest_head(std::string_view body, std::string_view platform);
// Checks and takes the entry read for the platform; throws UpdateError.
void take_platform_entry(Manifest& m);
// Both steps.
Manifest parse_manifest(std::string_view body, std::string_view platform);

// "linux-x86_64" and the like: the manifest entry of this build.
std::string current_platform();

}  // namespace quorvane_lib::update
