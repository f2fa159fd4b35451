#pragma once
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane_lib::platform {

// The program's own files (logs, stores) can carry numbers, names and errors, so only the
// user reads them: files created here are private, and one created earlier with a wider
// mode (an older version's) loses group and other access when it is opened again. A file
// of another owner is left alone. Error texts are the operating system's message.

// Writes `text` to standard error in one write; failures are ignored.
void write_to_stderr(std::string_view text);

// Appends `data` at the file's current end, also across threads and processes, creating
// the file when it is missing.
std::optional<std::string> append_private(const std::filesystem::path& file, std::string_view data);

// Creates the file holding `data`. A file already there is left as it is, never overwritten.
std::optional<std::string> create_private(const std::filesystem::path& file, std::string_view data);

// A whole regular file. Opening does not block, so a pipe in the file's place cannot hold it.
struct FileRead {
  enum class Status { Ok, Missing, NotRegular, Failed };
  Status status = Status::Ok;
  std::string text;
  std::string error;  // for Failed
};
FileRead read_regular_file(const std::filesystem::path& file);

// Runs `body` on a new thread with a stack of `stack_bytes` and waits for it to end.
// The error text when no such thread can start (then `body` never ran).
std::optional<std::string> run_with_stack(std::size_t stack_bytes, const std::function<void()>& body);

}  // namespace quorvane_lib::platform
