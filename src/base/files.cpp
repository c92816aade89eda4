#include "base/files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/interrupt.hpp"
#include "base/text.hpp"

namespace ferlo {
namespace {

constexpr size_t kBufferSize = 8192;

std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view c = p.substr(i, j - i);
    if (!c.empty() && c != ".") out.push_back(c);
    i = j + 1;
  }
  return out;
}

Status write_fully(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return make_error(os_error_text(errno));
    }
    // A write that takes nothing would take nothing again: loop no further.
    if (w == 0) return make_error("the system wrote nothing of the bytes it was given");
    p += w;
    n -= static_cast<size_t>(w);
  }
  return ok_status();
}

Status pwrite_fully(int fd, uint64_t off, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::pwrite(fd, p, n, static_cast<off_t>(off));
    if (w < 0) {
      if (errno == EINTR) continue;
      return make_error(os_error_text(errno));
    }
    if (w == 0) return make_error("the system wrote nothing of the bytes it was given");
    p += w;
    off += static_cast<uint64_t>(w);
    n -= static_cast<size_t>(w);
  }
  return ok_status();
}

// The first `size` bytes of an open file (fewer when it is shorter than that by now).
Result<std::string> read_prefix(int fd, uint64_t size) {
  std::string text(size, '\0');
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::pread(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(os_error_text(errno));
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  text.resize(done);
  return text;
}

Status append_to_locked(int fd, uint64_t max_bytes,
                        const std::function<Result<std::string>(std::string_view)>& make_bytes) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return make_error(os_error_text(errno));
  // By its size before a byte is read, as its readers refuse it: a file of gigabytes, even a
  // sparse one, never takes the memory it names.
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size > max_bytes) {
    return make_error(format(
        "it is {} bytes, more than the {} that such a file ever holds, so it is not read and "
        "nothing is added to it",
        size, max_bytes));
  }
  FERLO_ASSIGN(const std::string current, read_prefix(fd, size));
  FERLO_ASSIGN(const std::string bytes, make_bytes(current));
  // What would leave the file past the limit would never be read again: lost to every reader.
  if (bytes.size() > max_bytes - current.size()) {
    return make_error(format(
        "adding {} bytes would make it {} bytes, more than the {} that such a file ever holds "
        "(a larger one is not read), so nothing is added to it",
        bytes.size(), static_cast<uint64_t>(current.size()) + bytes.size(), max_bytes));
  }
  Status written = write_fully(fd, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  // A file system that cannot sync this file (EINVAL) has nothing more to give.
  if (written && ::fsync(fd) != 0 && errno != EINVAL) written = make_error(os_error_text(errno));
  if (!written) {
    // Take back whatever part of the bytes went in; if even that fails, the error stands.
    [[maybe_unused]] const int cut = ::ftruncate(fd, static_cast<off_t>(current.size()));
  }
  return written;
}

}  // namespace

std::string os_error_text(int err) { return format("{} (os error {})", std::strerror(err), err); }

std::string path_extension(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "..") return {};
  const size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return std::string(name.substr(dot + 1));
}

bool has_extension(std::string_view path, std::string_view ext) {
  const std::string e = path_extension(path);
  if (e.size() != ext.size()) return false;
  for (size_t i = 0; i < e.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(e[i]) != lower(ext[i])) return false;
  }
  return true;
}

bool same_path(std::string_view a, std::string_view b) {
  const bool abs_a = !a.empty() && a.front() == '/';
  const bool abs_b = !b.empty() && b.front() == '/';
  return abs_a == abs_b && components(a) == components(b);
}

bool same_file(std::string_view a, std::string_view b) {
  if (same_path(a, b)) return true;
  struct stat sa, sb;
  if (::stat(std::string(a).c_str(), &sa) != 0 || ::stat(std::string(b).c_str(), &sb) != 0) {
    return false;
  }
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool path_exists(std::string_view path) {
  struct stat st;
  return ::lstat(std::string(path).c_str(), &st) == 0;
}

void remove_file_quietly(std::string_view path) {
  (void)::unlink(std::string(path).c_str());
  keep_on_interrupt(path);
}

Status clear_stale_temp(std::string_view temp) {
  const std::string p(temp);
  if (::unlink(p.c_str()) == 0 || errno == ENOENT) return ok_status();
  const int err = errno;
  struct stat st {};
  if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return make_error(format(
        "{} is a folder, in the way of the file that is written there first; move it away", p));
  }
  return make_error(
      format("{} is in the way of the file that is written there first, and it "
             "cannot be removed: {}",
             p, os_error_text(err)));
}

Result<uint64_t> file_size(std::string_view path) {
  struct stat st;
  if (::stat(std::string(path).c_str(), &st) != 0) return make_error(os_error_text(errno));
  return static_cast<uint64_t>(st.st_size);
}

Result<FileMetadata> file_metadata(std::string_view path) {
  struct stat st;
  if (::stat(std::string(path).c_str(), &st) != 0) return make_error(os_error_text(errno));
  // tv_sec is already rounded down: tv_nsec never counts backwards.
  return FileMetadata{static_cast<uint64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec)};
}

Status rename_file(std::string_view from, std::string_view to) {
  if (::rename(std::string(from).c_str(), std::string(to).c_str()) != 0) {
    return make_error(os_error_text(errno));
  }
  return ok_status();
}

Result<bool> rename_if_free(std::string_view from, std::string_view to) {
  const std::string f(from), t(to);
  if (::renameat2(AT_FDCWD, f.c_str(), AT_FDCWD, t.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS) return make_error(os_error_text(errno));
  // A file system without the no-replace rename: a new link fails on an existing name too.
  if (::link(f.c_str(), t.c_str()) != 0) {
    if (errno == EEXIST) return false;
    return make_error(os_error_text(errno));
  }
  if (::unlink(f.c_str()) != 0) {
    const int err = errno;
    ::unlink(t.c_str());
    return make_error(os_error_text(err));
  }
  return true;
}

void sync_folder_of(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string_view::npos
                                 ? "."
                                 : (slash == 0 ? "/" : std::string(path.substr(0, slash)));
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

Status append_locked(
    std::string_view path, uint64_t max_bytes,
    const std::function<Result<std::string>(std::string_view current)>& make_bytes) {
  // Not blocking, and only a regular file: a FIFO or a device in its place is refused at once.
  const int fd =
      ::open(std::string(path).c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) return make_error(os_error_text(errno));
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    const int err = errno;
    ::close(fd);
    return make_error(os_error_text(err));
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return make_error("not a regular file, so nothing is written to it");
  }
  // Serialises the appenders of both programs; a file system without locks still appends.
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  Status st = append_to_locked(fd, max_bytes, make_bytes);
  // Closing releases the lock.
  if (::close(fd) != 0 && st) st = make_error(os_error_text(errno));
  return st;
}

std::string whole_file_too_large_text(uint64_t size, uint64_t max_bytes) {
  return format("it is {} bytes, more than the {} that such a file ever holds, so it is not read",
                size, max_bytes);
}

Result<std::vector<uint8_t>> read_whole_file(std::string_view path, uint64_t max_bytes) {
  FERLO_ASSIGN(InFile f, InFile::open(path));
  // The size the open found is all that is read, so a file that grows meanwhile cannot pass.
  if (f.size() > max_bytes) return make_error(whole_file_too_large_text(f.size(), max_bytes));
  std::vector<uint8_t> data(f.size());
  FERLO_TRY(f.read(data.data(), data.size()));
  return data;
}

// ---- InFile ----

Result<InFile> InFile::open(std::string_view path) {
  InFile f;
  // Opened without blocking, so that a FIFO with no writer cannot hold the caller for ever;
  // anything but a regular file is then refused before a byte is read.
  f.fd_ = ::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (f.fd_ < 0) return make_error(os_error_text(errno));
  struct stat st;
  if (::fstat(f.fd_, &st) != 0) return make_error(os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return make_error(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return make_error(kNotARegularFile);
  if (::fcntl(f.fd_, F_SETFL, ::fcntl(f.fd_, F_GETFL) & ~O_NONBLOCK) != 0)
    return make_error(os_error_text(errno));
  f.size_ = static_cast<uint64_t>(st.st_size);
  f.buf_.resize(kBufferSize);
  return f;
}

InFile::InFile(InFile&& o) noexcept { *this = std::move(o); }
InFile& InFile::operator=(InFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    size_ = o.size_;
    pos_ = o.pos_;
    buf_ = std::move(o.buf_);
    buf_start_ = o.buf_start_;
    buf_len_ = o.buf_len_;
    o.fd_ = -1;
  }
  return *this;
}
InFile::~InFile() {
  if (fd_ >= 0) ::close(fd_);
}

void InFile::seek(uint64_t pos) { pos_ = pos; }

Status InFile::read_at(uint64_t offset, void* dst, size_t n) const {
  auto* p = static_cast<uint8_t*>(dst);
  while (n > 0) {
    ssize_t r = ::pread(fd_, p, n, static_cast<off_t>(offset));
    if (r < 0) {
      if (errno == EINTR) continue;
      return make_error(os_error_text(errno));
    }
    if (r == 0) return make_error("unexpected end of file");
    p += r;
    offset += static_cast<uint64_t>(r);
    n -= static_cast<size_t>(r);
  }
  return ok_status();
}

Status InFile::read(void* dst, size_t n) {
  // Nothing to read: an empty record's buffer may be null, which memcpy must never see.
  if (n == 0) return ok_status();
  auto* p = static_cast<uint8_t*>(dst);
  // Serve what the buffer already holds.
  if (pos_ >= buf_start_ && pos_ < buf_start_ + buf_len_) {
    const size_t at = static_cast<size_t>(pos_ - buf_start_);
    const size_t take = std::min(n, buf_len_ - at);
    std::memcpy(p, buf_.data() + at, take);
    p += take;
    n -= take;
    pos_ += take;
  }
  if (n == 0) return ok_status();
  if (n >= buf_.size()) {
    FERLO_TRY(read_at(pos_, p, n));
    pos_ += n;
    return ok_status();
  }
  // Refill the buffer from the position, then copy.
  const uint64_t left = pos_ < size_ ? size_ - pos_ : 0;
  const size_t fill = static_cast<size_t>(std::min<uint64_t>(buf_.size(), left));
  if (fill < n) return make_error("unexpected end of file");
  FERLO_TRY(read_at(pos_, buf_.data(), fill));
  buf_start_ = pos_;
  buf_len_ = fill;
  std::memcpy(p, buf_.data(), n);
  pos_ += n;
  return ok_status();
}

// ---- OutFile ----

namespace {

// The folder a path's file goes in, as written: "." for a bare name.
std::string folder_of(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return ".";
  const size_t end = path.find_last_not_of('/', slash);
  return end == std::string_view::npos ? "/" : std::string(path.substr(0, end + 1));
}

std::string missing_folder_text(std::string_view folder) {
  return format("the output's folder {} does not exist", folder);
}

// Why a new file could not be made: that its folder is missing where it is, else the system's
// text ("No such file or directory" would not say which part of the path is missing).
std::string create_error_text(std::string_view path, int err) {
  if (err == ENOENT) {
    const std::string folder = folder_of(path);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return missing_folder_text(folder);
    }
  }
  return os_error_text(err);
}

}  // namespace

Status check_output_folder(std::string_view path) {
  const std::string folder = folder_of(path);
  struct stat st {};
  // Anything else there (a file, a folder that cannot be looked into) is for the create to
  // name in the system's words, as it does for every writer.
  if (::stat(folder.c_str(), &st) != 0 && errno == ENOENT) {
    return make_error(missing_folder_text(folder));
  }
  return ok_status();
}

Result<OutFile> OutFile::create_new(std::string_view path) {
  OutFile f;
  f.path_ = std::string(path);
  // Created and marked for removal as one step, so that no interrupt can come between the two.
  f.fd_ = create_marked(f.path_, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (f.fd_ < 0) return make_error(create_error_text(path, errno));
  f.buf_.reserve(kBufferSize);
  return f;
}

OutFile::OutFile(OutFile&& o) noexcept { *this = std::move(o); }
OutFile& OutFile::operator=(OutFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    path_ = std::move(o.path_);
    pos_ = o.pos_;
    buf_ = std::move(o.buf_);
    o.fd_ = -1;
  }
  return *this;
}
OutFile::~OutFile() {
  if (fd_ >= 0) ::close(fd_);
}

Status OutFile::flush() {
  if (buf_.empty()) return ok_status();
  Status s = write_fully(fd_, buf_.data(), buf_.size());
  buf_.clear();
  return s;
}

Status OutFile::write(const void* src, size_t n) {
  const auto* p = static_cast<const uint8_t*>(src);
  pos_ += n;
  if (buf_.size() + n <= kBufferSize) {
    buf_.insert(buf_.end(), p, p + n);
    return ok_status();
  }
  FERLO_TRY(flush());
  if (n >= kBufferSize) return write_fully(fd_, p, n);
  buf_.insert(buf_.end(), p, p + n);
  return ok_status();
}

Status OutFile::write_at(uint64_t offset, const void* src, size_t n) {
  FERLO_TRY(flush());
  return pwrite_fully(fd_, offset, static_cast<const uint8_t*>(src), n);
}

Status OutFile::sync() {
  FERLO_TRY(flush());
  while (::fsync(fd_) != 0) {
    if (errno != EINTR) return make_error(os_error_text(errno));
  }
  return ok_status();
}

Status OutFile::close() {
  if (fd_ < 0) return ok_status();
  Status s = flush();
  const int rc = ::close(fd_);
  fd_ = -1;
  if (!s.ok()) return s;
  if (rc != 0) return make_error(os_error_text(errno));
  closed_without_error(path_);
  return ok_status();
}

}  // namespace ferlo
