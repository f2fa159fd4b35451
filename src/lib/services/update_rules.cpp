#include "services/update_rules.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <regex>

namespace quorvane_lib::update {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

void ensure_sodium() {
  if (sodium_init() < 0) throw UpdateError("biblioteca criptográfica indisponível");
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// Strict standard base64 (padding required, nothing else allowed).
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text) {
  std::vector<uint8_t> out(text.size() / 4 * 3 + 3);
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

// The lines of a minisign file: "\n" or "\r\n" endings, a final ending optional.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::string decode_file_text(std::string_view base64_text, const char* what) {
  const auto bytes = base64_decode(trim(base64_text));
  if (!bytes || bytes->empty()) throw UpdateError(std::string(what) + " não é base64 válido");
  return std::string(bytes->begin(), bytes->end());
}

bool valid_prerelease(const std::string& pre) {
  if (pre.empty()) return true;
  size_t start = 0;
  while (true) {
    const size_t dot = pre.find('.', start);
    const std::string id = pre.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (id.empty()) return false;
    bool numeric = true;
    for (char c : id) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
      if (!std::isdigit(static_cast<unsigned char>(c))) numeric = false;
    }
    if (numeric && id.size() > 1 && id[0] == '0') return false;
    if (dot == std::string::npos) return true;
    start = dot + 1;
  }
}

int compare_identifier(std::string_view a, std::string_view b) {
  auto numeric = [](std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
  };
  const bool na = numeric(a), nb = numeric(b);
  if (na && nb) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
  }
  if (na != nb) return na ? -1 : 1;  // numeric identifiers rank lower
  return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

}  // namespace

std::string key_id_hex(const KeyId& id) {
  char out[17];
  for (int i = 0; i < 8; ++i) std::snprintf(out + 2 * i, 3, "%02X", id[static_cast<size_t>(i)]);
  return std::string(out, 16);
}

PublicKey parse_public_key(std::string_view base64_text) {
  ensure_sodium();
  const std::string text = decode_file_text(base64_text, "a chave pública do updater");
  const auto lines = lines_of(text);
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

Signature parse_signature(std::string_view base64_text) {
  ensure_sodium();
  if (trim(base64_text).empty()) throw UpdateError("o pacote não tem assinatura");
  const std::string text = decode_file_text(base64_text, "a assinatura do pacote");
  const auto lines = lines_of(text);
  const auto bad = [] { return UpdateError("a assinatura do pacote está mal formada"); };
  if (lines.size() != 4 || lines[0].substr(0, kUntrusted.size()) != kUntrusted ||
      lines[2].substr(0, kTrusted.size()) != kTrusted)
    throw bad();
  const auto sig = base64_decode(lines[1]);
  const auto global = base64_decode(lines[3]);
  if (!sig || sig->size() != 74 || !global || global->size() != 64) throw bad();
  Signature s;
  if ((*sig)[0] == 'E' && (*sig)[1] == 'D') s.prehashed = true;
  else if ((*sig)[0] == 'E' && (*sig)[1] == 'd') s.prehashed = false;
  else throw UpdateError("a assinatura do pacote usa um algoritmo desconhecido");
  std::memcpy(s.key_id.data(), sig->data() + 2, 8);
  std::memcpy(s.signature.data(), sig->data() + 10, 64);
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::memcpy(s.global_signature.data(), global->data(), 64);
  return s;
}

PackageVerifier::PackageVerifier(const PublicKey& key, std::string_view signature_base64)
    : key_(key), sig_(parse_signature(signature_base64)) {
  if (sig_.key_id != key_.key_id)
    throw UpdateError("o pacote foi assinado por outra chave (id " + key_id_hex(sig_.key_id) + ", esperado " +
                      key_id_hex(key_.key_id) + ")");
  if (sig_.prehashed) crypto_generichash_init(&hash_, nullptr, 0, crypto_generichash_BYTES_MAX);
}

void PackageVerifier::update(const uint8_t* data, size_t size) {
  if (sig_.prehashed) crypto_generichash_update(&hash_, data, size);
  else whole_.insert(whole_.end(), data, data + size);
}

void PackageVerifier::finish() {
  bool ok;
  if (sig_.prehashed) {
    uint8_t digest[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&hash_, digest, sizeof digest);
    ok = crypto_sign_verify_detached(sig_.signature.data(), digest, sizeof digest, key_.key.data()) == 0;
  } else {
    ok = crypto_sign_verify_detached(sig_.signature.data(), whole_.data(), whole_.size(), key_.key.data()) == 0;
  }
  if (!ok) throw UpdateError("a assinatura não corresponde ao pacote (pacote alterado ou incompleto)");
  // The trusted comment is signed together with the signature.
  std::vector<uint8_t> global(sig_.signature.begin(), sig_.signature.end());
  global.insert(global.end(), sig_.trusted_comment.begin(), sig_.trusted_comment.end());
  if (crypto_sign_verify_detached(sig_.global_signature.data(), global.data(), global.size(), key_.key.data()) != 0)
    throw UpdateError("o comentário confiável da assinatura foi alterado");
}

std::optional<SemVer> parse_version(std::string_view text) {
  if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  auto v = SemVer::parse(text);
  if (!v || !valid_prerelease(v->pre)) return std::nullopt;
  if (text.find('-') != std::string_view::npos && text.find('-') < text.find('+') && v->pre.empty()) return std::nullopt;
  if (text.find('+') != std::string_view::npos && v->build.empty()) return std::nullopt;
  return v;
}

int compare_versions(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  std::string_view pa = a.pre, pb = b.pre;
  while (true) {
    const auto da = pa.find('.'), db = pb.find('.');
    const int c = compare_identifier(pa.substr(0, da), pb.substr(0, db));
    if (c != 0) return c;
    if (da == std::string_view::npos || db == std::string_view::npos)
      return da == db ? 0 : (da == std::string_view::npos ? -1 : 1);
    pa.remove_prefix(da + 1);
    pb.remove_prefix(db + 1);
  }
}

namespace {

std::string text_field(const nlohmann::json& obj, const char* key, const std::string& where) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) throw UpdateError("o manifesto não tem o campo " + where + key);
  if (!it->is_string()) throw UpdateError("o campo " + where + key + " do manifesto não é texto");
  return it->get<std::string>();
}

}  // namespace

Manifest parse_manifest(std::string_view body, std::string_view platform) {
  Manifest m = parse_manifest_head(body);
  take_platform_entry(m, platform);
  return m;
}

Manifest parse_manifest_head(std::string_view body) {
  nlohmann::json doc = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (doc.is_discarded()) throw UpdateError("o manifesto de actualização não é JSON válido");
  if (!doc.is_object()) throw UpdateError("o manifesto de actualização não é um objecto JSON");
  Manifest m;
  m.version = text_field(doc, "version", "");
  const auto v = parse_version(m.version);
  if (!v) throw UpdateError("versão inválida no manifesto: " + m.version);
  m.parsed = *v;
  if (auto n = doc.find("notes"); n != doc.end() && !n->is_null()) {
    if (!n->is_string()) throw UpdateError("o campo notes do manifesto não é texto");
    m.notes = n->get<std::string>();
  }
  if (auto d = doc.find("pub_date"); d != doc.end() && !d->is_null()) {
    static const std::regex rfc3339(R"(\d{4}-\d{2}-\d{2}[Tt ]\d{2}:\d{2}:\d{2}(\.\d+)?([Zz]|[+-]\d{2}:\d{2}))");
    if (!d->is_string() || !std::regex_match(d->get<std::string>(), rfc3339))
      throw UpdateError("o campo pub_date do manifesto não é uma data RFC 3339");
    m.pub_date = d->get<std::string>();
  }
  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || platforms->is_null()) throw UpdateError("o manifesto não tem o campo platforms");
  if (!platforms->is_object()) throw UpdateError("o campo platforms do manifesto não é um objecto");
  m.raw = std::move(doc);
  return m;
}

void take_platform_entry(Manifest& m, std::string_view platform) {
  const auto& platforms = m.raw.at("platforms");
  auto entry = platforms.find(std::string(platform));
  if (entry == platforms.end() || !entry->is_object())
    throw UpdateError("o manifesto está sem entrada para a plataforma " + std::string(platform));
  const std::string where = "platforms." + std::string(platform) + ".";
  m.url = text_field(*entry, "url", where);
  m.signature = text_field(*entry, "signature", where);
}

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
