/*
 * Checks formatted output against the open file piece by piece, with one running offset for how
 * much has matched. The first differing piece either ends formatting through an exception thrown
 * from the sink or, when the result is to be kept, has the matched prefix copied to a spool that
 * takes this piece and the later ones. KeptResult needs start before add; hand_over reads the
 * spool back from its beginning.
 */
#include "compare.hpp"

#include <algorithm>
#include <memory>
#include <span>
#include <string_view>

#include "progress.hpp"

namespace pelmot {
namespace {

constexpr std::size_t compare_chunk = 65536;

// Whether the bytes of `fd` from `offset` on begin with `expected`, read into `buffer`.
Match match_at(int fd, std::uint64_t offset, std::string_view expected, std::span<char> buffer) {
  while (!expected.empty()) {
    // A read may return less than asked, so only the bytes that arrived are compared before the
    // loop goes on after them.
    const ssize_t got =
        read_at(fd, buffer.data(), std::min(expected.size(), buffer.size()), offset);
    if (got < 0) return Match::unreadable;
    if (got == 0) return Match::differs;  // the file is shorter
    const auto size = static_cast<std::size_t>(got);
    if (expected.substr(0, size) != std::string_view(buffer.data(), size)) return Match::differs;
    expected.remove_prefix(size);
    offset += size;
  }
  return Match::same;
}

// Whether the file open as `fd` ends at `offset`.
Match ends_at(int fd, std::uint64_t offset) {
  char byte = 0;
  const ssize_t got = read_at(fd, &byte, 1, offset);
  if (got < 0) return Match::unreadable;
  return got == 0 ? Match::same : Match::differs;
}

// Thrown from the sink: what makes the rest of the result needless.
struct Mismatch {
  Match match;
};

}  // namespace

Comparison compare_with_result(int fd, const FormatOptions& options, bool keep) {
  const auto buffer = std::make_unique_for_overwrite<char[]>(compare_chunk);
  std::uint64_t offset = 0;
  Comparison comparison;
  const auto keep_from = [&](std::uint64_t matched) {
    comparison.kept.emplace();
    if (!comparison.kept->start(fd, matched)) comparison.kept.reset();
  };
  const auto compare = [&](std::string_view piece) {
    const std::string_view bytes = result_bytes(piece);
    // Here kept is engaged: each path that would leave it empty after a difference throws instead.
    if (comparison.match == Match::differs) {
      if (!comparison.kept->add(bytes)) {
        comparison.kept.reset();
        throw Mismatch{Match::differs};
      }
      return;
    }
    const Match match = match_at(fd, offset, bytes, std::span<char>(buffer.get(), compare_chunk));
    if (match == Match::same) {
      offset += bytes.size();
      return;
    }
    // The offset still stands before the whole piece, even if its first bytes matched: at offset
    // 100, a 10-byte piece differing in its fifth byte copies 100 bytes from the file, then adds
    // all 10.
    if (match == Match::differs && keep) keep_from(offset);
    if (!comparison.kept) throw Mismatch{match};
    comparison.match = Match::differs;
    if (!comparison.kept->add(bytes)) {
      comparison.kept.reset();
      throw Mismatch{Match::differs};
    }
  };
  try {
    comparison.formatted = format_file(fd, options, compare, Refuse::binary_and_invalid_utf8);
    if (comparison.formatted.outcome != FileOutcome::done) {
      // Without the outcome done, the spool may hold only part of a result.
      comparison.kept.reset();
    } else if (comparison.match == Match::same) {
      comparison.match = ends_at(fd, offset);
      // The result is what the file holds up to its end.
      if (comparison.match == Match::differs && keep) keep_from(offset);
    }
  } catch (const Mismatch& mismatch) {
    // The throw skipped the assignment, so formatted still has its default value.
    comparison.match = mismatch.match;
  }
  return comparison;
}

bool KeptResult::start(int fd, std::uint64_t matched) {
  spool = open_spool();
  size = matched;
  return spool.valid() && copy_bytes(fd, spool.get(), static_cast<off_t>(matched));
}

bool KeptResult::add(std::string_view bytes) {
  if (!write_all(spool.get(), bytes, static_cast<off_t>(size))) return false;
  size += bytes.size();
  return true;
}

bool KeptResult::hand_over(const ResultWriter& write) const {
  const auto buffer = std::make_unique_for_overwrite<char[]>(compare_chunk);
  for (std::uint64_t offset = 0; offset < size;) {
    const ssize_t got = read_at(spool.get(), buffer.get(), compare_chunk, offset);
    // Zero bytes before size is reached counts as failure too, or the loop would not end; write
    // may already have received earlier chunks.
    if (got <= 0) return false;
    write(std::string_view(buffer.get(), static_cast<std::size_t>(got)));
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

}  // namespace pelmot
