// Loaded with LD_PRELOAD by an end-to-end test. libsodium's base64 encoder, which the program
// calls only to encode a large HTTP answer on a pooled task, says so on standard error and then
// waits QUORVANE_TEST_SLOW_TASK_MS milliseconds before it encodes: the test can end the program
// while such a task still runs.
#include <dlfcn.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <thread>

extern "C" char* sodium_bin2base64(char* b64, size_t b64_maxlen, const unsigned char* bin, size_t bin_len,
                                   int variant) {
  using Real = char* (*)(char*, size_t, const unsigned char*, size_t, int);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "sodium_bin2base64"));
  if (const char* ms = std::getenv("QUORVANE_TEST_SLOW_TASK_MS")) {
    std::fputs("[slow task] started\n", stderr);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(ms)));
    std::fputs("[slow task] woke\n", stderr);
  }
  return real(b64, b64_maxlen, bin, bin_len, variant);
}
