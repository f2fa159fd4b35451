// Prints what checking an update package costs: the signature check per MiB as
// the download runs it (256 KiB chunks), for the prehashed and the legacy form,
// and the install step (verified copy beside the program, fsync, rename).
//   build/bench_update_verify [MiB]
#include <sodium.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/update_install.h"
#include "services/update_rules.h"

using namespace quorvane_lib;
using Clock = std::chrono::steady_clock;

namespace {

// Encodes raw bytes as base64. The encoded length libsodium gives counts a terminating NUL, so the
// buffer is sized with it and the last character is then dropped: 3 bytes need 5, and the result
// is 4 characters long.
std::string b64(const std::vector<uint8_t>& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}
std::string b64(const std::string& s) { return b64(std::vector<uint8_t>(s.begin(), s.end())); }

// A throwaway signing key made for one run, with a random 8-byte id that goes into both the public
// key text and the signatures. main calls sodium_init before constructing it.
struct Key {
  uint8_t pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES], id[8];
  Key() {
    crypto_sign_keypair(pk, sk);
    randombytes_buf(id, sizeof id);
  }
  std::string public_text() const {
    // Packs 2 tag bytes, 8 id bytes and the 32-byte public key, 42 bytes in all, into the base64
    // line. The whole two-line text is then encoded once more.
    std::vector<uint8_t> line = {'E', 'd'};
    line.insert(line.end(), id, id + 8);
    line.insert(line.end(), pk, pk + sizeof pk);
    return b64("untrusted comment: bench key\n" + b64(line) + "\n");
  }
  std::string sign(const std::vector<uint8_t>& data, bool prehashed) const {
    std::vector<uint8_t> msg = data;
    // The prehashed form signs a 64-byte digest of the package; the legacy form signs the package
    // bytes themselves.
    if (prehashed) {
      msg.assign(crypto_generichash_BYTES_MAX, 0);
      crypto_generichash(msg.data(), msg.size(), data.data(), data.size(), nullptr, 0);
    }
    uint8_t sig[64], gsig[64];
    crypto_sign_detached(sig, nullptr, msg.data(), msg.size(), sk);
    const std::string trusted = "timestamp:0";
    // The second signature covers the first one followed by the trusted comment, 64 + 11 = 75
    // bytes, which ties that comment to this signature.
    std::vector<uint8_t> global(sig, sig + 64);
    global.insert(global.end(), trusted.begin(), trusted.end());
    crypto_sign_detached(gsig, nullptr, global.data(), global.size(), sk);
    // The second tag letter tells the two forms apart: 'D' for prehashed, 'd' for legacy.
    std::vector<uint8_t> line = {'E', uint8_t(prehashed ? 'D' : 'd')};
    line.insert(line.end(), id, id + 8);
    line.insert(line.end(), sig, sig + 64);
    return b64("untrusted comment: s\n" + b64(line) + "\ntrusted comment: " + trusted + "\n" +
               b64(std::vector<uint8_t>(gsig, gsig + 64)) + "\n");
  }
};

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  std::vector<uint8_t> data(mib << 20);
  randombytes_buf(data.data(), data.size());
  Key key;
  const update::PublicKey pk = update::parse_public_key(key.public_text());
  std::printf("update package verification, %zu MiB of random bytes\n", mib);
  for (bool prehashed : {true, false}) {
    const std::string sig = key.sign(data, prehashed);
    double best = 1e300;
    for (int round = 0; round < 5; ++round) {
      // The clock starts before the verifier is built, so its construction and finish() count
      // towards the result.
      const auto t = Clock::now();
      update::PackageVerifier v(pk, sig);
      // Each MiB makes four chunks. The data is a whole number of MiB, so the last chunk is full
      // as well.
      for (size_t at = 0; at < data.size(); at += 256 * 1024)
        v.update(data.data() + at, std::min<size_t>(256 * 1024, data.size() - at));
      v.finish();
      best = std::min(best, ms_since(t));
    }
    // As an example, 64 MiB in 32 ms prints 0.50 ms/MiB and 2000 MiB/s.
    std::printf("  %-38s %7.2f ms/MiB  (%6.0f MiB/s, best of 5)\n",
                prehashed ? "signature check, prehashed (ED)" : "signature check, legacy (Ed)", best / double(mib),
                double(mib) / (best / 1000));
  }

  // The install step: read, verify again, write beside, fsync, rename.
  const auto dir = std::filesystem::temp_directory_path() / ("quorvane-bench-" + std::to_string(::getpid()));
  // The process id in the name keeps simultaneous runs apart.
  std::filesystem::create_directories(dir);
  {
    // The temporary stream closes at the end of the statement, so the package is written out
    // before the install reads it.
    std::ofstream(dir / "pkg", std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  }
  { std::ofstream(dir / "quorvane", std::ios::binary) << "old"; }
  const std::string sig = key.sign(data, true);
  double best = 1e300;
  for (int round = 0; round < 3; ++round) {
    // Each round gets a fresh verifier, which the callbacks below hold by reference, so it has to
    // outlive the install call. It is built before the clock starts.
    update::PackageVerifier v(pk, sig);
    platform::UpdateInstall req{dir / "pkg", dir / "quorvane", "", [&](const uint8_t* d, size_t n) { v.update(d, n); },
                                [&] { v.finish(); }};
    const auto t = Clock::now();
    if (auto error = platform::install_update(req)) {
      std::fprintf(stderr, "install failed: %s\n", error->c_str());
      return 1;
    }
    best = std::min(best, ms_since(t));
  }
  std::filesystem::remove_all(dir);
  // Names the temporary directory's parent, since the file system there affects the write and
  // fsync times. The path is only text here, so the removal above does not matter.
  std::printf("  %-38s %7.2f ms/MiB  (%6.0f MiB/s, best of 3, %s)\n", "install (verify, write, fsync, rename)",
              best / double(mib), double(mib) / (best / 1000), dir.parent_path().c_str());
  return 0;
}
