#include "replace.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "descriptor.hpp"
#include "termination.hpp"

namespace pelmot {
namespace {

constexpr int max_symbolic_links = 40;        // as the kernel allows in one lookup
constexpr std::size_t max_stem_length = 200;  // keeps temporary names under NAME_MAX
constexpr int max_temporary_attempts = 100;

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
FileWriteResult write_directly(const std::string& path, const ResultMaker& make) {
  Descriptor out = open_descriptor(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
  if (!out.valid()) return {FileWrite::not_written};
  const FileWrite made = make_into(out.get(), make);
  if (!out.close() && made == FileWrite::written) return {FileWrite::not_written};
  return {made};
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

// Gives the open file `fd` the name `name`; errno as linkat sets it.
bool link_open_file(int fd, const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  // Without /proc, the privileged form.
  return errno == ENOENT && ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0;
}

// A new file that takes a name only once it is complete: it is made without
// one where the file system allows (O_TMPFILE), so that nothing of it is left
// when the process ends before. Its name is the stem and six random letters.
// Once named, it is removed again unless kept, also when a termination signal
// ends the process.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  TemporaryFile(TemporaryFile&& other) noexcept
      : stem_(std::move(other.stem_)),
        name_(std::exchange(other.name_, {})),
        file_(std::move(other.file_)),
        guard_(std::move(other.guard_)) {}
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  ~TemporaryFile() {
    if (!name_.empty()) ::unlink(name_.c_str());
  }

  // In the directory of `stem`, open for reading and writing; not valid when
  // none can be made.
  static TemporaryFile create(std::string stem, mode_t mode) {
    TemporaryFile file;
    file.stem_ = std::move(stem);
    const std::string directory = directory_part(file.stem_);
    file.file_ = open_descriptor(directory.empty() ? "." : directory.c_str(),
                                 O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (!file.file_.valid() && (errno == EOPNOTSUPP || errno == EISDIR)) {
      file.make_named(mode);
    }
    return file;
  }

  bool valid() const { return file_.valid(); }
  int fd() const { return file_.get(); }
  const std::string& name() const { return name_; }

  // Names a file made without a name; false when it cannot be named.
  bool name_it() {
    return !name_.empty() ||
           take_name([&](const std::string& name) { return link_open_file(fd(), name); });
  }

  bool close() { return file_.close(); }

  // Removes the named file now; false when it stays.
  bool remove() {
    if (!name_.empty() && ::unlink(name_.c_str()) != 0) return false;
    keep();
    return true;
  }

  // The name stays (it was renamed, or is meant to outlive the process); returns it.
  std::string keep() {
    guard_.reset();
    return std::exchange(name_, {});
  }

 private:
  void make_named(mode_t mode) {
    constexpr int flags = O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY;
    take_name([&](const std::string& name) {
      file_ = open_descriptor(name.c_str(), flags, mode);
      return file_.valid();
    });
  }

  // Gives `take` names from the stem until it takes one, and guards that one;
  // false when `take` fails for another reason than a name in use.
  template <typename Take>
  bool take_name(Take take) {
    const TerminationHeld held;  // no signal between taking a name and guarding it
    for (int attempt = 0; attempt < max_temporary_attempts; ++attempt) {
      std::string name = stem_ + random_suffix(attempt);
      if (take(name)) {
        name_ = std::move(name);
        guard_ = std::make_unique<RemovedOnTermination>(name_);
        return true;
      }
      if (errno != EEXIST) break;
    }
    return false;
  }

  std::string stem_;
  std::string name_;  // empty while it has none
  Descriptor file_;
  std::unique_ptr<RemovedOnTermination> guard_;
};

// The stem of the hidden names a new file for `target` takes beside it.
std::string hidden_stem(const std::string& target) {
  return directory_part(target) + "." + last_component(target).substr(0, max_stem_length) + ".";
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool is_named_by(const std::string& name, const struct stat& file) {
  struct stat status {};
  return ::lstat(name.c_str(), &status) == 0 && same_file(status, file);
}

// The kernel lets an owner set the owner and group a file has already, so
// asking first would change nothing.
bool take_owner(int fd, const struct stat& old) {
  return ::fchown(fd, old.st_uid, old.st_gid) == 0;
}

// The kernel may drop set-id and sticky bits silently, hence the check
// afterwards when the old file has any.
bool take_mode(int fd, const struct stat& old) {
  constexpr mode_t bits = 07777;
  if (::fchmod(fd, old.st_mode & bits) != 0) return false;
  struct stat status {};
  return (old.st_mode & 07000) == 0 ||
         (::fstat(fd, &status) == 0 && (status.st_mode & bits) == (old.st_mode & bits));
}

std::optional<std::string> attribute(int fd, const char* name) {
  for (;;) {
    const ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
    if (size < 0) return std::nullopt;
    std::string value(static_cast<std::size_t>(size), '\0');
    const ssize_t got = ::fgetxattr(fd, name, value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return value;
    }
    if (errno != ERANGE) return std::nullopt;  // else it grew meanwhile
  }
}

// Gives `to` the extended attributes of `from` (ACLs, security labels, user
// attributes) where its own differ; false when one cannot be given.
bool copy_extended_attributes(int from, int to) {
  ssize_t size = ::flistxattr(from, nullptr, 0);
  if (size <= 0) return size == 0 || errno == ENOTSUP;
  std::string names(static_cast<std::size_t>(size), '\0');
  size = ::flistxattr(from, names.data(), names.size());
  if (size < 0) return false;
  names.resize(static_cast<std::size_t>(size));
  for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
    const char* name = names.c_str() + at;
    const std::optional<std::string> value = attribute(from, name);
    if (!value) return false;
    if (attribute(to, name) == value) continue;
    if (::fsetxattr(to, name, value->data(), value->size(), 0) != 0) return false;
  }
  return true;
}

// Writes a complete new file and renames it over `target`, provided `target`
// names the old file, open as `file`, and the new file can carry everything
// it had; nothing when it cannot.
std::optional<FileWriteResult> replace_through_rename(const std::string& target, int file,
                                                      const struct stat& old,
                                                      const ResultMaker& make) {
  if (old.st_nlink != 1) return std::nullopt;
  TemporaryFile temporary = TemporaryFile::create(hidden_stem(target), S_IRUSR | S_IWUSR);
  // Short of descriptors, a rewrite in place, which needs more, fails too.
  if (!temporary.valid() && (errno == EMFILE || errno == ENFILE)) {
    return FileWriteResult{FileWrite::not_written};
  }
  if (!temporary.valid() || !take_owner(temporary.fd(), old)) return std::nullopt;
  switch (make_into(temporary.fd(), make)) {
    case FileWrite::written:
      break;
    case FileWrite::not_written:
      // Without room for two copies here, a rewrite in place, whose temporary
      // copy goes to $TMPDIR, may still fit in what it reserves.
      if (errno == ENOSPC || errno == EDQUOT) return std::nullopt;
      return FileWriteResult{FileWrite::not_written};
    default:
      return FileWriteResult{FileWrite::not_made};
  }
  if (!take_mode(temporary.fd(), old) || !copy_extended_attributes(file, temporary.fd()) ||
      !temporary.name_it()) {
    return std::nullopt;
  }
  if (!temporary.close()) return FileWriteResult{FileWrite::not_written};
  if (::rename(temporary.name().c_str(), target.c_str()) != 0) return std::nullopt;
  temporary.keep();
  return FileWriteResult{FileWrite::written};
}

// Best effort: the name of a synced file survives a crash once its directory is synced too.
void sync_directory_of(const std::string& name) {
  const std::string directory = directory_part(name);
  const Descriptor fd = open_descriptor(directory.empty() ? "." : directory.c_str(),
                                        O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd.valid()) ::fsync(fd.get());
}

// A complete, synced copy of the first `size` bytes of `file`, named
// NAME.pelmot-backup-XXXXXX beside `target`, else in $TMPDIR (else /tmp);
// not valid when neither place has room for it.
TemporaryFile make_backup(const std::string& target, int file, off_t size) {
  const std::string base = last_component(target).substr(0, max_stem_length) + ".pelmot-backup-";
  for (const std::string& directory :
       {directory_part(target), std::string(temporary_directory()) + "/"}) {
    TemporaryFile backup = TemporaryFile::create(directory + base, S_IRUSR | S_IWUSR);
    if (backup.valid() && copy_bytes(file, backup.fd(), size) && ::fsync(backup.fd()) == 0 &&
        backup.name_it()) {
      sync_directory_of(backup.name());
      return backup;
    }
  }
  return {};
}

bool restore_size(int fd, off_t size) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 && (status.st_size == size || ::ftruncate(fd, size) == 0);
}

// Claims the blocks for `new_size` bytes before the copy-over, so that a full
// disk or a file-size limit fails while the file is intact. Where the file
// system cannot reserve, the copy-over goes on: the backup covers a failure.
bool reserve(int fd, off_t old_size, off_t new_size) {
  if (new_size == 0) return true;
  int result = 0;
  do {
    result = ::fallocate(fd, 0, 0, new_size);
  } while (result != 0 && errno == EINTR);
  if (result == 0 || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL) return true;
  restore_size(fd, old_size);
  return false;
}

// Makes `file` hold the first `size` bytes of `from`, synced.
bool copy_over(int file, int from, off_t size) {
  return copy_bytes(from, file, size) && ::ftruncate(file, size) == 0 && ::fsync(file) == 0;
}

// The whole result is made into a temporary file first, so that the file is
// not read while it is overwritten; then its old content is backed up and the
// space for the result claimed. A failure half way puts the old content back;
// a process killed half way leaves it in the backup. Termination signals wait
// for the copy-over.
FileWriteResult rewrite_in_place(const std::string& target, int file, const struct stat& old,
                                 const ResultMaker& make) {
  const Descriptor spool = open_spool();
  if (!spool.valid()) return {FileWrite::not_written};
  if (const FileWrite made = make_into(spool.get(), make); made != FileWrite::written) {
    return {made};
  }
  struct stat result {};
  if (::fstat(spool.get(), &result) != 0) return {FileWrite::not_written};
  TemporaryFile backup = make_backup(target, file, old.st_size);
  if (!backup.valid()) return {FileWrite::not_written};
  const TerminationHeld held;  // a reservation also grows the file
  if (!reserve(file, old.st_size, result.st_size)) return {FileWrite::not_written};
  if (copy_over(file, spool.get(), result.st_size)) {
    if (backup.remove()) return {FileWrite::written};
    return {FileWrite::backup_left, backup.keep()};
  }
  if (copy_over(file, backup.fd(), old.st_size)) return {FileWrite::not_written};
  return {FileWrite::not_restored, backup.keep()};
}

// The file is opened for writing first: a file that cannot be written is not
// replaced by one that can, and the descriptor serves a rewrite in place,
// which also reads it for its backup.
FileWriteResult create_file(const std::string& path, const ResultMaker& make) {
  const std::optional<std::string> target = final_name(path);
  if (!target || last_component(*target).empty()) return {FileWrite::not_written};
  TemporaryFile temporary = TemporaryFile::create(hidden_stem(*target), 0666);
  if (!temporary.valid()) return {FileWrite::not_written};
  if (const FileWrite made = make_into(temporary.fd(), make); made != FileWrite::written) {
    return {made};
  }
  if (!temporary.name_it() || !temporary.close() ||
      ::rename(temporary.name().c_str(), target->c_str()) != 0) {
    return {FileWrite::not_written};
  }
  temporary.keep();
  return {FileWrite::written};
}

}  // namespace

// A name that is no symbolic link names the file it opens with O_NOFOLLOW,
// so only a link needs looking at further.
FileWriteResult replace_regular_file(const std::string& path, const ResultMaker& make) {
  const auto open_for_writing = [&](int flags) {
    flags |= O_CLOEXEC | O_NOCTTY;
    Descriptor file = open_descriptor(path.c_str(), O_RDWR | flags);
    if (!file.valid() && errno == EACCES) file = open_descriptor(path.c_str(), O_WRONLY | flags);
    return file;
  };
  Descriptor file = open_for_writing(O_NOFOLLOW);
  const bool link = !file.valid() && errno == ELOOP;
  if (link) file = open_for_writing(0);
  struct stat old {};
  if (!file.valid() || ::fstat(file.get(), &old) != 0 || !S_ISREG(old.st_mode)) {
    return {FileWrite::not_written};
  }
  const std::optional<std::string> target = link ? final_name(path) : path;
  // What a link leads to may have changed since it was opened.
  if (target && (!link || is_named_by(*target, old))) {
    if (std::optional<FileWriteResult> replaced =
            replace_through_rename(*target, file.get(), old, make)) {
      return std::move(*replaced);
    }
  }
  return rewrite_in_place(target.value_or(path), file.get(), old, make);
}

FileWriteResult write_result_to_file(const std::string& path, const ResultMaker& make) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    return errno == ENOENT ? create_file(path, make) : FileWriteResult{FileWrite::not_written};
  }
  if (!S_ISREG(status.st_mode)) return write_directly(path, make);
  return replace_regular_file(path, make);
}

bool write_string_to_file(const std::string& path, std::string_view bytes) {
  const auto make = [bytes](const ResultWriter& write) {
    write(bytes);
    return true;
  };
  return write_result_to_file(path, make).status == FileWrite::written;
}

}  // namespace pelmot
