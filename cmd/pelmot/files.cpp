// Moving whole documents between the command and the file system.
#include "files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>

#include "text/xml_chars.hpp"

namespace pelmot {
namespace {

// What one read of an input asks for: a pipe gives at most 64 KiB at a time.
constexpr std::size_t input_chunk = std::size_t{1} << 18;
// What standard input beyond its limit is read in, on its way to the spool.
constexpr std::size_t spool_chunk = std::size_t{1} << 20;
constexpr std::size_t copy_chunk = std::size_t{1} << 20;
constexpr int max_symbolic_links = 40;        // as the kernel allows in one lookup
constexpr std::size_t max_stem_length = 200;  // keeps temporary names under NAME_MAX
constexpr int max_temporary_attempts = 100;

// A standard I/O stream that is closed on every way out; close() reports the result.
class Stream {
 public:
  explicit Stream(std::FILE* file) : file_(file) {}
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream() {
    if (file_ != nullptr) std::fclose(file_);
  }
  std::FILE* get() const { return file_; }
  bool close() { return std::fclose(std::exchange(file_, nullptr)) == 0; }

 private:
  std::FILE* file_;
};

// A file descriptor that is closed on every way out; close() reports the result.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  bool valid() const { return fd_ >= 0; }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

 private:
  int fd_;
};

// A freshly created file that disappears again unless kept.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  TemporaryFile(std::string name, int fd) : name_(std::move(name)), file_(fd) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (!name_.empty()) ::unlink(name_.c_str());
  }
  bool valid() const { return file_.valid(); }
  int fd() const { return file_.get(); }
  const std::string& name() const { return name_; }
  bool close() { return file_.close(); }
  void keep() { name_.clear(); }

 private:
  std::string name_;
  Descriptor file_{-1};
};

std::size_t buffer_size(off_t size) {
  if (static_cast<std::uintmax_t>(size) > std::string().max_size()) throw std::bad_alloc();
  return static_cast<std::size_t>(size);
}

enum class ReadStop { end, limit, failed };

// Appends what `fd` delivers up to its end, or until `bytes` holds more than
// `limit` bytes; an interrupted read is retried. Each read goes to a buffer of
// its own and is appended: growing `bytes` to read into it would write zeros
// over all of its spare room, at every read of a pipe.
ReadStop read_up_to(int fd, std::string& bytes, std::size_t limit) {
  const auto buffer = std::make_unique_for_overwrite<char[]>(input_chunk);
  for (;;) {
    if (bytes.size() > limit) return ReadStop::limit;
    const ssize_t received = ::read(fd, buffer.get(), input_chunk);
    if (received > 0) bytes.append(buffer.get(), static_cast<std::size_t>(received));
    if (received == 0) return ReadStop::end;
    if (received < 0 && errno != EINTR) return ReadStop::failed;
  }
}

// Appends what `fd` delivers up to its end; false when a read fails.
bool read_to_end(int fd, std::string& bytes) {
  return read_up_to(fd, bytes, std::string().max_size()) == ReadStop::end;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Makes the result into `fd`. After a failed write (errno tells why) the rest
// of the result is made but not written.
FileWrite make_into(int fd, const ResultMaker& make) {
  bool written = true;
  int error = 0;
  const bool made = make([&](std::string_view piece) {
    if (written && !write_all(fd, piece)) {
      written = false;
      error = errno;
    }
  });
  if (!written) {
    errno = error;
    return FileWrite::not_written;
  }
  return made ? FileWrite::written : FileWrite::not_made;
}

// Devices and FIFOs: nothing to keep, the bytes go straight to the path.
FileWrite write_directly(const std::string& path, const ResultMaker& make) {
  Stream stream(std::fopen(path.c_str(), "wb"));
  if (stream.get() == nullptr) return FileWrite::not_written;
  bool written = true;
  const bool made = make([&](std::string_view piece) {
    written = written && std::fwrite(piece.data(), 1, piece.size(), stream.get()) == piece.size();
  });
  written = written && std::fflush(stream.get()) == 0;
  if (!stream.close() || !written) return FileWrite::not_written;
  return made ? FileWrite::written : FileWrite::not_made;
}

// An unlinked temporary file in $TMPDIR, else /tmp, open for reading and
// writing; not valid when none can be made.
Descriptor open_spool() {
  const char* directory = std::getenv("TMPDIR");
  Descriptor spool(::open(directory != nullptr && *directory != '\0' ? directory : "/tmp",
                          O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR));
  if (!spool.valid() && directory != nullptr) {
    spool = Descriptor(::open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR));
  }
  return spool;
}

// Copies the first `size` bytes of `from` to `to` at its offset, through one buffer.
bool copy_bytes(int from, int to, off_t size) {
  const auto buffer = std::make_unique_for_overwrite<char[]>(copy_chunk);
  off_t offset = 0;
  while (offset < size) {
    const auto wanted = static_cast<std::size_t>(std::min<off_t>(size - offset, copy_chunk));
    const ssize_t got = ::pread(from, buffer.get(), wanted, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || !write_all(to, std::string_view(buffer.get(), static_cast<std::size_t>(got)))) {
      return false;
    }
    offset += got;
  }
  return true;
}

std::string directory_part(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string last_component(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<std::string> link_target(const std::string& link) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
    if (length < 0) return std::nullopt;
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

// The name the file is finally stored under once symbolic links in the last
// component are followed; it need not exist (a dangling link's target).
std::optional<std::string> final_name(std::string name) {
  for (int links = 0; links <= max_symbolic_links; ++links) {
    struct stat status {};
    if (::lstat(name.c_str(), &status) != 0) {
      return errno == ENOENT ? std::optional<std::string>(name) : std::nullopt;
    }
    if (!S_ISLNK(status.st_mode)) return name;
    std::optional<std::string> target = link_target(name);
    if (!target) return std::nullopt;
    name = !target->empty() && target->front() == '/' ? std::move(*target)
                                                      : directory_part(name) + *target;
  }
  return std::nullopt;
}

std::string random_suffix(int attempt) {
  static constexpr std::string_view letters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::array<unsigned char, 6> noise{};
  if (::getrandom(noise.data(), noise.size(), GRND_NONBLOCK) !=
      static_cast<ssize_t>(noise.size())) {
    // No entropy to be had: O_EXCL still keeps names unique, only retries cost more.
    std::uint64_t seed =
        static_cast<std::uint64_t>(::getpid()) * 1000003u + static_cast<unsigned>(attempt);
    for (unsigned char& byte : noise) {
      byte = static_cast<unsigned char>(seed);
      seed = seed * 6364136223846793005u + 1442695040888963407u;
      byte ^= static_cast<unsigned char>(seed >> 56);
    }
  }
  std::string suffix;
  for (unsigned char byte : noise) suffix += letters[byte % letters.size()];
  return suffix;
}

// A new file beside `target` under an unused hidden name, created with `mode` (less the umask).
TemporaryFile create_temporary(const std::string& target, mode_t mode) {
  const std::string stem =
      directory_part(target) + "." + last_component(target).substr(0, max_stem_length) + ".";
  for (int attempt = 0; attempt < max_temporary_attempts; ++attempt) {
    std::string name = stem + random_suffix(attempt);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
    if (fd >= 0) return TemporaryFile(std::move(name), fd);
    if (errno != EEXIST) break;
  }
  return TemporaryFile();
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool is_named_by(const std::string& name, const struct stat& file) {
  struct stat status {};
  return ::lstat(name.c_str(), &status) == 0 && same_file(status, file);
}

// Attributes (ACLs, security labels, user attributes) that a new file would not inherit.
bool has_extended_attributes(const std::string& name) {
  return ::listxattr(name.c_str(), nullptr, 0) > 0;
}

bool take_owner(int fd, const struct stat& old) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return false;
  if (status.st_uid == old.st_uid && status.st_gid == old.st_gid) return true;
  const uid_t owner = status.st_uid == old.st_uid ? static_cast<uid_t>(-1) : old.st_uid;
  const gid_t group = status.st_gid == old.st_gid ? static_cast<gid_t>(-1) : old.st_gid;
  return ::fchown(fd, owner, group) == 0;
}

// The kernel may drop set-id bits silently, hence the check afterwards.
bool take_mode(int fd, const struct stat& old) {
  constexpr mode_t bits = 07777;
  struct stat status {};
  return ::fchmod(fd, old.st_mode & bits) == 0 && ::fstat(fd, &status) == 0 &&
         (status.st_mode & bits) == (old.st_mode & bits);
}

// Writes a complete new file and renames it over `target`, provided the new
// file can carry everything the old one had; nothing when it cannot.
std::optional<FileWrite> replace_through_rename(const std::string& target, const struct stat& old,
                                                const ResultMaker& make) {
  if (old.st_nlink != 1 || !is_named_by(target, old) || has_extended_attributes(target)) {
    return std::nullopt;
  }
  TemporaryFile temporary = create_temporary(target, S_IRUSR | S_IWUSR);
  if (!temporary.valid() || !take_owner(temporary.fd(), old)) return std::nullopt;
  switch (make_into(temporary.fd(), make)) {
    case FileWrite::written:
      break;
    case FileWrite::not_made:
      return FileWrite::not_made;
    case FileWrite::not_written:
      // Without room for two copies here, a rewrite in place, whose temporary
      // copy goes to $TMPDIR, may still fit in what it reserves.
      if (errno == ENOSPC || errno == EDQUOT) return std::nullopt;
      return FileWrite::not_written;
  }
  if (!take_mode(temporary.fd(), old)) return std::nullopt;
  if (!temporary.close()) return FileWrite::not_written;
  if (::rename(temporary.name().c_str(), target.c_str()) != 0) return std::nullopt;
  temporary.keep();
  return FileWrite::written;
}

bool restore_size(int fd, off_t size) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 && (status.st_size == size || ::ftruncate(fd, size) == 0);
}

// Claims the blocks for `new_size` bytes before any old byte is overwritten, so
// that a full disk or a file-size limit fails while the file is still intact.
// Where the file system cannot reserve, at least the size limits are tried.
bool reserve(int fd, off_t old_size, off_t new_size) {
  if (new_size == 0) return true;
  int result = 0;
  do {
    result = ::fallocate(fd, 0, 0, new_size);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return true;
  const bool unsupported = errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL;
  if (unsupported && (new_size <= old_size || ::ftruncate(fd, new_size) == 0)) return true;
  restore_size(fd, old_size);
  return false;
}

// The whole result is made into a temporary file first: the file is not read
// while it is overwritten, and the space for the result is claimed before the
// old content is touched. `file` is open at its start.
FileWrite rewrite_in_place(Descriptor& file, const struct stat& old, const ResultMaker& make) {
  const Descriptor spool = open_spool();
  if (!spool.valid()) return FileWrite::not_written;
  if (const FileWrite made = make_into(spool.get(), make); made != FileWrite::written) return made;
  struct stat result {};
  if (::fstat(spool.get(), &result) != 0 || !reserve(file.get(), old.st_size, result.st_size)) {
    return FileWrite::not_written;
  }
  const bool copied = copy_bytes(spool.get(), file.get(), result.st_size) &&
                      ::ftruncate(file.get(), result.st_size) == 0 && file.close();
  return copied ? FileWrite::written : FileWrite::not_written;
}

// The file is opened for writing first: a file that cannot be written is not
// replaced by one that can, and the descriptor serves a rewrite in place.
FileWrite replace_regular_file(const std::string& path, const ResultMaker& make) {
  Descriptor file(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
  struct stat old {};
  if (!file.valid() || ::fstat(file.get(), &old) != 0 || !S_ISREG(old.st_mode)) {
    return FileWrite::not_written;
  }
  if (const std::optional<std::string> target = final_name(path)) {
    if (const std::optional<FileWrite> replaced = replace_through_rename(*target, old, make)) {
      return *replaced;
    }
  }
  return rewrite_in_place(file, old, make);
}

FileWrite create_file(const std::string& path, const ResultMaker& make) {
  const std::optional<std::string> target = final_name(path);
  if (!target || last_component(*target).empty()) return FileWrite::not_written;
  TemporaryFile temporary = create_temporary(*target, 0666);
  if (!temporary.valid()) return FileWrite::not_written;
  if (const FileWrite made = make_into(temporary.fd(), make); made != FileWrite::written)
    return made;
  if (!temporary.close() || ::rename(temporary.name().c_str(), target->c_str()) != 0) {
    return FileWrite::not_written;
  }
  temporary.keep();
  return FileWrite::written;
}

constexpr std::array<std::string_view, 21> xml_extensions{
    ".xml",  ".xsd",   ".xsl",  ".xslt",   ".svg",     ".rng",     ".xhtml",
    ".wsdl", ".kml",   ".gpx",  ".csproj", ".props",   ".targets", ".resx",
    ".xlf",  ".xliff", ".xaml", ".nuspec", ".vcxproj", ".fsproj",  ".vbproj"};

bool ends_with_ignoring_case(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  return equal_ignoring_ascii_case(name.substr(name.size() - suffix.size()), suffix);
}

bool has_xml_extension(std::string_view name) {
  return std::any_of(xml_extensions.begin(), xml_extensions.end(), [&](std::string_view extension) {
    return ends_with_ignoring_case(name, extension);
  });
}

// The names in a directory, sorted, or nothing when it cannot be read.
std::optional<std::vector<std::string>> directory_names(const std::string& directory) {
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return std::nullopt;
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    names.emplace_back(entry->d_name);
  }
  const bool complete = errno == 0;
  ::closedir(dir);
  if (!complete) return std::nullopt;
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

bool is_directory_path(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

void find_xml_files(const std::string& directory, std::vector<FoundFile>& found) {
  const std::optional<std::vector<std::string>> names = directory_names(directory);
  if (!names) {
    found.push_back({directory, false});
    return;
  }
  const std::string prefix = directory.ends_with('/') ? directory : directory + "/";
  for (const std::string& name : *names) {
    if (name.starts_with('.')) continue;  // ".", ".." and hidden entries such as .git
    const std::string path = prefix + name;
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
      found.push_back({path, false});
    } else if (S_ISDIR(status.st_mode)) {
      find_xml_files(path, found);
    } else if (S_ISREG(status.st_mode) && has_xml_extension(name)) {
      found.push_back({path, true});
    }
  }
}

std::optional<std::string> read_whole_file(const std::string& path) {
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  struct stat before {};
  if (!file.valid() || ::fstat(file.get(), &before) != 0 || S_ISDIR(before.st_mode))
    return std::nullopt;
  std::string bytes;
  if (S_ISREG(before.st_mode)) bytes.reserve(buffer_size(before.st_size));
  if (!read_to_end(file.get(), bytes)) return std::nullopt;
  if (!S_ISREG(before.st_mode)) return bytes;
  // A file that changed while it was read may have given half old, half new bytes.
  struct stat after {};
  if (::fstat(file.get(), &after) != 0 || after.st_size != before.st_size ||
      after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
      after.st_mtim.tv_nsec != before.st_mtim.tv_nsec) {
    return std::nullopt;
  }
  return bytes;
}

std::optional<std::string> read_standard_input() {
  std::string bytes;
  if (!read_to_end(STDIN_FILENO, bytes)) return std::nullopt;
  return bytes;
}

std::optional<SpooledInput> spool_standard_input(std::size_t limit) {
  SpooledInput input;
  std::string& bytes = input.bytes;
  // Reserved whole, so that it never grows past the limit by doubling; pages
  // that are not written take no memory.
  bytes.reserve(limit + input_chunk);
  switch (read_up_to(STDIN_FILENO, bytes, limit)) {
    case ReadStop::end:
      return input;
    case ReadStop::failed:
      return std::nullopt;
    case ReadStop::limit:
      break;
  }
  Descriptor spool = open_spool();
  // Without a file to hold it, the rest is read into memory too.
  if (!spool.valid() || !write_all(spool.get(), bytes)) {
    if (!read_to_end(STDIN_FILENO, bytes)) return std::nullopt;
    return input;
  }
  std::string chunk;
  std::size_t spooled = bytes.size();
  for (ReadStop stop = ReadStop::limit; stop != ReadStop::end;) {
    chunk.clear();
    stop = read_up_to(STDIN_FILENO, chunk, spool_chunk);
    if (stop == ReadStop::failed) return std::nullopt;
    if (!write_all(spool.get(), chunk)) {
      // The file is full: what it holds comes back, the rest stays in memory.
      bytes.assign(spooled, '\0');
      if (::pread(spool.get(), bytes.data(), spooled, 0) != static_cast<ssize_t>(spooled))
        return std::nullopt;
      bytes.append(chunk);
      if (stop != ReadStop::end && !read_to_end(STDIN_FILENO, bytes)) return std::nullopt;
      return input;
    }
    spooled += chunk.size();
  }
  bytes = std::string();
  input.spooled = spool.release();
  return input;
}

FileWrite write_result_to_file(const std::string& path, const ResultMaker& make) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    return errno == ENOENT ? create_file(path, make) : FileWrite::not_written;
  }
  if (!S_ISREG(status.st_mode)) return write_directly(path, make);
  return replace_regular_file(path, make);
}

bool write_string_to_file(const std::string& path, std::string_view bytes) {
  const auto make = [bytes](const ResultWriter& write) {
    write(bytes);
    return true;
  };
  return write_result_to_file(path, make) == FileWrite::written;
}

}  // namespace pelmot
