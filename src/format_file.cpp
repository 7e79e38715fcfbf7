// Formatting a document read from a file: the text is read through a window,
// never held whole, when it is UTF-8; other encodings are decoded whole.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "format_file.hpp"

#include "decode/input_start.hpp"
#include "pelmot/text.hpp"
#include "streaming.hpp"

namespace pelmot {
namespace {

constexpr std::size_t chunk_size = std::size_t{1} << 20;

struct ReadFailure {};

// Reads from `offset` on; throws ReadFailure when a read fails.
std::size_t read_at(int fd, char* buffer, std::size_t size, std::uint64_t offset) {
  for (;;) {
    const ssize_t got = ::pread(fd, buffer, size, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) throw ReadFailure();
  }
}

// What one pass over the bytes tells before anything is written.
struct Survey {
  bool streamable = true;   // UTF-8 (after an optional byte-order mark), not UTF-16 by its first bytes
  std::uint64_t text_start = 0;  // 3 after a UTF-8 byte-order mark
  std::size_t last_pi_close = std::string_view::npos;  // offset in the text
  bool nul = false;  // a NUL byte in the text, when asked for and streamable
};

// The length of the complete characters at the start of [data, data + size):
// all of it but an incomplete sequence at its end.
std::size_t complete_prefix(const char* data, std::size_t size) {
  for (std::size_t back = 1; back <= std::min<std::size_t>(size, 4); ++back) {
    const auto byte = static_cast<unsigned char>(data[size - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
    const std::size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
    return length > back ? size - back : size;
  }
  return size;  // ill-formed either way; the validation says so
}

// The offset of the last "?>" in `chunk`, or npos. "?" is rare in most
// documents and ">" frequent, so the search goes by "?".
std::size_t rfind_pi_close(std::string_view chunk) {
  std::size_t end = chunk.size();
  while (end > 1) {
    const void* found = ::memrchr(chunk.data(), '?', end - 1);
    if (found == nullptr) break;
    const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - chunk.data());
    if (chunk[at + 1] == '>') return at;
    end = at + 1;
  }
  return std::string_view::npos;
}

Survey survey(int fd, std::span<char> buffer, bool find_nul) {
  Survey result;
  std::uint64_t offset = 0;
  std::size_t carried = 0;  // bytes of an incomplete character kept at the front
  bool question_before = false;
  for (;;) {
    const std::size_t got = read_at(fd, buffer.data() + carried, buffer.size() - carried, offset);
    if (offset == 0) {
      // The buffer is larger than the four bytes the encoding is told by.
      const InputStart start = read_input_start(std::string_view(buffer.data(), got));
      if (start.utf16) {
        result.streamable = false;
        return result;
      }
      if (start.text_start != 0) {
        result.text_start = start.text_start;
        carried = got - start.text_start;
        std::copy(buffer.data() + start.text_start, buffer.data() + got, buffer.data());
        offset = got;
        continue;
      }
    }
    if (got == 0) {
      result.streamable = carried == 0;
      break;
    }
    const std::size_t filled = carried + got;
    const std::size_t whole = complete_prefix(buffer.data(), filled);
    const std::string_view chunk(buffer.data(), whole);
    if (!is_valid_utf8(chunk)) {
      result.streamable = false;
      break;
    }
    if (find_nul && !result.nul) result.nul = std::memchr(chunk.data(), 0, chunk.size()) != nullptr;
    const std::uint64_t chunk_start = offset - carried - result.text_start;
    if (question_before && chunk.starts_with('>')) result.last_pi_close = chunk_start - 1;
    if (const std::size_t close = rfind_pi_close(chunk); close != std::string_view::npos) {
      result.last_pi_close = chunk_start + close;
    }
    question_before = !chunk.empty() && chunk.back() == '?';
    carried = filled - whole;
    std::copy(buffer.data() + whole, buffer.data() + filled, buffer.data());
    offset += got;
  }
  return result;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

std::string read_all(int fd) {
  std::string bytes;
  std::uint64_t offset = 0;
  for (;;) {
    bytes.resize(offset + chunk_size);
    const std::size_t got = read_at(fd, bytes.data() + offset, chunk_size, offset);
    offset += got;
    bytes.resize(offset);
    if (got == 0) return bytes;
  }
}

}  // namespace

FileOutcome format_regular_file(int fd, const FormatOptions& options, const ResultSink& sink,
                                bool refuse_binary) {
  struct stat before {};
  if (::fstat(fd, &before) != 0 || !S_ISREG(before.st_mode)) return FileOutcome::cannot_read;
  try {
    // A small file needs no more than itself: untouched memory costs page faults.
    const std::size_t window = static_cast<std::size_t>(
        std::min<std::uint64_t>(chunk_size, static_cast<std::uint64_t>(before.st_size) + 16));
    Survey bytes;
    {
      const auto buffer = std::make_unique_for_overwrite<char[]>(window);
      bytes = survey(fd, std::span<char>(buffer.get(), window), refuse_binary);
    }
    if (bytes.streamable) {
      if (bytes.nul) return FileOutcome::binary;
      const auto open = [fd, start = bytes.text_start]() -> TextReader {
        return [fd, offset = start](char* into, std::size_t size) mutable {
          const std::size_t got = read_at(fd, into, size, offset);
          offset += got;
          return got;
        };
      };
      format_windowed(open, bytes.last_pi_close, window, options, sink);
    } else {
      const std::string text = decode_input(read_all(fd));
      if (refuse_binary && text.find('\0') != std::string::npos) return FileOutcome::binary;
      format_to(text, options, sink);
    }
  } catch (const ReadFailure&) {
    return FileOutcome::cannot_read;
  }
  struct stat after {};
  if (::fstat(fd, &after) != 0 || !same_file(before, after)) return FileOutcome::changed;
  return FileOutcome::done;
}

FileFormat format_file(int fd, const FormatOptions& options, const ResultSink& sink) {
  switch (format_regular_file(fd, options, sink, false)) {
    case FileOutcome::done:
      return FileFormat::done;
    case FileOutcome::changed:
      return FileFormat::changed;
    case FileOutcome::cannot_read:
    case FileOutcome::binary:
      break;
  }
  return FileFormat::cannot_read;
}

}  // namespace pelmot
