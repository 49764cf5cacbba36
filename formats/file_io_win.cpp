// SPDX-License-Identifier: MIT
// Reading and writing files whole on Windows: paths are UTF-8, given to the
// system's wide-character calls; a new file replaces the target with
// MoveFileEx once it is on disk.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "formats/file_io.h"

namespace kelvo::formats {
namespace {

// Does bounded reading and whole-file replacement with the C runtime's descriptors and a few Win32
// calls. Paths stay UTF-8 in the members and messages and go through wide() just before each
// system call. An OutputFile goes from open(), which creates the temporary file, to commit(),
// which fills, closes and moves it; discard() returns it to the empty state from either stage.
// Runtime calls report through errno and os_error, while the final move reports through
// GetLastError and system_error.
std::string os_error(int error) { return std::strerror(error); }

// With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address through
// the pointer, hence the cast and the LocalFree. If there is no text for the code, the number is
// given instead. The line end and full stop are stripped because commit() puts the words in
// parentheses.
std::string system_error(DWORD error) {
  char* text = nullptr;
  const DWORD n = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
      MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string words = n && text ? std::string(text, n) : "Windows error " + std::to_string(error);
  if (text) ::LocalFree(text);
  while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == '.')) words.pop_back();
  return words;
}

std::wstring wide(const std::string& utf8) {
  // A length of -1 makes the count include the terminating null: "ab" gives 3, and the resize
  // below brings the string back to 2 characters. A count of 0 is a failure and gives an empty
  // string.
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, out.data(), n);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

std::string not_a_file(unsigned mode) {
  // The file type is a value inside the _S_IFMT bits, not a flag of its own, so it is masked out
  // and compared. An empty result means a regular file, which is what the callers test for.
  if ((mode & _S_IFMT) == _S_IFDIR) return "is a folder, not a file";
  if ((mode & _S_IFMT) != _S_IFREG) return "is not a regular file (a device or a pipe)";
  return "";
}

// The folder of path ("." for a bare name) and the name in it; either
// slash separates.
std::pair<std::string, std::string> split(const std::string& path) {
  // The last slash of either kind counts: "a/b\c" gives "a/b" and "c".
  const auto slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? path.substr(0, 1) : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

std::variant<std::string, FileError> read_bounded(const std::string& path, std::size_t limit) {
  struct _stat64 st {};
  const std::wstring name = wide(path);
  if (::_wstat64(name.c_str(), &st) != 0) return FileError{path, 0, "cannot be read: " + os_error(errno)};
  if (const std::string what = not_a_file(st.st_mode); !what.empty()) return FileError{path, 0, what};
  // _O_BINARY keeps the runtime from turning CR LF into LF and from ending the file at a Ctrl-Z
  // byte, both of which would alter a binary dump.
  const int fd = ::_wopen(name.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) return FileError{path, 0, "cannot be read: " + os_error(errno)};
  std::string data;
  std::optional<FileError> error;
  const auto too_large = [&](std::size_t size) {
    return FileError{path, 0,
                     "is " + std::to_string(size) + " bytes, more than a file of its kind holds (at most " +
                         std::to_string(limit) + ")"};
  };
  // Checked again on the open descriptor, since the path may have come to name another file after
  // the first look.
  if (::_fstat64(fd, &st) != 0) {
    error = FileError{path, 0, "cannot be read: " + os_error(errno)};
  } else if (const std::string what = not_a_file(st.st_mode); !what.empty()) {
    error = FileError{path, 0, what};
  } else if (static_cast<std::size_t>(st.st_size) > limit) {
    error = too_large(static_cast<std::size_t>(st.st_size));
  } else {
    // Up to one byte past the limit: a file that grows while it is read
    // is refused too.
    char chunk[65536];
    while (data.size() <= limit) {
      // The request is at most the size of chunk, so the cast to unsigned loses nothing. The extra
      // byte over the limit is what shows that the file is too large.
      const int n = ::_read(fd, chunk, static_cast<unsigned>(std::min(sizeof chunk, limit + 1 - data.size())));
      if (n < 0) {
        error = FileError{path, 0, "cannot be read: " + os_error(errno)};
        break;
      }
      if (n == 0) break;
      data.append(chunk, static_cast<std::size_t>(n));
    }
    if (!error && data.size() > limit) error = too_large(data.size());
  }
  ::_close(fd);
  if (error) return *error;
  return data;
}

OutputFile::~OutputFile() { discard(); }

// The order matters: Windows does not delete a file that the runtime still holds open, so the
// descriptor is closed first.
void OutputFile::discard() {
  if (fd_ >= 0) ::_close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::_wunlink(wide(temp_).c_str());
  temp_.clear();
}

std::optional<FileError> OutputFile::open(const std::string& path) {
  discard();
  target_ = path;
  const DWORD attributes = ::GetFileAttributesW(wide(path).c_str());
  // A target that does not exist yet passes, and so does a reparse point such as a symbolic link,
  // whose attributes describe the link and not what it leads to.
  if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FileError{path, 0, "is a folder, not a file"};
    if (attributes & FILE_ATTRIBUTE_READONLY) return FileError{path, 0, "cannot be written: the file is read-only"};
  }
  const auto [folder, name] = split(path);
  if (name.empty()) return FileError{path, 0, "names a folder, not a file"};
  static std::atomic<unsigned> serial{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Beside the target, unique to this process and this file.
    const std::string temp = folder + "\\." + name.substr(0, 200) + "." + std::to_string(::GetCurrentProcessId()) +
                             "." + std::to_string(serial++) + ".tmp";
    // _O_EXCL makes an existing name fail with EEXIST instead of being overwritten, and _S_IWRITE
    // keeps the new file from being created read-only.
    fd_ = ::_wopen(wide(temp).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                   _S_IREAD | _S_IWRITE);
    if (fd_ >= 0) {
      temp_ = temp;
      return std::nullopt;
    }
    if (errno == EEXIST) continue;
    if (errno == ENOENT) return FileError{path, 0, "cannot be written: the folder " + folder + " does not exist"};
    return FileError{path, 0, "cannot be written: " + os_error(errno)};
  }
  return FileError{path, 0, "cannot be written: no free temporary name beside it"};
}

std::optional<FileError> OutputFile::commit(const std::string& content) {
  if (fd_ < 0) return FileError{target_, 0, "cannot be written: not open"};
  // Takes finished words, not a code, so that errno or GetLastError is read before discard() runs
  // and can change it.
  const auto fail = [this](const std::string& why) {
    discard();
    return FileError{target_, 0, "cannot be written (" + why + "); nothing was changed"};
  };
  // _write may take only part of the data; done moves on by what was taken. Empty content skips
  // the loop and leaves an empty file.
  for (std::size_t done = 0; done < content.size();) {
    const int n = ::_write(fd_, content.data() + done, static_cast<unsigned>(content.size() - done));
    if (n < 0) return fail(os_error(errno));
    done += static_cast<std::size_t>(n);
  }
  if (::_commit(fd_) != 0) return fail(os_error(errno));
  const int fd = fd_;
  // The file must be closed before it can be moved, and fd_ is given up first so that discard()
  // does not close it again if _close fails.
  fd_ = -1;
  if (::_close(fd) != 0) return fail(os_error(errno));
  // MOVEFILE_WRITE_THROUGH makes the call return only once the move is on disk.
  if (!::MoveFileExW(wide(temp_).c_str(), wide(target_).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return fail(system_error(::GetLastError()));
  temp_.clear();
  return std::nullopt;
}

// On an early return the destructor of out clears up whatever open() left.
std::optional<FileError> write_whole(const std::string& path, const std::string& content) {
  OutputFile out;
  if (auto e = out.open(path)) return e;
  return out.commit(content);
}

}  // namespace kelvo::formats
