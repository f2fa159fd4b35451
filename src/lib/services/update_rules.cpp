/*
 * Reads update manifests, compares versions and verifies minisign signatures; failures are thrown
 * as UpdateError with a message for the user. parse_manifest_head() runs ManifestReader over the
 * JSON and checks the top-level fields, and take_platform_entry() then judges the entry for one
 * platform. A PackageVerifier is built from a parsed key and a signature text, is fed the package
 * in order through update(), and gives its verdict in finish(); until that returns, nothing is
 * proved about the package. check_signed_version() ties the version named in the signed comment to
 * the offered and running versions.
 */
#include "services/update_rules.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/log_text.h"

namespace quorvane_lib::update {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::string_view kInvalid = "manifesto de actualização inválido: ";

void ensure_sodium() {
  // sodium_init() may be called again: it returns 1 when already initialised, and only a negative
  // result is a failure.
  if (sodium_init() < 0) throw UpdateError("biblioteca criptográfica indisponível");
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Strict standard base64 (padding required, nothing else allowed).
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text) {
  // An upper bound on the decoded size: 56 characters give a 45-byte buffer for at most 42 bytes.
  // The extra 3 keep the buffer non-empty for short input.
  std::vector<uint8_t> out(text.size() / 4 * 3 + 3);
  size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, the decoder stops at the first foreign character and can still report
  // success, so the end must also be compared with the end of the text.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

// The lines of a minisign file: "\n" or "\r\n" endings, a final ending optional.
// At most `max` lines are read; one more tells the caller there were too many.
std::vector<std::string_view> lines_of(std::string_view text, size_t max) {
  std::vector<std::string_view> out;
  // The test is <=, so up to max + 1 lines are returned. With max 2, a three-line text yields
  // three and fails the caller's != 2 check.
  while (!text.empty() && out.size() <= max) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    // A text ending in "\n" is empty after the removal below and ends the loop, so no empty last
    // line is added.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// Undoes the outer base64 layer around a whole key or signature file; the lines inside carry
// base64 of their own. Surrounding whitespace is trimmed first because the strict decoder refuses
// it.
std::string decode_file_text(std::string_view base64_text, const char* what) {
  const auto bytes = base64_decode(trim(base64_text));
  if (!bytes || bytes->empty()) throw UpdateError(std::string(what) + " não é base64 válido");
  return std::string(bytes->begin(), bytes->end());
}

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Dot-separated identifiers of [0-9A-Za-z-]; numeric ones without leading zeros when `numeric_rule`.
bool valid_identifiers(std::string_view s, bool numeric_rule) {
  if (s.empty()) return false;
  while (true) {
    const size_t dot = s.find('.');
    const std::string_view id = s.substr(0, dot);
    // An empty identifier is refused, which rules out "rc..1" and a trailing dot.
    if (id.empty() || !std::all_of(id.begin(), id.end(), is_identifier_char)) return false;
    // With the numeric rule "01" is refused, while "0" and "0a" pass.
    if (numeric_rule && is_digits(id) && id.size() > 1 && id[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    s.remove_prefix(dot + 1);
  }
}

// Accepts at most 19 digits, so the sum cannot overflow: 9999999999999999999 is still below the
// uint64_t maximum of 18446744073709551615. Leading zeros are refused, so one number has one
// spelling.
std::optional<uint64_t> number_of(std::string_view s) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0') || s.size() > 19) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) v = v * 10 + static_cast<uint64_t>(c - '0');
  return v;
}

int compare_identifier(std::string_view a, std::string_view b) {
  const bool na = is_digits(a), nb = is_digits(b);
  if (na && nb) {
    // Without leading zeros the longer number is the larger, so "9" ranks below "10" without
    // conversion and digits of any length can be compared. parse_version() guarantees this form
    // for pre-release parts.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
  }
  if (na != nb) return na ? -1 : 1;  // numeric identifiers rank lower
  return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

// Ed25519's group order L, little-endian: a signature's S must be below it.
constexpr uint8_t kOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};

// Compares from byte 31 down because the most significant byte comes last. The first difference
// decides, and a value equal to the order is not below it.
bool below_order(const uint8_t* s) {
  for (int i = 31; i >= 0; --i) {
    if (s[i] != kOrder[i]) return s[i] < kOrder[i];
  }
  return false;
}

// RFC 3339 date-time: "2026-12-01T10:00:00Z", fraction and offset optional forms.
bool is_rfc3339(std::string_view s) {
  // Checks the bounds itself, so a text that is too short gives false instead of a read past its
  // end.
  auto digits = [&](size_t at, size_t n) {
    if (at + n > s.size()) return false;
    for (size_t i = at; i < at + n; ++i)
      if (s[i] < '0' || s[i] > '9') return false;
    return true;
  };
  if (!(digits(0, 4) && s.size() > 4 && s[4] == '-' && digits(5, 2) && s.size() > 7 && s[7] == '-' && digits(8, 2)))
    return false;
  // Nineteen characters of date and time plus at least one for the zone. This also makes the fixed
  // indexes up to 19 below valid.
  if (s.size() < 20 || (s[10] != 'T' && s[10] != 't' && s[10] != ' ')) return false;
  if (!(digits(11, 2) && s[13] == ':' && digits(14, 2) && s[16] == ':' && digits(17, 2))) return false;
  size_t at = 19;
  if (s[at] == '.') {
    // At least one digit must follow the point. In "2026-12-01T10:00:00.5+01:00", `at` moves from
    // 20 to 21, and the offset's six characters then end exactly at 27.
    const size_t start = ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    if (at == start) return false;
  }
  if (at < s.size() && (s[at] == 'Z' || s[at] == 'z')) return at + 1 == s.size();
  if (at < s.size() && (s[at] == '+' || s[at] == '-'))
    return at + 6 == s.size() && digits(at + 1, 2) && s[at + 3] == ':' && digits(at + 4, 2);
  return false;
}

// Reads a manifest as events, keeping only the members the updater uses. The
// parser is iterative; nesting past the limit stops it before any deeper level.
class ManifestReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  // Keeps a reference and writes the platform entry straight into it, so the manifest must outlive
  // the reader.
  explicit ManifestReader(Manifest& m) : m_(m) {}

  using Field = Manifest::Field;
  std::optional<std::string> error;
  bool top_is_object = false;
  Field version, notes, pub_date;
  enum class Platforms { Missing, Null, Object, Other } platforms = Platforms::Missing;

  bool null() override { return value(Field::Null, {}, 0); }
  bool boolean(bool) override { return value(Field::Other, {}, 0); }
  bool number_integer(number_integer_t v) override { return value(Field::Integer, {}, v); }
  bool number_unsigned(number_unsigned_t v) override {
    // A number above INT64_MAX is recorded as Other, because the cast would otherwise turn it into
    // a different value.
    return v > static_cast<number_unsigned_t>(INT64_MAX) ? value(Field::Other, {}, 0)
                                                         : value(Field::Integer, {}, static_cast<int64_t>(v));
  }
  bool number_float(number_float_t, const string_t&) override { return value(Field::Other, {}, 0); }
  bool string(string_t& s) override { return value(Field::Text, s, 0); }
  bool binary(binary_t&) override { return value(Field::Other, {}, 0); }

  bool start_object(std::size_t) override {
    // The role depends on the parent frame, so it is worked out before enter() pushes the new one.
    const Role role = child_role();
    if (role == Role::Other) mark_other();
    if (!enter(role)) return false;
    if (role == Role::Top) top_is_object = true;
    if (role == Role::Platforms) platforms = Platforms::Object;
    if (role == Role::Entry) m_.entry = Manifest::Entry::Object;
    return true;
  }
  bool start_array(std::size_t) override {
    // An array gets the role Other whatever member holds it, so nothing inside it can be taken for
    // a manifest field.
    mark_other();
    return enter(Role::Other);
  }
  bool end_object() override { return leave(); }
  bool end_array() override { return leave(); }

  bool key(string_t& k) override {
    Frame& f = stack_.back();
    // Cleared first, so a member the updater does not use leaves the key empty and its value is
    // ignored by value() and mark_other().
    f.key.clear();
    if (f.role == Role::Top || f.role == Role::Platforms || f.role == Role::Entry) {
      const bool wanted = f.role == Role::Top ? (k == "version" || k == "notes" || k == "pub_date" || k == "platforms")
                          : f.role == Role::Platforms ? k == m_.platform
                                                      : (k == "url" || k == "signature" || k == "size");
      if (!wanted) return true;
      // One reading for every reader: a member the updater uses may appear once.
      if (std::find(f.seen.begin(), f.seen.end(), k) != f.seen.end())
        return fail(std::string(kInvalid) + "o campo " + path_of(f.role, k) + " aparece mais de uma vez");
      f.seen.push_back(k);
      f.key = k;
    }
    return true;
  }

  // Returning false makes sax_parse() report failure without throwing. `error` is not set here,
  // which lets parse_manifest_head() tell bad JSON from a broken rule.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class Role { Top, Platforms, Entry, Other };
  struct Frame {
    Role role;
    std::string key;                // the member being read, when it is one the updater uses
    std::vector<std::string> seen;  // members the updater uses, seen so far
  };

  // The false result stops the parser, and the first message is the one kept.
  bool fail(std::string text) {
    if (!error) error = std::move(text);
    return false;
  }

  std::string path_of(Role role, const std::string& key) const {
    if (role == Role::Top) return key;
    if (role == Role::Platforms) return "platforms." + m_.platform;
    return "platforms." + m_.platform + "." + key;
  }

  // Maps nesting to meaning: in {"platforms":{"linux-x86_64":{"url":"x"}}} read for linux-x86_64,
  // the three objects become Top, Platforms and Entry. key() records a name under platforms only
  // when it matches the wanted platform, so other platforms' objects become Other.
  Role child_role() const {
    if (stack_.empty()) return Role::Top;
    const Frame& f = stack_.back();
    if (f.role == Role::Top && f.key == "platforms") return Role::Platforms;
    if (f.role == Role::Platforms && !f.key.empty()) return Role::Entry;
    return Role::Other;
  }

  bool enter(Role role) {
    // Tested before the push, so at most kMaxManifestDepth objects and arrays are open at once.
    if (static_cast<int>(stack_.size()) >= kMaxManifestDepth)
      return fail(std::string(kInvalid) + "aninhamento acima de " + std::to_string(kMaxManifestDepth) + " níveis");
    stack_.push_back({role, {}, {}});
    return true;
  }
  bool leave() {
    stack_.pop_back();
    // The closed object or array was the value of the parent's member, so that member is finished;
    // value() does the same after a scalar.
    if (!stack_.empty()) stack_.back().key.clear();
    return true;
  }

  // A member the updater uses holds an array, or a non-object where an object belongs.
  void mark_other() {
    if (stack_.empty()) return;
    const Frame& f = stack_.back();
    if (f.key.empty()) return;
    if (f.role == Role::Top && f.key == "platforms") platforms = Platforms::Other;
    else if (f.role == Role::Platforms) m_.entry = Manifest::Entry::Other;
    else if (Field* field = field_for(f)) field->kind = Field::Other;
  }

  // Returns null when the frame has no matching field. The callers deal with "platforms" and the
  // platform's own key before asking.
  Field* field_for(const Frame& f) {
    if (f.role == Role::Top) {
      if (f.key == "version") return &version;
      if (f.key == "notes") return &notes;
      if (f.key == "pub_date") return &pub_date;
    } else if (f.role == Role::Entry) {
      if (f.key == "url") return &m_.entry_url;
      if (f.key == "signature") return &m_.entry_signature;
      if (f.key == "size") return &m_.entry_size;
    }
    return nullptr;
  }

  static size_t limit_of(const Frame& f) {
    if (f.role == Role::Top)
      return f.key == "version" ? kMaxVersionBytes : f.key == "notes" ? kMaxNotesBytes : kMaxDateBytes;
    return f.key == "url" ? kMaxUrlBytes : kMaxSignatureBytes;
  }

  bool value(Field::Kind kind, std::string_view text, int64_t integer) {
    if (stack_.empty()) return true;  // a top-level scalar: not an object, reported after the parse
    Frame& f = stack_.back();
    if (f.key.empty()) return true;
    if (f.role == Role::Top && f.key == "platforms") {
      // null is kept apart from other wrong types because it is later reported as a missing field,
      // as though the member were absent.
      platforms = kind == Field::Null ? Platforms::Null : Platforms::Other;
    } else if (f.role == Role::Platforms) {
      m_.entry = kind == Field::Null ? Manifest::Entry::Missing : Manifest::Entry::Other;
    } else if (Field* field = field_for(f)) {
      field->kind = kind;
      field->integer = integer;
      if (kind == Field::Text) {
        // Text over its limit is not copied. At the top level it ends the parse; in the platform
        // entry it sets too_long, which take_platform_entry() reports.
        const size_t limit = limit_of(f);
        if (text.size() > limit) {
          // The platform entry is judged only when it is used.
          if (f.role == Role::Top)
            return fail(std::string(kInvalid) + "o campo " + f.key + " excede " + std::to_string(limit) + " bytes");
          field->too_long = true;
        } else {
          field->text.assign(text);
        }
      }
    }
    f.key.clear();
    return true;
  }

  Manifest& m_;
  std::vector<Frame> stack_;
};

std::string field_text(const Manifest::Field& f, const std::string& name) {
  // null counts as absent, while a value of another type gets its own message. An empty string is
  // text and passes.
  if (f.kind == Manifest::Field::Missing || f.kind == Manifest::Field::Null)
    throw UpdateError("o manifesto não tem o campo " + name);
  if (f.kind != Manifest::Field::Text) throw UpdateError("o campo " + name + " do manifesto não é texto");
  return f.text;
}

}  // namespace

std::string key_id_hex(const KeyId& id) {
  // minisign prints the id as a plain number ("%" PRIX64): no leading zeros.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The id is stored least significant byte first, so it is read from the back. Bytes 2A 01
  // followed by six zeros print as "12A": leading zero nibbles are skipped until the first digit
  // is written.
  for (size_t i = id.size(); i-- > 0;) {
    for (const int nibble : {id[i] >> 4, id[i] & 0xF})
      if (!out.empty() || nibble != 0) out += kHex[nibble];
  }
  return out.empty() ? "0" : out;
}

// Expects exactly two lines, an untrusted comment and the key. The key line decodes to 42 bytes:
// the letters "Ed", 8 bytes of key id and 32 of public key, which explains the offsets 2 and 10.
PublicKey parse_public_key(std::string_view base64_text) {
  ensure_sodium();
  const std::string text = decode_file_text(base64_text, "a chave pública do updater");
  const auto lines = lines_of(text, 2);
  if (lines.size() != 2 || lines[0].substr(0, kUntrusted.size()) != kUntrusted)
    throw UpdateError("a chave pública do updater está mal formada");
  const auto key = base64_decode(lines[1]);
  if (!key || key->size() != 42 || (*key)[0] != 'E' || (*key)[1] != 'd')
    throw UpdateError("a chave pública do updater está mal formada");
  PublicKey pk;
  std::memcpy(pk.key_id.data(), key->data() + 2, 8);
  std::memcpy(pk.key.data(), key->data() + 10, 32);
  return pk;
}

// Expects exactly four lines: untrusted comment, signature, trusted comment and global signature.
// The signature line decodes to 74 bytes: two algorithm letters, 8 of key id and 64 of signature.
Signature parse_signature(std::string_view base64_text) {
  ensure_sodium();
  base64_text = trim(base64_text);
  if (base64_text.empty()) throw UpdateError("o pacote não tem assinatura");
  // The size is limited before decoding, which bounds the memory and work that an oversized text
  // can cause.
  if (base64_text.size() > kMaxSignatureBytes)
    throw UpdateError("a assinatura do pacote excede " + std::to_string(kMaxSignatureBytes) + " bytes");
  const std::string text = decode_file_text(base64_text, "a assinatura do pacote");
  const auto lines = lines_of(text, 4);
  const auto bad = [] { return UpdateError("a assinatura do pacote está mal formada"); };
  if (lines.size() != 4 || lines[0].substr(0, kUntrusted.size()) != kUntrusted ||
      lines[2].substr(0, kTrusted.size()) != kTrusted)
    throw bad();
  const auto sig = base64_decode(lines[1]);
  const auto global = base64_decode(lines[3]);
  if (!sig || sig->size() != 74 || !global || global->size() != 64) throw bad();
  Signature s;
  // "ED" means that the signature covers a hash of the package, "Ed" that it covers the package
  // itself. finish() follows a different path for each.
  if ((*sig)[0] == 'E' && (*sig)[1] == 'D') s.prehashed = true;
  else if ((*sig)[0] == 'E' && (*sig)[1] == 'd') s.prehashed = false;
  else throw UpdateError("a assinatura do pacote usa um algoritmo desconhecido");
  std::memcpy(s.key_id.data(), sig->data() + 2, 8);
  std::memcpy(s.signature.data(), sig->data() + 10, 64);
  // Kept exactly as it stands after the prefix, because the global signature covers these bytes;
  // any tidying here would make its check fail.
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::memcpy(s.global_signature.data(), global->data(), 64);
  return s;
}

// Splits the comment at spaces and tabs and looks for one item starting with "version:". "file:app
// version:1.2.3" gives "1.2.3", and a comment without such an item gives nullopt. A bare
// "version:" gives an empty string, which parse_version() refuses later.
std::optional<std::string> signed_version_of(std::string_view comment) {
  static constexpr std::string_view kKey = "version:";
  std::optional<std::string> found;
  size_t at = 0;
  while (at < comment.size()) {
    while (at < comment.size() && (comment[at] == ' ' || comment[at] == '\t')) ++at;
    size_t end = at;
    while (end < comment.size() && comment[end] != ' ' && comment[end] != '\t') ++end;
    const std::string_view item = comment.substr(at, end - at);
    if (item.substr(0, kKey.size()) == kKey) {
      // A repeated version is an error, since picking either one would leave it unclear which was
      // meant.
      if (found) throw UpdateError("o comentário confiável da assinatura indica a versão mais de uma vez");
      found = std::string(item.substr(kKey.size()));
    }
    at = end;
  }
  return found;
}

PackageVerifier::PackageVerifier(const PublicKey& key, std::string_view signature_base64)
    : key_(key), sig_(parse_signature(signature_base64)) {
  // A quick check that allows a clear message naming both keys. The id proves nothing by itself;
  // the signature checks do that.
  if (sig_.key_id != key_.key_id)
    throw UpdateError("o pacote foi assinado por outra chave (id " + key_id_hex(sig_.key_id) + ", esperado " +
                      key_id_hex(key_.key_id) + ")");
  // The trusted comment is signed together with the signature: checked now, it
  // can be read before the package.
  std::vector<uint8_t> global(sig_.signature.begin(), sig_.signature.end());
  // The signed message is the 64 signature bytes followed by the comment, in this order.
  global.insert(global.end(), sig_.trusted_comment.begin(), sig_.trusted_comment.end());
  if (crypto_sign_verify_detached(sig_.global_signature.data(), global.data(), global.size(), key_.key.data()) != 0)
    throw UpdateError("o comentário confiável da assinatura foi alterado");
  signed_version_ = signed_version_of(sig_.trusted_comment);
  if (sig_.prehashed) {
    // An unkeyed 64-byte hash. finish() must ask for the same length that is set here.
    crypto_generichash_init(&blake_, nullptr, 0, crypto_generichash_BYTES_MAX);
  } else {
    // The hash starts with R and the public key, so that after the package has streamed through it
    // is the H(R || A || M) of the Ed25519 equation, without holding the package in memory.
    crypto_hash_sha512_init(&sha_);
    crypto_hash_sha512_update(&sha_, sig_.signature.data(), 32);         // R
    crypto_hash_sha512_update(&sha_, key_.key.data(), key_.key.size());  // A
  }
}

// How the package is cut into pieces does not matter, but the bytes must arrive complete, in order
// and before finish().
void PackageVerifier::update(const uint8_t* data, size_t size) {
  if (sig_.prehashed) crypto_generichash_update(&blake_, data, size);
  else crypto_hash_sha512_update(&sha_, data, size);
}

// Closes the hash state, so it is called once, after the last update(). It returns normally only
// when the signature matches and throws otherwise.
void PackageVerifier::finish() {
  bool ok;
  if (sig_.prehashed) {
    uint8_t digest[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&blake_, digest, sizeof digest);
    // In prehashed mode the signed message is the 64-byte digest, so the ordinary verify call is
    // enough.
    ok = crypto_sign_verify_detached(sig_.signature.data(), digest, sizeof digest, key_.key.data()) == 0;
  } else {
    // Ed25519 over the whole package, checked from its streamed hash:
    // [S]B == R + [H(R || A || M)]A, with S canonical and R, A proper points.
    const uint8_t* r = sig_.signature.data();
    const uint8_t* s = sig_.signature.data() + 32;
    uint8_t wide[64], h[32], sb[32], ha[32], expected_r[32];
    crypto_hash_sha512_final(&sha_, wide);
    // Reduces the 64-byte hash modulo the group order to the 32-byte scalar that the
    // multiplication takes.
    crypto_core_ed25519_scalar_reduce(h, wide);
    // The steps run in order and stop at the first failure, so sb and ha are computed before they
    // are subtracted. R is recomputed as [S]B - [h]A and compared. below_order() refuses S plus
    // the order, a second encoding of the same scalar. The noclamp calls are needed because
    // clamping would change the scalars' bits.
    ok = below_order(s) && crypto_core_ed25519_is_valid_point(key_.key.data()) == 1 &&
         crypto_core_ed25519_is_valid_point(r) == 1 && crypto_scalarmult_ed25519_base_noclamp(sb, s) == 0 &&
         crypto_scalarmult_ed25519_noclamp(ha, h, key_.key.data()) == 0 &&
         crypto_core_ed25519_sub(expected_r, sb, ha) == 0 && sodium_memcmp(expected_r, r, 32) == 0;
  }
  if (!ok) throw UpdateError("a assinatura não corresponde ao pacote (pacote alterado ou incompleto)");
}

std::string_view bare_version(std::string_view text) {
  // Removes a single letter: "v1.2.3" becomes "1.2.3", while "vv1.2.3" keeps one and fails in
  // parse_version().
  if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  return text;
}

std::optional<Version> parse_version(std::string_view text) {
  if (text.size() > kMaxVersionBytes) return std::nullopt;
  text = bare_version(text);
  Version v;
  // The build part is cut off first because it may contain "-"; otherwise "1.2.3+a-b" would be
  // split at the wrong place. From "v1.4.0-rc.1+b7" come build "b7", pre-release "rc.1" and the
  // numbers 1, 4 and 0.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    if (!valid_identifiers(text.substr(plus + 1), false)) return std::nullopt;
    v.build = std::string(text.substr(plus + 1));
    text = text.substr(0, plus);
  }
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    if (!valid_identifiers(text.substr(dash + 1), true)) return std::nullopt;
    v.pre = std::string(text.substr(dash + 1));
    text = text.substr(0, dash);
  }
  uint64_t* parts[3] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const size_t dot = i < 2 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return std::nullopt;
    const auto n = number_of(text.substr(0, dot));
    if (!n) return std::nullopt;
    *parts[i] = *n;
    text = i < 2 ? text.substr(dot + 1) : std::string_view();
  }
  return v;
}

// Returns -1, 0 or 1. Build text plays no part, so 1.0.0+a and 1.0.0+b compare equal.
int compare_versions(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // With equal numbers, a version without a pre-release ranks higher: 1.0.0-rc.1 comes before
  // 1.0.0.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  std::string_view pa = a.pre, pb = b.pre;
  while (true) {
    const auto da = pa.find('.'), db = pb.find('.');
    const int c = compare_identifier(pa.substr(0, da), pb.substr(0, db));
    if (c != 0) return c;
    // All parts so far were equal, so the side that runs out first ranks lower: "rc" comes before
    // "rc.1". When both run out together, they are equal.
    if (da == std::string_view::npos || db == std::string_view::npos)
      return da == db ? 0 : (da == std::string_view::npos ? -1 : 1);
    pa.remove_prefix(da + 1);
    pb.remove_prefix(db + 1);
  }
}

namespace {
std::string text_of(const Version& v) {
  std::string out = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (!v.pre.empty()) out += "-" + v.pre;
  if (!v.build.empty()) out += "+" + v.build;
  return out;
}
}  // namespace

// A valid signature shows which key signed a package, not that it is the one offered. This check
// refuses a correctly signed package of another version, or one that would not move the running
// program forward.
void check_signed_version(const std::optional<std::string>& signed_version, const Version& offered,
                          const Version& running) {
  if (!signed_version)
    throw UpdateError("a assinatura do pacote não indica a versão (falta \"version:\" no comentário confiável)");
  const auto signed_parsed = parse_version(*signed_version);
  if (!signed_parsed)
    throw UpdateError("a assinatura do pacote indica uma versão inválida: " +
                      log_text(*signed_version, kMaxVersionBytes));
  // The build text is compared separately because compare_versions() ignores it: a package signed
  // as 1.2.0+a does not serve an offer of 1.2.0+b.
  if (compare_versions(*signed_parsed, offered) != 0 || signed_parsed->build != offered.build)
    throw UpdateError("o pacote assinado é da versão " + text_of(*signed_parsed) + ", não da versão oferecida " +
                      text_of(offered));
  // Equal is refused as well as older, so a signed version that differs from the running one only
  // in its build text does not count as newer.
  if (compare_versions(*signed_parsed, running) <= 0)
    throw UpdateError("o pacote assinado (v" + text_of(*signed_parsed) +
                      ") não é mais recente do que a versão em uso (v" + text_of(running) + ")");
}

Manifest parse_manifest(std::string_view body, std::string_view platform) {
  Manifest m = parse_manifest_head(body, platform);
  take_platform_entry(m);
  return m;
}

// Checks everything except the platform entry, whose fields are recorded but not judged. A caller
// can thus learn the offered version even when that entry is missing or faulty.
Manifest parse_manifest_head(std::string_view body, std::string_view platform) {
  if (body.size() > kMaxManifestBytes)
    throw UpdateError(std::string(kInvalid) + "excede " + std::to_string(kMaxManifestBytes / 1024) + " KiB");
  Manifest m;
  m.platform = std::string(platform);
  ManifestReader reader(m);
  const bool parsed = nlohmann::json::sax_parse(body.begin(), body.end(), &reader);
  // Looked at before `parsed`, because a broken rule also makes sax_parse() return false and the
  // general JSON message would hide the precise one.
  if (reader.error) throw UpdateError(*reader.error);
  if (!parsed) throw UpdateError("o manifesto de actualização não é JSON válido");
  if (!reader.top_is_object) throw UpdateError("o manifesto de actualização não é um objecto JSON");

  m.version = field_text(reader.version, "version");
  // m.version keeps the text as written, including any leading "v", while m.parsed holds the parts
  // used for comparing.
  const auto v = parse_version(m.version);
  if (!v) throw UpdateError("versão inválida no manifesto: " + log_text(m.version));
  m.parsed = *v;
  using Field = Manifest::Field;
  // notes and pub_date are optional: absent or null leaves the manifest's member as it was, and a
  // wrong type is an error.
  if (reader.notes.kind != Field::Missing && reader.notes.kind != Field::Null) {
    if (reader.notes.kind != Field::Text) throw UpdateError("o campo notes do manifesto não é texto");
    m.notes = reader.notes.text;
  }
  if (reader.pub_date.kind != Field::Missing && reader.pub_date.kind != Field::Null) {
    if (reader.pub_date.kind != Field::Text || !is_rfc3339(reader.pub_date.text))
      throw UpdateError("o campo pub_date do manifesto não é uma data RFC 3339");
    m.pub_date = reader.pub_date.text;
  }
  using P = ManifestReader::Platforms;
  if (reader.platforms == P::Missing || reader.platforms == P::Null)
    throw UpdateError("o manifesto não tem o campo platforms");
  if (reader.platforms != P::Object) throw UpdateError("o campo platforms do manifesto não é um objecto");
  return m;
}

// Works on the fields recorded by parse_manifest_head(), so that must have run first. An absent,
// null or non-object entry gives the same error.
void take_platform_entry(Manifest& m) {
  if (m.entry != Manifest::Entry::Object)
    throw UpdateError("o manifesto está sem entrada para a plataforma " + log_text(m.platform));
  const std::string where = "platforms." + m.platform + ".";
  const auto checked = [&](const Manifest::Field& f, const char* name, size_t limit) {
    // Tested first because an overlong field was recorded without its text, and field_text() would
    // return it as if it were empty.
    if (f.too_long)
      throw UpdateError(std::string(kInvalid) + "o campo " + where + name + " excede " + std::to_string(limit) +
                        " bytes");
    return field_text(f, where + name);
  };
  m.url = checked(m.entry_url, "url", kMaxUrlBytes);
  m.signature = checked(m.entry_signature, "signature", kMaxSignatureBytes);
  using Field = Manifest::Field;
  if (m.entry_size.kind != Field::Missing && m.entry_size.kind != Field::Null) {
    // A fraction, a string or a number above INT64_MAX was recorded with another kind, so all of
    // these fail here along with negative sizes. Zero passes, and so does a size exactly at the
    // limit below.
    if (m.entry_size.kind != Field::Integer || m.entry_size.integer < 0)
      throw UpdateError(std::string(kInvalid) + "o campo " + where + "size não é um número de bytes");
    if (m.entry_size.integer > kMaxPackageBytes)
      throw UpdateError("o pacote anunciado tem " + std::to_string(m.entry_size.integer) +
                        " bytes, acima do limite de " + std::to_string(kMaxPackageBytes / (1024 * 1024)) + " MiB");
    m.size = m.entry_size.integer;
  }
}

// Put together from compiler macros, so it names the target of the build, not the machine: a
// 32-bit x86 build on 64-bit Linux gives "linux-i686". A system that is neither Windows nor Apple
// is named linux.
std::string current_platform() {
#if defined(__x86_64__)
  const char* arch = "x86_64";
#elif defined(__aarch64__)
  const char* arch = "aarch64";
#elif defined(__i386__)
  const char* arch = "i686";
#elif defined(__arm__)
  const char* arch = "armv7";
#else
  const char* arch = "unknown";
#endif
#if defined(_WIN32)
  return std::string("windows-") + arch;
#elif defined(__APPLE__)
  return std::string("darwin-") + arch;
#else
  return std::string("linux-") + arch;
#endif
}

}  // namespace quorvane_lib::update
