// Paths, file existence and the one place where files are opened and created.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace ferlo {

// "message (os error N)" for an errno value.
std::string os_error_text(int err);

// The extension of the path's last component, without the dot, as written; empty when
// there is none (a name whose only dot is its first character, and "..", have none).
std::string path_extension(std::string_view path);

// True when the extension, compared without regard to ASCII case, equals `ext`.
bool has_extension(std::string_view path, std::string_view ext);

// Component-wise equality: repeated separators and "." components do not count; letter
// case and links do.
bool same_path(std::string_view a, std::string_view b);

// True when the paths are the same (same_path), or both name one existing file, however
// spelled: through a link, another relative form, or a hard link.
bool same_file(std::string_view a, std::string_view b);

// True when anything at the path has metadata (a file, a folder, a dangling link).
bool path_exists(std::string_view path);

// Refused with "the output's folder {} does not exist" when the folder a new file at the path
// would go in is not there, as a writer's exclusive create would refuse it. For a pass that
// reads its whole input before it creates its output, so that it can refuse first.
Status check_output_folder(std::string_view path);

// Removes a file and ignores every failure.
void remove_file_quietly(std::string_view path);

// The size of the file in bytes.
Result<uint64_t> file_size(std::string_view path);

// What the file system says of a file: its size and its last modification, in whole seconds
// since 1970-01-01 UTC rounded down (negative before 1970). Errors are the system's text.
struct FileMetadata {
  uint64_t size = 0;
  int64_t modified_seconds = 0;
};
Result<FileMetadata> file_metadata(std::string_view path);

// Renames `from` to `to`, replacing whatever file `to` names, in one step.
Status rename_file(std::string_view from, std::string_view to);

// Renames `from` to `to` only while nothing is at `to`: false, with nothing moved, when
// something is. The test and the move are one step, so nothing is ever written over.
Result<bool> rename_if_free(std::string_view from, std::string_view to);

// Flushes the folder that holds `path` to the disk, so that a rename into it survives a
// crash of the machine. Folders that cannot be synced are passed over.
void sync_folder_of(std::string_view path);

// Appends to a shared text file (created when absent) that other processes append to as
// well. Under an exclusive lock on the file, `make_bytes` is given the file's whole current
// text and returns the bytes to append, or an error that leaves the file alone; the bytes go
// in one write and are synced. A write that fails part-way is cut back off, so the file
// keeps exactly the length it had. Only a regular file is appended to: anything else (a FIFO, a
// device) is refused at once, never waited on. `max_bytes` is the most its readers read: a file
// already larger is refused by its size before a byte is read ("it is {size} bytes, more than
// the {max_bytes} that such a file ever holds, ..."), and bytes that would make it larger are
// not written ("adding {n} bytes would make it {total} bytes, ..."). Errors are the system's
// text, those, or that of `make_bytes`.
Status append_locked(
    std::string_view path, uint64_t max_bytes,
    const std::function<Result<std::string>(std::string_view current)>& make_bytes);

// The error of a read-only open of anything but a regular file (a FIFO, a device, a socket):
// such a thing could block the reader for ever or never end.
inline constexpr const char* kNotARegularFile = "not a regular file, so it is not read";

// Reads a whole file, refused by its size before a byte is read when it is larger than
// `max_bytes` (see whole_file_too_large_text), so that a file of gigabytes, even a sparse one,
// never takes the memory it names.
Result<std::vector<uint8_t>> read_whole_file(std::string_view path, uint64_t max_bytes);

// The refusal of read_whole_file for a file of `size` bytes: "it is {size} bytes, more than the
// {max_bytes} that such a file ever holds, so it is not read". Callers put the file's name before
// it.
std::string whole_file_too_large_text(uint64_t size, uint64_t max_bytes);

// Removes what a cut-short write left at `temp`, a file written before it is renamed over the
// real one. Nothing there, or a file removed: fine. Anything that cannot be removed is in the
// way of that write, and the refusal says what it is ("{temp} is a folder ..."), which the
// exclusive create that follows could only report as "File exists".
Status clear_stale_temp(std::string_view temp);

// A read-only input file with an 8 KiB buffer for small sequential reads; large reads go
// straight to the destination. Only a regular file opens. Errors are the operating system's
// text, or kNotARegularFile.
class InFile {
 public:
  static Result<InFile> open(std::string_view path);
  InFile(InFile&& o) noexcept;
  InFile& operator=(InFile&& o) noexcept;
  InFile(const InFile&) = delete;
  InFile& operator=(const InFile&) = delete;
  ~InFile();

  uint64_t size() const { return size_; }
  uint64_t position() const { return pos_; }
  void seek(uint64_t pos);
  // Reads exactly n bytes at the current position; a short file is an error.
  Status read(void* dst, size_t n);
  // Reads exactly n bytes at `offset` without moving the position (safe across threads).
  Status read_at(uint64_t offset, void* dst, size_t n) const;

 private:
  InFile() = default;
  int fd_ = -1;
  uint64_t size_ = 0;
  uint64_t pos_ = 0;
  std::vector<uint8_t> buf_;
  uint64_t buf_start_ = 0;  // file offset of buf_[0]
  size_t buf_len_ = 0;
};

// A new output file, created exclusively (never truncating anything that exists), with an
// 8 KiB write buffer. `created()` says whether this object made the file, so a failing
// operation removes only what it created.
class OutFile {
 public:
  static Result<OutFile> create_new(std::string_view path);
  OutFile(OutFile&& o) noexcept;
  OutFile& operator=(OutFile&& o) noexcept;
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;
  ~OutFile();

  Status write(const void* src, size_t n);
  Status write_at(uint64_t offset, const void* src, size_t n);
  uint64_t position() const { return pos_; }
  Status flush();
  // Flushes and waits until the file's bytes are on the disk.
  Status sync();
  // Flushes, syncs nothing, closes; reports the close error.
  Status close();
  const std::string& path() const { return path_; }

 private:
  OutFile() = default;
  int fd_ = -1;
  std::string path_;
  uint64_t pos_ = 0;
  std::vector<uint8_t> buf_;
};

}  // namespace ferlo
