/*
 * Runs install_update and replace_blocker against real files in throw-away folders and checks what
 * is on disk afterwards: content, mode bits, owner and the names left in the folder. Each test
 * fills its own Folder through write and compares the outcome with read_file and names. Success is
 * nullopt; a failure is an error text, searched for one telling fragment. The foreign-owner and
 * unwritable-folder cases depend on whether the run is root, and the second does its work in a
 * forked child that reports through its exit code.
 */
#include "platform/update_install.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "test_support.h"

namespace fs = std::filesystem;
using quorvane_lib::platform::install_update;
using quorvane_lib::platform::UpdateInstall;
using quorvane_test::read_file;

namespace {

struct Folder {
  fs::path root;
  Folder() {
    // mkdtemp overwrites the X's in place, so it needs a writable buffer; root copies the finished
    // path before t goes away.
    std::string t = (fs::temp_directory_path() / "quorvane-install-XXXXXX").string();
    root = ::mkdtemp(t.data());
  }
  ~Folder() {
    // The error_code overload keeps a failed clean-up from throwing out of a destructor.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

void write(const fs::path& p, const std::string& content, mode_t mode = 0644) {
  // The temporary stream is closed at the end of this statement, so the content is on file before
  // the chmod. The chmod then gives the exact mode, which the umask would otherwise trim.
  std::ofstream(p, std::ios::binary) << content;
  ::chmod(p.c_str(), mode);
}

std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // Directory order is unspecified; sorting lets the tests compare with a fixed list.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(UpdateInstallTest, ReplacesTheProgramKeepingItsPermissions) {
  Folder f;
  const fs::path bin = f.root / "bin", dl = f.root / "dl";
  fs::create_directories(bin);
  fs::create_directories(dl);
  write(bin / "quorvane", "old program", 0750);
  const std::string next(3 << 20, 'N');  // several read chunks
  // The package has mode 0600 and the old program 0750, so the mode found afterwards tells which
  // of the two was carried over.
  write(dl / "pkg", next, 0600);
  write(bin / ".quorvane.update-Ab12Cd", "half of an earlier install");  // killed part-way
  write(bin / "notes.txt", "kept");
  size_t seen = 0;
  bool approved = false;
  // The fourth member sees the package bytes as they are read, the fifth is called for final
  // approval. Both record what they saw, so a skipped call shows up below.
  UpdateInstall req{dl / "pkg", bin / "quorvane", "passive", [&](const uint8_t*, size_t n) { seen += n; },
                    [&] { approved = true; }};
  EXPECT_EQ(install_update(req), std::nullopt);
  EXPECT_EQ(read_file(bin / "quorvane"), next);
  EXPECT_EQ(seen, next.size());
  EXPECT_TRUE(approved);
  struct stat st {};
  ASSERT_EQ(::stat((bin / "quorvane").c_str(), &st), 0);
  // The mask drops the file-type bits of st_mode and keeps the permission, set-ID and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(names(bin), (std::vector<std::string>{"notes.txt", "quorvane"})) << "nothing left beside it";
}

TEST(UpdateInstallTest, AnyFailureLeavesTheOldProgramWholeAndNothingBeside) {
  // One way to fail per row: a single flag is set, and error is a fragment of the text expected
  // for it.
  struct Row {
    const char* name;
    bool package_missing = false;
    bool refuse_midway = false;
    bool refuse_at_end = false;
    bool target_is_folder = false;
    const char* error;
  };
  const Row rows[] = {
      {"package missing", true, false, false, false, "não foi possível ler o pacote"},
      {"bytes refused half-way (interrupted)", false, true, false, false, "stop half-way"},
      {"refused before the swap (bad signature)", false, false, true, false, "signature does not match"},
      {"target is a folder", false, false, false, true, "não é um ficheiro"},
  };
  for (const Row& r : rows) {
    Folder f;
    const fs::path target = f.root / "quorvane";
    // The folder gets a child, so it is not empty and a plain rename or rmdir could not replace
    // it.
    if (r.target_is_folder) fs::create_directories(target / "x");
    else write(target, "old program", 0755);
    if (!r.package_missing) write(f.root / "pkg", std::string(3 << 20, 'N'));
    size_t seen = 0;
    UpdateInstall req{f.root / "pkg", target, "",
                      [&](const uint8_t*, size_t n) {
                        seen += n;
                        // The package has 3145728 bytes and this trips once more than 1048576 were
                        // seen. An exception from the callback must come back as the error text,
                        // not escape install_update.
                        if (r.refuse_midway && seen > (1 << 20)) throw std::runtime_error("stop half-way");
                      },
                      [&] {
                        if (r.refuse_at_end) throw std::runtime_error("signature does not match");
                      }};
    const auto error = install_update(req);
    ASSERT_TRUE(error.has_value()) << r.name;
    EXPECT_NE(error->find(r.error), std::string::npos) << r.name << ": " << *error;
    if (!r.target_is_folder) {
      EXPECT_EQ(read_file(target), "old program") << r.name;
    }
    // The expected list must be in sorted order, hence "pkg" goes in front of "quorvane". Any
    // temporary file left behind would make the lists differ.
    std::vector<std::string> expected = {"quorvane"};
    if (!r.package_missing) expected.insert(expected.begin(), "pkg");
    EXPECT_EQ(names(f.root), expected) << r.name;
  }
}

TEST(UpdateInstallTest, AMissingInstallFolderIsAnError) {
  Folder f;
  write(f.root / "pkg", "new");
  // Null callbacks are accepted: both hooks are optional.
  UpdateInstall req{f.root / "pkg", f.root / "absent" / "quorvane", "", nullptr, nullptr};
  const auto error = install_update(req);
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find("não foi possível escrever em"), std::string::npos) << *error;
}

TEST(UpdateInstallTest, TheNewProgramGetsNoSetIdBitsAndAnotherUsersProgramIsLeftAlone) {
  Folder f;
  write(f.root / "quorvane", "old program", 0755);
  ::chmod((f.root / "quorvane").c_str(), 06755);  // set-user-ID and set-group-ID
  write(f.root / "pkg", "new program");
  EXPECT_EQ(install_update({f.root / "pkg", f.root / "quorvane", "", nullptr, nullptr}), std::nullopt);
  struct stat st {};
  ASSERT_EQ(::stat((f.root / "quorvane").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(st.st_uid, ::geteuid());

  // Giving a file to another user needs root, so an ordinary run ends with the checks above.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown((f.root / "quorvane").c_str(), 4242, 4242), 0);
    const auto blocked = install_update({f.root / "pkg", f.root / "quorvane", "", nullptr, nullptr});
    ASSERT_TRUE(blocked.has_value());
    EXPECT_NE(blocked->find("pertence a outro utilizador"), std::string::npos) << *blocked;
    EXPECT_EQ(read_file(f.root / "quorvane"), "new program");
    const auto why = quorvane_lib::platform::replace_blocker(f.root / "quorvane");
    ASSERT_TRUE(why.has_value());
    EXPECT_NE(why->find("pertence a outro utilizador"), std::string::npos) << *why;
  }
}

TEST(UpdateInstallTest, AProgramInAFolderThatCannotBeWrittenIsNotReplaceable) {
  Folder f;
  write(f.root / "quorvane", "old program", 0755);
  EXPECT_EQ(quorvane_lib::platform::replace_blocker(f.root / "quorvane"), std::nullopt);
  // value_or turns "no blocker" into an empty text, in which the fragment is not found, so a
  // missing program reported as replaceable fails here.
  EXPECT_NE(quorvane_lib::platform::replace_blocker(f.root / "missing").value_or("").find("não foi possível encontrar"),
            std::string::npos);
  // Root ignores permission bits, so there the folder becomes a read-only bind mount in a
  // private mount namespace, in a forked child (unsharing needs a single thread).
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (geteuid() == 0) {
      // The order matters. The mounts are made private first so nothing spreads to the parent's
      // namespace; then the folder is bound onto itself, and only a second, remounting call can
      // make that bind read-only.
      if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount(f.root.c_str(), f.root.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
          mount(nullptr, f.root.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        _exit(3);
    } else {
      // This changes the real folder, which the parent shares; the parent gives the permissions
      // back at the end so that Folder can delete it.
      fs::permissions(f.root, fs::perms::owner_read | fs::perms::owner_exec);
    }
    const auto why = quorvane_lib::platform::replace_blocker(f.root / "quorvane");
    // The reason has to name the folder, since that is where the permission is lacking. Test
    // macros would record failures in the child's memory alone, so each check here has an exit
    // code of its own.
    if (!why || why->find(f.root.string()) == std::string::npos) _exit(4);
    // And the install itself fails without touching the program.
    if (!install_update({f.root / "quorvane", f.root / "quorvane", "", nullptr, nullptr})) _exit(5);
    // _exit skips destructors, otherwise the child's copy of Folder would delete the files the
    // parent still owns.
    _exit(read_file(f.root / "quorvane") == "old program" ? 0 : 6);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // A child killed by a signal has no exit code to read, so that case is ruled out first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: no read-only mount, 4: not reported, 5: installed, 6: program changed";
  fs::permissions(f.root, fs::perms::owner_all);
}
