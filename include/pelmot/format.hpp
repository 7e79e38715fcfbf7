// Formatting a document text: pretty-printed or compressed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pelmot/export.hpp"

namespace pelmot {

// How the line breaks of the result are written. Line breaks inside attribute
// values are never changed.
enum class EndOfLine : std::uint8_t {
  // Those the formatter writes are LF; copied text (character data copied
  // as it is, CDATA, instructions, the doctype) keeps its own, and a
  // comment's CR LF becomes LF.
  copied,
  // Every line break, written or copied, is LF or CR LF; in copied text a
  // line break is LF, CR LF or a lone CR.
  lf,
  crlf,
  // As lf or crlf, by the text's first line break outside tags: crlf
  // when it is CR LF, else lf (also when there is none).
  from_input,
};

// Whether the result starts with a UTF-8 byte-order mark.
enum class ByteOrderMark : std::uint8_t {
  never,
  always,
  keep,  // when the input had one, UTF-8 or UTF-16
};

struct FormatOptions {
  std::int32_t indent = 2;        // indentation characters per level; 0: no line breaks
  std::string indent_char = " ";  // its first character is repeated; empty means a space
  bool compress = false;   // no line breaks, no whitespace-only text, empty elements self-close
  bool selfclose = false;  // <a></a> becomes <a/>
  bool selfclose_space = false;  // ... or <a />
  bool inline_formatting =
      true;                  // line breaks by the enclosing element's content, else by text regions
  bool correction = true;    // collapse and tidy whitespace in character data
  bool blanks = false;       // keep blank lines between markup
  bool eof_newline = false;  // the result ends with a line feed
  std::vector<std::string> preserve;  // elements whose character data is copied verbatim
  bool preserve_attributes = false;   // keep attribute order instead of sorting
  bool encode_attributes = false;     // also encode ">" and "'" in attribute values
  EndOfLine end_of_line = EndOfLine::copied;
  // With always or keep, a UTF-8 byte-order mark that a text to format starts
  // with is the input's mark, not a character of the document.
  ByteOrderMark byte_order_mark = ByteOrderMark::never;
  // How many threads may write one large document (a few MiB or more); the
  // result is the same for any number. 0 counts as 1.
  std::uint32_t threads = 1;
};

// Formats a document text under `options` and returns the result, well-formed
// UTF-8 whatever the text. The text is meant to be well-formed UTF-8, as
// decode_input makes it; bytes that are not are first decoded, into a copy, by
// decode_input's rules (ISO-8859-1, say, becomes UTF-8). Accepts every text and
// never fails; the only exception that can escape is std::bad_alloc. Linear in
// the size of the text plus the result; a validation of the text comes first.
PELMOT_API std::string format(std::string_view text, const FormatOptions& options);

// Receives a result piece by piece, in order. Each piece is well-formed UTF-8
// and is valid only during the call.
using ResultSink = std::function<void(std::string_view piece)>;

// Formats like `format`, decoding bytes that are not UTF-8 the same way, but
// hands the result to `sink` in pieces as they are made, so the result is never
// held whole: pieces of about 64 KiB, and a long stretch of the text (a large
// text node, say) as one piece of its own. Nothing is handed over for an empty
// result. An exception from `sink` ends the formatting.
PELMOT_API void format_to(std::string_view text, const FormatOptions& options,
                          const ResultSink& sink);

enum class FileOutcome {
  done,
  cannot_read,   // not a regular file, or a read failed
  changed,       // the file changed while it was read (size, time or identity)
  binary,        // refused: the text holds U+0000
  invalid_utf8,  // refused: UTF-8 with stray bytes
};

struct FileResult {
  FileOutcome outcome = FileOutcome::done;
  // With invalid_utf8: the first byte of the first ill-formed UTF-8 sequence,
  // counted from 1 in the file's bytes.
  std::uint64_t invalid_byte = 0;
  // With done: how the result's line breaks are written (never from_input).
  EndOfLine end_of_line = EndOfLine::copied;
};

// What format_file refuses to format, for callers that must not write a
// binary document, or a UTF-8 one misread for its stray bytes, anywhere.
// Binary data: the text holds U+0000. UTF-8 with stray bytes: the file would
// be read as ISO-8859-1, it declares no encoding but UTF-8, and more than half
// of its bytes above 0x7F are in well-formed UTF-8 sequences.
enum class Refuse : std::uint8_t {
  nothing,
  binary_and_invalid_utf8,
};

// Formats the document in the regular file open as `fd` (read from its start
// with pread, at least twice) like decode_input and format_to would, handing the
// result to `sink` as it is made. The document is never held whole: it is
// read (and, when not UTF-8, decoded) through a window of 256 KiB that grows only
// to hold a longer construct; memory is that and two bits per start tag. After
// `cannot_read` or `changed`, what the sink was given is incomplete or mixed.
// What `refuse` names is found by the passes that choose the encoding, before
// anything is handed to `sink`; nothing is handed over when it is refused.
PELMOT_API FileResult format_file(int fd, const FormatOptions& options, const ResultSink& sink,
                                  Refuse refuse = Refuse::nothing);

}  // namespace pelmot
