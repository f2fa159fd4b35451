/*
 * Checks the update rules in three groups: package signatures, version parsing and ordering, and
 * manifest reading. TestKey builds keys and signature files with libsodium, and verify drives
 * PackageVerifier in its required order: the constructor, which already refuses a foreign key id,
 * then update for each chunk, then finish for the verdict. Manifests go through parse_manifest, or
 * through parse_manifest_head followed by take_platform_entry. Refusals arrive as UpdateError, and
 * the tests look for a fragment of its text to prove that the intended rule refused. The last
 * tests run the minisign program itself and compare its files and messages with ours.
 */
#include "services/update_rules.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <unistd.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "build_settings.h"

using namespace quorvane_lib::update;

namespace {

std::string b64(const std::vector<uint8_t>& bytes) {
  // ENCODED_LEN counts the terminating NUL as well: 3 bytes give 4 characters and a length of 5.
  // The resize below drops that last byte.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}
std::string b64(const std::string& s) { return b64(std::vector<uint8_t>(s.begin(), s.end())); }

// A throw-away minisign key pair made for the test run.
struct TestKey {
  uint8_t pk[crypto_sign_PUBLICKEYBYTES];
  uint8_t sk[crypto_sign_SECRETKEYBYTES];
  KeyId id{};
  // sodium_init has to come before any other libsodium call. It returns 1 when the library is
  // already set up, so repeated TestKey objects pass the check too.
  TestKey() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
    randombytes_buf(id.data(), id.size());
  }
  std::string public_text() const {
    // The key line is 2 algorithm bytes, the 8-byte id and the 32-byte key, 42 bytes in all. It is
    // base64 inside the file, and the whole file is then base64 again, the form parse_public_key
    // takes.
    std::vector<uint8_t> line = {'E', 'd'};
    line.insert(line.end(), id.begin(), id.end());
    line.insert(line.end(), pk, pk + sizeof pk);
    return b64("untrusted comment: test key\n" + b64(line) + "\n");
  }
  // A signature file around raw signature bytes, its trusted comment signed.
  std::string file_of(const uint8_t sig[64], bool prehashed, const std::string& trusted) const {
    // The capital D marks a signature over the hash of the package, the small d one over the
    // package itself.
    std::vector<uint8_t> line = {'E', uint8_t(prehashed ? 'D' : 'd')};
    line.insert(line.end(), id.begin(), id.end());
    line.insert(line.end(), sig, sig + 64);
    // The second signature covers the first one followed by the trusted comment. Because it is
    // made here over whatever bytes sig holds, a damaged sig still passes the comment check and is
    // judged against the package.
    std::vector<uint8_t> global(sig, sig + 64);
    global.insert(global.end(), trusted.begin(), trusted.end());
    uint8_t gsig[64];
    crypto_sign_detached(gsig, nullptr, global.data(), global.size(), sk);
    return b64("untrusted comment: signature\n" + b64(line) + "\ntrusted comment: " + trusted + "\n" +
               b64(std::vector<uint8_t>(gsig, gsig + 64)) + "\n");
  }
  // The minisign signature file of `data`, as base64 text.
  std::string sign(const std::string& data, bool prehashed = true, std::string trusted = "timestamp:1 file:pkg",
                   const KeyId* claimed_id = nullptr) const {
    std::vector<uint8_t> msg(data.begin(), data.end());
    // The prehashed form signs the 64-byte BLAKE2b hash of the data instead of the data, so msg is
    // replaced by that hash.
    if (prehashed) {
      msg.assign(crypto_generichash_BYTES_MAX, 0);
      crypto_generichash(msg.data(), msg.size(), reinterpret_cast<const uint8_t*>(data.data()), data.size(), nullptr,
                         0);
    }
    uint8_t sig[64];
    crypto_sign_detached(sig, nullptr, msg.data(), msg.size(), sk);
    std::vector<uint8_t> line = {'E', uint8_t(prehashed ? 'D' : 'd')};
    // A claimed id changes just the label in the signature line; the signing key stays this one.
    // That is how a test forges another key's id.
    const KeyId& kid = claimed_id ? *claimed_id : id;
    line.insert(line.end(), kid.begin(), kid.end());
    line.insert(line.end(), sig, sig + 64);
    std::vector<uint8_t> global(sig, sig + 64);
    global.insert(global.end(), trusted.begin(), trusted.end());
    uint8_t gsig[64];
    crypto_sign_detached(gsig, nullptr, global.data(), global.size(), sk);
    return b64("untrusted comment: signature\n" + b64(line) + "\ntrusted comment: " + trusted + "\n" +
               b64(std::vector<uint8_t>(gsig, gsig + 64)) + "\n");
  }
};

// Runs a package through a verifier in chunks; the error text, or "" when it passes.
std::string verify(const PublicKey& key, const std::string& sig, const std::string& data) {
  try {
    PackageVerifier v(key, sig);
    // Seven-byte steps do not line up with any hash block, so buffering across update calls is
    // exercised: 20 bytes go in as 7, 7 and 6. Empty data makes no update call at all and leaves
    // the decision to finish.
    for (size_t at = 0; at < data.size(); at += 7)
      v.update(reinterpret_cast<const uint8_t*>(data.data()) + at, std::min<size_t>(7, data.size() - at));
    v.finish();
    return "";
  } catch (const UpdateError& e) {
    return e.what();
  }
}

std::string decoded(const std::string& base64) {
  // Decoded data is shorter than its base64 text, so this buffer is large enough; len then tells
  // how much of it to keep.
  std::vector<uint8_t> out(base64.size());
  size_t len = 0;
  sodium_base642bin(out.data(), out.size(), base64.data(), base64.size(), nullptr, &len, nullptr,
                    sodium_base64_VARIANT_ORIGINAL);
  return std::string(out.begin(), out.begin() + static_cast<long>(len));
}

}  // namespace

TEST(UpdateSignatureTest, BuiltInKeyIsAMinisignEd25519Key) {
  const PublicKey k = parse_public_key(quorvane_build::kUpdatePubkey);
  const std::string text = decoded(quorvane_build::kUpdatePubkey);
  // The key id in the comment is the one inside the key line.
  EXPECT_NE(text.find(key_id_hex(k.key_id)), std::string::npos) << text;
  // 152 characters are 38 groups of four, so the decoded key file has 112 to 114 bytes.
  EXPECT_EQ(std::string(quorvane_build::kUpdatePubkey).size(), 152u);
}

TEST(UpdateSignatureTest, GoodSignaturesPass) {
  TestKey key;
  const PublicKey pk = parse_public_key(key.public_text());
  // The explicit length 20 keeps the embedded NUL and the ten characters after it; without it the
  // text would end at "a package".
  const std::string data = std::string("a package\0with bytes", 20) + std::string(10000, 'x');
  EXPECT_EQ(verify(pk, key.sign(data), data), "");
  EXPECT_EQ(verify(pk, key.sign(data, false), data), "") << "legacy, non-prehashed form";
  EXPECT_EQ(verify(pk, key.sign(""), ""), "") << "an empty package is still checked, not skipped";
  EXPECT_EQ(verify(pk, "\n" + key.sign(data) + "\r\n", data), "") << "blanks around the text";
}

TEST(UpdateSignatureTest, BadPackagesAndSignaturesAreRefused) {
  TestKey key, other;
  const PublicKey pk = parse_public_key(key.public_text());
  const std::string data(5000, 'q');
  std::string tampered = data;
  // One letter changes case in the middle, so the length stays equal and only the content can give
  // the change away.
  tampered[2500] = 'Q';
  const std::string good = key.sign(data);
  const std::string good_text = decoded(good);
  // Takes the good signature file apart, swaps one line and encodes it again. Index 0 is the
  // untrusted comment, 1 the signature line, 2 the trusted comment and 3 the signature over that
  // comment. The other lines stay valid, so the refusal is due to the swapped one.
  auto with_line = [&](size_t index, const std::string& replacement) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < good_text.size()) {
      // Each line of the file ends in a line break, the last included, so the search succeeds and
      // the loop stops exactly at the end.
      size_t nl = good_text.find('\n', start);
      lines.push_back(good_text.substr(start, nl - start));
      start = nl + 1;
    }
    lines[index] = replacement;
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return b64(out);
  };
  struct Row {
    const char* name;
    std::string signature;
    std::string package;
    const char* error;
  };
  // Damaged parts keep the right size where size is not the point: the unknown algorithm row has
  // 74 bytes, which is 2 + 8 + 64, and the damaged global signature has 64. Otherwise they would
  // be refused as malformed before reaching the rule under test.
  const Row rows[] = {
      {"tampered package", good, tampered, "não corresponde ao pacote"},
      {"package cut short", good, data.substr(0, 2500), "não corresponde ao pacote"},
      {"package with extra bytes", good, data + "x", "não corresponde ao pacote"},
      {"signed by another key", other.sign(data), data, "assinado por outra chave"},
      // Refused at once: its trusted comment does not check out under our key.
      {"another key claiming our key id", other.sign(data, true, "t", &key.id), data, "comentário confiável"},
      {"legacy form, tampered", key.sign(data, false), tampered, "não corresponde ao pacote"},
      {"missing signature", "", data, "não tem assinatura"},
      {"blank signature", "  \n", data, "não tem assinatura"},
      {"not base64", "@@not base64@@", data, "não é base64 válido"},
      {"base64 of junk", b64("hello"), data, "mal formada"},
      {"no trusted comment", b64(good_text.substr(0, good_text.find("trusted comment:"))), data, "mal formada"},
      {"unknown algorithm", with_line(1, b64(std::vector<uint8_t>(74, 'Z'))), data, "algoritmo desconhecido"},
      {"short signature line", with_line(1, b64(std::vector<uint8_t>(40, 'E'))), data, "mal formada"},
      {"trusted comment changed", with_line(2, "trusted comment: timestamp:2 file:other"), data,
       "comentário confiável"},
      {"global signature damaged", with_line(3, b64(std::vector<uint8_t>(64, 1))), data, "comentário confiável"},
      {"untrusted comment missing", with_line(0, "comment: x"), data, "mal formada"},
  };
  for (const Row& r : rows) {
    const std::string error = verify(pk, r.signature, r.package);
    EXPECT_NE(error.find(r.error), std::string::npos) << r.name << ": " << error;
  }
  EXPECT_NE(verify(pk, other.sign(data), data).find(key_id_hex(key.id)), std::string::npos)
      << "the refusal names the expected key id";
}

TEST(UpdateSignatureTest, MalformedPublicKeysAreRefused) {
  TestKey key;
  const std::string good = decoded(key.public_text());
  // In order: empty text, invalid base64, no key line, a good key line under a wrong first line, a
  // key line of 40 bytes where 42 are needed, and one of 42 bytes with an unknown algorithm.
  for (const std::string& bad : {std::string(""), std::string("!!"), b64("untrusted comment: x\n"),
                                 b64("comment\n" + good.substr(good.find('\n') + 1)),
                                 b64("untrusted comment: x\n" + b64(std::string(40, 'E')) + "\n"),
                                 b64("untrusted comment: x\n" + b64("EX" + std::string(40, 'k')) + "\n")}) {
    EXPECT_THROW(parse_public_key(bad), UpdateError) << bad;
  }
  EXPECT_NO_THROW(parse_public_key(key.public_text()));
}

TEST(UpdateVersionTest, ParsesSemanticVersionsWithOptionalV) {
  // One leading v is accepted in either case, and so are a pre-release part and build metadata.
  for (const char* good : {"1.0.95", "v1.0.96", "V2.0.0", "1.0.96-dev.3", "1.0.0-alpha.1+build.5", "10.20.30"})
    EXPECT_TRUE(parse_version(good).has_value()) << good;
  // Near misses: too few or too many numbers, blanks at either end, an empty suffix or identifier,
  // a leading zero in a number or in a numeric pre-release identifier, and a second v.
  for (const char* bad : {"", "1.0", "1.0.95.1", " 1.0.96", "1.0.96 ", "1.0.95-", "1.0.95+", "01.0.0", "1.0.0-01",
                          "1.0.0-a..b", "vv1.0.0", "1.0.x", "-1.0.0", "1.0.0-dev!"})
    EXPECT_FALSE(parse_version(bad).has_value()) << bad;
}

TEST(UpdateVersionTest, PrecedenceFollowsSemanticVersioning) {
  // Each version ranks strictly above the one before it.
  const char* ordered[] = {
      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",   "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
      "1.0.0",       "1.0.95-dev.9",  "1.0.95",           "1.0.96-dev.3", "1.0.96",       "1.1.0",         "2.0.0",
      "10.0.0"};
  const size_t n = sizeof ordered / sizeof *ordered;
  // All 15 × 15 pairs are compared, so the test also covers reversed arguments and a version
  // against itself. The list catches text-wise comparison: beta.2 must rank below beta.11, and
  // 2.0.0 below 10.0.0.
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) {
      const int c = compare_versions(*parse_version(ordered[i]), *parse_version(ordered[j]));
      // Just the sign of the result is relied on, so both sides are reduced to -1, 0 or 1.
      EXPECT_EQ(c < 0 ? -1 : c > 0 ? 1 : 0, i < j ? -1 : i > j ? 1 : 0) << ordered[i] << " vs " << ordered[j];
    }
  EXPECT_EQ(compare_versions(*parse_version("1.0.96+a"), *parse_version("v1.0.96+b")), 0) << "build metadata ignored";
}

TEST(UpdateManifestTest, ReadsTheEntryOfThisPlatform) {
  // In this raw string \n is a JSON escape; the parser turns it into the real line break that the
  // notes are compared with.
  const std::string body = R"({"version":"v1.0.96","notes":"Correcções\nmais","pub_date":"2026-12-01T10:00:00Z",
    "platforms":{"windows-x86_64":{"url":"https://u/w.msi","signature":"s1"},
                 "linux-x86_64":{"url":"https://u/l","signature":"s2"}}})";
  const Manifest m = parse_manifest(body, "linux-x86_64");
  // version keeps the text as sent, with its v, while parsed holds the numbers.
  EXPECT_EQ(m.version, "v1.0.96");
  EXPECT_EQ(m.parsed.patch, 96u);
  EXPECT_EQ(m.notes, "Correcções\nmais");
  EXPECT_EQ(m.pub_date, "2026-12-01T10:00:00Z");
  EXPECT_EQ(m.url, "https://u/l");
  EXPECT_EQ(m.signature, "s2");
  // Notes and date are optional: when absent they stay empty instead of causing a refusal.
  const Manifest bare = parse_manifest(R"({"version":"1.0.96","platforms":{"p":{"url":"u","signature":"s"}}})", "p");
  EXPECT_FALSE(bare.notes.has_value());
  EXPECT_FALSE(bare.pub_date.has_value());
  EXPECT_FALSE(current_platform().empty());
}

TEST(UpdateManifestTest, TheHeadNeedsNoEntryOfThisPlatform) {
  // A manifest for other platforms only: its version can be read, its entry for us is missing.
  const std::string body = R"({"version":"1.0.95","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})";
  // Reading happens in two steps, so a manifest without our platform can still tell its version;
  // the missing entry becomes an error when take_platform_entry asks for it.
  Manifest m = parse_manifest_head(body, "linux-x86_64");
  EXPECT_EQ(m.parsed.patch, 95u);
  EXPECT_TRUE(m.url.empty());
  EXPECT_THROW(take_platform_entry(m), UpdateError);
  Manifest w = parse_manifest_head(body, "windows-x86_64");
  take_platform_entry(w);
  EXPECT_EQ(w.url, "u");
  EXPECT_EQ(w.signature, "s");
  // The platforms object itself is required already in the first step, whichever platform is asked
  // for.
  EXPECT_THROW(parse_manifest_head(R"({"version":"1.0.95"})", "linux-x86_64"), UpdateError);
}

TEST(UpdateManifestTest, BadManifestsAreRefusedByName) {
  const std::string entry = R"("p":{"url":"https://u/l","signature":"s"})";
  struct Row {
    std::string body;
    const char* error;
  };
  // Each fragment names the field at fault. A null version counts as missing, a numeric one as not
  // text, and an entry that is a plain string counts as no entry.
  const Row rows[] = {
      {"", "não é JSON válido"},
      {"<html>404</html>", "não é JSON válido"},
      {R"({"version":"1.0.96",)", "não é JSON válido"},
      {"[1,2]", "não é um objecto JSON"},
      {R"({"platforms":{)" + entry + "}}", "não tem o campo version"},
      {R"({"version":null,"platforms":{)" + entry + "}}", "não tem o campo version"},
      {R"({"version":1.0,"platforms":{)" + entry + "}}", "campo version do manifesto não é texto"},
      {R"({"version":"1.0","platforms":{)" + entry + "}}", "versão inválida no manifesto: 1.0"},
      {R"({"version":"1.0.96"})", "não tem o campo platforms"},
      {R"({"version":"1.0.96","platforms":[]})", "platforms do manifesto não é um objecto"},
      {R"({"version":"1.0.96","platforms":{"other":{"url":"u","signature":"s"}}})", "sem entrada"},
      {R"({"version":"1.0.96","platforms":{"p":"https://u"}})", "sem entrada"},
      {R"({"version":"1.0.96","platforms":{"p":{"signature":"s"}}})", "não tem o campo platforms.p.url"},
      {R"({"version":"1.0.96","platforms":{"p":{"url":"u"}}})", "não tem o campo platforms.p.signature"},
      {R"({"version":"1.0.96","platforms":{"p":{"url":7,"signature":"s"}}})",
       "platforms.p.url do manifesto não é texto"},
      {R"({"version":"1.0.96","notes":["x"],"platforms":{)" + entry + "}}", "notes do manifesto não é texto"},
      {R"({"version":"1.0.96","pub_date":"ontem","platforms":{)" + entry + "}}", "não é uma data RFC 3339"},
  };
  for (const Row& r : rows) {
    try {
      parse_manifest(r.body, "p");
      // Reached when the manifest was accepted; without it a missing exception would pass
      // unnoticed.
      ADD_FAILURE() << "accepted: " << r.body;
    } catch (const UpdateError& e) {
      EXPECT_NE(std::string(e.what()).find(r.error), std::string::npos) << r.body << " -> " << e.what();
    }
  }
}

namespace {

// The caller supplies the commas: top must end with one and entry_extra must begin with one. For
// example, top "notes":7, yields {"version":"1.0.96","notes":7,"platforms":...}.
std::string manifest_with(const std::string& top, const std::string& entry_extra = "") {
  return R"({"version":"1.0.96",)" + top + R"("platforms":{"p":{"url":"https://u/l","signature":"s")" + entry_extra +
         "}}}";
}

// The error of reading a manifest and taking the entry of "p", or "" when it is taken.
std::string manifest_error(const std::string& body) {
  try {
    parse_manifest(body, "p");
    return "";
  } catch (const UpdateError& e) {
    return e.what();
  }
}

}  // namespace

TEST(UpdateManifestTest, HostileManifestsEndInAClearErrorWithinBounds) {
  // As a whole number these 50000 digits are past the range of a double; behind "0." they are an
  // ordinary fraction. The rows use both to tell a number that cannot be read from one of the
  // wrong type.
  const std::string digits(50000, '7');
  // 100000 levels against a limit of 16: a parser that recursed before checking the depth could
  // exhaust its stack.
  std::string deep_array, deep_object;
  for (int i = 0; i < 100000; ++i) deep_array += "[";
  for (int i = 0; i < 100000; ++i) deep_array += "]";
  for (int i = 0; i < 100000; ++i) deep_object += R"({"a":)";
  deep_object += "1";
  for (int i = 0; i < 100000; ++i) deep_object += "}";
  struct Row {
    const char* name;
    std::string body;
    const char* error;
  };
  // Size limits are tested with values just or far above them. Offset 12 and length 6 in the path
  // row cover exactly the 1.0.96 of the version. Control characters from the manifest must appear
  // escaped in the error, so a version with a line break cannot start a new line of output.
  const Row rows[] = {
      {"pub_date with a long fraction", manifest_with(R"("pub_date":"2026-12-01T10:00:00.)" + digits + R"(Z",)"),
       "manifesto de actualização inválido: o campo pub_date excede 64 bytes"},
      {"deep nesting in an unused member", manifest_with(R"("extra":)" + deep_array + ","),
       "manifesto de actualização inválido: aninhamento acima de 16 níveis"},
      {"deep object in the entry", manifest_with("", R"(,"more":)" + deep_object),
       "manifesto de actualização inválido: aninhamento acima de 16 níveis"},
      {"deep value as the version", R"({"version":)" + deep_array + "}", "aninhamento acima de 16 níveis"},
      {"long digit version", R"({"version":"1.0.)" + digits + R"(","platforms":{}})",
       "manifesto de actualização inválido: o campo version excede 64 bytes"},
      // A number past the range of a double is not JSON that two readers agree on.
      {"version as a long number", R"({"version":)" + digits + R"(,"platforms":{}})", "não é JSON válido"},
      {"version as a long fraction", R"({"version":0.)" + digits + R"(,"platforms":{}})",
       "campo version do manifesto não é texto"},
      {"notes as a long number", manifest_with(R"("notes":)" + digits + ","), "não é JSON válido"},
      {"size as a long number", manifest_with("", R"(,"size":)" + digits), "não é JSON válido"},
      {"size as a long fraction", manifest_with("", R"(,"size":0.)" + digits), "size não é um número de bytes"},
      {"url too long",
       R"({"version":"1.0.96","platforms":{"p":{"signature":"s","url":"https://u/)" + std::string(3000, 'a') +
           R"("}}})",
       "manifesto de actualização inválido: o campo platforms.p.url excede 2048 bytes"},
      {"huge notes", manifest_with(R"("notes":")" + std::string(70000, 'n') + R"(",)"),
       "manifesto de actualização inválido: o campo notes excede 65536 bytes"},
      {"notes as an object", manifest_with(R"("notes":{"a":1},)"), "campo notes do manifesto não é texto"},
      {"pub_date as a number", manifest_with(R"("pub_date":20261201,)"), "não é uma data RFC 3339"},
      {"version as an array", R"({"version":["1.0.96"],"platforms":{}})", "campo version do manifesto não é texto"},
      {"signature as an object", R"({"version":"1.0.96","platforms":{"p":{"url":"u","signature":{"x":"y"}}}})",
       "platforms.p.signature do manifesto não é texto"},
      {"size negative", manifest_with("", R"(,"size":-1)"), "size não é um número de bytes"},
      {"size over the ceiling", manifest_with("", R"(,"size":)" + std::to_string(kMaxPackageBytes + 1)),
       "acima do limite de 256 MiB"},
      {"duplicate version", R"({"version":"1.0.96","version":"9.9.9",)" + manifest_with("").substr(21),
       "o campo version aparece mais de uma vez"},
      {"duplicate platform entry",
       R"({"version":"1.0.96","platforms":{"p":{"url":"a","signature":"s"},"p":{"url":"b","signature":"s"}}})",
       "o campo platforms.p aparece mais de uma vez"},
      {"duplicate url", manifest_with("", R"(,"url":"https://other/x")"),
       "o campo platforms.p.url aparece mais de uma vez"},
      {"path in the version", manifest_with("").replace(12, 6, "1.0.96+/../../x/y"), "versão inválida no manifesto"},
      {"NUL in the version", R"({"version":"1.0.96+a\u0000b","platforms":{}})",
       "versão inválida no manifesto: 1.0.96+a\\x00b"},
      {"line break in the version", R"({"version":"1.0.96\n[quorvane] forjada","platforms":{}})",
       "versão inválida no manifesto: 1.0.96\\n[quorvane] forjada"},
      {"not UTF-8", "{\"version\":\"1.0.96\xff\",\"platforms\":{}}", "não é JSON válido"},
      {"over the size cap", manifest_with(R"("pad":")" + std::string(kMaxManifestBytes, ' ') + R"(",)"),
       "excede 1024 KiB"},
  };
  for (const Row& r : rows) {
    const std::string error = manifest_error(r.body);
    // The message is cut to 300 characters, so that a failure here does not print a huge text
    // either.
    EXPECT_NE(error.find(r.error), std::string::npos) << r.name << ": " << error.substr(0, 300);
    EXPECT_LE(error.size(), 400u) << r.name << ": an error never echoes the manifest at length";
  }
  // Members the updater does not use may be anything within the bounds, and other platforms' entries
  // are not judged.
  EXPECT_EQ(manifest_error(manifest_with(R"("extra":{"a":[1,2,{"b":null}]},"x":0.)" + digits + ",")), "");
  // The entry "w" has a number as its url, which would be refused in our own entry; for "p" it
  // must not matter.
  EXPECT_EQ(manifest_error(R"({"version":"1.0.96","platforms":{"w":{"url":0.)" + digits +
                           R"(},"p":{"url":"https://u/l","signature":"s"}}})"),
            "");
}

TEST(UpdateManifestTest, OnlyTheUsedMembersAreKept) {
  Manifest m = parse_manifest(
      manifest_with(R"("notes":"n","pub_date":"2026-12-01T10:00:00.123+01:00","extra":"x",)", R"(,"size":1234)"), "p");
  EXPECT_EQ(m.notes, "n");
  // The date is kept as written, fraction and offset included, and not converted to another form.
  EXPECT_EQ(m.pub_date, "2026-12-01T10:00:00.123+01:00");
  EXPECT_EQ(m.size, 1234);
  // A date alone, no zone, a dot without digits, an offset without its colon, a wrong separator
  // and trailing text.
  for (const char* bad : {"2026-12-01", "2026-12-01T10:00:00", "2026-12-01T10:00:00.Z", "2026-12-01T10:00:00+0100",
                          "2026-12-01X10:00:00Z", "2026-12-01T10:00:00Zjunk"})
    EXPECT_NE(manifest_error(manifest_with(std::string(R"("pub_date":")") + bad + R"(",)")).find("RFC 3339"),
              std::string::npos)
        << bad;
}

TEST(UpdateVersionTest, VersionsAreStrictAndBounded) {
  // The version may hold no slash, underscore, line break or non-ASCII letter, even in the build
  // part, which ordering ignores; nor may a number be too large.
  for (const char* bad : {"1.0.96+/../../x", "1.0.96+a/b", "1.0.96+", "1.0.96+a..b", "1.0.96-a_b",
                          "1.0.99999999999999999999", "1.0.96\n", "1.0.96+é"})
    EXPECT_FALSE(parse_version(bad).has_value()) << bad;
  // The length of 10 carries the NUL into the parser. As a plain C string the text would end at
  // 1.0.96+a, which is valid.
  EXPECT_FALSE(parse_version(std::string("1.0.96+a\0b", 10)).has_value());
  // "1.0.96-" takes 7 bytes, so 60 more make 67 and are refused, while 57 more make exactly 64 and
  // pass.
  EXPECT_FALSE(parse_version("1.0.96-" + std::string(60, 'a')).has_value()) << "longer than 64 bytes";
  EXPECT_TRUE(parse_version("1.0.96-" + std::string(57, 'a')).has_value()) << "64 bytes";
  EXPECT_TRUE(parse_version("1.0.96+build-7.x").has_value());
  EXPECT_TRUE(parse_version("1.0.96+007").has_value()) << "build identifiers may have leading zeros";
}

TEST(UpdateSignatureTest, TheTrustedCommentCarriesTheSignedVersion) {
  // Items are separated by a space or a tab and may come in any order. No version item gives
  // nullopt, but two of them are an error, since either could be the one meant.
  EXPECT_EQ(signed_version_of("version:1.0.96 file:quorvane"), "1.0.96");
  EXPECT_EQ(signed_version_of("timestamp:1\tfile:quorvane\tversion:1.0.97"), "1.0.97");
  EXPECT_EQ(signed_version_of("timestamp:1 file:quorvane"), std::nullopt);
  EXPECT_EQ(signed_version_of("file:version:1.0.96"), std::nullopt) << "only an item of its own";
  EXPECT_THROW(signed_version_of("version:1.0.96 version:1.0.97"), UpdateError);

  // The installed version stays 1.0.95 throughout, so an acceptable package has to be signed for
  // the offered version and be newer than that.
  const Version running = *parse_version("1.0.95"), offered = *parse_version("1.0.97");
  auto error_of = [&](std::optional<std::string> signed_version, const Version& o) -> std::string {
    try {
      check_signed_version(signed_version, o, running);
      return "";
    } catch (const UpdateError& e) {
      return e.what();
    }
  };
  EXPECT_EQ(error_of("1.0.97", offered), "");
  // The signed text is parsed before it is compared, so a leading v makes no difference.
  EXPECT_EQ(error_of("v1.0.97", offered), "");
  EXPECT_NE(error_of(std::nullopt, offered).find("não indica a versão"), std::string::npos);
  // A package of an older release replayed under a newer version.
  EXPECT_NE(error_of("1.0.96", offered).find("é da versão 1.0.96, não da versão oferecida 1.0.97"), std::string::npos);
  // Build metadata does count here, although compare_versions ignores it: 1.0.97+other has equal
  // rank but is not the version offered.
  EXPECT_NE(error_of("1.0.97+other", offered).find("não da versão oferecida"), std::string::npos);
  // Rolled back: offered and signed alike, but not newer than what runs.
  EXPECT_NE(error_of("1.0.94", *parse_version("1.0.94")).find("não é mais recente"), std::string::npos);
  // Equal to the running version is refused as well; an update has to be strictly newer.
  EXPECT_NE(error_of("1.0.95", running).find("não é mais recente"), std::string::npos);
  EXPECT_NE(error_of("1.0.97\n", offered).find("versão inválida: 1.0.97\\n"), std::string::npos);
}

TEST(UpdateSignatureTest, TheVerifierReadsTheSignedVersionBeforeThePackage) {
  TestKey key;
  const PublicKey pk = parse_public_key(key.public_text());
  // Neither update nor finish is called: the constructor alone makes the version available, so a
  // caller can turn a package down before reading its bytes.
  PackageVerifier v(pk, key.sign("x", true, "version:1.0.96 file:quorvane"));
  EXPECT_EQ(v.signed_version(), "1.0.96");
  // A comment without a version is no error at this stage; check_signed_version is what refuses
  // it.
  PackageVerifier none(pk, key.sign("x", false, "timestamp:1"));
  EXPECT_EQ(none.signed_version(), std::nullopt);
}

TEST(UpdateSignatureTest, TheLegacyFormIsCheckedAsItStreamsAndAgreesWithLibsodium) {
  TestKey key;
  const PublicKey pk = parse_public_key(key.public_text());
  // Ed25519 hashes two 32-byte values ahead of the message with SHA-512, whose blocks have 128
  // bytes. A message of 64 bytes therefore fills the first block exactly, and 63 and 65 fall on
  // either side of it.
  for (size_t size : {0, 1, 63, 64, 65, 1000, 100000}) {
    std::string data(size, '\0');
    randombytes_buf(data.data(), data.size());
    EXPECT_EQ(verify(pk, key.sign(data, false), data), "") << size;
    EXPECT_NE(verify(pk, key.sign(data, false), data + "!"), "") << size;
    // Damaged signatures (R, S, and an S pushed past the group order) are refused exactly when
    // libsodium refuses them.
    uint8_t sig[64];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const uint8_t*>(data.data()), data.size(), key.sk);
    // Variant 0 leaves the signature alone, as the control for the four damaged ones.
    for (int variant = 0; variant < 5; ++variant) {
      uint8_t damaged[64];
      std::memcpy(damaged, sig, 64);
      if (variant == 1) damaged[3] ^= 0x40;   // R
      if (variant == 2) damaged[40] ^= 0x01;  // S
      if (variant == 3) damaged[63] |= 0xF0;  // S far past L
      if (variant == 4) {                     // S + L: the same point, not canonical
        // The group order L as little-endian bytes, the byte order in which S is stored in the
        // second half of the signature.
        static const uint8_t order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                          0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                          0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
        // Adds L to S from the lowest byte up: 0x20 + 0xed is 0x10d, so 0x0d is stored and 1
        // carried on. S is below L, so the sum stays under 2L and fits in 32 bytes without a final
        // carry.
        unsigned carry = 0;
        for (int i = 0; i < 32; ++i) {
          carry += unsigned(damaged[32 + i]) + order[i];
          damaged[32 + i] = uint8_t(carry);
          carry >>= 8;
        }
      }
      // libsodium checks the raw signature directly, giving a second opinion on exactly the bytes
      // the verifier gets.
      const bool sodium_ok =
          crypto_sign_verify_detached(damaged, reinterpret_cast<const uint8_t*>(data.data()), data.size(), key.pk) == 0;
      // file_of signs its trusted comment over the damaged bytes, so a refusal comes from the
      // package check and not from the comment.
      EXPECT_EQ(verify(pk, key.file_of(damaged, false, "t"), data) == "", sodium_ok) << size << " variant " << variant;
      // Agreement alone would also hold if both accepted a damaged signature, so the expected
      // verdict is pinned down too.
      EXPECT_EQ(sodium_ok, variant == 0);
    }
  }
}

namespace {
std::string slurp(const std::string& path) {
  // A file that cannot be opened reads as empty text, which then fails the comparison that uses
  // it.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
}  // namespace

namespace {
// A minisign secret-key file (unencrypted, as "minisign -G -W" writes it) for a fixed key id
// and seed, so the id minisign prints is known in advance.
std::string minisign_secret_key(const KeyId& id, uint8_t seed_byte) {
  uint8_t seed[crypto_sign_SEEDBYTES], pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  // A fixed seed gives the same key pair on each run.
  std::memset(seed, seed_byte, sizeof seed);
  crypto_sign_seed_keypair(pk, sk, seed);
  // The two zero bytes stand where a password-based key derivation would be named; zero means the
  // key is stored in the clear.
  std::vector<uint8_t> raw = {'E', 'd', 0, 0, 'B', '2'};
  raw.resize(raw.size() + 32 + 8 + 8);  // salt, opslimit, memlimit: unused without a password
  // The checksum covers algorithm, id and secret key, 2 + 8 + 64 = 74 bytes.
  std::vector<uint8_t> checked = {'E', 'd'};
  checked.insert(checked.end(), id.begin(), id.end());
  checked.insert(checked.end(), sk, sk + sizeof sk);
  uint8_t chk[32];
  crypto_generichash(chk, sizeof chk, checked.data(), checked.size(), nullptr, 0);
  // The algorithm already opens the file, so the first two bytes are left out here. In total the
  // record has 6 + 48 + 72 + 32 = 158 bytes.
  raw.insert(raw.end(), checked.begin() + 2, checked.end());
  raw.insert(raw.end(), chk, chk + sizeof chk);
  // Encoded once, not twice as in TestKey, because minisign reads this file itself.
  return "untrusted comment: test secret key\n" + b64(raw) + "\n";
}

// The text after `label` up to the end of its line.
std::string rest_of_line(const std::string& text, const std::string& label) {
  const size_t at = text.find(label);
  // The marker ends up in the failure message, so a changed wording in minisign is easy to
  // recognise.
  if (at == std::string::npos) return "<" + label + " missing>";
  const size_t start = at + label.size();
  // Without a line break the search gives npos, and substr then runs to the end of the text.
  return text.substr(start, text.find('\n', start) - start);
}
}  // namespace

// Fixed ids, leading zeros among them: each printed as in the table and as minisign itself
// prints it, in its public-key file and in its key-mismatch report.
TEST(UpdateSignatureTest, KeyIdsArePrintedAsMinisignPrintsThem) {
  struct Row {
    KeyId id;
    const char* printed;
  };
  // The id is printed as a little-endian number in hex without leading zeros. The second row read
  // from its last byte is 01 C1 1C 12 3B E7 46 B9, printed from the 1 on; an id of zero still
  // prints one digit.
  const Row rows[] = {
      {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xAB}, "AB07060504030201"},
      {{0xB9, 0x46, 0xE7, 0x3B, 0x12, 0x1C, 0xC1, 0x01}, "1C11C123BE746B9"},   // one zero nibble
      {{0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0x0C, 0x00}, "CBA9876543210"},     // a zero byte and a zero nibble
      {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80}, "8000000000000000"},  // trailing zeros stay
      {{0x2A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "2A"},
      {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "0"},
  };
  char dir_template[] = "/tmp/quorvane-keyid-XXXXXX";
  const std::string dir = ::mkdtemp(dir_template);
  const size_t n = std::size(rows);
  for (size_t i = 0; i < n; ++i) {
    const std::string printed = rows[i].printed;
    EXPECT_EQ(key_id_hex(rows[i].id), printed);
    const std::string base = dir + "/k" + std::to_string(i);
    // Each row gets its own seed byte, so the keys differ as well as the ids. The temporary stream
    // closes at the end of the statement, before minisign opens the file.
    std::ofstream(base + ".sec") << minisign_secret_key(rows[i].id, uint8_t(i + 1));
    // -R rebuilds the public key file from the secret key, which makes minisign print the chosen
    // id; -W does without a password.
    const std::string make = "minisign -R -W -s " + base + ".sec -p " + base + ".pub >/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0) << "minisign must be installed (scripts/install-deps.sh)";
    EXPECT_EQ(rest_of_line(slurp(base + ".pub"), "minisign public key "), printed) << "minisign's own printing";
  }
  // Signed by key i, checked against key i+1: our refusal names both ids as minisign's does.
  std::ofstream(dir + "/pkg") << "the program";
  for (size_t i = 0; i < n; ++i) {
    // The modulo pairs the last key with the first, so each id appears once as the signer and once
    // as the expected key.
    const std::string ours = dir + "/k" + std::to_string(i), theirs = dir + "/k" + std::to_string((i + 1) % n);
    // The -V call is bound to fail, since the keys differ. The closing "true" keeps that out of
    // the exit code, while a failed signing still makes the command fail; 2>&1 saves the report
    // for reading.
    const std::string cmd = "cd " + dir + " && minisign -S -W -s " + ours + ".sec -m pkg -x s" + std::to_string(i) +
                            " -t version:1.0.96 >/dev/null && { minisign -V -p " + theirs + ".pub -m pkg -x s" +
                            std::to_string(i) + " > v" + std::to_string(i) + " 2>&1; true; }";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string report = slurp(dir + "/v" + std::to_string(i));
    // The first " is " in the report comes before the id of the signature, the longer label before
    // the id of the public key.
    const std::string sig_id = rest_of_line(report, " is "),
                      key_id = rest_of_line(report, "key id in the public key is ");
    std::string error;
    try {
      // minisign's files are plain text, so b64 wraps them in the outer encoding our functions
      // take. If nothing is thrown, error stays empty and the check below fails.
      PackageVerifier v(parse_public_key(b64(slurp(theirs + ".pub"))), b64(slurp(dir + "/s" + std::to_string(i))));
    } catch (const UpdateError& e) {
      error = e.what();
    }
    EXPECT_NE(error.find("(id " + sig_id + ", esperado " + key_id + ")"), std::string::npos)
        << error << "\nminisign: " << report;
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// The README's recipe with minisign itself (Debian's package): a key made by
// "minisign -G", a package signed with the version in the trusted comment, in
// both forms; the key ids are the ones minisign prints.
TEST(UpdateSignatureTest, MinisignsOwnFilesFollowTheReadmeRecipe) {
  char dir_template[] = "/tmp/quorvane-minisign-XXXXXX";
  const std::string dir = ::mkdtemp(dir_template);
  // The chain stops at the first failing step. -l asks for the legacy form, and -x gives it a file
  // name of its own so that both signatures of one package exist side by side.
  const std::string cmd =
      "cd " + dir +
      " && printf 'the program' > quorvane"
      " && minisign -G -W -p k.pub -s k.sec >/dev/null"
      " && minisign -S -s k.sec -m quorvane -t 'version:1.0.96 file:quorvane' >/dev/null"
      " && minisign -S -l -s k.sec -m quorvane -x legacy.minisig -t 'version:1.0.96 file:quorvane' >/dev/null"
      " && minisign -G -W -p other.pub -s other.sec >/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << "minisign must be installed (scripts/install-deps.sh)";
  const std::string pub = slurp(dir + "/k.pub");
  const PublicKey key = parse_public_key(b64(pub));
  // "untrusted comment: minisign public key 93CCB07EA766A071"
  EXPECT_NE(pub.find("minisign public key " + key_id_hex(key.key_id)), std::string::npos) << pub;
  for (const char* sig_file : {"/quorvane.minisig", "/legacy.minisig"}) {
    PackageVerifier v(key, b64(slurp(dir + sig_file)));
    EXPECT_EQ(v.signed_version(), "1.0.96");
    // The version from the signature is used as a caller would use it: offered 1.0.96 over a
    // running 1.0.95.
    EXPECT_NO_THROW(check_signed_version(v.signed_version(), *parse_version("1.0.96"), *parse_version("1.0.95")));
    const std::string program = "the program";
    // The bytes must equal what printf wrote, with no line break at the end, or finish would
    // refuse them.
    v.update(reinterpret_cast<const uint8_t*>(program.data()), program.size());
    EXPECT_NO_THROW(v.finish()) << sig_file;
  }
  const std::string other = slurp(dir + "/other.pub");
  try {
    PackageVerifier v(parse_public_key(b64(other)), b64(slurp(dir + "/quorvane.minisig")));
    // The constructor has to throw on the foreign id before any package byte is given to it.
    ADD_FAILURE() << "another key was accepted";
  } catch (const UpdateError& e) {
    const std::string text = e.what();
    // The names are seen from the refused check: theirs is the key that signed, ours the one it
    // was checked against. The error has to give them in that order.
    const std::string theirs = rest_of_line(pub, "minisign public key ");
    const std::string ours = rest_of_line(other, "minisign public key ");
    EXPECT_NE(text.find("(id " + theirs + ", esperado " + ours + ")"), std::string::npos) << text;
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
