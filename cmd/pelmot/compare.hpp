// A file's result compared with the file's bytes as it is made, and kept once
// it differs, so that it need not be made again.
#pragma once

#include <cstdint>
#include <optional>

#include "descriptor.hpp"
#include "pelmot/format.hpp"
#include "replace.hpp"

namespace pelmot {

enum class Match { same, differs, unreadable };

// A result kept once it differs from its file's bytes: in an unlinked
// temporary file, the bytes that matched first.
struct KeptResult {
  Descriptor spool;
  std::uint64_t size = 0;

  // Starts with the first `matched` bytes of `fd`; false when it cannot.
  bool start(int fd, std::uint64_t matched);
  // Adds the next bytes; false when they cannot be stored.
  bool add(std::string_view bytes);
  // Hands the result to `write` as it reads it; false when a read fails.
  bool hand_over(const ResultWriter& write) const;
};

// How the result of a regular file compares with its bytes. `match` is
// meaningful when the file was formatted (it was not refused).
struct Comparison {
  FileResult formatted;
  Match match = Match::same;
  std::optional<KeptResult> kept;
};

// Formats the regular file open as `fd` (refusing binary data and stray bytes
// in UTF-8) and compares the result with its bytes as it is made. Formatting
// stops at the first difference, unless `keep`: then the result goes on into
// `kept`, which is left empty when it could not be kept.
Comparison compare_with_result(int fd, const FormatOptions& options, bool keep = false);

}  // namespace pelmot
