// Hashing a file: open, status, read and digest, in one place, so that every
// digest goes out with the size and time that belong to its bytes. Also what
// Build's read-ahead shares with it: the aligned buffers, the size of a read
// and the digest's text.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/file_system.h"
#include "support/md4.h"

namespace hv {

// Bytes asked for by every read of a file being hashed (8 MiB).
inline constexpr size_t kHashReadSize = 0x800000;
// Not 2^31: files from this size on are read past the system cache.
inline constexpr int64_t kUnbufferedThreshold = 2145300000;
// How often a file that changes while it is read is read in all.
inline constexpr int kHashReads = 3;
// The file error of a file that changed during each of its reads.
inline constexpr char kFileChangedText[] = "The file changed while it was read.";

// `size` bytes starting on the first 64 KiB boundary strictly above the
// start of a block of `size` + 64 KiB, as reads past the system cache need.
class AlignedBuffer {
 public:
  explicit AlignedBuffer(size_t size);
  std::byte* data() const { return data_; }

 private:
  std::unique_ptr<std::byte[]> block_;
  std::byte* data_;
};

// Where hashing gets the bytes of a file opened for it: one piece after the
// other, each with the file's status taken right after its read.
class PieceSource {
 public:
  virtual ~PieceSource() = default;
  // Reads `file` from its start until a piece ends the read (ReadEnds).
  virtual void Begin(platform::ReadableFile& file, int64_t size) = 0;
  // The next piece, its length in `*count` (0 at the end of the file), and
  // the file's status right after its read in `*after`. Throws EReadError
  // when the read or the status failed. The piece stays valid until the
  // next call; never called once a piece ended the read.
  virtual const std::byte* Next(int64_t* count, platform::FileStatus* after) = 0;
  // Done with the file, read to its end or not: nothing of it is read any
  // more once this returns.
  virtual void End() noexcept = 0;
};

// Whether a piece of `count` bytes that brought the bytes read to `done`,
// of a file of `size`, is the last one to read. A read of a regular file
// stops short of what it asked for only at the end: one that ends at
// `size` with room to spare needs no second read to find that out (the
// status after it tells whether the file grew). Past `size` the file is
// not the one looked at.
bool ReadEnds(int64_t count, int64_t done, int64_t size);

// Reads a file's pieces on a thread of its own while the caller digests
// the piece before: a large file then costs the longer of reading and
// hashing, not both. Made once and used for file after file, by one thread
// at a time.
class PipelinedReader final : public PieceSource {
 public:
  // Takes the thread and its two buffers: throws std::system_error or
  // std::bad_alloc when they cannot be had.
  PipelinedReader();
  ~PipelinedReader() override;
  PipelinedReader(const PipelinedReader&) = delete;
  PipelinedReader& operator=(const PipelinedReader&) = delete;

  void Begin(platform::ReadableFile& file, int64_t size) override;
  const std::byte* Next(int64_t* count, platform::FileStatus* after) override;
  void End() noexcept override;

 private:
  struct Slot {
    AlignedBuffer buffer{kHashReadSize};
    bool filled = false;
    int64_t count = 0;
    platform::FileStatus after;
    std::exception_ptr error;
  };

  void Run();

  Slot slots_[2];
  std::mutex mutex_;
  std::condition_variable changed_;
  // The file being read (null between files) and how far: set by Begin,
  // followed by the thread until a piece ends the read.
  platform::ReadableFile* file_ = nullptr;
  int64_t size_ = 0;
  int64_t read_ = 0;
  bool ended_ = false;
  bool reading_ = false;  // the thread is in a read, without the lock
  size_t fill_ = 0;       // the slot the thread fills next
  int current_ = -1;      // the slot last handed out by Next
  bool stopping_ = false;
  std::thread thread_;
};

// A file's digest (Base64 text) with the size and the last-write time
// (milliseconds since 1970-01-01 UTC) that belong to the bytes digested.
struct FileHash {
  std::string hash;
  int64_t size = 0;
  int64_t modified_ms = 0;
};

// Hashes `file_name` through `fs`. Only a regular file is opened: what the
// scan listed may have become a FIFO or a link to a device since, and that
// is EFOpenError "Cannot open file \"%s\". %s" that says what it has
// become; with `follow_links` a symbolic link counts as what it leads to,
// otherwise as itself. A failed read is EReadError. The file's status is
// taken before its first read, after each piece and after the last; where
// they show that the bytes changed during the read, it is read again from a
// new open, kHashReads times in all, and is then EInOutError
// kFileChangedText. A file deleted or renamed over during its read is no
// change: its bytes stay whole. Each read reports to `on_progress` (when
// set) the bytes done from 0 against its own size; whatever that throws
// ends the hashing. Files of more than one read go through `large_files`
// when given, others through the main thread's buffer: only the main thread
// hashes files.
FileHash HashFile(platform::FileSystem& fs, const std::string& file_name, bool follow_links,
                  const std::function<void(int64_t done, int64_t size)>& on_progress,
                  PieceSource* large_files = nullptr);

// The Base64 text of the digest of `size` bytes at `bytes`: what HashFile
// gives for a file of these bytes.
std::string HashBytes(const std::byte* bytes, size_t size);

// A digest as Base64 text, as HashFile gives it.
std::string DigestText(const uint8_t (&digest)[DigestMD4::kHashSizeBytes]);

}  // namespace hv
