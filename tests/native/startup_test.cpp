/*
 * Exercises what the program does at start and when something fails: it merges Chromium switches,
 * resolves the data folder, writes the startup log, turns uncaught exceptions into log lines and
 * exit codes, and answers pooled tasks that throw. Tests and tested functions share process-wide
 * state, namely environment variables, the log file and stderr. Log tests therefore build a
 * TempAppData before the first log_startup call, so that lines land in a fresh folder. Whatever
 * would end or restrict the whole process runs in a child, whose exit code and output the parent
 * then judges.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <new>
#include <optional>
#include <sstream>
#include <thread>

#include "base/background.h"
#include "base/log.h"
#include "base/panic.h"
#include "browser_args.h"
#include "test_support.h"

using namespace quorvane_lib;
using quorvane_test::read_file;
namespace fs = std::filesystem;

namespace {

// The base creates the outer directory but not the application folder in it, so the first
// log_startup call has to make that folder itself.
struct TempAppData : quorvane_test::TempLocalAppData {
  TempAppData() : TempLocalAppData("quorvane-log") {}
  fs::path log() const { return folder() / "startup.log"; }
};

[[noreturn]] void throw_failure() { throw std::runtime_error("forced failure"); }
// A death test catches an exception that leaves its statement and counts it as a failed test, so
// the throw has to meet a noexcept boundary first.
void fail_in_noexcept() noexcept { throw_failure(); }

}  // namespace

TEST(BrowserArgs, MergeTable) {
  const std::string autoplay = kAutoplayArgs;
  // The expected column below is built from this same constant and would follow a change to it
  // unnoticed; the length pins it. The two switches spelled out in AppliesToWebEngineFlags take 53
  // and 42 characters, plus one blank: 96.
  ASSERT_EQ(autoplay.size(), 96u);
  struct Case {
    const char* name;
    const char* current;
    std::optional<std::string> expected;  // nullopt: left unchanged
  };
  // The text "autoplay-policy" in lower case, anywhere in the value, is enough to leave it
  // unchanged, even inside another switch. A value that is not valid UTF-8 is dropped whole, so
  // the good "--a" before the bad bytes goes too. The surrogate row encodes U+D800, which UTF-8
  // forbids.
  const Case cases[] = {
      {"missing", nullptr, autoplay},
      {"empty", "", autoplay},
      {"other switch", "--foo", std::string("--foo ") + autoplay},
      {"own policy kept", "--autoplay-policy=user-gesture-required", std::nullopt},
      {"policy anywhere", "--x --enable-features=Y --no-autoplay-policy-z", std::nullopt},
      {"capitals only merge", "--AUTOPLAY-POLICY=x", std::string("--AUTOPLAY-POLICY=x ") + autoplay},
      {"invalid utf-8 replaced", "--a \xff\xfe", autoplay},
      {"surrogate replaced", "\xed\xa0\x80", autoplay},
  };
  for (const auto& c : cases) EXPECT_EQ(merge_browser_arguments(c.current), c.expected) << c.name;
}

TEST(BrowserArgs, CombineTable) {
  struct Case {
    const char* name;
    const char* user;
    const char* ours;
    const char* expected;
  };
  // The user's switches come first, then those of ours the user has not named: with --js-flags and
  // --disable-gpu already given, just --x is added. Disabled features are joined instead, at the
  // place of the user's first list and without repeats or empty names, so A, then "B,,C", then D
  // give A,B,C,D ahead of --c. Enabled features are not joined; there the user's switch replaces
  // ours.
  const Case cases[] = {
      {"nothing of the user's", "", "--a --disable-features=X", "--a --disable-features=X"},
      {"nothing of ours", "--a  --b", "", "--a --b"},
      {"user's features kept with ours", "--disable-features=Foo,Bar", "--a --disable-features=X",
       "--disable-features=Foo,Bar,X --a"},
      {"features named twice once", "--disable-features=X,Foo", "--disable-features=Foo,X,Y",
       "--disable-features=X,Foo,Y"},
      {"several lists of the user's", "--disable-features=A --c --disable-features=B,,C", "--disable-features=D",
       "--disable-features=A,B,C,D --c"},
      {"an empty list", "--disable-features=", "--disable-features=X", "--disable-features=X"},
      {"user's switch wins", "--js-flags=--expose-gc --disable-gpu", "--disable-gpu --js-flags=--lite-mode --x",
       "--js-flags=--expose-gc --disable-gpu --x"},
      {"enable-features untouched", "--enable-features=A", "--enable-features=B", "--enable-features=A"},
      {"blanks and tabs", "\t--a\t\t--b ", " --c\n", "--a --b --c"},
  };
  for (const auto& c : cases) EXPECT_EQ(combine_chromium_switches(c.user, c.ours), c.expected) << c.name;
}

TEST(BrowserArgs, AppliesToWebEngineFlags) {
  // Starts from an unset variable, because a value that already names an autoplay policy would be
  // kept as it is and the check below would depend on the environment of the test run.
  unsetenv(kBrowserArgsVar);
  setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 1);
  ASSERT_TRUE(apply_browser_arguments());
  EXPECT_STREQ(std::getenv(kBrowserArgsVar), kAutoplayArgs);
  EXPECT_EQ(std::string(std::getenv("QTWEBENGINE_CHROMIUM_FLAGS")), std::string("--disable-gpu ") + kAutoplayArgs);

  // The user's own disabled features survive beside the autoplay one.
  unsetenv(kBrowserArgsVar);
  // The earlier call stored its result in kBrowserArgsVar, which is why that variable is cleared
  // again before this round.
  setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-features=WebRtcHideLocalIpsWithMdns --disable-gpu", 1);
  ASSERT_TRUE(apply_browser_arguments());
  EXPECT_STREQ(std::getenv("QTWEBENGINE_CHROMIUM_FLAGS"),
               "--disable-features=WebRtcHideLocalIpsWithMdns,BlockAutoplayWithoutUserActivation --disable-gpu "
               "--autoplay-policy=no-user-gesture-required");

  // Also when they come through the browser-arguments variable.
  setenv(kBrowserArgsVar, "--disable-features=Foo", 1);
  // With this variable gone, Foo can reach the result only through kBrowserArgsVar. The outcome
  // must still hold a single list, Foo first and ours behind it.
  unsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  ASSERT_TRUE(apply_browser_arguments());
  EXPECT_STREQ(std::getenv("QTWEBENGINE_CHROMIUM_FLAGS"),
               "--disable-features=Foo,BlockAutoplayWithoutUserActivation --autoplay-policy=no-user-gesture-required");
  unsetenv(kBrowserArgsVar);
  unsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
}

TEST(AppDataDir, Resolution) {
  const char* saved_home = std::getenv("HOME");
  // Copied before the loop, since the pointer from getenv may dangle once setenv changes the
  // variable.
  const std::string home = saved_home ? saved_home : "";
  struct Case {
    const char* local;
    const char* xdg;
    const char* home;
    fs::path expected;
  };
  // The rows walk down the order of preference: LOCALAPPDATA, XDG_DATA_HOME, .local/share under
  // HOME, and at last a relative path. An empty LOCALAPPDATA counts as unset, and so does one that
  // is not valid UTF-8, as the "\xff" row shows.
  const Case cases[] = {
      {"/w/local", "/w/xdg", "/w/home", "/w/local/Quorvane"},
      {nullptr, "/w/xdg", "/w/home", "/w/xdg/Quorvane"},
      {"", nullptr, "/w/home", "/w/home/.local/share/Quorvane"},
      {"\xff", nullptr, nullptr, "Quorvane"},
      {nullptr, nullptr, nullptr, "Quorvane"},
  };
  for (const auto& c : cases) {
    // A null in the table means the variable must be absent, not empty; setenv takes no null
    // value, so that case goes to unsetenv.
    auto set = [](const char* k, const char* v) { v ? setenv(k, v, 1) : unsetenv(k); };
    set("LOCALAPPDATA", c.local);
    set("XDG_DATA_HOME", c.xdg);
    set("HOME", c.home);
    EXPECT_EQ(app_data_dir(), c.expected);
  }
  unsetenv("LOCALAPPDATA");
  unsetenv("XDG_DATA_HOME");
  setenv("HOME", home.c_str(), 1);
}

// The prefix is written once per call, not once per line: a newline inside the message passes
// through, so "boom" stands without a prefix. Accented letters and signs must come back byte for
// byte.
TEST(StartupLog, CreatesFolderAndWritesPrefixedLines) {
  TempAppData tmp;
  log_startup("Quorvane a arrancar...");
  log_startup("PANIC: panicked on the main thread:\nboom");
  log_startup("Janela main: limites 360–440 × 580–780 (default 400×720 no 1.º arranque)");
  EXPECT_EQ(read_file(tmp.log()),
            "[quorvane] Quorvane a arrancar...\n"
            "[quorvane] PANIC: panicked on the main thread:\nboom\n"
            "[quorvane] Janela main: limites 360–440 × 580–780 (default 400×720 no 1.º arranque)\n");
}

TEST(StartupLog, TheDataFolderIsTheUsersAlone) {
  TempAppData tmp;
  log_startup("Quorvane a arrancar...");
  // The mask drops the setuid, setgid and sticky bits, so the comparison is with plain 0700.
  EXPECT_EQ(fs::status(tmp.dir / "Quorvane").permissions() & fs::perms::all, fs::perms::owner_all);
  // A folder left by an older version with a wider mode is narrowed; the folders above it are not ours.
  fs::permissions(tmp.dir / "Quorvane", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                            fs::perms::others_read | fs::perms::others_exec);
  // Taken before the second log call, to be compared with the mode after it.
  const auto parent = fs::status(tmp.dir).permissions();
  log_startup("again");
  EXPECT_EQ(fs::status(tmp.dir / "Quorvane").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(tmp.dir).permissions(), parent);
}

TEST(StartupLog, UnwritableFolderIsSwallowed) {
  TempAppData tmp;
  // Root ignores permission bits, so there the folder becomes a read-only bind
  // mount in a private mount namespace. Unsharing needs a single-threaded
  // process: the check runs in a forked child.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // A gtest failure recorded in the child would be lost with it, so the verdict travels as an exit
  // code. Leaving by _exit skips destructors, and the temporary folder stays for the parent to
  // remove.
  if (pid == 0) {
    if (geteuid() == 0) {
      // The order matters: a new mount namespace first, then private propagation so the mounts
      // below do not reach the parent's namespace, then a bind mount of the folder on itself,
      // because a read-only remount needs an existing mount point.
      if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount(tmp.dir.c_str(), tmp.dir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
          mount(nullptr, tmp.dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        std::perror("read-only bind mount");
        _exit(3);
      }
    } else {
      // Read and execute still allow lookups inside the folder but no new entries. This changes
      // the real folder, also for the parent.
      fs::permissions(tmp.dir, fs::perms::owner_read | fs::perms::owner_exec);
    }
    if (access(tmp.dir.c_str(), W_OK) == 0) _exit(4);  // the folder must really be unwritable
    log_startup("still fine");
    std::error_code ec;
    // The error_code overload keeps a failed lookup from throwing, which would end the child
    // without one of the agreed codes.
    _exit(fs::exists(tmp.log(), ec) ? 5 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // WTERMSIG has a meaning only when the child did not exit normally; the streamed message is
  // evaluated just in that case.
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: no read-only mount, 4: folder still writable, 5: log written";
}

TEST(StartupLog, FileInTheWayIsSwallowed) {
  TempAppData tmp;
  // A plain file where the folder should be: neither the folder nor the log can exist.
  std::ofstream(tmp.dir / "Quorvane") << "x";
  // Capturing has to begin before the log call. The message must still reach stderr with its usual
  // prefix although no file can be written.
  testing::internal::CaptureStderr();
  log_startup("goes to stderr only");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[quorvane] goes to stderr only\n");
}

// The test takes no lock of its own, so log_startup itself must keep lines whole when two threads
// append at once.
TEST(StartupLog, TwoThreadsBothLand) {
  TempAppData tmp;
  std::thread a([] {
    for (int i = 0; i < 200; ++i) log_startup("thread-a");
  });
  std::thread b([] {
    for (int i = 0; i < 200; ++i) log_startup("thread-b");
  });
  a.join();
  b.join();
  std::istringstream in(read_file(tmp.log()));
  int na = 0, nb = 0;
  // A line mixed from two writes matches neither text and fails by name; a lost line shows in the
  // counts, 200 for each thread.
  for (std::string line; std::getline(in, line);) {
    if (line == "[quorvane] thread-a") ++na;
    else if (line == "[quorvane] thread-b") ++nb;
    else ADD_FAILURE() << "torn line: " << line;
  }
  EXPECT_EQ(na, 200);
  EXPECT_EQ(nb, 200);
}

// The suite name ends in DeathTest because gtest runs such suites ahead of the others, before
// their threads exist; a fork copies only the calling thread.
TEST(PanicDeathTest, MainThreadExceptionExitsWith101) {
  TempAppData tmp;
  EXPECT_EXIT(
      {
        install_panic_handler();
        // Escaping a noexcept function is how an uncaught error reaches terminate.
        fail_in_noexcept();
      },
      testing::ExitedWithCode(kPanicExitCode), "PANIC: panicked on the main thread:\nforced failure");
  // The child inherits LOCALAPPDATA and so writes to this folder. EXPECT_EXIT has matched its
  // stderr; this checks that the same text also reached the file.
  EXPECT_NE(read_file(tmp.log()).find("[quorvane] PANIC: panicked on the main thread:\nforced failure\n"),
            std::string::npos);
}

TEST(PanicDeathTest, WorkerThreadFailureEndsOnlyThatThread) {
  TempAppData tmp;
  // Exit code 7 differs from kPanicExitCode, so a handler that ended the process on a worker's
  // exception would be noticed. The name given to spawn is the one the message must carry.
  EXPECT_EXIT(
      {
        install_panic_handler();
        Background background;
        background.spawn("tray thread", [] { throw std::runtime_error("tray exploded"); });
        background.stop();  // joins the thread that failed
        std::exit(7);       // the main thread is still alive and decides the exit code
      },
      testing::ExitedWithCode(7), "PANIC: panicked on the tray thread:\ntray exploded");
}

// A pooled task that throws answers its work through on_failure, in the user's words, and
// leaves a "PANIC: " line; the process goes on.
TEST(PooledTask, AFailureIsAnsweredAndLogged) {
  TempAppData tmp;
  struct Row {
    std::function<void()> task;
    std::optional<std::string> answered;
  };
  // Memory exhaustion gets a fixed phrase, other standard exceptions their own text with a newline
  // turned into a backslash and an n, and a thrown int, which has no text, a general phrase. No
  // value stands for success.
  const Row rows[] = {
      {[] { throw std::bad_alloc(); }, "memória insuficiente"},
      {[] { throw std::runtime_error("disco\ncheio"); }, "disco\\ncheio"},
      {[] { throw 7; }, "erro desconhecido"},
      {[] {}, std::nullopt},
  };
  for (const Row& r : rows) {
    // Shared with the task: a task that answers after the wait below gave up touches only this.
    auto done = std::make_shared<std::promise<std::optional<std::string>>>();
    auto answer = done->get_future();
    run_pooled(
        "test task",
        [task = r.task, done] {
          // When this throws, the next line is skipped and the failure callback sets the promise
          // instead. Exactly one of the two may do so, because a second set_value would throw.
          task();
          done->set_value(std::nullopt);
        },
        [done](const std::string& why) { done->set_value(why); });
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the task was never answered: " << r.answered.value_or("(success)");
    EXPECT_EQ(answer.get(), r.answered);
  }
  const std::string log = read_file(tmp.folder() / "startup.log");
  // The log keeps the exception's own text, where the user was given "memória insuficiente".
  EXPECT_NE(log.find("PANIC: panicked on the test task:\nstd::bad_alloc"), std::string::npos) << log;
}

// The end waits for pooled tasks only as long as it chooses; one still running is no reason to wait more.
TEST(PooledTask, TheWaitForThemIsBounded) {
  // Both promises are shared, so they live as long as the task even if an assertion below leaves
  // the test early.
  auto release = std::make_shared<std::promise<void>>();
  auto started = std::make_shared<std::promise<void>>();
  auto running = started->get_future();
  run_pooled(
      "slow test task",
      [gate = release->get_future().share(), started] {
        // Tells the test that the task is really running; without it the first wait could be
        // measured before the task had begun.
        started->set_value();
        gate.wait();
      },
      [](const std::string&) {});
  ASSERT_EQ(running.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(wait_for_pooled_tasks(100));
  // Far above the 100 asked for, so a slow machine passes while a wait for the blocked task does
  // not.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  // Must come before the second wait, which could otherwise not succeed; it also leaves no blocked
  // task behind for later tests.
  release->set_value();
  EXPECT_TRUE(wait_for_pooled_tasks(10000));
}

TEST(PooledTask, ForcedFailuresAreNamedOneByOne) {
  ::setenv("QUORVANE_DIAG_FORCE_PANIC", "store-save:a.json,http-answer", 1);
  // The variable holds a comma-separated list whose names match whole: "http" is not forced
  // although "http-answer" is. It is looked up anew on each call, so unsetting it takes effect at
  // once.
  EXPECT_TRUE(forced_failure("store-save:a.json"));
  EXPECT_TRUE(forced_failure("http-answer"));
  EXPECT_FALSE(forced_failure("store-save:b.json"));
  EXPECT_FALSE(forced_failure("http"));
  ::unsetenv("QUORVANE_DIAG_FORCE_PANIC");
  EXPECT_FALSE(forced_failure("http-answer"));
}
