// Spooling inputs that are not regular files, standard input, and replacing
// files without losing them.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "format_file.hpp"
#include "input.hpp"
#include "replace.hpp"

namespace pelmot {
namespace {

namespace fs = std::filesystem;

// Checks spool_input, which turns what a descriptor delivers into a regular file, and the writers
// write_string_to_file and write_result_to_file, which must either replace a target or leave it as
// it was. Steps that change the process itself, such as its user, umask, descriptor 0 or size
// limit, run in a forked child, whose exit status carries the result back to the parent. The
// fixtures give each test a scratch directory. Many tests end by comparing its entries with an
// expected set, so that a temporary file left behind counts as a failure.
constexpr uid_t unprivileged_id = 65534;

template <std::size_t N>
std::string bytes_of(const char (&literal)[N]) {
  // The length comes from the array type, less the terminating zero, because building the string
  // from a pointer would stop at the first zero byte inside the literal.
  return std::string(literal, N - 1);
}

// Bytes of every value, different for every seed.
std::string pattern(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  // The i / 251 term keeps the bytes from repeating after 256 positions, so that a lost or swapped
  // block shows. With seed 1, byte 0 is 31, byte 256 is (1792 + 1 + 31) % 256 = 32, and byte 65536
  // is 36.
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 7 + i / 251 + seed * 31) % 256);
  return bytes;
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushing brings a write error to light here; the destructor would drop it, and the test would
  // go on with a short file.
  if (!out.flush()) throw std::runtime_error("cannot prepare " + path);
}

// A file that cannot be opened reads as an empty string. A test that expects empty content
// therefore needs another check that the file exists, such as mode_of, which throws when it is
// missing.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct stat status_of(const std::string& path) {
  struct stat status {};
  // lstat describes a symbolic link itself, not its target; the tests that expect links to survive
  // depend on this.
  if (::lstat(path.c_str(), &status) != 0) throw std::runtime_error("cannot inspect " + path);
  return status;
}

// The mask keeps the set-user-ID, set-group-ID and sticky bits along with the permissions, so that
// a mode such as 04751 compares in full.
mode_t mode_of(const std::string& path) { return status_of(path).st_mode & 07777; }

// Goes on after a short write until nothing is left. An error, including an interrupted write,
// ends it with false.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Runs `body` in a forked child, which exits with the value it returns.
template <typename Body>
pid_t start_child(Body body) {
  const pid_t child = ::fork();
  if (child == 0) {
    // This is the status when the body throws. The child leaves through _exit, so it neither
    // returns into the test runner nor flushes output buffers copied from the parent.
    int code = 120;
    try {
      code = body();
    } catch (...) {
    }
    ::_exit(code);
  }
  return child;
}

// The child's exit status, or -1 when it did not exit normally.
int exit_status(pid_t child) {
  int status = 0;
  // A failed fork has to be sorted out first, since waitpid with -1 would wait for any child. Exit
  // codes are never negative, so -1 cannot be mistaken for one.
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

template <typename Body>
int run_in_child(Body body) {
  // The body works on a copy of the parent's memory. What it assigns is lost, and a failed
  // expectation inside it would not reach the parent, so bodies return a code.
  return exit_status(start_child(body));
}

// What spool_input makes of what `fd` delivers, read back; nothing when it
// fails, and when what it makes is not a regular file.
std::optional<std::string> spooled(int fd, std::size_t in_memory = std::size_t{1} << 20) {
  const std::optional<Descriptor> spool = spool_input(fd, in_memory);
  struct stat status {};
  // The order matters: the descriptor may be used once the spool is known to exist, and status may
  // be read once fstat has filled it in.
  if (!spool || ::fstat(spool->get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return std::nullopt;
  }
  std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
  // Reading at offset 0 gives the whole content wherever spooling left the file position. A count
  // short of the reported size is a failure.
  if (::pread(spool->get(), bytes.data(), bytes.size(), 0) != status.st_size) return std::nullopt;
  return bytes;
}

// Exits 0 when standard input, read from `input` and spooled, gives `expected`.
int read_in_child(int input, const std::optional<std::string>& expected) {
  return run_in_child([&] {
    // 3 stands for a failed preparation and 1 for a wrong result, so that the status tells them
    // apart. An expected value of nullopt means that spooling has to fail.
    if (::dup2(input, STDIN_FILENO) < 0) return 3;
    return spooled(STDIN_FILENO) == expected ? 0 : 1;
  });
}

// A root test process hands files to an ordinary user and runs the code under
// test as that user, so that permissions apply; anyone else stays who they are.
bool become_unprivileged() {
  if (::geteuid() != 0) return true;
  // The user ID goes last: once it is given up, the process may no longer change its groups. There
  // is no way back, so this belongs in a child.
  return ::setgroups(0, nullptr) == 0 && ::setgid(unprivileged_id) == 0 &&
         ::setuid(unprivileged_id) == 0;
}

void hand_over(const std::string& path) {
  // lchown changes a symbolic link itself rather than its target. Without root nothing is done, as
  // the files already belong to the user running the test.
  if (::geteuid() == 0 && ::lchown(path.c_str(), unprivileged_id, unprivileged_id) != 0) {
    throw std::runtime_error("cannot hand over " + path);
  }
}

int write_unprivileged(const std::string& path, const std::string& bytes) {
  return run_in_child([&] {
    if (!become_unprivileged()) return 3;
    // Here 1 means that the write succeeded and 0 that it was refused. A child that could not
    // change its user gives 3, which no test takes for a refusal.
    return write_string_to_file(path, bytes) ? 1 : 0;
  });
}

// Each test works in a directory of its own.
class ScratchDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so the path is kept in a modifiable string.
    std::string name = (fs::temp_directory_path() / "pelmot-files-XXXXXX").string();
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    root_ = name;
  }

  void TearDown() override {
    std::error_code ignored;
    // A test may leave a directory without write permission, and an ordinary user could not delete
    // the files in it. The owner's rights are therefore added back before the removal.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root_, ignored)) {
      // is_directory follows symbolic links, so links are excluded; otherwise the permissions of a
      // directory outside the scratch area could be changed.
      if (entry.is_directory(ignored) && !entry.is_symlink(ignored)) {
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
      }
    }
    fs::remove_all(root_, ignored);
  }

  std::string path(const std::string& name) const { return root_ + "/" + name; }

  // Everything in the directory, as paths relative to it.
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root_)) {
      // Subdirectories and symbolic links are listed by their own names, and links are not
      // followed.
      names.insert(entry.path().lexically_relative(root_).string());
    }
    return names;
  }

  std::string root_;
};

using FilesRead = ScratchDirectory;
using FilesWrite = ScratchDirectory;
using FilesWriteOwnership = ScratchDirectory;
using FilesWriteLimit = ScratchDirectory;

TEST_F(FilesRead, ReturnsTheStoredBytesUnchanged) {
  // These cover empty input, zero bytes within the text, and 196625 bytes, which is 17 past a
  // multiple of 65536, so that the last block is a partial one.
  const std::string cases[] = {
      "",
      bytes_of("\xEF\xBB\xBF<a>\0</a>\r\n"),
      bytes_of("\xFF\xFE<\0a\0/\0>\0"),
      pattern(3 * 65536 + 17, 1),
  };
  // Held in memory, moved to disk on the way, or on disk from the start.
  for (const std::size_t in_memory : {std::size_t{1} << 20, std::size_t{65536}, std::size_t{0}}) {
    for (const std::string& bytes : cases) {
      write_file(path("in.xml"), bytes);
      const int fd = ::open(path("in.xml").c_str(), O_RDONLY);
      ASSERT_GE(fd, 0);
      const std::optional<std::string> read = spooled(fd, in_memory);
      ::close(fd);
      ASSERT_TRUE(read.has_value()) << bytes.size() << " bytes";
      // Comparing inside EXPECT_TRUE reports the sizes on failure instead of printing both
      // contents.
      EXPECT_TRUE(*read == bytes) << bytes.size() << " bytes, got " << read->size();
    }
  }
}

TEST_F(FilesRead, FailsForWhatCannotBeRead) {
  // A directory can be opened for reading, but read(2) on it fails, so the error has to come from
  // spooling and not from open.
  const int directory = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(directory, 0);
  EXPECT_EQ(spooled(directory), std::nullopt);
  ::close(directory);
}

TEST_F(FilesRead, ReadsAPipeToItsEnd) {
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  const std::string payload = pattern(3 * 65536 + 17, 4);
  // The writer needs a process of its own: opening a FIFO waits for the other end, and a payload
  // of 196625 bytes exceeds the usual pipe capacity of 65536, so both sides must run at once.
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    const int fifo = ::open(path("fifo").c_str(), O_WRONLY);
    ::_exit(fifo >= 0 && send_all(fifo, payload) ? 0 : 1);
  }
  const int fifo = ::open(path("fifo").c_str(), O_RDONLY);
  ASSERT_GE(fifo, 0);
  // The payload is larger than the 65536 bytes allowed in memory. Reading ends when the writer
  // exits and its end of the FIFO is closed.
  EXPECT_EQ(spooled(fifo, 65536), payload);
  ::close(fifo);
  int status = 0;
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(FilesStandardInput, DeliversEverythingInOrder) {
  // 1048576 bytes, well above the 196625 of the larger payload, so send_all cannot block although
  // nobody is reading yet.
  constexpr int capacity = 1 << 20;
  for (const std::string& payload : {std::string(), pattern(3 * 65536 + 17, 2)}) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // A pipe large enough for the whole payload: written before the reader starts.
    ASSERT_GE(::fcntl(ends[1], F_SETPIPE_SZ, capacity), capacity);
    EXPECT_TRUE(send_all(ends[1], payload));
    ::close(ends[1]);
    // The write end was closed before this fork. A child that inherited it would hold the pipe
    // open itself and wait forever for the end of input.
    EXPECT_EQ(read_in_child(ends[0], payload), 0) << payload.size() << " bytes";
    ::close(ends[0]);
  }
}

TEST(FilesStandardInput, FailsWhenStandardInputIsADirectory) {
  const int directory = ::open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(directory, 0);
  EXPECT_EQ(read_in_child(directory, std::nullopt), 0);
  ::close(directory);
}

// True once `child` is blocked in read(2) on descriptor 0; false when it ended first.
bool wait_until_reading_standard_input(pid_t child) {
  // For a blocked process this file gives the system call number and then its arguments in
  // hexadecimal. On x86-64, read is number 0, so "0 0x0" is a read on descriptor 0.
  const std::string syscall_file = "/proc/" + std::to_string(child) + "/syscall";
  for (;;) {
    std::ifstream in(syscall_file);
    std::string number;
    std::string descriptor;
    if (in >> number >> descriptor && number == "0" && descriptor == "0x0") return true;
    int status = 0;
    // With WNOHANG the result is 0 while the child still runs. Any other result means that it has
    // ended and is now reaped, so a later exit_status for it gives -1.
    if (::waitpid(child, &status, WNOHANG) != 0) return false;
    ::sched_yield();
  }
}

// Where the reading child's signal handler reports that it ran.
constexpr int handled_signal_fd = 99;

TEST(FilesStandardInput, RetriesAReadInterruptedByASignal) {
  if (!std::ifstream("/proc/self/syscall")) GTEST_SKIP() << "cannot see where a process waits";
  int input[2];
  int handled[2];
  ASSERT_EQ(::pipe(input), 0);
  ASSERT_EQ(::pipe(handled), 0);
  const pid_t reader = start_child([&] {
    struct sigaction action {};
    // sa_handler takes a plain function pointer, so the lambda cannot capture the pipe; that is
    // why the descriptor has a fixed number. write is among the calls allowed in a signal handler.
    action.sa_handler = [](int) {
      if (::write(handled_signal_fd, "s", 1) != 1) ::_exit(4);
    };
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the blocked read returns EINTR
    if (::sigaction(SIGUSR1, &action, nullptr) != 0) return 3;
    // The child's copy of the input's write end must go as well, or the spooling would never see
    // the end of input.
    if (::dup2(handled[1], handled_signal_fd) < 0 || ::dup2(input[0], STDIN_FILENO) < 0) return 3;
    ::close(input[1]);
    return spooled(STDIN_FILENO) == std::optional<std::string>("<a/>") ? 0 : 1;
  });
  ::close(handled[1]);
  // The signal arrives while the read waits, and the input only after the handler
  // has run: by then the read has returned EINTR with nothing received.
  const bool reading = wait_until_reading_standard_input(reader);
  char note = 0;
  // The read returns once the handler has written its byte. As the parent has closed its own write
  // end, a child that dies first makes the read return 0 instead of blocking.
  const bool interrupted =
      reading && ::kill(reader, SIGUSR1) == 0 && ::read(handled[0], &note, 1) == 1;
  // The parent keeps a read end open, so that sending never meets a closed pipe.
  if (interrupted) {
    EXPECT_TRUE(send_all(input[1], "<a/>"));
  }
  ::close(input[1]);
  ::close(input[0]);
  ::close(handled[0]);
  // The checks wait until the pipes are closed: whatever went wrong before, the child then meets
  // the end of its input and can be reaped below.
  EXPECT_TRUE(reading);
  EXPECT_TRUE(interrupted);
  EXPECT_EQ(exit_status(reader), 0);
}

TEST_F(FilesWrite, CreatesANewFileWithTheDefaultPermissions) {
  // The expected mode is 0666 with the umask's bits removed; for 027 that leaves 0640.
  const struct {
    mode_t umask;
    mode_t mode;
  } cases[] = {{022, 0644}, {027, 0640}, {077, 0600}, {0, 0666}};
  for (const auto& c : cases) {
    const std::string name = path("new-" + std::to_string(c.umask) + ".xml");
    // The umask belongs to the whole process, so it is changed in a child and the following rows
    // and tests keep theirs.
    EXPECT_EQ(run_in_child([&] {
                ::umask(c.umask);
                return write_string_to_file(name, "<a/>") ? 0 : 1;
              }),
              0);
    EXPECT_EQ(read_file(name), "<a/>");
    EXPECT_EQ(mode_of(name), c.mode) << "umask " << c.umask;
  }
  // One entry per row also shows that no temporary file stayed behind.
  EXPECT_EQ(entries().size(), std::size(cases));
}

// Replaced through a rename, or in place where a rename would split a hard link.
TEST_F(FilesWrite, ReplacesTheContentAndKeepsTheMode) {
  // Each kind of target meets a shorter, a longer and an empty text. A rewrite in place has to cut
  // off old bytes: 5000 of them must not show through behind the 4 of "<b/>".
  const struct {
    std::string name;
    mode_t mode;
    bool hard_linked;
    std::string old_bytes;
    std::string new_bytes;
  } cases[] = {
      {"shorter", 0640, false, pattern(5000, 1), "<a/>"},
      {"longer", 04751, false, "<a/>", pattern(70000, 2)},
      {"emptied", 0600, false, "<a/>", ""},
      {"linked-shorter", 0604, true, pattern(5000, 3), "<b/>"},
      {"linked-longer", 0640, true, "<b/>", pattern(70000, 4)},
      {"linked-emptied", 0600, true, "<b/>", ""},
  };
  std::set<std::string> expected_entries;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = path(c.name);
    const std::string link = name + ".link";
    write_file(name, c.old_bytes);
    // The mode is set after the content, because the umask applies when the file is created and
    // writing to a file can clear its set-user-ID bit.
    ASSERT_EQ(::chmod(name.c_str(), c.mode), 0);
    expected_entries.insert(c.name);
    if (c.hard_linked) {
      ASSERT_EQ(::link(name.c_str(), link.c_str()), 0);
      expected_entries.insert(c.name + ".link");
    }

    EXPECT_TRUE(write_string_to_file(name, c.new_bytes));
    EXPECT_TRUE(read_file(name) == c.new_bytes) << read_file(name).size() << " bytes";
    EXPECT_EQ(mode_of(name), c.mode);
    if (c.hard_linked) {
      // The same inode under both names and a link count of 2 show that the pair was not split.
      EXPECT_EQ(status_of(link).st_ino, status_of(name).st_ino);
      EXPECT_EQ(status_of(name).st_nlink, 2u);
    }
  }
  EXPECT_EQ(entries(), expected_entries);
}

// A result that cannot be made, here because its input grows while it is
// formatted, leaves every kind of target as it was, though part of it was
// handed over.
TEST_F(FilesWrite, AResultThatIsNotMadeLeavesTheTargetIntact) {
  const struct {
    std::string name;
    std::optional<std::string> old_bytes;
    bool hard_linked;
  } cases[] = {
      {"new.xml", std::nullopt, false},
      {"plain.xml", pattern(5000, 13), false},
      {"linked.xml", pattern(5000, 14), true},
  };
  std::set<std::string> expected_entries{"in.xml"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = path(c.name);
    if (c.old_bytes) {
      write_file(name, *c.old_bytes);
      expected_entries.insert(c.name);
    }
    if (c.hard_linked) {
      ASSERT_EQ(::link(name.c_str(), (name + ".link").c_str()), 0);
      expected_entries.insert(c.name + ".link");
    }
    write_file(path("in.xml"), "<r>" + std::string(200000, 'x') + "</r>");
    // Formatting reads through this descriptor and the test appends through it. O_APPEND sends the
    // added bytes to the end of the file, whatever the read position is.
    const int input = ::open(path("in.xml").c_str(), O_RDWR | O_APPEND);
    ASSERT_GE(input, 0);
    std::size_t handed_over = 0;
    const auto make = [&](const ResultWriter& write) {
      const auto grow = [&](std::string_view piece) {
        // The piece is passed on first and the input grows afterwards, so the writer under test
        // already holds part of a result when the formatting fails.
        write(piece);
        handed_over += piece.size();
        EXPECT_EQ(::write(input, "<a/>", 4), 4);
      };
      // An outcome other than done makes this callback return false, which write_result_to_file
      // has to report as not_made.
      return format_file(input, FormatOptions(), grow, Refuse::binary_and_invalid_utf8).outcome ==
             FileOutcome::done;
    };
    EXPECT_EQ(write_result_to_file(name, make).status, FileWrite::not_made);
    ::close(input);
    // Without this, a run that failed before handing over anything would pass and prove nothing
    // about partial results.
    EXPECT_GT(handed_over, 0u);
    if (c.old_bytes) {
      EXPECT_TRUE(read_file(name) == *c.old_bytes);
    }
  }
  // new.xml is not in the expected set, so a failed result may not even create its target.
  EXPECT_EQ(entries(), expected_entries);
}

TEST_F(FilesWrite, WritesThroughSymbolicLinksAndKeepsThem) {
  ASSERT_EQ(::mkdir(path("sub").c_str(), 0700), 0);
  write_file(path("target.xml"), "<old/>");
  ASSERT_EQ(::chmod(path("target.xml").c_str(), 0640), 0);
  const struct {
    std::string link;
    std::string link_target;
    std::string file;
  } cases[] = {
      {"sub/relative", "../target.xml", "target.xml"},
      {"absolute", path("target.xml"), "target.xml"},
      {"chain", "sub/relative", "target.xml"},
      {"sub/dangling", "../created.xml", "created.xml"},
  };
  // The links are made before the first write, so "sub/dangling" has no target yet when it is
  // written through. Relative targets count from the link's own directory: "../target.xml" in sub
  // is the file in the root.
  for (const auto& c : cases) {
    ASSERT_EQ(::symlink(c.link_target.c_str(), path(c.link).c_str()), 0);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    // Three of the links lead to the same file, so each writes a text of its own; an earlier write
    // cannot pass for a later one.
    const std::string bytes = "<written-through-" + c.link + "/>";
    EXPECT_TRUE(write_string_to_file(path(c.link), bytes));
    EXPECT_EQ(read_file(path(c.file)), bytes);
    EXPECT_TRUE(S_ISLNK(status_of(path(c.link)).st_mode));
    EXPECT_EQ(fs::read_symlink(path(c.link)).string(), c.link_target);
  }
  // The mode holds after several replacements through links.
  EXPECT_EQ(mode_of(path("target.xml")), 0640u);
  EXPECT_EQ(entries(), (std::set<std::string>{"sub", "sub/relative", "sub/dangling", "absolute",
                                              "chain", "target.xml", "created.xml"}));
}

TEST_F(FilesWrite, WritesAFifoDirectly) {
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  // The reading end is opened first, without blocking, so that the writer's open finds a reader.
  // The 4 bytes fit into the pipe and can be read afterwards.
  const int reader = ::open(path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_TRUE(write_string_to_file(path("fifo"), "<a/>"));
  char received[16];
  EXPECT_EQ(::read(reader, received, sizeof received), 4);
  ::close(reader);
  // The name must still be a FIFO: putting a regular file in its place by a rename would cut off
  // the reader.
  EXPECT_TRUE(S_ISFIFO(status_of(path("fifo")).st_mode));
  EXPECT_EQ(entries(), std::set<std::string>{"fifo"});
}

TEST_F(FilesWrite, FailsInAMissingDirectoryAndCreatesNothing) {
  EXPECT_FALSE(write_string_to_file(path("missing/out.xml"), "<a/>"));
  EXPECT_TRUE(entries().empty());
}

TEST(FilesWriteDevice, FailsOnAFullDevice) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  // A short text fails when flushed, a long one already when written.
  for (const std::size_t size : {4u, 1u << 20}) {
    EXPECT_FALSE(write_string_to_file("/dev/full", pattern(size, 5))) << size << " bytes";
  }
  // The device node must still be there; a root process could otherwise have replaced it with a
  // regular file.
  EXPECT_TRUE(S_ISCHR(status_of("/dev/full").st_mode));
}

TEST_F(FilesWrite, KeepsExtendedAttributes) {
  write_file(path("f.xml"), "<a/>");
  if (::setxattr(path("f.xml").c_str(), "user.origin", "x", 1, 0) != 0) {
    GTEST_SKIP() << "no user attributes on this file system";
  }
  EXPECT_TRUE(write_string_to_file(path("f.xml"), "<b/>"));
  EXPECT_EQ(read_file(path("f.xml")), "<b/>");
  char value[4];
  // getxattr returns the length of the value, which is the 1 byte stored above. A replacement file
  // that did not take the attribute over would give -1.
  EXPECT_EQ(::getxattr(path("f.xml").c_str(), "user.origin", value, sizeof value), 1);
  EXPECT_EQ(entries(), std::set<std::string>{"f.xml"});
}

TEST_F(FilesWriteOwnership, RefusesAFileThatCannotBeWritten) {
  // The user owns the directory and could replace the file by a rename despite its mode, so the
  // refusal has to come from the file's own permissions.
  hand_over(root_);
  write_file(path("f.xml"), "<old/>");
  ASSERT_EQ(::chmod(path("f.xml").c_str(), 0444), 0);
  hand_over(path("f.xml"));

  // 0 is a reported failure; a child that could not change its user would give 3.
  EXPECT_EQ(write_unprivileged(path("f.xml"), "<new/>"), 0);
  EXPECT_EQ(read_file(path("f.xml")), "<old/>");
  EXPECT_EQ(mode_of(path("f.xml")), 0444u);
  EXPECT_EQ(entries(), std::set<std::string>{"f.xml"});
}

TEST_F(FilesWriteOwnership, RewritesInPlaceWhenTheDirectoryIsReadOnly) {
  const std::string directory = path("sub");
  const std::string file = path("sub/f.xml");
  ASSERT_EQ(::mkdir(directory.c_str(), 0755), 0);
  write_file(file, pattern(5000, 6));
  // The inode is noted before the write, to show below that the same file was rewritten and not
  // replaced.
  const ino_t inode = status_of(file).st_ino;
  hand_over(root_);
  hand_over(directory);
  hand_over(file);
  // With mode 0555 the user can create nothing beside the file, so a temporary file and a rename
  // are ruled out, while the file itself stays writable.
  ASSERT_EQ(::chmod(directory.c_str(), 0555), 0);

  EXPECT_EQ(write_unprivileged(file, "<new/>"), 1);
  EXPECT_EQ(read_file(file), "<new/>");
  EXPECT_EQ(status_of(file).st_ino, inode);
  EXPECT_EQ(entries(), (std::set<std::string>{"sub", "sub/f.xml"}));
}

TEST_F(FilesWriteOwnership, KeepsTheOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs files owned by someone else";
  // Root can give the new file the old owner.
  write_file(path("foreign.xml"), "<old/>");
  ASSERT_EQ(::chown(path("foreign.xml").c_str(), 12345, 23456), 0);
  // The mode is set after the owner, since changing the owner can clear mode bits.
  ASSERT_EQ(::chmod(path("foreign.xml").c_str(), 0640), 0);
  EXPECT_TRUE(write_string_to_file(path("foreign.xml"), "<new/>"));
  EXPECT_EQ(status_of(path("foreign.xml")).st_uid, 12345u);
  EXPECT_EQ(status_of(path("foreign.xml")).st_gid, 23456u);
  EXPECT_EQ(mode_of(path("foreign.xml")), 0640u);

  // An ordinary user cannot, so root's file writable by all is rewritten in place.
  write_file(path("shared.xml"), pattern(5000, 7));
  ASSERT_EQ(::chmod(path("shared.xml").c_str(), 0666), 0);
  const ino_t inode = status_of(path("shared.xml")).st_ino;
  // The user may now create files in the directory, so what stands in the way of a replacement is
  // the owner alone: a new file would belong to the user, not to root.
  hand_over(root_);
  EXPECT_EQ(write_unprivileged(path("shared.xml"), "<new/>"), 1);
  EXPECT_EQ(read_file(path("shared.xml")), "<new/>");
  // The owner and the inode are both unchanged, so the content went into the existing file.
  EXPECT_EQ(status_of(path("shared.xml")).st_uid, 0u);
  EXPECT_EQ(status_of(path("shared.xml")).st_ino, inode);
  EXPECT_EQ(entries(), (std::set<std::string>{"foreign.xml", "shared.xml"}));
}

// 1 when write_string_to_file succeeded in a child limited to files of `limit`
// bytes, 0 when it reported failure.
int write_under_size_limit(const std::string& path, const std::string& bytes, rlim_t limit) {
  return run_in_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead of ending the process
    // Both the soft and the hard limit are lowered. An ordinary process cannot raise the hard one
    // again, so this has to stay within the child.
    const rlimit limits{limit, limit};
    if (::setrlimit(RLIMIT_FSIZE, &limits) != 0) return 3;
    return write_string_to_file(path, bytes) ? 1 : 0;
  });
}

TEST_F(FilesWriteLimit, AFailedWriteLeavesTheOldFileIntact) {
  constexpr rlim_t limit = 4096;
  // New texts of 10000 bytes exceed the limit of 4096 and those of 3500 stay below it. The old
  // 3000 bytes fit either way, so a failure comes from the new text.
  const struct {
    std::string name;
    std::optional<std::string> old_bytes;
    bool hard_linked;
    std::size_t new_size;
  } cases[] = {
      {"new.xml", std::nullopt, false, 10000},
      {"plain.xml", pattern(3000, 8), false, 10000},
      {"linked.xml", pattern(3000, 9), true, 10000},
      // Within the limit both ways succeed: the reservation asks for no more than needed.
      {"plain-fits.xml", pattern(3000, 10), false, 3500},
      {"linked-fits.xml", pattern(3000, 11), true, 3500},
  };
  std::set<std::string> expected_entries;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = path(c.name);
    const std::string link = name + ".link";
    if (c.old_bytes) {
      write_file(name, *c.old_bytes);
      // Rows without old bytes add nothing here, so after a failed write new.xml must not exist,
      // not even in part.
      expected_entries.insert(c.name);
    }
    if (c.hard_linked) {
      ASSERT_EQ(::link(name.c_str(), link.c_str()), 0);
      expected_entries.insert(c.name + ".link");
    }
    const std::string new_bytes = pattern(c.new_size, 12);
    const bool fits = c.new_size <= limit;

    EXPECT_EQ(write_under_size_limit(name, new_bytes, limit), fits ? 1 : 0);
    if (fits) {
      EXPECT_TRUE(read_file(name) == new_bytes);
    } else if (c.old_bytes) {
      // This matters most for the hard-linked file, which is rewritten in place: writing 4096
      // bytes before failing would already have destroyed the old 3000.
      EXPECT_TRUE(read_file(name) == *c.old_bytes) << read_file(name).size() << " bytes";
    }
    if (c.hard_linked) {
      // Holds after a failure as well as after a success: the two names must still share one file.
      EXPECT_EQ(status_of(link).st_ino, status_of(name).st_ino);
      EXPECT_EQ(status_of(link).st_nlink, 2u);
    }
  }
  EXPECT_EQ(entries(), expected_entries);
}

}  // namespace
}  // namespace pelmot
