/*
 * Lists a directory through a descriptor opened on it, and creates a FIFO or a socket file under a
 * name. OpenPosixDirectory opens the path, records the directory's device and inode by fstat, then
 * hands the descriptor to fdopendir. The reader it makes owns the resulting DIR and closes it when
 * destroyed. Next gives each entry other than "." and ".." with its kind, and Stat and
 * OpenForReading reach names relative to the same descriptor through StatNameIn and OpenNameIn.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "platform/directory.h"
#include "platform/posix_file.h"

namespace hv::platform {

namespace {

// Turns a mode from fstatat into the kinds Next reports; FIFOs, sockets and devices all become
// kOther.
EntryKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::kRegular;
  if (S_ISDIR(mode)) return EntryKind::kDirectory;
  if (S_ISLNK(mode)) return EntryKind::kSymbolicLink;
  return EntryKind::kOther;
}

class PosixDirectoryReader final : public DirectoryReader {
 public:
  PosixDirectoryReader(DIR* dir, const struct stat& st, const std::string& path)
      : dir_(dir),
        device_(static_cast<uint64_t>(st.st_dev)),
        inode_(static_cast<uint64_t>(st.st_ino)),
        path_length_(DirectoryPathLength(path)) {}
  ~PosixDirectoryReader() override { ::closedir(dir_); }
  PosixDirectoryReader(const PosixDirectoryReader&) = delete;
  PosixDirectoryReader& operator=(const PosixDirectoryReader&) = delete;

  uint64_t device() const override { return device_; }
  uint64_t inode() const override { return inode_; }
  ErrorCode error() const override { return error_; }

  bool Next(DirectoryEntry* entry) override {
    // Once readdir has failed, every later call returns false at once and error() keeps that
    // errno.
    if (error_ != 0) return false;
    for (;;) {
      // Cleared so that a null from readdir at the end of the listing leaves error_ at 0, telling
      // the end apart from a failure.
      errno = 0;
      const struct dirent* d = ::readdir(dir_);
      if (d == nullptr) {
        error_ = errno;
        return false;
      }
      const char* name = d->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      EntryKind kind;
      switch (d->d_type) {
        case DT_REG: kind = EntryKind::kRegular; break;
        case DT_DIR: kind = EntryKind::kDirectory; break;
        case DT_LNK: kind = EntryKind::kSymbolicLink; break;
        case DT_UNKNOWN: {
          // Some file systems do not keep the kind in the directory.
          struct stat st;
          // Relative to the listing's own descriptor and without following links, so a link gets
          // kSymbolicLink just as DT_LNK gives it.
          if (::fstatat(::dirfd(dir_), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Gone since it was listed: as if it had never been there.
            if (errno == ENOENT) continue;
            kind = EntryKind::kOther;
          } else {
            kind = KindOfMode(st.st_mode);
          }
          break;
        }
        default: kind = EntryKind::kOther; break;
      }
      entry->name = std::string_view(name, std::strlen(name));
      entry->kind = kind;
      return true;
    }
  }

  ErrorCode Stat(const std::string& name, FileStatus* status) override {
    return StatNameIn(::dirfd(dir_), path_length_, name, status);
  }

  ErrorCode OpenForReading(const std::string& name, bool follow_links, std::unique_ptr<ReadableFile>* file,
                           FileStatus* status) override {
    return OpenNameIn(::dirfd(dir_), path_length_, name, follow_links, file, status);
  }

 private:
  DIR* dir_;
  uint64_t device_;
  uint64_t inode_;
  size_t path_length_;
  ErrorCode error_ = 0;
};

}  // namespace

ErrorCode OpenPosixDirectory(const std::string& path, std::unique_ptr<DirectoryReader>* reader) {
  // O_DIRECTORY makes a name that is no directory fail with ENOTDIR instead of being opened.
  const int fd = OpenRetrying(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd == -1) return errno;
  struct stat st;
  // Taken on the descriptor itself, so device and inode belong to the directory actually opened,
  // whatever the name leads to later.
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  // On success the DIR takes over the descriptor and closedir closes it, so it is not closed on
  // its own from here on.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    ::close(fd);
    // Its buffer comes from the heap: out of memory as any allocation is,
    // which says nothing about the directory.
    if (error == ENOMEM) throw std::bad_alloc();
    return error;
  }
  // Closed here should the reader not come into being.
  std::unique_ptr<DIR, int (*)(DIR*)> owned(dir, ::closedir);
  *reader = std::make_unique<PosixDirectoryReader>(dir, st, path);
  // The reader now owns the DIR; had make_unique thrown, `owned` would have closed it.
  owned.release();
  return 0;
}

ErrorCode CreateFifo(const std::string& path) {
  // Mode 0600 before the umask: only the owner may read and write.
  return ::mkfifo(path.c_str(), 0600) == 0 ? 0 : errno;
}

ErrorCode CreateSocketFile(const std::string& path) {
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  // sun_path must hold the path and its terminating null, so a path as long as sun_path itself is
  // refused.
  if (path.size() >= sizeof address.sun_path) return ENAMETOOLONG;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd == -1) return errno;
  // The file stays behind when the socket is closed.
  const int error =
      ::bind(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

}  // namespace hv::platform
