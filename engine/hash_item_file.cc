// Hashing a file into an entry, and a file's size and date by name.

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/file_hashing.h"
#include "engine/hash_item.h"
#include "platform/file_system.h"
#include "support/file_helpers.h"

namespace hv {

int64_t HashItem::GetFileSize(const std::string& file_name) { return FileSizeByName(file_name); }

DateTime HashItem::GetFileDate(const std::string& file_name) { return FileDateByName(file_name); }

bool HashItem::ReadFromFile(std::string_view base_path, std::string path,
                            const progress::ProgressEvent& on_progress, bool follow_links,
                            PieceSource* large_files) {
  Clear();
  SetBasePath(base_path);
  SetPath(path);

  FileHash file = HashFile(
      platform::CurrentFileSystem(), FileName(), follow_links,
      [this, &on_progress](int64_t done, int64_t size) {
        if (on_progress) on_progress(this, done, size);
      },
      large_files);
  // Converted after the read, as a read error comes first, and before any
  // field is set, so that a failure leaves the entry with its cleared values.
  const DateTime date = DateTimeFromUnixMilliseconds(file.modified_ms);

  SetHash(std::move(file.hash));
  SetSize(file.size);
  SetDate(date);
  return file.size >= 0;
}

}  // namespace hv
