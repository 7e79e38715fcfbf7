// The structure pass and the walking state against their definitions, on random
// unbalanced token streams.
#include "layout/layout.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "pelmot/format.hpp"
#include "text/xml_chars.hpp"
#include "tokenize/tokens.hpp"
#include "write/writing.hpp"

namespace pelmot {
namespace {

// Three names are few enough that randomly drawn start and end tags often match by chance and
// often don't; "p" is also the name run_random can list in options.preserve.
constexpr std::string_view kNames[] = {"a", "b", "p"};
// Some of these are XML whitespace alone and some are not, so both outcomes of is_empty_str come
// up. The no-break space tests the border, since XML counts only space, tab, CR and LF as
// whitespace.
constexpr std::string_view kTexts[] = {" ", "\n  ", "\t\r\n", "x", " y ", "\u00a0"};
constexpr std::string_view kCData[] = {"", " ", "z", "\n"};

// Draws a target length of 0 to 40, then appends tokens until it is reached. Start and end tags
// are drawn independently, so stray end tags and unclosed elements are normal. A CDATA section
// adds three tokens at once, so a target of 40 can end with 42.
TokenArray random_tokens(std::mt19937& rng) {
  auto pick = [&](std::size_t n) {
    // The distribution's upper bound is inclusive, hence n - 1, and n must be at least 1. The
    // standard leaves its algorithm open, so a seed may give other streams under another standard
    // library.
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  TokenArray array;
  const std::size_t length = pick(41);
  while (array.tokens.size() < length) {
    // Keeps two Text tokens from standing side by side: such a draw appends nothing and the loop
    // draws again. Text may still follow a CDATA section, because the last token is then CDataEnd.
    const bool after_text =
        !array.tokens.empty() && std::holds_alternative<Text>(array.tokens.back());
    switch (pick(10)) {
      case 0:
      case 1:
      case 2: {
        // Attributes of all tags share one vector and each tag holds a half-open index range into
        // it. With 2 stored, a tag starts as the empty range 2..2 and becomes 2..3 if an attribute
        // is pushed, so the start must be read before the push.
        OpenTag tag{kNames[pick(3)], array.attributes.size(), array.attributes.size()};
        if (pick(6) == 0) {
          array.attributes.push_back({"xml:space", pick(2) == 0 ? "preserve" : "default"});
          tag.attributes_end = array.attributes.size();
        }
        array.tokens.emplace_back(tag);
        break;
      }
      case 3:
      case 4:
      case 5:
        array.tokens.emplace_back(CloseTag{kNames[pick(3)]});
        break;
      case 6:
      case 7:
        if (!after_text) array.tokens.emplace_back(Text{kTexts[pick(std::size(kTexts))]});
        break;
      case 8:
        array.tokens.emplace_back(Comment{" c "});
        break;
      default:
        array.tokens.emplace_back(CDataStart{});
        array.tokens.emplace_back(Text{kCData[pick(std::size(kCData))]});
        array.tokens.emplace_back(CDataEnd{});
        break;
    }
  }
  return array;
}

std::string describe(const TokenArray& array) {
  std::ostringstream os;
  for (const XmlToken& token : array.tokens) {
    if (auto* open = std::get_if<OpenTag>(&token)) {
      os << '<' << open->name;
      for (const Attribute& a : array.attributes_of(*open)) os << ' ' << a.name << '=' << a.value;
      os << '>';
    } else if (auto* close = std::get_if<CloseTag>(&token)) {
      os << "</" << close->name << '>';
    } else if (auto* text = std::get_if<Text>(&token)) {
      // PrintToString quotes and escapes the text, which keeps tabs and line breaks visible in a
      // failure message.
      os << ::testing::PrintToString(std::string(text->content));
    } else if (std::holds_alternative<Comment>(token)) {
      os << "<!---->";
    } else if (std::holds_alternative<CDataStart>(token)) {
      os << "<![CDATA[";
    } else if (std::holds_alternative<CDataEnd>(token)) {
      os << "]]>";
    }
    os << ' ';
  }
  return os.str();
}

// Both vectors run parallel to the tokens, one entry each; tokens other than start tags carry
// class 0.
struct Expected {
  std::vector<std::uint32_t> depth;
  std::vector<ContentClass> content_class;
};

Expected literal_structure(const TokenArray& array) {
  const auto& tokens = array.tokens;
  Expected e;
  std::uint32_t d = 0;
  for (const XmlToken& token : tokens) {
    if (std::holds_alternative<OpenTag>(token)) {
      // A start tag takes the depth before the increment and an end tag the depth after the
      // decrement, so a pair shares one value: <a>x</a> gives 0, 1, 0. An end tag at depth 0 stays
      // there.
      e.depth.push_back(d++);
    } else {
      if (std::holds_alternative<CloseTag>(token) && d > 0) --d;
      e.depth.push_back(d);
    }
  }
  for (std::size_t j = 0; j < tokens.size(); ++j) {
    // Bit 1 stands for a direct child element and bit 2 for direct non-blank text, so 3 means
    // both. The cast below needs ContentClass to be numbered the same way.
    int bits = 0;
    if (std::holds_alternative<OpenTag>(tokens[j])) {
      const std::uint32_t c = e.depth[j];
      // The element's content lasts until the first token no deeper than its start tag, whatever
      // that end tag is called; an unclosed element runs to the end of the array.
      for (std::size_t k = j + 1; k < tokens.size() && e.depth[k] > c; ++k) {
        if (e.depth[k] != c + 1) continue;
        if (std::holds_alternative<OpenTag>(tokens[k])) bits |= 1;
        if (auto* text = std::get_if<Text>(&tokens[k]); text && !is_empty_str(text->content))
          bits |= 2;
      }
    }
    e.content_class.push_back(static_cast<ContentClass>(bits));
  }
  return e;
}

// own_line with inline_formatting: the most recent earlier start tag at a depth
// of at most B decides.
bool literal_inline_own_line(const TokenArray& array, const Expected& e, std::size_t i) {
  const bool close = std::holds_alternative<CloseTag>(array.tokens[i]);
  // An end tag looks for a start tag at its own depth, other tokens for one at least a level
  // higher. The signed type lets a token at depth 0 give -1, which means nothing encloses it.
  const std::int64_t bound = close ? std::int64_t{e.depth[i]} : std::int64_t{e.depth[i]} - 1;
  if (bound < 0) return true;
  for (std::size_t k = i; k-- > 0;) {
    if (std::holds_alternative<OpenTag>(array.tokens[k]) && e.depth[k] <= bound)
      return e.content_class[k] == ContentClass::elements;
  }
  // Reached only by an end tag that no start tag precedes.
  return true;
}

// The walk as defined, token by token: preserve mode, region rule, CDATA flag.
class LiteralWalk {
 public:
  LiteralWalk(const TokenArray& tokens, const Expected& expected,
              const FormatOptions& format_options)
      : array(tokens), e(expected), options(format_options) {}

  bool preserved_name(std::string_view name) const {
    for (const std::string& p : options.preserve)
      if (p == name) return true;
    return false;
  }

  // Must be called with i = 0, 1, 2 and so on, since the open regions and the CDATA flag carry
  // over from token to token. It leaves out.depth alone; check_array compares depths with Expected
  // directly.
  TokenLayout next(std::size_t i) {
    TokenLayout out;
    const XmlToken& token = array.tokens[i];
    const std::uint32_t d = e.depth[i];
    if (auto* open = std::get_if<OpenTag>(&token)) {
      // A region that is already open wins: nested start tags neither open another nor end it,
      // even with xml:space="default".
      if (preserve_depth >= 0) {
        out.mode = PreserveMode::inside;
      } else {
        bool opens = preserved_name(open->name);
        for (const Attribute& a : array.attributes_of(*open)) {
          // Just the first xml:space attribute counts, and "default" does not cancel a match by
          // name: <p xml:space="default"> still opens a region when "p" is listed.
          if (a.name != "xml:space") continue;
          opens = opens || a.value == "preserve";
          break;
        }
        if (opens) {
          preserve_depth = d;
          preserve_name = open->name;
          out.mode = PreserveMode::boundary;
        }
      }
    } else if (auto* close = std::get_if<CloseTag>(&token)) {
      if (preserve_depth >= 0) {
        // Depth alone does not end the region; the name must be listed or equal the opening one.
        // With "p" listed, <p>x</a></p> stays inside at </a>, though that is back at depth 0, and
        // ends at </p>, whose depth is clamped to 0.
        if (d == preserve_depth && (preserved_name(close->name) || close->name == preserve_name)) {
          preserve_depth = -1;
          out.mode = PreserveMode::boundary;
        } else {
          out.mode = PreserveMode::inside;
        }
      }
    } else if (preserve_depth >= 0) {
      out.mode = PreserveMode::inside;
    }

    if (options.inline_formatting) {
      out.own_line = literal_inline_own_line(array, e, i);
    } else {
      const ContentClass cls = e.content_class[i];
      if (std::holds_alternative<OpenTag>(token) &&
          (cls == ContentClass::text || cls == ContentClass::mixed)) {
        // Start tags with text or mixed content get their own line even inside a text region, but
        // only the outermost sets the depth at which the region ends.
        out.own_line = true;
        if (inline_depth < 0) inline_depth = d;
      } else if (std::holds_alternative<CloseTag>(token) && inline_depth == d) {
        // The end tag still belongs to the region, so it gets no line of its own; the token after
        // it does. Its name is not checked.
        inline_depth = -1;
        out.own_line = false;
      } else {
        out.own_line = inline_depth < 0;
      }
    }

    // Read before the update, so CDataStart reports false while the text and CDataEnd report true.
    out.in_cdata = in_cdata;
    if (std::holds_alternative<CDataStart>(token)) in_cdata = true;
    if (std::holds_alternative<CDataEnd>(token)) in_cdata = false;
    return out;
  }

 private:
  // References, so the array, the expected structure and the options must outlive the walk.
  const TokenArray& array;
  const Expected& e;
  const FormatOptions& options;
  std::int64_t preserve_depth = -1;  // -1: no preserved region open
  std::string_view preserve_name;
  std::int64_t inline_depth = -1;  // -1: no text region open
  bool in_cdata = false;
};

const char* mode_name(PreserveMode m) {
  switch (m) {
    case PreserveMode::normal:
      return "normal";
    case PreserveMode::boundary:
      return "boundary";
    case PreserveMode::inside:
      return "inside";
  }
  return "?";
}

// Compares one array; returns false (after reporting) on the first difference.
bool check_array(const TokenArray& array, const FormatOptions& options) {
  // Depths and classes are checked before the walk, so a structural error is reported as such and
  // not as a layout difference.
  const Expected e = literal_structure(array);
  const std::string where = "tokens: " + describe(array);
  PieceScan scan;  // from the text's start
  std::vector<std::uint32_t> depth;
  // scan.classes has one entry per start tag, not per token. For x <a> </a> <b> this holds 1 and
  // 3, so classes[1] is compared with content_class[3].
  std::vector<std::size_t> start_tag_index;  // token index of each start tag
  for (std::size_t i = 0; i < array.tokens.size(); ++i) {
    depth.push_back(scan.add(kind_of(array.tokens[i])));
    if (std::holds_alternative<OpenTag>(array.tokens[i])) start_tag_index.push_back(i);
  }
  if (depth != e.depth) {
    ADD_FAILURE() << "depths differ; " << where;
    return false;
  }
  if (scan.classes.size() != start_tag_index.size()) {
    ADD_FAILURE() << "classes for " << scan.classes.size() << " start tags; " << where;
    return false;
  }
  for (std::size_t k = 0; k < scan.classes.size(); ++k) {
    const std::size_t j = start_tag_index[k];
    if (scan.classes[k] != e.content_class[j]) {
      ADD_FAILURE() << "token " << j << ": class " << int(scan.classes[k]) << ", expected "
                    << int(e.content_class[j]) << "; " << where;
      return false;
    }
  }
  const FormatPlan plan = make_plan(options);
  // The scan is finished and then moved into the structure, so its classes have to be compared
  // before this point.
  scan.finish();
  StructureScan structure;
  append_piece(structure, std::move(scan));
  LayoutState state = make_layout_state(structure, plan);
  LiteralWalk walk(array, e, options);
  for (std::size_t i = 0; i < array.tokens.size(); ++i) {
    const XmlToken& token = array.tokens[i];
    const auto* tag = std::get_if<OpenTag>(&token);
    // advance and walk.next each keep their own state and must step through the same tokens
    // together; tokens other than start tags pass an empty span.
    const TokenLayout got =
        advance(state, token, tag ? array.attributes_of(*tag) : std::span<const Attribute>());
    const TokenLayout want = walk.next(i);
    if (got.depth != e.depth[i] || got.own_line != want.own_line || got.mode != want.mode ||
        got.in_cdata != want.in_cdata) {
      ADD_FAILURE() << "token " << i << " (inline_formatting " << options.inline_formatting
                    << ", preserve " << options.preserve.size() << "): depth " << got.depth << "/"
                    << e.depth[i] << ", own_line " << got.own_line << "/" << want.own_line
                    << ", mode " << mode_name(got.mode) << "/" << mode_name(want.mode)
                    << ", in_cdata " << got.in_cdata << "/" << want.in_cdata << " (got/expected); "
                    << where;
      return false;
    }
  }
  return true;
}

void run_random(bool inline_formatting, bool preserve_p, std::uint32_t seed) {
  FormatOptions options;
  options.inline_formatting = inline_formatting;
  if (preserve_p) options.preserve = {"p"};
  std::mt19937 rng(seed);
  int failures = 0;
  // One generator feeds all the arrays, and the run stops after three failing ones to keep the
  // output short.
  for (int n = 0; n < 3000 && failures < 3; ++n) {
    if (!check_array(random_tokens(rng), options)) ++failures;
  }
}

// Gives 0, 3, 2, 1 for i = 0 to 3 and then repeats, so four neighbours always differ and a class
// written to the wrong slot shows up.
ContentClass expected_class(std::size_t i) { return static_cast<ContentClass>(i * 7 % 4); }

// `count` classes, each set as it is appended, the first at `from` in the pattern.
ContentClasses classes_of(std::size_t from, std::size_t count) {
  ContentClasses classes;
  for (std::size_t i = 0; i < count; ++i) {
    classes.push_back_none();
    const ContentClass content = expected_class(from + i);
    if (content == ContentClass::mixed) {
      // Mixed is built from two adds, which checks that the second keeps what the first one set.
      classes.add(i, ContentClass::text);
      classes.add(i, ContentClass::elements);
    } else {
      classes.add(i, content);
    }
  }
  return classes;
}

// Classes are packed four to a byte in blocks; each keeps what was added to
// it, across bytes and blocks, and appended to others at any place.
TEST(ContentClasses, KeepEachClassApart) {
  const std::size_t count = 600'000;  // more than two blocks
  const ContentClasses classes = classes_of(0, count);
  ASSERT_EQ(classes.size(), count);
  for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(classes[i], expected_class(i)) << i;
  // The first list is empty once, and otherwise ends inside a byte: 3, 1023 and 262143 leave one
  // slot free, 262146 leaves two.
  for (const auto& [first, second] : {std::pair<std::size_t, std::size_t>{0, 5},
                                      {3, 1025},
                                      {1023, 2},
                                      {262'143, 300'000},
                                      {262'146, 3}}) {
    ContentClasses joined = classes_of(0, first);
    // The second list starts at `first` in the pattern, so the joined list must read as one
    // unbroken run from 0.
    joined.append(classes_of(first, second));
    ASSERT_EQ(joined.size(), first + second);
    for (std::size_t i = 0; i < first + second; ++i) {
      ASSERT_EQ(joined[i], expected_class(i)) << first << " + " << second << " at " << i;
    }
  }
}

// The four tests cover each combination of the two flags, with fixed seeds so that a failure can
// be repeated.
TEST(LayoutRandom, InlineFormatting) { run_random(true, false, 20240501); }

TEST(LayoutRandom, TextRegions) { run_random(false, false, 20240502); }

TEST(LayoutRandom, InlineFormattingWithPreserve) { run_random(true, true, 20240503); }

TEST(LayoutRandom, TextRegionsWithPreserve) { run_random(false, true, 20240504); }

}  // namespace
}  // namespace pelmot
