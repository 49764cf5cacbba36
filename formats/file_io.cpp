// SPDX-License-Identifier: MIT
#include "formats/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

namespace kelvo::formats {
namespace {

// Reads regular files up to a size limit, and replaces files by way of a temporary one.
// read_bounded looks at the path, opens it, then checks the open descriptor again before it reads.
// For output, open() sets target_, temp_ and fd_, and commit() must follow a successful open()
// because it works on all three. discard() closes and unlinks whatever exists at that point, so
// the destructor, a reopening and the failure paths of commit() share one cleanup. Failures come
// back as FileError values, mostly with the system's text for errno.
std::string os_error(int error) { return std::strerror(error); }

// "is a folder" or "is not a regular file" for what stat found; "" for a
// regular file.
std::string not_a_file(mode_t mode) {
  if (S_ISDIR(mode)) return "is a folder, not a file";
  if (!S_ISREG(mode)) return "is not a regular file (a device, a pipe or a socket)";
  return "";
}

// The folder of path ("." for a bare name) and the name in it.
std::pair<std::string, std::string> split(const std::string& path) {
  // "dir/a.bin" gives "dir" and "a.bin", "/a.bin" gives "/" and "a.bin", and "dir/" gives an empty
  // name, which open() refuses.
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Reports nothing to the caller: it runs after the rename, when the target has already changed, so
// "nothing was changed" would no longer be true.
void sync_folder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // the rename on disk too; a folder that cannot be synced still holds it
  ::close(fd);
}

}  // namespace

std::variant<std::string, FileError> read_bounded(const std::string& path, std::size_t limit) {
  struct stat st {};
  // The type is looked at before opening, because opening a pipe or a device can block or have an
  // effect of its own.
  if (::stat(path.c_str(), &st) != 0) return FileError{path, 0, "cannot be read: " + os_error(errno)};
  if (const std::string what = not_a_file(st.st_mode); !what.empty()) return FileError{path, 0, what};
  // O_NONBLOCK keeps the open from waiting for a writer if the path has become a pipe since stat.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return FileError{path, 0, "cannot be read: " + os_error(errno)};
  std::string data;
  std::optional<FileError> error;
  const auto too_large = [&](std::size_t size) {
    return FileError{path, 0,
                     "is " + std::to_string(size) + " bytes, more than a file of its kind holds (at most " +
                         std::to_string(limit) + ")"};
  };
  // The path may name something else by now; fstat describes the file that was really opened.
  if (::fstat(fd, &st) != 0) {
    error = FileError{path, 0, "cannot be read: " + os_error(errno)};
  } else if (const std::string what = not_a_file(st.st_mode); !what.empty()) {
    error = FileError{path, 0, what};  // replaced since the first look
  } else if (static_cast<std::size_t>(st.st_size) > limit) {
    error = too_large(static_cast<std::size_t>(st.st_size));
  } else {
    // Up to one byte past the limit: a file that grows while it is read
    // is refused too.
    char chunk[65536];
    // With a limit of 10 the loop takes at most 11 bytes: 10 or fewer pass, while an 11th ends the
    // loop and fails the size check after it.
    while (data.size() <= limit) {
      const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, limit + 1 - data.size()));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = FileError{path, 0, "cannot be read: " + os_error(errno)};
        break;
      }
      if (n == 0) break;
      data.append(chunk, static_cast<std::size_t>(n));
    }
    if (!error && data.size() > limit) error = too_large(data.size());
  }
  ::close(fd);
  if (error) return *error;
  return data;
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

std::optional<FileError> OutputFile::open(const std::string& path) {
  discard();
  target_ = path;
  struct stat st {};
  // lstat sees the link itself. A link skips these checks because the rename replaces it, whatever
  // it points to.
  if (::lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
    if (const std::string what = not_a_file(st.st_mode); !what.empty()) return FileError{path, 0, what};
    // A rename needs write permission on the folder only, so without this test a write-protected
    // file would be replaced. AT_EACCESS asks for the effective user.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
      return FileError{path, 0, "cannot be written: " + os_error(errno)};
  }
  const auto [folder, name] = split(path);
  if (name.empty()) return FileError{path, 0, "names a folder, not a file"};
  // Shared by all OutputFile objects of the process, and atomic so that two threads do not draw
  // the same number.
  static std::atomic<unsigned> serial{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Hidden, beside the target, unique to this process and this file.
    const std::string temp = folder + "/." + name.substr(0, 200) + "." + std::to_string(::getpid()) + "." +
                             std::to_string(serial++) + ".tmp";
    fd_ = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd_ >= 0) {
      temp_ = temp;
      return std::nullopt;
    }
    // A leftover of an earlier process with the same id can hold the name; serial has moved on, so
    // the next attempt tries another.
    if (errno == EEXIST) continue;
    if (errno == ENOENT) return FileError{path, 0, "cannot be written: the folder " + folder + " does not exist"};
    return FileError{path, 0, "cannot be written: " + os_error(errno)};
  }
  return FileError{path, 0, "cannot be written: no free temporary name beside it"};
}

std::optional<FileError> OutputFile::commit(const std::string& content) {
  if (fd_ < 0) return FileError{target_, 0, "cannot be written: not open"};
  // The error is passed by value, so errno is read before discard() makes calls that can overwrite
  // it.
  const auto fail = [this](int error) {
    discard();
    return FileError{target_, 0, "cannot be written (" + os_error(error) + "); nothing was changed"};
  };
  struct stat st {};
  if (::lstat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    // The file replaced keeps its owner (where the system allows) and mode.
    if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) (void)!::fchown(fd_, st.st_uid, st.st_gid);
    // The mode is set after the owner, since a change of owner can clear the set-user-ID and
    // set-group-ID bits.
    if (::fchmod(fd_, st.st_mode & 07777) != 0) return fail(errno);
  }
  for (std::size_t done = 0; done < content.size();) {
    const ssize_t n = ::write(fd_, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    done += static_cast<std::size_t>(n);
  }
  // Must come before the rename: otherwise a crash could leave the target's name on a file whose
  // content never reached the disk.
  if (::fsync(fd_) != 0) return fail(errno);
  const int fd = fd_;
  // Given up before close, so that a failing close is not followed by a second one in discard().
  fd_ = -1;
  if (::close(fd) != 0) return fail(errno);
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return fail(errno);
  // The temporary name no longer exists; with temp_ empty, discard() has nothing to unlink.
  temp_.clear();
  sync_folder(split(target_).first);
  return std::nullopt;
}

std::optional<FileError> write_whole(const std::string& path, const std::string& content) {
  OutputFile out;
  if (auto e = out.open(path)) return e;
  return out.commit(content);
}

}  // namespace kelvo::formats
