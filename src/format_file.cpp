// Formatting a document read from a file: the text is read through a window,
// never held whole. A first pass surveys the text (is it UTF-8, where is its
// last "?>"); for UTF-8 that pass is also the structure pass when line breaks
// are written. Bytes in an encoding other than UTF-8 are decoded to text as
// they are read, in the survey and again in each pass of the formatting.
#include "format_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "chunks.hpp"
#include "decode/encoding.hpp"
#include "decode/legacy_encoding.hpp"
#include "decode/transcode.hpp"
#include "decode/utf8_tally.hpp"
#include "layout/plan.hpp"
#include "pelmot/text.hpp"
#include "pipeline.hpp"
#include "text/utf8.hpp"

namespace pelmot {
namespace {

struct ReadFailure {};

// Reads from `offset` on; throws ReadFailure when a read fails.
std::size_t read_at(int fd, char* buffer, std::size_t size, std::uint64_t offset) {
  for (;;) {
    const ssize_t got = ::pread(fd, buffer, size, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) throw ReadFailure();
  }
}

// As read_at, but fewer than `size` bytes only at the end of the file.
std::size_t read_fully(int fd, char* buffer, std::size_t size, std::uint64_t offset) {
  std::size_t filled = 0;
  while (filled < size) {
    const std::size_t got = read_at(fd, buffer + filled, size - filled, offset + filled);
    if (got == 0) break;
    filled += got;
  }
  return filled;
}

// The bytes of the file from `offset` on, up to `end`.
TextReader file_reader(int fd, std::uint64_t offset,
                       std::uint64_t end = std::numeric_limits<std::uint64_t>::max()) {
  return [fd, offset, end](char* into, std::size_t size) mutable {
    const std::size_t got = read_at(fd, into, std::min<std::uint64_t>(size, end - offset), offset);
    offset += got;
    return got;
  };
}

// The length of the complete characters at the start of [data, data + size):
// all of it but an incomplete sequence at its end.
std::size_t complete_prefix(const char* data, std::size_t size) {
  for (std::size_t back = 1; back <= std::min<std::size_t>(size, 4); ++back) {
    const char byte = data[size - back];
    if (is_continuation(byte)) continue;
    return sequence_length(byte) > back ? size - back : size;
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

// What one pass over a text tells before anything is written.
struct Survey {
  bool well_formed = true;  // UTF-8 throughout; the pass stops where it is not
  std::string head;         // the first five bytes, or all of a shorter text
  std::size_t last_pi_close = std::string_view::npos;  // offset in the text
  bool nul = false;                                    // a NUL byte, when asked for
};

// Makes a Survey from the pieces of a text, in order, however they are cut.
class TextSurvey {
 public:
  explicit TextSurvey(bool find_nul) : find_nul_(find_nul) {}

  // Takes the next piece; false once the bytes so far are not UTF-8.
  bool add(std::string_view piece) {
    if (!result_.well_formed) return false;
    constexpr std::size_t head_size = 5;
    if (result_.head.size() < head_size)
      result_.head += piece.substr(0, head_size - result_.head.size());
    if (find_nul_ && !result_.nul)
      result_.nul = std::memchr(piece.data(), 0, piece.size()) != nullptr;
    // A UTF-8 sequence holds no ASCII byte, so "?>" is found in the bytes.
    if (question_before_ && piece.starts_with('>')) result_.last_pi_close = offset_ - 1;
    if (const std::size_t close = rfind_pi_close(piece); close != std::string_view::npos)
      result_.last_pi_close = offset_ + close;
    if (!piece.empty()) question_before_ = piece.back() == '?';
    offset_ += piece.size();
    result_.well_formed = add_to_validation(piece);
    return result_.well_formed;
  }

  // After the last piece.
  Survey finish() {
    result_.well_formed = result_.well_formed && partial_size_ == 0;
    return result_;
  }

 private:
  // A character cut between two pieces is completed from the second.
  bool add_to_validation(std::string_view piece) {
    if (partial_size_ > 0) {
      const std::size_t length = sequence_length(partial_[0]);
      const std::size_t taken = std::min(length - partial_size_, piece.size());
      std::memcpy(partial_ + partial_size_, piece.data(), taken);
      partial_size_ += taken;
      piece.remove_prefix(taken);
      if (partial_size_ < length) return true;
      if (!is_valid_utf8(std::string_view(partial_, partial_size_))) return false;
      partial_size_ = 0;
    }
    const std::size_t whole = complete_prefix(piece.data(), piece.size());
    if (!is_valid_utf8(piece.substr(0, whole))) return false;
    partial_size_ = piece.size() - whole;
    std::memcpy(partial_, piece.data() + whole, partial_size_);
    return true;
  }

  Survey result_;
  bool find_nul_;
  std::size_t offset_ = 0;  // of the next piece in the text
  bool question_before_ = false;
  char partial_[4];
  std::size_t partial_size_ = 0;
};

// Gives `text` the rest of what `read` gives, read into `buffer` of `size`
// bytes, until the end or until it is no longer UTF-8.
void survey_rest(const TextReader& read, char* buffer, std::size_t size, TextSurvey& text) {
  for (;;) {
    const std::size_t got = read(buffer, size);
    if (got == 0 || !text.add(std::string_view(buffer, got))) return;
  }
}

// Reads the text `chunk` bytes at a time.
Survey survey(const TextReader& read, std::size_t chunk, bool find_nul) {
  const auto buffer = std::make_unique_for_overwrite<char[]>(chunk);
  TextSurvey text(find_nul);
  survey_rest(read, buffer.get(), chunk, text);
  return text.finish();
}

struct NotUtf8 {};

// The survey of a text read as UTF-8, made in one pass with the structure
// pass through `window`, which that pass needs when the text is UTF-8. The
// structure is left out when it is not, or when an instruction's end depends
// on where the text's last "?>" is (the survey then reads the rest alone).
Survey survey_with_structure(const TextReader& read, Window& window, bool find_nul,
                             std::optional<StructureScan>& structure) {
  TextSurvey text(find_nul);
  const TextReader surveyed = [&](char* into, std::size_t size) {
    const std::size_t got = read(into, size);
    if (!text.add(std::string_view(into, got))) throw NotUtf8();
    return got;
  };
  try {
    TokenSource tokens(surveyed, unknown_pi_close, window);
    structure = scan_structure(tokens);
  } catch (const NotUtf8&) {
    return text.finish();
  } catch (const PiCloseUnknown&) {
    survey_rest(read, window.data.get(), window.size, text);
  }
  Survey result = text.finish();
  if (!result.well_formed) structure.reset();
  return result;
}

// The bytes of the file, read with pread.
ByteSource file_bytes(int fd) {
  return [fd](char* buffer, std::size_t size, std::uint64_t offset) {
    return read_fully(fd, buffer, size, offset);
  };
}

TextReader text_reader(int fd, const TextEncoding& encoding, std::size_t chunk) {
  return decoding_reader(file_reader(fd, encoding.text_start), encoding.encoding, chunk);
}

// How the file's bytes become its text, what a pass over the text told, and
// with a refusal, the byte that refuses it as UTF-8 with stray bytes.
struct Reading {
  TextEncoding encoding;
  Survey text;
  std::uint64_t invalid_byte = 0;  // as FileResult's
};

// The survey of the file read as ISO-8859-1, tallying its UTF-8 on the way.
Survey survey_latin1_tallied(int fd, std::size_t chunk, bool find_nul,
                             std::uint64_t& invalid_byte) {
  Utf8Tally tally;
  TextReader tallied = [&tally, read = file_reader(fd, 0)](char* into, std::size_t size) {
    const std::size_t got = read(into, size);
    tally.add(std::string_view(into, got));
    return got;
  };
  const Encoding latin1{Encoding::Kind::latin1, false, {}};
  const Survey text = survey(decoding_reader(std::move(tallied), latin1, chunk), chunk, find_nul);
  tally.finish();
  // The UTF-8 survey found an ill-formed sequence, which the tally misses
  // only when the file changed between the two.
  if (tally.mostly_utf8() && tally.first_ill_formed()) {
    invalid_byte = *tally.first_ill_formed() + 1;
  }
  return text;
}

// The survey of one piece's share of a text, [from, to): of its bytes from
// the first character that starts in it to the first that starts after it,
// as they are read from `from` on. A share after the first begins after at
// most three continuation bytes, which the share before takes.
class ShareSurvey {
 public:
  ShareSurvey(std::uint64_t from, std::uint64_t to, bool find_nul)
      : to_(to), text_(find_nul), begun_(from == 0), start_(from) {}

  // Takes the bytes read at offset `at`, the next after those taken so far;
  // throws NotUtf8 once the share is not UTF-8.
  void add(std::uint64_t at, std::string_view bytes) {
    std::size_t k = 0;
    while (!begun_ && k < bytes.size() && skipped_ < 3 && is_continuation(bytes[k])) {
      ++k;
      ++skipped_;
    }
    if (k == bytes.size() || ended_) return;
    if (!begun_) start_ = at + k;
    begun_ = true;
    std::size_t end = bytes.size();
    if (at + end > to_) {
      end = std::max<std::size_t>(k, to_ > at ? static_cast<std::size_t>(to_ - at) : 0);
      while (end < bytes.size() && tail_ < 3 && is_continuation(bytes[end])) {
        ++end;
        ++tail_;
      }
      if (end < bytes.size()) {
        ended_ = true;
        after_ = bytes[end];
      }
    }
    const std::string_view share = bytes.substr(k, end - k);
    if (!text_.add(share)) throw NotUtf8();
    taken_ += share.size();
    if (!share.empty()) last_ = share.back();
  }

  // Whether the bytes after the share have been given.
  bool ended() const { return ended_; }

  // The survey of the share; `end_of_text`: it ends the text.
  Survey finish(bool end_of_text) {
    Survey result = text_.finish();
    result.well_formed = result.well_formed && (ended_ || end_of_text);
    if (result.last_pi_close != std::string_view::npos) result.last_pi_close += start_;
    // A "?>" across the share's end.
    if (ended_ && last_ == '?' && after_ == '>') result.last_pi_close = start_ + taken_ - 1;
    return result;
  }

 private:
  std::uint64_t to_;
  TextSurvey text_;
  bool begun_;
  bool ended_ = false;
  std::uint64_t start_;  // the offset of the first byte taken
  std::uint64_t taken_ = 0;
  int skipped_ = 0;  // continuation bytes left to the share before
  int tail_ = 0;     // continuation bytes taken after `to`
  char last_ = '\0';
  char after_ = '\0';  // the byte after the last taken, once ended
};

// Each share of a text of `size` bytes from `text_start` in the file read
// on a thread of its own, for its survey only.
void survey_shares(int fd, std::uint64_t text_start, std::uint64_t size, std::size_t window_bytes,
                   bool find_nul, std::vector<std::optional<ShareSurvey>>& shares) {
  const std::size_t pieces = shares.size();
  const auto share = [&](std::size_t j) { return share_start(size, pieces, j); };
  each_on_a_thread(pieces, [&](std::size_t j) {
    ShareSurvey& survey = shares[j].emplace(share(j), share(j + 1), find_nul);
    const TextReader bytes = file_reader(fd, text_start + share(j));
    const auto buffer = std::make_unique_for_overwrite<char[]>(window_bytes);
    for (std::uint64_t at = share(j); !survey.ended();) {
      const std::size_t got = bytes(buffer.get(), window_bytes);
      if (got == 0) break;
      survey.add(at, std::string_view(buffer.get(), got));
      at += got;
    }
  });
}

// The survey of a UTF-8 text of `size` bytes from `text_start` in the file,
// in pieces, each on a thread of its own; with `structure`, made with the
// structure pass in pieces (see scan_in_pieces): each piece surveys its share
// of the text as its first reading goes over it. The structure is left out
// when the text is not UTF-8, or when an instruction's end depends on where
// its last "?>" is (the survey then reads the text again).
Survey survey_in_pieces(int fd, const TextEncoding& encoding, std::uint64_t size,
                        const Chunking& chunking, unsigned threads, std::size_t window_bytes,
                        bool find_nul, std::optional<StructureScan>* structure) {
  const std::uint64_t text_start = encoding.text_start;
  std::vector<std::optional<ShareSurvey>> shares(piece_count(size, chunking, threads));
  const PieceReader read = [&](const PieceRead& piece, Window& window,
                               const std::function<void(TokenSource&)>& use) {
    const TextReader bytes = file_reader(fd, text_start + piece.begin);
    if (!piece.first) {
      TokenSource tokens(bytes, unknown_pi_close, window);
      use(tokens);
      return;
    }
    ShareSurvey& share = shares[piece.piece].emplace(piece.share, piece.share_end, find_nul);
    std::uint64_t at = piece.begin;
    const TextReader surveyed = [&](char* into, std::size_t wanted) {
      const std::size_t got = bytes(into, wanted);
      share.add(at, std::string_view(into, got));
      at += got;
      return got;
    };
    TokenSource tokens(surveyed, unknown_pi_close, window);
    use(tokens);
  };
  try {
    if (structure != nullptr) {
      *structure = scan_in_pieces(read, size, chunking, threads, window_bytes);
    } else {
      survey_shares(fd, text_start, size, window_bytes, find_nul, shares);
    }
  } catch (const NotUtf8&) {
    if (structure != nullptr) structure->reset();
    Survey failed;
    failed.well_formed = false;
    return failed;
  } catch (const PiCloseUnknown&) {
    structure->reset();
    return survey(text_reader(fd, encoding, window_bytes), window_bytes, find_nul);
  }
  Survey result;
  // Every piece read its share once the structure pass is whole.
  for (std::size_t j = 0; j < shares.size(); ++j) {
    const Survey share = shares[j]->finish(j + 1 == shares.size());
    if (j == 0) result.head = share.head;
    result.well_formed = result.well_formed && share.well_formed;
    result.nul = result.nul || share.nul;
    if (share.last_pi_close != std::string_view::npos) result.last_pi_close = share.last_pi_close;
  }
  if (!result.well_formed && structure != nullptr) structure->reset();
  return result;
}

// How a UTF-8 file is surveyed in pieces: not at all when chunking.bytes is 0.
struct Pieces {
  Chunking chunking;
  unsigned threads = 1;
  std::uint64_t file_size = 0;
};

// Each encoding that choose_encoding tries is surveyed; the survey of the
// chosen one is kept. With `structure_window`, the survey of the bytes as
// UTF-8 also makes the structure, into `structure`, when they are (with
// `pieces`, in pieces and with their cuts). With
// `refuse`, the survey looks for U+0000, and the one that reads the file as
// ISO-8859-1 tallies its UTF-8 when the file declares no other encoding.
Reading read_file_text(int fd, std::size_t chunk, bool refuse, Window* structure_window,
                       const Pieces& pieces, std::optional<StructureScan>& structure) {
  Reading reading;
  const auto probe = [&](const TextEncoding& candidate) {
    const bool utf8 = candidate.encoding.kind == Encoding::Kind::utf8;
    try {
      if (utf8 && pieces.chunking.bytes != 0) {
        const std::uint64_t size =
            pieces.file_size - std::min(pieces.file_size, candidate.text_start);
        reading.text = survey_in_pieces(fd, candidate, size, pieces.chunking, pieces.threads, chunk,
                                        refuse, structure_window != nullptr ? &structure : nullptr);
      } else {
        const TextReader text = text_reader(fd, candidate, chunk);
        reading.text = utf8 && structure_window != nullptr
                           ? survey_with_structure(text, *structure_window, refuse, structure)
                           : survey(text, chunk, refuse);
      }
    } catch (const UndecodableBytes&) {
      return false;
    }
    return reading.text.well_formed && (utf8 || keeps_declaration(reading.text.head));
  };
  reading.encoding = choose_encoding(file_bytes(fd), probe);
  switch (reading.encoding.encoding.kind) {
    case Encoding::Kind::utf8:
    case Encoding::Kind::iconv:
      break;  // surveyed by the probe
    case Encoding::Kind::latin1:
      if (refuse && !reading.encoding.declared_other) {
        reading.text = survey_latin1_tallied(fd, chunk, refuse, reading.invalid_byte);
        break;
      }
      [[fallthrough]];
    case Encoding::Kind::utf16:
      reading.text = survey(text_reader(fd, reading.encoding, chunk), chunk, refuse);
      break;
  }
  return reading;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

FileResult format_regular_file(int fd, const FormatPlan& plan, const ResultSink& sink,
                               Refuse refuse, std::size_t chunk_size) {
  struct stat before {};
  if (::fstat(fd, &before) != 0 || !S_ISREG(before.st_mode)) return {FileOutcome::cannot_read};
  EndOfLine end_of_line = EndOfLine::copied;
  try {
    // A small file needs no more than itself: untouched memory costs page faults.
    const auto window_size = static_cast<std::size_t>(
        std::min<std::uint64_t>(chunk_size, static_cast<std::uint64_t>(before.st_size) + 16));
    Window window(window_size);
    const auto size = static_cast<std::uint64_t>(before.st_size);
    const Chunking chunking = chunking_for(plan, size);
    std::optional<StructureScan> structure;
    const Reading reading = read_file_text(fd, window_size, refuse != Refuse::nothing,
                                           plan.structure_pass ? &window : nullptr,
                                           Pieces{chunking, plan.threads, size}, structure);
    if (reading.text.nul) return {FileOutcome::binary};
    if (reading.invalid_byte != 0) return {FileOutcome::invalid_utf8, reading.invalid_byte};
    const auto open = [&] { return text_reader(fd, reading.encoding, window_size); };
    // UTF-8 is read from any offset as it is.
    const std::uint64_t text_start = reading.encoding.text_start;
    OpenRange open_range;
    if (reading.encoding.encoding.kind == Encoding::Kind::utf8) {
      open_range = [fd, text_start](std::uint64_t begin, std::uint64_t end) {
        return file_reader(fd, text_start + begin,
                           end == std::string_view::npos ? std::numeric_limits<std::uint64_t>::max()
                                                         : text_start + end);
      };
    }
    end_of_line = format_windowed(open, open_range, size - std::min(size, text_start),
                                  reading.text.last_pi_close, window, plan, text_start != 0, sink,
                                  structure ? &*structure : nullptr);
  } catch (const ReadFailure&) {
    return {FileOutcome::cannot_read};
  } catch (const UndecodableBytes&) {
    // Bytes that converted in the survey no longer do.
    return {FileOutcome::changed};
  }
  struct stat after {};
  if (::fstat(fd, &after) != 0 || !same_file(before, after)) return {FileOutcome::changed};
  FileResult done;
  done.end_of_line = end_of_line;
  return done;
}

FileResult format_file(int fd, const FormatOptions& options, const ResultSink& sink,
                       Refuse refuse) {
  return format_regular_file(fd, make_plan(options), sink, refuse);
}

}  // namespace pelmot
