// Helpers shared by the native unit tests.
#pragma once

#include <stdlib.h>

#include <QCoreApplication>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>

namespace quorvane_test {

// A whole file as bytes; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The Qt application object the event-driven parts need: one for the whole test binary.
inline void ensure_app() {
  if (QCoreApplication::instance()) return;
  static int argc = 1;
  static char name[] = "quorvane_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
}

// LOCALAPPDATA pointed at a fresh folder while this lives; the earlier value comes back after.
class TempLocalAppData {
 public:
  explicit TempLocalAppData(const std::string& prefix) {
    std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed for " + tmpl);
    dir = tmpl;
    if (const char* old = std::getenv("LOCALAPPDATA")) saved_ = old;
    ::setenv("LOCALAPPDATA", dir.c_str(), 1);
  }
  ~TempLocalAppData() {
    if (saved_) ::setenv("LOCALAPPDATA", saved_->c_str(), 1);
    else ::unsetenv("LOCALAPPDATA");
    std::error_code ec;
    // A test may have taken the owner's rights away to provoke a failure.
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(dir, ec);
  }
  TempLocalAppData(const TempLocalAppData&) = delete;
  TempLocalAppData& operator=(const TempLocalAppData&) = delete;

  // The application's own folder under it.
  std::filesystem::path folder() const { return dir / "Quorvane"; }

  std::filesystem::path dir;

 private:
  std::optional<std::string> saved_;
};

}  // namespace quorvane_test
