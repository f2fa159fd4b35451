#include "platform/single_instance.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "test_support.h"

using namespace quorvane_lib::platform;
using quorvane_test::ensure_app;
namespace fs = std::filesystem;

namespace {

// Points XDG_RUNTIME_DIR and TMPDIR into a fresh folder for one test.
class Env {
 public:
  Env() {
    root_ =
        fs::path(::testing::TempDir()) / ("single-instance-" + std::to_string(::getpid()) + "-" + std::to_string(++n_));
    fs::remove_all(root_);
    fs::create_directories(root_ / "run");
    fs::create_directories(root_ / "tmp");
    ::chmod((root_ / "run").c_str(), 0700);
    save("XDG_RUNTIME_DIR");
    save("TMPDIR");
    ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
  }
  ~Env() {
    for (auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    fs::remove_all(root_);
  }
  fs::path run() const { return root_ / "run"; }
  fs::path fallback() const { return root_ / "tmp" / ("quorvane-" + std::to_string(::geteuid())); }

 private:
  void save(const char* name) {
    const char* v = std::getenv(name);
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  static inline int n_ = 0;
  fs::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(SingleInstanceFolder, PrivateRuntimeFolderOrAPrivateFallback) {
  const struct {
    const char* name;
    std::function<void(const Env&)> prepare;
    bool ok;
    bool uses_runtime;
  } rows[] = {
      {"private runtime folder", [](const Env&) {}, true, true},
      {"runtime folder open to others", [](const Env& e) { ::chmod(e.run().c_str(), 0755); }, true, false},
      {"no runtime folder", [](const Env&) { ::unsetenv("XDG_RUNTIME_DIR"); }, true, false},
      {"fallback open to others",
       [](const Env& e) {
         ::unsetenv("XDG_RUNTIME_DIR");
         fs::create_directory(e.fallback());
         ::chmod(e.fallback().c_str(), 0777);
       },
       false, false},
      {"fallback is a link",
       [](const Env& e) {
         ::unsetenv("XDG_RUNTIME_DIR");
         fs::create_directory(e.fallback().string() + "-real");
         ::chmod((e.fallback().string() + "-real").c_str(), 0700);
         fs::create_directory_symlink(e.fallback().string() + "-real", e.fallback());
       },
       false, false},
  };
  for (const auto& r : rows) {
    Env env;
    r.prepare(env);
    std::string error;
    const auto dir = private_runtime_dir(&error);
    EXPECT_EQ(dir.has_value(), r.ok) << r.name << ": " << error;
    if (!dir) {
      EXPECT_NE(error.find("quorvane-"), std::string::npos) << r.name;
      continue;
    }
    EXPECT_EQ(*dir, (r.uses_runtime ? env.run() : env.fallback()).string()) << r.name;
    struct stat st {};
    ASSERT_EQ(::lstat(dir->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << r.name;
  }
}

TEST(SingleInstance, OnlyALiveHolderMakesASecondStart) {
  ensure_app();
  Env env;
  SingleInstance first("test.app");
  ASSERT_EQ(first.elect(), SingleInstance::Election::First) << first.error();
  SingleInstance second("test.app");
  EXPECT_EQ(second.elect(), SingleInstance::Election::Running);
  // A hand-over nobody listens to fails, with a reason.
  EXPECT_FALSE(second.hand_over({"quorvane"}, "/", 300));
  EXPECT_FALSE(second.error().empty());

  QStringList got_args;
  QString got_cwd;
  ASSERT_TRUE(first.listen([&](const QStringList& a, const QString& c) {
    got_args = a;
    got_cwd = c;
  })) << first.error();
  std::atomic<bool> handed{false}, done{false};
  std::thread t([&] {
    handed = second.hand_over({"quorvane", "quorvane://open", "açaí"}, "/home/x", 5000);
    done = true;
  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done && std::chrono::steady_clock::now() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  t.join();
  EXPECT_TRUE(handed) << second.error();
  QCoreApplication::processEvents();
  EXPECT_EQ(got_args, (QStringList{"quorvane", "quorvane://open", QString::fromUtf8("açaí")}));
  EXPECT_EQ(got_cwd, "/home/x");
}

TEST(SingleInstance, ALockThatCannotBeMadeIsAFailureNotASecondStart) {
  Env env;
  fs::create_directory(env.run() / ("test.app-" + std::to_string(::geteuid()) + ".lock"));
  SingleInstance s("test.app");
  EXPECT_EQ(s.elect(), SingleInstance::Election::Failed);
  EXPECT_NE(s.error().find(".lock"), std::string::npos) << s.error();
}

TEST(SingleInstance, TheKeyIsFreeOnceTheHolderIsGone) {
  Env env;
  {
    SingleInstance first("test.app");
    ASSERT_EQ(first.elect(), SingleInstance::Election::First);
  }
  SingleInstance next("test.app");
  EXPECT_EQ(next.elect(), SingleInstance::Election::First);
}

}  // namespace
