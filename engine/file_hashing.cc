#include "engine/file_hashing.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "support/base64.h"
#include "support/exceptions.h"

namespace hv {

namespace {

constexpr uintptr_t kAlignment = 0x10000;

// What a name that is no regular file has turned out to be, in the words of
// the system's "Is a directory".
const char* NotRegularText(platform::FileKind kind) {
  switch (kind) {
    case platform::FileKind::kDirectory: return "Is a directory";
    case platform::FileKind::kSymbolicLink: return "Is a symbolic link";
    case platform::FileKind::kFifo: return "Is a FIFO";
    case platform::FileKind::kSocket: return "Is a socket";
    case platform::FileKind::kCharacterDevice: return "Is a character device";
    case platform::FileKind::kBlockDevice: return "Is a block device";
    case platform::FileKind::kRegular:
    case platform::FileKind::kOther: break;
  }
  return "Is not a regular file";
}

// The digest finished, as Base64 text.
std::string FinalText(DigestMD4& digest) {
  uint8_t value[DigestMD4::kHashSizeBytes];
  digest.Final(value);
  return DigestText(value);
}

// Opens `file_name` to be hashed (see HashFile). `*status` receives the
// look that the open takes at the very file it opens, before any of its
// bytes is read: the status before the first read.
std::unique_ptr<platform::ReadableFile> OpenForHashing(platform::FileSystem& fs, const std::string& file_name,
                                                       bool follow_links, platform::FileStatus* status) {
  std::unique_ptr<platform::ReadableFile> file;
  // Stays a regular file where the name could not be looked at.
  status->kind = platform::FileKind::kRegular;
  if (const platform::ErrorCode error =
          fs.OpenForReading(file_name, kUnbufferedThreshold, follow_links, &file, status)) {
    const std::string text =
        status->is_regular() ? fs.ErrorText(error) : NotRegularText(status->kind);
    throw EFOpenError("Cannot open file \"" + fs.FullPath(file_name) + "\". " + text);
  }
  return file;
}

// Reads up to kHashReadSize bytes of `file` into `buffer` and takes the
// file's status right after: the count, 0 at the end of the file. Throws
// EReadError when either failed: half a file would otherwise be stored with
// a digest that looks valid.
int64_t ReadPiece(platform::ReadableFile& file, std::byte* buffer, platform::FileStatus* after) {
  platform::ErrorCode error = 0;
  const int64_t n = file.Read(buffer, kHashReadSize, &error);
  if (n < 0 || static_cast<uint64_t>(n) > kHashReadSize || file.Status(after) != 0) {
    throw EReadError(kStreamReadError);
  }
  return n;
}

// Pieces read on the calling thread into the one buffer of the process:
// hashing allocates nothing per read.
class MainThreadReader final : public PieceSource {
 public:
  void Begin(platform::ReadableFile& file, int64_t /*size*/) override { file_ = &file; }
  const std::byte* Next(int64_t* count, platform::FileStatus* after) override {
    std::byte* const buffer = Buffer();
    *count = ReadPiece(*file_, buffer, after);
    return buffer;
  }
  void End() noexcept override { file_ = nullptr; }

 private:
  // Only the main thread may use it: it alone hashes files this way.
  static std::byte* Buffer() {
    static const AlignedBuffer buffer(kHashReadSize);
    return buffer.data();
  }

  platform::ReadableFile* file_ = nullptr;
};

// Whether `after`, a status taken during a read, shows other bytes than
// `before`, taken before it: another size or last-write time, or another
// change time with as many links. A cp -p rewrites a file in place and puts
// its time back, but no tool can put the change time back. A file that
// loses a name (deleted, or renamed over) gets a new change time too, and
// fewer links, but its bytes stay whole.
bool ChangedDuringRead(const platform::FileStatus& before, const platform::FileStatus& after) {
  return after.size != before.size || after.modified != before.modified ||
         (after.changed != before.changed && after.link_count == before.link_count);
}

// Reads `file`, whose status before the read is `before`, through `source`
// into a digest: its Base64 text, or nothing when the bytes changed during
// the read, which stops there.
std::optional<std::string> DigestOnce(PieceSource& source, platform::ReadableFile& file,
                                      const platform::FileStatus& before,
                                      const std::function<void(int64_t done, int64_t size)>& on_progress) {
  source.Begin(file, before.size);
  const struct Ender {
    PieceSource& source;
    ~Ender() { source.End(); }
  } ender{source};
  DigestMD4 digest;
  digest.Init();
  int64_t done = 0;
  for (;;) {
    int64_t count = 0;
    platform::FileStatus after;
    const std::byte* piece = source.Next(&count, &after);
    done += count;
    const bool ends = ReadEnds(count, done, before.size);
    if ((ends && done != before.size) || ChangedDuringRead(before, after)) return std::nullopt;
    if (count != 0) {
      digest.Update(piece, static_cast<size_t>(count));
      if (on_progress) on_progress(done, before.size);
    }
    if (ends) return FinalText(digest);
  }
}

}  // namespace

AlignedBuffer::AlignedBuffer(size_t size)
    : block_(std::make_unique_for_overwrite<std::byte[]>(size + kAlignment)) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(block_.get());
  data_ = block_.get() + (kAlignment - start % kAlignment);
}

bool ReadEnds(int64_t count, int64_t done, int64_t size) {
  return count == 0 || done > size || (done == size && count < static_cast<int64_t>(kHashReadSize));
}

PipelinedReader::PipelinedReader() { thread_ = std::thread([this] { Run(); }); }

PipelinedReader::~PipelinedReader() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void PipelinedReader::Begin(platform::ReadableFile& file, int64_t size) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    file_ = &file;
    size_ = size;
    read_ = 0;
    ended_ = false;
    fill_ = 0;
    current_ = -1;
    for (Slot& slot : slots_) {
      slot.filled = false;
      slot.error = nullptr;
    }
  }
  changed_.notify_all();
}

const std::byte* PipelinedReader::Next(int64_t* count, platform::FileStatus* after) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (current_ >= 0) {
    slots_[static_cast<size_t>(current_)].filled = false;
    changed_.notify_all();
  }
  current_ = (current_ + 1) % 2;
  Slot& slot = slots_[static_cast<size_t>(current_)];
  changed_.wait(lock, [&slot] { return slot.filled; });
  if (slot.error) std::rethrow_exception(slot.error);
  *count = slot.count;
  *after = slot.after;
  return slot.buffer.data();
}

void PipelinedReader::End() noexcept {
  std::unique_lock<std::mutex> lock(mutex_);
  file_ = nullptr;
  // A read under way finishes into a slot that nobody takes.
  changed_.wait(lock, [this] { return !reading_; });
}

void PipelinedReader::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || (file_ != nullptr && !ended_ && !slots_[fill_].filled); });
    if (stopping_) return;
    Slot& slot = slots_[fill_];
    platform::ReadableFile& file = *file_;
    reading_ = true;
    lock.unlock();
    int64_t count = 0;
    std::exception_ptr error;
    try {
      // The status right after the read, on this thread: the caller then
      // knows what each piece's read found, however far ahead it was.
      count = ReadPiece(file, slot.buffer.data(), &slot.after);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    reading_ = false;
    // Ended meanwhile (End waits for this read, so no other file began).
    if (file_ != nullptr) {
      slot.count = count;
      slot.error = error;
      slot.filled = true;
      fill_ = (fill_ + 1) % 2;
      read_ += count;
      ended_ = error != nullptr || ReadEnds(count, read_, size_);
    }
    changed_.notify_all();
  }
}

FileHash HashFile(platform::FileSystem& fs, const std::string& file_name, bool follow_links,
                  const std::function<void(int64_t done, int64_t size)>& on_progress, PieceSource* large_files) {
  MainThreadReader main_thread;
  for (int read = 1;; ++read) {
    platform::FileStatus before;
    const std::unique_ptr<platform::ReadableFile> file = OpenForHashing(fs, file_name, follow_links, &before);
    PieceSource& source =
        large_files != nullptr && before.size > static_cast<int64_t>(kHashReadSize) ? *large_files : main_thread;
    if (std::optional<std::string> hash = DigestOnce(source, *file, before, on_progress)) {
      return FileHash{std::move(*hash), before.size, before.modified_ms};
    }
    if (read == kHashReads) throw EInOutError(kFileChangedText);
  }
}

std::string DigestText(const uint8_t (&digest)[DigestMD4::kHashSizeBytes]) {
  return Base64Encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::string HashBytes(const std::byte* bytes, size_t size) {
  DigestMD4 digest;
  digest.Init();
  digest.Update(bytes, size);
  return FinalText(digest);
}

}  // namespace hv
