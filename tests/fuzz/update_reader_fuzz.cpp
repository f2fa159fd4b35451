// libFuzzer target for what the updater reads from the update host: the
// manifest reader and the signature parser (with the trusted comment's
// version). Any input must end in a value or an UpdateError, within bounds.
//   built by CMake with clang as update_reader_fuzz; run as a test for a fixed number of inputs.
#include <sodium.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "services/update_rules.h"

using namespace quorvane_lib::update;

namespace {

std::string b64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

void manifest(std::string_view text) {
  try {
    Manifest m = parse_manifest_head(text, "linux-x86_64");
    if (m.version.size() > kMaxVersionBytes || (m.notes && m.notes->size() > kMaxNotesBytes)) std::abort();
    try {
      take_platform_entry(m);
      if (m.url.size() > kMaxUrlBytes || m.signature.size() > kMaxSignatureBytes) std::abort();
      if (m.size && (*m.size < 0 || *m.size > kMaxPackageBytes)) std::abort();
    } catch (const UpdateError&) {
    }
    (void)compare_versions(m.parsed, m.parsed);
  } catch (const UpdateError& e) {
    if (std::string_view(e.what()).size() > 1024) std::abort();  // an error never echoes the input at length
  }
}

void signature(std::string_view text) {
  // The input as the decoded signature file, and as the manifest's base64 text itself.
  for (const std::string& candidate : {b64(text), std::string(text)}) {
    try {
      const Signature s = parse_signature(candidate);
      try {
        if (auto v = signed_version_of(s.trusted_comment)) (void)parse_version(*v);
      } catch (const UpdateError&) {
      }
    } catch (const UpdateError&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: manifest(text); break;
    case 1: signature(text); break;
    default: (void)parse_version(text); break;
  }
  return 0;
}
