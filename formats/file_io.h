// SPDX-License-Identifier: MIT
// Dumps, key files and card images on disk: a file is read only when it is
// a regular file no larger than the largest of its kind, and written whole
// or not at all (a temporary file beside the target, on disk before it is
// renamed over the target).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>

namespace kelvo::formats {

struct FileError {
  std::string file;
  int line = 0;  // 0: the file as a whole
  std::string what;
  // "file:line: what", every byte outside printable ASCII shown as \xNN.
  std::string text() const;
};

// The text with every byte outside printable ASCII (a control character,
// an escape sequence, a byte above 0x7E) as \xNN, safe on a terminal.
std::string printable(const std::string& text);

// The content of the regular file at path, refused before anything is read
// when it is something else (a folder, a device, a pipe) or larger than
// `limit` bytes.
std::variant<std::string, FileError> read_bounded(const std::string& path, std::size_t limit);

// A file written whole or not at all. open() makes the temporary file
// beside the target at once (same folder, unique name), so that a folder
// that is missing or not writable, or a target that is not a writable
// regular file, is found before any other work; commit() writes, flushes
// and syncs it and renames it over the target. On any failure, and when it
// is never committed, the temporary file is removed and the target is as it
// was. A symbolic link at the target is replaced, not followed.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  std::optional<FileError> open(const std::string& path);
  // The target keeps its mode when it exists; a new file has the mode the
  // umask leaves of 0666.
  std::optional<FileError> commit(const std::string& content);

 private:
  void discard();
  std::string target_, temp_;
  int fd_ = -1;
};

// OutputFile::open, then commit.
std::optional<FileError> write_whole(const std::string& path, const std::string& content);

}  // namespace kelvo::formats
