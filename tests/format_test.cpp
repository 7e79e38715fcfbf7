// Whole-document formatting rows (options, input, expected output) and direct
// rows for the small helpers of the formatter.
#include "pelmot/format.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "pelmot/text.hpp"
#include "text/xml_chars.hpp"
#include "write/writing.hpp"

namespace pelmot {
namespace {

// Feeds small XML documents through format() and compares the complete output string, with
// format_to(), ResultBuffer and a few helpers checked directly beside it. Most cases are Row
// tables that a shared parameterized body runs; their options come from constants or from opts(),
// which turns a flag string into a FormatOptions. OneRunTable takes the same Row but also formats
// the expected text again, so its rows must be stable outputs as well. The other tests use local
// case tables or generated inputs, where the sink, the byte-order mark, the line-end style or
// random content has to vary.
struct Row {
  // Becomes the suffix of the test's name through row_name, so GoogleTest needs it to be
  // non-empty, unique within its table and made of ASCII letters, digits and underscores.
  const char* name;
  FormatOptions options;
  std::string input;
  std::string expected;
};

// GoogleTest finds this operator by argument-dependent lookup and uses it to show a row in its
// messages; without it a Row would be printed as a dump of its raw bytes.
std::ostream& operator<<(std::ostream& os, const Row& row) { return os << row.name; }

// Several tables are instantiated on this one fixture, and the prefix given at each instantiation
// keeps their test names apart.
class FormatTable : public ::testing::TestWithParam<Row> {};

TEST_P(FormatTable, Row) {
  const Row& row = GetParam();
  // PrintToString escapes control characters, so a CR, a tab or a line feed in the input can be
  // told apart in the failure message.
  EXPECT_EQ(format(row.input, row.options), row.expected)
      << "input: " << ::testing::PrintToString(row.input);
}

// Gives names such as FormatOptions/FormatTable.Row/compress. Without it GoogleTest would number
// the rows, and inserting a row would shift the names of those after it.
std::string row_name(const ::testing::TestParamInfo<Row>& info) { return info.param.name; }

// Options as the command-line flags set them, separated by spaces: -b -c -s -S
// -l -C -n -a -E, and -i=N, -I=CHARS, -p=NAME,NAME with their values attached.
FormatOptions opts(std::string_view flags) {
  // Starts from the defaults, so a flag that is absent leaves its field as a caller would find it.
  FormatOptions o;
  while (!flags.empty()) {
    // find() gives npos when no space is left, and the minimum turns that into the end of the
    // text. For "-s -S" the first pass has end 2 and drops 3 characters; the second finds no
    // space, takes "-S" whole and leaves nothing. Flags must be parted by exactly one space: a
    // leading or doubled space yields an empty flag, which ends in the throw below.
    const std::size_t end = std::min(flags.find(' '), flags.size());
    const std::string_view flag = flags.substr(0, end);
    // For the last flag end + 1 lies one past the text, and remove_prefix with more than the size
    // is undefined behaviour, hence the clamp.
    flags.remove_prefix(std::min(end + 1, flags.size()));
    // The three characters of "-i=", "-I=" or "-p=" come off the front, so "-i=-2" leaves "-2" and
    // "-I=" leaves an empty value. A value cannot hold a space, because the text was already split
    // there. An empty "-i=" makes std::stoi throw.
    const std::string_view value = flag.size() > 3 ? flag.substr(3) : std::string_view();
    if (flag == "-b")
      o.blanks = true;
    else if (flag == "-c")
      o.compress = true;
    else if (flag == "-s")
      o.selfclose = true;
    else if (flag == "-S")
      o.selfclose_space = true;
    else if (flag == "-l")
      o.inline_formatting = false;
    else if (flag == "-C")
      o.correction = false;
    else if (flag == "-n")
      o.eof_newline = true;
    else if (flag == "-a")
      o.preserve_attributes = true;
    else if (flag == "-E")
      o.encode_attributes = true;
    else if (flag.starts_with("-i="))
      o.indent = std::stoi(std::string(value));
    else if (flag.starts_with("-I="))
      o.indent_char = std::string(value);
    else if (flag.starts_with("-p=")) {
      // The names given replace the list instead of adding to it, so "-p=pre" means exactly one
      // preserved name, whatever the default holds.
      o.preserve.clear();
      for (std::string_view rest = value; !rest.empty();) {
        // Splits the same way as the flags above. "a,b" gives two names and a trailing comma adds
        // nothing, but "a,,b" puts an empty name between the two.
        const std::size_t comma = std::min(rest.find(','), rest.size());
        o.preserve.emplace_back(rest.substr(0, comma));
        rest.remove_prefix(std::min(comma + 1, rest.size()));
      }
    } else {
      // Keeps a mistyped flag from quietly testing the default options. For the tables at
      // namespace scope the exception escapes during static initialization, so the program ends
      // before a test has run.
      throw std::invalid_argument("unknown flag in a test row: " + std::string(flag));
    }
  }
  return o;
}

// These constants are copied into the tables below while the program starts. Objects in one source
// file are initialized in the order of their definitions, so they have to stay above the tables
// that use them.
const FormatOptions kDefault{};
const FormatOptions kCompress = opts("-c");
const FormatOptions kSelfclose = opts("-s");
// Turns inline formatting off, which selects the other line rule: in "<p>Hello <b>world</b>!</p>"
// the <b> then goes to a line of its own, where the default keeps the paragraph in one piece.
const FormatOptions kRegions = opts("-l");
const FormatOptions kBlanks = opts("-b");
const FormatOptions kPre = opts("-p=pre");

// The fields a caller sets, in declaration order.
const std::vector<Row> kOptionRows = {
    {"defaults", kDefault, "<r><a></a></r>", "<r>\n  <a></a>\n</r>"},
    {"selfclose_space_alone_changes_nothing", opts("-S"), "<r><a></a></r>", "<r>\n  <a></a>\n</r>"},
    {"selfclose_with_space", opts("-s -S"), "<r><a></a></r>", "<r>\n  <a />\n</r>"},
    {"compress", kCompress, "<r><a></a></r>", "<r><a/></r>"},
    {"compress_with_space", opts("-c -S"), "<r><a></a></r>", "<r><a /></r>"},
    {"indent_zero", opts("-i=0"), "<r><a><b/></a></r>", "<r><a><b></b></a></r>"},
    {"indent_negative_gives_no_breaks", opts("-i=-2"), "<r><a><b/></a></r>",
     "<r><a><b></b></a></r>"},
    {"indent_one_tab", opts("-i=1 -I=\t"), "<r><a><b/></a></r>",
     "<r>\n\t<a>\n\t\t<b></b>\n\t</a>\n</r>"},
    {"indent_char_first_character_only", opts("-I=ab"), "<r><a></a></r>", "<r>\naa<a></a>\n</r>"},
    {"indent_char_empty_is_space", opts("-i=3 -I="), "<r><a></a></r>", "<r>\n   <a></a>\n</r>"},
    {"indent_char_two_bytes", opts("-I=\u00e9x"), "<r><a><b/></a></r>",
     "<r>\n\u00e9\u00e9<a>\n\u00e9\u00e9\u00e9\u00e9<b></b>\n\u00e9\u00e9</a>\n</r>"},
    {"indent_char_four_bytes", opts("-i=1 -I=\U0001F600x"), "<r><a><b/></a></r>",
     "<r>\n\U0001F600<a>\n\U0001F600\U0001F600<b></b>\n\U0001F600</a>\n</r>"},
    {"compress_keeps_correction_and_drops_blank_text", kCompress,
     "<r>\n  <a>  x\n  y </a>\n  <b> </b>\n</r>", "<r><a>x y</a><b/></r>"},
    {"compress_without_correction", opts("-c -C"), "<r> <a> x  y </a></r>", "<r><a> x  y </a></r>"},
    {"compress_inside_preserved", opts("-c -p=pre"),
     "<r>\n  <pre> a\n </pre>\n  <pre> </pre>\n  <pre></pre>\n</r>",
     "<r><pre> a\n </pre><pre> </pre><pre/></r>"},
    {"compress_keeps_markup_forms", kCompress,
     "<r>\n  <!-- c -->\n  <?pi  x ?>\n  <![CDATA[ y ]]>\n</r>",
     "<r><!--c--><?pi x?><![CDATA[ y ]]></r>"},
    {"indent_zero_keeps_blanks", opts("-i=0 -b"), "<r>\n\n<a/>\n</r>", "<r>\n\n<a></a>\n</r>"},
    {"eof_newline", opts("-n"), "<a/>", "<a></a>\n"},
    {"eof_newline_on_empty_text", opts("-n"), "", "\n"},
    {"empty_text", kDefault, "", ""},
    {"eof_newline_not_doubled", opts("-b -n"), "<a/>\n\n", "<a></a>\n\n"},
    {"eof_newline_with_compress", opts("-c -n"), "<a> </a>", "<a/>\n"},
    {"preserve_named", kPre, "<r><pre> x </pre></r>", "<r>\n  <pre> x </pre>\n</r>"},
    {"preserve_matches_whole_name_only", kPre, "<r><x:pre> x </x:pre><PRE> y </PRE></r>",
     "<r>\n  <x:pre>x</x:pre>\n  <PRE>y</PRE>\n</r>"},
    {"preserve_attributes", opts("-a"), "<a zz='1' b='2' aaa='3'/>",
     "<a zz=\"1\" b=\"2\" aaa=\"3\"></a>"},
    {"encode_attributes", opts("-E"), "<a t=\"it's > 1\"/>", "<a t=\"it&apos;s &gt; 1\"></a>"},
};
// The first argument is only a name prefix that the macro pastes into identifiers; it has nothing
// to do with the type of the same name. It must differ between instantiations of the same fixture.
INSTANTIATE_TEST_SUITE_P(FormatOptions, FormatTable, ::testing::ValuesIn(kOptionRows), row_name);

// Has to be defined before the table below, whose first two rows copy it during static
// initialization. It puts a declaration, a doctype, a comment and an element on separate lines, so
// the expected texts show which of those line breaks survive: the one after the declaration does,
// also under -c, and the others are dropped.
const std::string kNote =
    "<?xml version=\"1.0\"?>\n<!DOCTYPE note>\n<!-- first -->\n"
    "<note><to>T</to><pi-host><?pi?></pi-host></note>\n";

// Token kinds, the declaration, top-level placement and unbalanced input.
const std::vector<Row> kPassRows = {
    {"worked_example", kDefault, kNote,
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE note><!--first--><note>\n  <to>T</to>\n"
     "  <pi-host><?pi ?></pi-host>\n</note>"},
    {"worked_example_compressed", kCompress, kNote,
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
     "<!DOCTYPE note><!--first--><note><to>T</to><pi-host><?pi ?></pi-host></note>"},
    {"declaration_standalone_yes_compressed", kCompress, "<?xml standalone=\"yes\"?><r/>",
     "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<r/>"},
    {"declaration_standalone_other_values_dropped", kDefault,
     "<?xml version='1.0' standalone='YES'?><a/><?xml version='1.0' standalone=''?>",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a></a><?xml version=\"1.0\" "
     "encoding=\"UTF-8\"?>\n"},
    {"declaration_inside_element", kDefault, "<r><?xml version='1.0'?><a/></r>",
     "<r><?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n  <a></a>\n</r>"},
    {"comment_body_trimmed_crlf_folded", kDefault, "<r><!--  two\r\n  lines  --></r>",
     "<r><!--two\n  lines--></r>"},
    {"comment_lone_cr_and_inner_spacing_kept", kDefault, "<r><!-- a\r b  c --></r>",
     "<r><!--a\r b  c--></r>"},
    {"empty_comment_in_element_content", kDefault, "<r><!-- --><x></x></r>",
     "<r>\n  <!---->\n  <x></x>\n</r>"},
    {"pi_space_after_target", kDefault, "<r><?pi?></r>", "<r><?pi ?></r>"},
    {"pi_in_element_content", kDefault, "<r><?pi  a  b ?><a/></r>",
     "<r>\n  <?pi a  b?>\n  <a></a>\n</r>"},
    {"doctype_subset_unchanged", kDefault, "<!DOCTYPE r [\n  <!ENTITY e \"x\">\n]>\n<r>&e;</r>",
     "<!DOCTYPE r [\n  <!ENTITY e \"x\">\n]><r>&e;</r>"},
    {"top_level_markup_never_prefixed", kDefault, "<?pi x?>\n<!-- c -->\n<r/>\n<!-- d -->\n",
     "<?pi x?><!--c--><r></r><!--d-->"},
    {"two_top_level_elements", kDefault, "<a><b/></a>\n<c><d/></c>",
     "<a>\n  <b></b>\n</a><c>\n  <d></d>\n</c>"},
    {"selfclose_empty_sibling", kSelfclose, "<r><a></a><b>t</b></r>",
     "<r>\n  <a/>\n  <b>t</b>\n</r>"},
    {"selfclose_needs_matching_name", kSelfclose, "<r><a></b></r>", "<r>\n  <a></b>\n</r>"},
    {"surplus_end_tag_first", kDefault, "</x><a></a>", "\n</x><a></a>"},
    {"surplus_end_tag_after_root", kDefault, "<r><a/></r></x>", "<r>\n  <a></a>\n</r>\n</x>"},
    {"missing_end_tag", kDefault, "<r><a>x</a><b/>", "<r>\n  <a>x</a>\n  <b></b>"},
    {"non_ascii_names_and_text", kDefault, "<\u00e9 a='\u00fc'>\u00df \u65e5\u672c</\u00e9>",
     "<\u00e9 a=\"\u00fc\">\u00df \u65e5\u672c</\u00e9>"},
    // Tokenizer rules that the output makes visible.
    {"end_tag_with_space_before_gt", kDefault, "<r><a>x</a >\n</r\n>", "<r>\n  <a>x</a>\n</r>"},
    {"pi_ends_at_question_gt", kDefault, "<r><?pi a?b?></r>", "<r><?pi a?b?></r>"},
    {"spaces_around_equals", kDefault, "<a x = 'v' y\n=\n\"w\"/>", "<a x=\"v\" y=\"w\"></a>"},
};
// Unbalanced input must still give output. A surplus "</x>" at the start is written with a line
// feed before it, while a start tag in the same place gets none, and a missing end tag is not
// supplied. In the row with "<a></b>" the names differ, so even with self-closing on the pair is
// written as it stands.
INSTANTIATE_TEST_SUITE_P(FormatPass, FormatTable, ::testing::ValuesIn(kPassRows), row_name);

// Line decisions under both rules, and preserved regions.
const std::vector<Row> kLayoutRows = {
    {"elements_only_nesting", kDefault, "<a><b><c></c></b></a>",
     "<a>\n  <b>\n    <c></c>\n  </b>\n</a>"},
    {"mixed_stays_inline", kDefault, "<p>Hello <b>world</b>!</p>", "<p>Hello <b>world</b>!</p>"},
    {"mixed_regions", kRegions, "<p>Hello <b>world</b>!</p>", "<p>Hello\n  <b>world</b>!</p>"},
    {"elements_child_of_mixed", kDefault, "<p>Hi <x><y></y></x></p>",
     "<p>Hi <x>\n    <y></y>\n  </x></p>"},
    {"elements_child_of_mixed_regions", kRegions, "<p>Hi <x><y></y></x></p>",
     "<p>Hi <x><y></y></x></p>"},
    {"nested_regions", kRegions, "<r><p>a <b>x <i>y</i></b> z</p></r>",
     "<r>\n  <p>a\n    <b>x\n      <i>y</i></b> z</p>\n</r>"},
    {"nested_regions_inline", kDefault, "<r><p>a <b>x <i>y</i></b> z</p></r>",
     "<r>\n  <p>a <b>x <i>y</i></b> z</p>\n</r>"},
    {"blank_after_start_tag_regions", kRegions, "<r><a> </a></r>", "<r>\n  <a>\n  </a>\n</r>"},
    {"comment_only_element", kDefault, "<a><!-- c --></a>", "<a><!--c--></a>"},
    {"comment_only_element_regions", kRegions, "<a><!-- c --></a>", "<a>\n  <!--c-->\n</a>"},
    {"comment_only_child_regions", kRegions, "<r><a><!--c--></a></r>",
     "<r>\n  <a>\n    <!--c-->\n  </a>\n</r>"},
    {"comment_beside_element", kDefault, "<a><!-- c --><b></b></a>",
     "<a>\n  <!--c-->\n  <b></b>\n</a>"},
    {"blank_cdata_does_not_make_text", kDefault, "<a><![CDATA[ ]]><b/></a>",
     "<a><![CDATA[ ]]>\n  <b></b>\n</a>"},
    {"cdata_makes_mixed", kDefault, "<a><![CDATA[x]]><b/></a>", "<a><![CDATA[x]]><b></b></a>"},
    {"cdata_only_is_text", kDefault, "<r><a><![CDATA[x]]></a></r>",
     "<r>\n  <a><![CDATA[x]]></a>\n</r>"},
    {"no_break_space_is_text", kDefault, "<r> <a/>\u00a0</r>", "<r><a></a>\u00a0</r>"},
    {"preserved_element", kPre, "<r><pre>\n  keep  <b> me </b>\n</pre><q> x </q></r>",
     "<r>\n  <pre>\n  keep  <b> me </b>\n</pre>\n  <q>x</q>\n</r>"},
    {"preserved_inner_end_tag_keeps_region", kPre, "<r><pre><pre>x</pre> y </pre></r>",
     "<r>\n  <pre><pre>x</pre> y </pre>\n</r>"},
    {"preserved_markup_rebuilt", opts("-s -p=pre"),
     "<r><pre> <b z='1' a='2'></b>\n<!-- c --> </pre></r>",
     "<r>\n  <pre> <b a=\"2\" z=\"1\"/>\n<!--c--> </pre>\n</r>"},
    {"preserved_regions", opts("-l -p=pre"), "<r><pre><a>x</a>\n<b><c/></b></pre><d>y</d></r>",
     "<r>\n  <pre><a>x</a>\n<b><c></c></b></pre>\n  <d>y</d>\n</r>"},
};
// Indentation follows depth even where an ancestor stays inline. In "<p>Hi <x><y></y></x></p>" the
// text keeps <x> on the line of <p>, but <x> itself holds only an element, so <y> at level 2 gets
// four spaces and "</x>" at level 1 gets two. Under -l the same input gets no line breaks, because
// there the decision hangs on what stands next to the markup: <x> follows "Hi " in the region rows
// only when text comes directly before an inline element that itself holds text.
INSTANTIATE_TEST_SUITE_P(FormatLayout, FormatTable, ::testing::ValuesIn(kLayoutRows), row_name);

// Character data: correction, dropping, verbatim copies.
const std::vector<Row> kTextRows = {
    {"collapse_and_trim", kDefault, "<p>  Hello \t\n  world  </p>", "<p>Hello world</p>"},
    {"line_breaks_become_spaces", kDefault, "<p>a\rb\r\nc</p>", "<p>a b c</p>"},
    {"space_after_end_tag_stays", kDefault, "<p>a<b>x</b> c </p>", "<p>a<b>x</b> c</p>"},
    {"spaces_between_inline_elements_stay", kDefault, "<p><b>x</b> y <i>z</i></p>",
     "<p><b>x</b> y <i>z</i></p>"},
    {"space_after_empty_element_stays", kDefault, "<p><br/> x</p>", "<p><br></br> x</p>"},
    {"space_after_comment_stays", kDefault, "<p><!-- c --> x </p>", "<p><!--c--> x</p>"},
    {"space_before_comment_stays", kDefault, "<p> x <!-- c --></p>", "<p>x <!--c--></p>"},
    {"space_around_pi_and_cdata_stays", kDefault, "<p>x <?pi?> y <![CDATA[z]]> w </p>",
     "<p>x <?pi ?> y <![CDATA[z]]> w</p>"},
    {"references_untouched", kDefault, "<p>a &amp; b &#10;</p>", "<p>a &amp; b &#10;</p>"},
    {"no_break_spaces_untouched", kDefault, "<p>\u00a0x\u00a0</p>", "<p>\u00a0x\u00a0</p>"},
    {"no_correction", opts("-C"), "<p>  a\t\n b  </p>", "<p>  a\t\n b  </p>"},
    {"top_level_whitespace_dropped", kDefault, "  <a/>  ", "<a></a>"},
    {"cdata_verbatim", kDefault, "<r><![CDATA[  x \r\n ]]></r>", "<r><![CDATA[  x \r\n ]]></r>"},
    {"preserved_verbatim", kPre, "<pre>\n  a\tb  \r\n</pre>", "<pre>\n  a\tb  \r\n</pre>"},
    {"whitespace_between_inline_elements_dropped", kDefault, "<p>a <b>x</b>\n  <i>y</i></p>",
     "<p>a <b>x</b><i>y</i></p>"},
};
// Trimming depends on the neighbour. In "<p>a<b>x</b> c </p>" the space before "c" follows a
// child's end tag and stays, while the space after it touches the end tag of <p> and goes.
// Comments, instructions and CDATA sections count like child elements here. A no-break space is
// ordinary text, so it is neither trimmed nor collapsed.
INSTANTIATE_TEST_SUITE_P(FormatText, FormatTable, ::testing::ValuesIn(kTextRows), row_name);

// Correction reads the text in blocks of 16 bytes: every kind of run at every
// place around the first two block edges, in text of one- and two-byte
// characters, in the middle and at both ends (dropped next to the element's
// tags, one space next to comments).
TEST(WhitespaceCorrection, RunsAroundBlockEdges) {
  // Covers a run that is already right (one space), runs of one byte that must be replaced, and
  // longer ones that must shrink. All of them have to come out as a single space in the middle of
  // the text.
  const std::string_view runs[] = {" ", "  ", "\t", "\r", "\n", "\r\n", " \n\t ", "\n "};
  for (std::string_view run : runs) {
    for (std::string_view character : {"a", "\u00e9"}) {
      // The middle run starts at byte run.size() + before for "a", so with a one-byte run before =
      // 15 puts it at byte 16 and before = 31 at byte 32. For the two-byte character the distance
      // grows by two at a time. Starting at 1 matters: with no characters in front, the first two
      // runs would join into one that is trimmed, and the expected text would be wrong.
      for (std::size_t before = 1; before <= 34; ++before) {
        // One tail is shorter than a 16-byte block and the other longer, so the text's last run
        // also falls at different places in a block.
        for (std::size_t after : {1, 17}) {
          std::string head, tail(after, 'z');
          for (std::size_t k = 0; k < before; ++k) head += character;
          const std::string text = head + std::string(run) + tail;
          const std::string corrected = head + " " + tail;
          // The same run stands at the front, in the middle and at the back, so one string tests
          // trimming and collapsing together.
          const std::string ends = std::string(run) + text + std::string(run);
          // Between the element's own tags both outer runs vanish: a tab with one character on
          // each side turns "<p>\ta\tz\t</p>" into "<p>a z</p>".
          ASSERT_EQ(format("<p>" + ends + "</p>", kDefault), "<p>" + corrected + "</p>")
              << ::testing::PrintToString(ends);
          // Next to comments the outer runs shrink to one space each instead of vanishing, so the
          // example above becomes " a z " between the two comments.
          ASSERT_EQ(format("<p><!--c-->" + ends + "<!--c--></p>", kDefault),
                    "<p><!--c--> " + corrected + " <!--c--></p>")
              << ::testing::PrintToString(ends);
        }
      }
    }
  }
}

// "--blanks": a whitespace-only text with n line breaks (at most 2) leaves n line
// feeds between its neighbours, counting those the next prefix or a declaration writes.
const std::vector<Row> kBlankRows = {
    {"blank_line_kept", kBlanks, "<r>\n\n  <a/>\n</r>", "<r>\n\n  <a></a>\n</r>"},
    {"single_break_adds_nothing", kBlanks, "<r>\n  <a>x</a>\n</r>", "<r>\n  <a>x</a>\n</r>"},
    {"no_break_adds_nothing", kBlanks, "<r> <a/></r>", "<r>\n  <a></a>\n</r>"},
    {"many_blank_lines_give_one", kBlanks, "<r>\n\n\n\n<a/>\n</r>", "<r>\n\n  <a></a>\n</r>"},
    {"crlf_pair_is_one_break", kBlanks, "<r>\r\n\r\n  <a/>\r\n</r>", "<r>\n\n  <a></a>\n</r>"},
    {"lone_cr_is_one_break", kBlanks, "<r>\r\r<a/>\r</r>", "<r>\n\n  <a></a>\n</r>"},
    {"break_space_break", kBlanks, "<r>\n \n<a/>\n\t</r>", "<r>\n\n  <a></a>\n</r>"},
    {"blank_before_end_tag", kBlanks, "<r>\n  <a/>\n\n</r>", "<r>\n  <a></a>\n\n</r>"},
    {"blank_in_mixed_content", kBlanks, "<p>a <b>x</b>\n\n<i>y</i></p>",
     "<p>a <b>x</b>\n\n<i>y</i></p>"},
    {"break_in_mixed_content", kBlanks, "<p>a <b>x</b>\n <i>y</i></p>",
     "<p>a <b>x</b>\n<i>y</i></p>"},
    {"top_level_items", kBlanks, "<!DOCTYPE a>\n\n<!-- c -->\n<a/>",
     "<!DOCTYPE a>\n\n<!--c-->\n<a></a>"},
    {"after_declaration_break", kBlanks, "<?xml version=\"1.0\"?>\n<a/>",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a></a>"},
    {"after_declaration_blank", kBlanks, "<?xml version=\"1.0\"?>\n\n\n<a/>",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<a></a>"},
    {"declaration_and_prefix", kBlanks, "<r><?xml version=\"1.0\"?>\n\n<a/></r>",
     "<r><?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n  <a></a>\n</r>"},
    {"end_of_document", kBlanks, "<a/>\n\n\n", "<a></a>\n\n"},
    {"end_after_declaration", kBlanks, "<?xml version=\"1.0\"?>\n",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"},
    {"indent_zero_nested", opts("-i=0 -b"), "<r>\n\n<a></a>\n\n</r>", "<r>\n\n<a></a>\n\n</r>"},
    {"blanks_silenced_by_compress", opts("-c -b"), "<r>\n\n  <a/>\n</r>", "<r><a/></r>"},
    {"blanks_leave_cdata_alone", kBlanks, "<r><![CDATA[\n\n]]></r>", "<r><![CDATA[\n\n]]></r>"},
};
// The count includes line feeds that would be written anyway. For "<r>\n\n  <a/>" the limit is two
// and the indentation before <a> supplies one, so one more is added. In mixed content there is no
// indentation, so "\n\n" before <i> is written in full. After a declaration inside <r>, the
// declaration's own line feed and the indentation already make two, and nothing is added.
INSTANTIATE_TEST_SUITE_P(FormatBlanks, FormatTable, ::testing::ValuesIn(kBlankRows), row_name);

// One run is its own fixed point: formatting a result again with the same
// options gives it back. Whitespace that the writer drops or writes itself is
// what a second run would read differently.
class OneRunTable : public ::testing::TestWithParam<Row> {};

// A test body runs for each table instantiated on its fixture, so the separate class limits the
// second formatting to the rows chosen for it.
TEST_P(OneRunTable, RowAndItsOutputSettle) {
  const Row& row = GetParam();
  EXPECT_EQ(format(row.input, row.options), row.expected)
      << "input: " << ::testing::PrintToString(row.input);
  // Feeds the expected text, not the first result, back in. When the check above holds the two are
  // the same string; when it fails, this one still reports on its own whether the expected text is
  // stable.
  EXPECT_EQ(format(row.expected, row.options), row.expected) << "formatted again";
}

// Each row pairs an input with a text that must survive unchanged. With -n, "<r/> text " gives
// "<r></r> text\n": the closing line feed takes the place of the trailing space. Read again, that
// line feed is collapsed to a space, which the closing line feed replaces once more, so nothing
// grows. With -C as well the space is kept, and the text ends " \n" both times.
const std::vector<Row> kOneRunRows = {
    // A blank that writes nothing leaves an empty element, for self-closing.
    {"compress_over_blank", kCompress, "<r> <a>\n</a></r>", "<r><a/></r>"},
    {"selfclose_over_blank_regions", opts("-l -s"), "<r><a> </a></r>", "<r>\n  <a/>\n</r>"},
    {"selfclose_not_over_blank_line_kept", opts("-s -b"), "<r><a>\n</a><b> </b></r>",
     "<r>\n  <a>\n</a>\n  <b/>\n</r>"},
    {"selfclose_over_blank_needs_matching_name", kSelfclose, "<r><a> </b></r>",
     "<r>\n  <a></b>\n</r>"},
    {"selfclose_not_over_preserved_blank", opts("-s -p=pre"),
     "<r><pre> </pre><a xml:space=\"preserve\"> </a></r>",
     "<r>\n  <pre> </pre>\n  <a xml:space=\"preserve\"> </a>\n</r>"},
    // "</>" would be read as an end tag.
    {"empty_name_not_selfclosed", kSelfclose, "<r><></></r>", "<r>\n  <></>\n</r>"},
    {"empty_name_not_selfclosed_compressed", kCompress, "<r><> </></r>", "<r><></></r>"},
    {"empty_name_selfclosed_with_space", opts("-s -S"), "<r><></></r>", "<r>\n  < />\n</r>"},
    // A line-break prefix stands for the whitespace that ends the text before it.
    {"regions_space_before_prefix", kRegions, "<p>a<em>b</em> c <em>d</em></p>",
     "<p>a\n  <em>b</em> c\n  <em>d</em></p>"},
    {"no_correction_whitespace_before_prefix", opts("-C -l"), "<p>Hello \t<b>world</b>!</p>",
     "<p>Hello\n  <b>world</b>!</p>"},
    {"no_correction_before_prefixed_end_tag", opts("-C"), "</x>text \r\n</y>", "\n</x>text\n</y>"},
    {"no_correction_whitespace_kept_elsewhere", opts("-C"), "<p>a <b>x</b> y </p>",
     "<p>a <b>x</b> y </p>"},
    // The line feed after a declaration stands for the text's first line break.
    {"text_after_declaration", kDefault, "<?xml version='1.0'?> text",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\ntext"},
    {"text_after_declaration_no_correction", opts("-C"), "<?xml version='1.0'?>\r\n text",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n text"},
    {"preserved_text_after_declaration", kPre, "<pre><?xml version='1.0'?>\n x\n</pre>",
     "<pre><?xml version=\"1.0\" encoding=\"UTF-8\"?>\n x\n</pre>"},
    // The final line feed stands for the space that corrected text ends with.
    {"eof_newline_after_text", opts("-n"), "<r/> text ", "<r></r> text\n"},
    {"eof_newline_after_text_no_correction", opts("-C -n"), "<r/> text ", "<r></r> text \n"},
    // A CR before a CR LF pair would make a new pair with its line feed.
    {"comment_crs_before_crlf", kDefault, "<r><!--a\r\r\nb\r\r\r\nc\rd--></r>",
     "<r><!--a\n\nb\n\n\nc\rd--></r>"},
    // A version is quoted so that it reads back whole.
    {"version_with_double_quote", kDefault, "<?xml version='1\"0'?><r/>",
     "<?xml version='1\"0' encoding=\"UTF-8\"?>\n<r></r>"},
    {"version_with_both_quotes", kDefault, "<?xml version=1'\"0?><r/>",
     "<?xml version=1'\"0 encoding=\"UTF-8\"?>\n<r></r>"},
};
// Folding CR LF in a comment just once would turn "a\r\r\nb" into "a\r\nb", a new pair that a
// second run would fold again; the expected text is therefore "a\n\nb", while the lone CR in
// "c\rd" stays. A version holding a double quote is written in single quotes, and one holding both
// kinds is written without quotes, since either kind would end the value early.
INSTANTIATE_TEST_SUITE_P(FormatOneRun, OneRunTable, ::testing::ValuesIn(kOneRunRows), row_name);

// The rewritten declaration names the encoding the output is in.
const std::vector<Row> kDeclarationRows = {
    {"utf16_becomes_utf8", kDefault, "<?xml version='1.1' encoding='utf-16' standalone='no'?><r/>",
     "<?xml version=\"1.1\" encoding=\"UTF-8\"?>\n<r></r>"},
    {"lower_case_utf8_kept", kDefault, "<?xml version=\"1.0\" encoding=\"utf-8\"?><r/>",
     "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<r></r>"},
    {"mixed_case_utf8_kept", kDefault, "<?xml version=\"1.0\" encoding=\"Utf-8\"?><r/>",
     "<?xml version=\"1.0\" encoding=\"Utf-8\"?>\n<r></r>"},
    {"latin1_becomes_utf8", kDefault, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r/>",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r></r>"},
    {"near_miss_becomes_utf8", kDefault, "<?xml encoding=\"UTF8\"?><?xml encoding=\" UTF-8\"?><r/>",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<?xml version=\"1.0\" "
     "encoding=\"UTF-8\"?>\n<r></r>"},
    {"empty_becomes_utf8", kDefault, "<?xml version=\"1.0\" encoding=\"\" standalone=\"yes\"?><r/>",
     "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<r></r>"},
    {"absent_becomes_utf8", kDefault, "<?xml version=\"1.0\"?>\n<r/>",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r></r>"},
};
// The encoding name is kept as written when it matches UTF-8 apart from letter case, so "Utf-8"
// stays. "UTF8" and " UTF-8" do not match and are replaced. A missing version becomes 1.0 while
// 1.1 is kept, and standalone is written only for "yes".
INSTANTIATE_TEST_SUITE_P(FormatDeclaration, FormatTable, ::testing::ValuesIn(kDeclarationRows),
                         row_name);

// xml:space="preserve" opens a preserved region like a name in `preserve`.
const std::vector<Row> kXmlSpaceRows = {
    {"opens_region", kDefault, "<r><t xml:space=\"preserve\"> a  b </t></r>",
     "<r>\n  <t xml:space=\"preserve\"> a  b </t>\n</r>"},
    {"children_get_no_prefix", kDefault,
     "<r><t xml:space='preserve'><u> x </u>\n</t><v> y </v></r>",
     "<r>\n  <t xml:space=\"preserve\"><u> x </u>\n</t>\n  <v>y</v>\n</r>"},
    {"not_first_attribute", kDefault, "<r><t z='1' xml:space='preserve'> a </t></r>",
     "<r>\n  <t z=\"1\" xml:space=\"preserve\"> a </t>\n</r>"},
    {"first_occurrence_decides", kDefault,
     "<r><t xml:space='default' xml:space='preserve'> a </t></r>",
     "<r>\n  <t xml:space=\"default\">a</t>\n</r>"},
    {"value_is_exact", kDefault,
     "<r><t xml:space='Preserve'> a </t><u xml:space='preserve '> b </u></r>",
     "<r>\n  <t xml:space=\"Preserve\">a</t>\n  <u xml:space=\"preserve \">b</u>\n</r>"},
    {"name_is_exact", kDefault, "<r><t XML:space='preserve'> a </t><u space='preserve'> b </u></r>",
     "<r>\n  <t XML:space=\"preserve\">a</t>\n  <u space=\"preserve\">b</u>\n</r>"},
    {"nested_same_name_keeps_region", kDefault,
     "<r><t xml:space='preserve'><t xml:space='preserve'>x</t> y </t></r>",
     "<r>\n  <t xml:space=\"preserve\"><t xml:space=\"preserve\">x</t> y </t>\n</r>"},
    {"other_end_tag_at_region_depth_keeps_region", kDefault,
     "<r><t xml:space='preserve'> a </u> b </r>", "<r><t xml:space=\"preserve\"> a </u> b </r>"},
    {"region_then_normal_sibling", kDefault, "<r><t xml:space='preserve'>\n</t>\n<t> c </t></r>",
     "<r>\n  <t xml:space=\"preserve\">\n</t>\n  <t>c</t>\n</r>"},
    {"inside_named_region", kPre, "<r><pre> a <t xml:space='preserve'> b </t> c </pre></r>",
     "<r>\n  <pre> a <t xml:space=\"preserve\"> b </t> c </pre>\n</r>"},
    {"compress_keeps_whitespace", kCompress, "<r>\n <t xml:space='preserve'> </t>\n</r>",
     "<r><t xml:space=\"preserve\"> </t></r>"},
};
// A region lasts until the end tag that belongs to the element that opened it. In "<t><t>x</t> y
// </t>" with both marked, the inner "</t>" leaves the region open, so the spaces around "y" stay.
// A stray "</u>" at the region's depth does not close it either, and the text up to "</r>" is then
// copied as it is. Where the attribute is repeated the first one decides, which is also the one
// that is written.
INSTANTIATE_TEST_SUITE_P(FormatXmlSpace, FormatTable, ::testing::ValuesIn(kXmlSpaceRows), row_name);

// A comment whose cleaned body ends with "-" gets a space before "-->".
const std::vector<Row> kCommentRows = {
    {"dash_at_end", kDefault, "<!-- a- -->", "<!--a- -->"},
    {"dash_before_trailing_line_break", kDefault, "<r><!--x-\r\n--></r>", "<r><!--x- --></r>"},
    {"dash_alone", kDefault, "<r><!-- - --><a/></r>", "<r>\n  <!--- -->\n  <a></a>\n</r>"},
    {"dash_inside_only", kDefault, "<!-- a-b -->", "<!--a-b-->"},
    {"empty_body", kDefault, "<!---->", "<!---->"},
};
// Without the extra space the body "a-" would end in "--->", which XML does not allow at the end
// of a comment. The space is stable: when the output is read again it is trimmed off the body and
// then added back.
INSTANTIATE_TEST_SUITE_P(FormatComment, FormatTable, ::testing::ValuesIn(kCommentRows), row_name);

// Start tags: written names, their order, encoded values and the tail.
const std::vector<Row> kAttributeRows = {
    {"shorter_names_first", kDefault, "<a zz=\"1\" b=\"2\" aaa=\"3\"/>",
     "<a b=\"2\" zz=\"1\" aaa=\"3\"></a>"},
    {"code_unit_order", kDefault, "<a B=\"1\" a=\"2\" _=\"3\"/>",
     "<a B=\"1\" _=\"3\" a=\"2\"></a>"},
    {"utf16_lengths", kDefault, "<a \U0001F600='1' \u00e9='2' ab='3' \ue000='4' z='5'/>",
     "<a z=\"5\" \u00e9=\"2\" \ue000=\"4\" ab=\"3\" \U0001F600=\"1\"></a>"},
    {"utf16_units_not_code_points", kDefault,
     "<a \ue000a='1' \U0001F600='2' \u00e9\u00e9='3' abc='4' \ud7ffa='5'/>",
     "<a \u00e9\u00e9=\"3\" \ud7ffa=\"5\" \U0001F600=\"2\" \ue000a=\"1\" abc=\"4\"></a>"},
    {"duplicates_first_wins", kDefault, "<p a='1' b='x' a='2'/>", "<p a=\"1\" b=\"x\"></p>"},
    {"duplicates_first_wins_preserved_order", opts("-a"), "<p b='x' a='1' b='y' a='2'/>",
     "<p b=\"x\" a=\"1\"></p>"},
    {"quotes_lt_and_references", kDefault, "<a t='say \"hi\" &amp; <go>'/>",
     "<a t=\"say &quot;hi&quot; &amp; &lt;go>\"></a>"},
    {"quotes_lt_and_references_encoded", opts("-E"), "<a t='say \"hi\" &amp; <go>'/>",
     "<a t=\"say &quot;hi&quot; &amp; &lt;go&gt;\"></a>"},
    {"ampersands_that_begin_no_reference", kDefault, "<a t=\"AT&T &#10; &#x1F600; &bogus &;\"/>",
     "<a t=\"AT&amp;T &#10; &#x1F600; &amp;bogus &amp;;\"></a>"},
    {"apostrophe_and_gt_only_when_encoding", kDefault, "<a t=\"it's > 1\"/>",
     "<a t=\"it's > 1\"></a>"},
    {"value_whitespace_kept", kDefault, "<a t='x\n\ty  z'/>", "<a t=\"x\n\ty  z\"></a>"},
    {"attribute_without_value", kDefault, "<input disabled/>", "<input disabled=\"\"></input>"},
    {"unquoted_values", kDefault, "<r a=1 b= 2 c=y/z d=></r>",
     "<r a=\"1\" b=\"2\" c=\"y/z\" d=\"\"></r>"},
    {"unquoted_value_encoded", opts("-E"), "<a t=a\"b&c<d'e></a>",
     "<a t=\"a&quot;b&amp;c&lt;d&apos;e\"></a>"},
    {"unquoted_value_before_selfclose", kSelfclose, "<r><br x=1/><br x=/></r>",
     "<r>\n  <br x=\"1\"/>\n  <br x=\"\"/>\n</r>"},
    {"selfclose", kSelfclose, "<a x=\"1\"></a>", "<a x=\"1\"/>"},
    {"selfclose_space", opts("-s -S"), "<a x=\"1\"></a>", "<a x=\"1\" />"},
    {"selfclose_over_dropped_whitespace", kSelfclose, "<a x=\"1\"> </a>", "<a x=\"1\"/>"},
    {"selfclose_not_over_comment", kSelfclose, "<a><!--c--></a>", "<a><!--c--></a>"},
    {"empty_forms_alike", kDefault, "<r><e></e><e/></r>", "<r>\n  <e></e>\n  <e></e>\n</r>"},
    {"empty_forms_alike_selfclose", kSelfclose, "<r><e></e><e/></r>", "<r>\n  <e/>\n  <e/>\n</r>"},
    {"empty_forms_alike_compress", kCompress, "<r><e></e><e/></r>", "<r><e/><e/></r>"},
};
INSTANTIATE_TEST_SUITE_P(AttributeRows, FormatTable, ::testing::ValuesIn(kAttributeRows), row_name);

// Every line break outside attribute values, written or copied, under each
// end-of-line style: `copied` is the default, where copied text keeps its own
// (but a comment's CR LF); from_input is lf or crlf by the first line break
// outside tags.
struct LineBreakRow {
  const char* name;
  // Kept as text instead of a FormatOptions, because the test builds the options from it and then
  // changes the end-of-line style between runs.
  const char* flags;
  std::string input;
  std::string copied, lf, crlf;
  // Tells which of the two texts above from_input must equal; there is no third form. It is false
  // for an input without line breaks, and also for "a\rb\r\nc", where the first break is a lone
  // CR. A break inside a tag is passed over, so in "attribute_values" the "\n" after the start tag
  // decides.
  bool from_input_is_crlf;
};

TEST(EndOfLine, EachStyleOnEveryKindOfLineBreak) {
  // The crlf texts show that an existing CR LF is not doubled and that a lone CR becomes a whole
  // pair; the lf texts turn both into one line feed.
  const LineBreakRow rows[] = {
      {"written", "", "<r><a/></r>", "<r>\n  <a></a>\n</r>", "<r>\n  <a></a>\n</r>",
       "<r>\r\n  <a></a>\r\n</r>", false},
      {"declaration", "", "<?xml version=\"1.0\"?>\r\n<r/>",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r></r>",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r></r>",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<r></r>", true},
      {"blank_line", "-b", "<r><a/>\r\n\r\n<b/></r>", "<r>\n  <a></a>\n\n  <b></b>\n</r>",
       "<r>\n  <a></a>\n\n  <b></b>\n</r>", "<r>\r\n  <a></a>\r\n\r\n  <b></b>\r\n</r>", true},
      {"eof_newline", "-n", "<r/>", "<r></r>\n", "<r></r>\n", "<r></r>\r\n", false},
      {"comment", "", "<r><!-- a\r\nb\rc\nd --></r>", "<r><!--a\nb\rc\nd--></r>",
       "<r><!--a\nb\nc\nd--></r>", "<r><!--a\r\nb\r\nc\r\nd--></r>", true},
      {"instruction", "", "<?pi a\r\nb\nc?><r/>", "<?pi a\r\nb\nc?><r></r>",
       "<?pi a\nb\nc?><r></r>", "<?pi a\r\nb\r\nc?><r></r>", true},
      {"cdata", "", "<r><![CDATA[a\nb\r\nc\rd]]></r>", "<r><![CDATA[a\nb\r\nc\rd]]></r>",
       "<r><![CDATA[a\nb\nc\nd]]></r>", "<r><![CDATA[a\r\nb\r\nc\r\nd]]></r>", false},
      {"cdata_compressed", "-c", "<r>\r\n<![CDATA[x\ny]]></r>", "<r><![CDATA[x\ny]]></r>",
       "<r><![CDATA[x\ny]]></r>", "<r><![CDATA[x\r\ny]]></r>", true},
      {"doctype", "", "<!DOCTYPE r [\r\n<!ENTITY e \"v\">\r\n]><r/>",
       "<!DOCTYPE r [\r\n<!ENTITY e \"v\">\r\n]><r></r>",
       "<!DOCTYPE r [\n<!ENTITY e \"v\">\n]><r></r>",
       "<!DOCTYPE r [\r\n<!ENTITY e \"v\">\r\n]><r></r>", true},
      {"preserved", "-p=pre", "<r><pre>a\r\n b\n</pre></r>", "<r>\n  <pre>a\r\n b\n</pre>\n</r>",
       "<r>\n  <pre>a\n b\n</pre>\n</r>", "<r>\r\n  <pre>a\r\n b\r\n</pre>\r\n</r>", true},
      {"xml_space", "", "<r><t xml:space='preserve'>\n a\r</t></r>",
       "<r>\n  <t xml:space=\"preserve\">\n a\r</t>\n</r>",
       "<r>\n  <t xml:space=\"preserve\">\n a\n</t>\n</r>",
       "<r>\r\n  <t xml:space=\"preserve\">\r\n a\r\n</t>\r\n</r>", false},
      // A lone CR is a line break of its own, and not CR LF.
      {"uncorrected_text", "-C", "<p>a\rb\r\nc</p>", "<p>a\rb\r\nc</p>", "<p>a\nb\nc</p>",
       "<p>a\r\nb\r\nc</p>", false},
      {"uncorrected_cr_at_end", "-C", "<p>a\r</p>", "<p>a\r</p>", "<p>a\n</p>", "<p>a\r\n</p>",
       false},
      // Attribute values are never changed, and do not decide from_input.
      {"attribute_values", "", "<r a='1\r\n2' b='3\r4'>\n<c/></r>",
       "<r a=\"1\r\n2\" b=\"3\r4\">\n  <c></c>\n</r>",
       "<r a=\"1\r\n2\" b=\"3\r4\">\n  <c></c>\n</r>",
       "<r a=\"1\r\n2\" b=\"3\r4\">\r\n  <c></c>\r\n</r>", false},
  };
  for (const LineBreakRow& row : rows) {
    // One object serves all four runs of a row. The first run needs the style still at its
    // default, so it has to come before the assignments below.
    FormatOptions options = opts(row.flags);
    EXPECT_EQ(format(row.input, options), row.copied) << row.name;
    options.end_of_line = EndOfLine::lf;
    EXPECT_EQ(format(row.input, options), row.lf) << row.name;
    options.end_of_line = EndOfLine::crlf;
    EXPECT_EQ(format(row.input, options), row.crlf) << row.name;
    options.end_of_line = EndOfLine::from_input;
    // Compared with a text already used above, so a failure here alone points to the choice of
    // style and not to the conversion.
    EXPECT_EQ(format(row.input, options), row.from_input_is_crlf ? row.crlf : row.lf) << row.name;
  }
}

// The mark is written before everything, also before an empty result; keep
// writes one for a mark that decoding drops: UTF-8 before valid UTF-8, or
// UTF-16. Bytes EF BB BF before bytes that are not UTF-8 are no mark.
TEST(ByteOrderMark, NeverAlwaysKeep) {
  using namespace std::literals;
  const std::string mark = "\xEF\xBB\xBF";
  // The UTF-16 inputs use the s suffix because they hold zero bytes: a string built from a plain
  // literal would stop at the first one. The utf16le row is 10 bytes long, 2 for the mark and 2
  // for each of its 4 characters.
  const struct {
    const char* name;
    std::string input;
    bool kept;           // keep writes a mark
    std::string result;  // without a mark
  } cases[] = {
      {"none", "<r/>", false, "<r></r>"},
      {"empty", "", false, ""},
      {"utf8", mark + "<r/>", true, "<r></r>"},
      {"only_a_mark", mark, true, ""},
      {"utf8_twice", mark + mark + "<r/>", true, mark + "<r></r>"},
      {"utf16le", "\xFF\xFE<\0r\0/\0>\0"s, true, "<r></r>"},
      {"utf16be", "\xFE\xFF\0<\0r\0/\0>"s, true, "<r></r>"},
      {"utf16_without_mark", "<\0r\0>\0\xE9\0<\0/\0r\0>\0"s, false, "<r>\u00e9</r>"},
      {"utf8_mark_before_latin1", mark + "<r>\xE9</r>", false, "\u00ef\u00bb\u00bf<r>\u00e9</r>"},
  };
  FormatOptions options;
  for (const auto& c : cases) {
    options.byte_order_mark = ByteOrderMark::always;
    // Holds for inputs with and without a mark of their own: one that decoding drops is replaced,
    // not doubled, so "utf8" gives a single mark here.
    EXPECT_EQ(format(c.input, options), mark + c.result) << c.name;
    options.byte_order_mark = ByteOrderMark::keep;
    EXPECT_EQ(format(c.input, options), (c.kept ? mark : "") + c.result) << c.name;
    // The mark has to reach the sink too, and before the other bytes; a sink that got only the
    // document would fail this comparison.
    std::string streamed;
    format_to(c.input, options, [&](std::string_view piece) { streamed += piece; });
    EXPECT_EQ(streamed, (c.kept ? mark : "") + c.result) << c.name;
  }
  // never leaves a text as it is: its mark is a character, as before.
  EXPECT_EQ(format(mark + "<r/>", kDefault), mark + "<r></r>");
  EXPECT_EQ(format(mark + "<r/>", opts("-n")), mark + "<r></r>\n");
  options.byte_order_mark = ByteOrderMark::always;
  options.eof_newline = true;
  options.end_of_line = EndOfLine::crlf;
  // An empty text still gets both additions, five bytes in all: three for the mark, then the final
  // line break in the chosen CR LF style.
  EXPECT_EQ(format("", options), mark + "\r\n");
}

// Appends of every kind and size, past the reserved room and past a piece:
// held whole or handed to a sink, the bytes come out in order, and back()
// and empty() see across what was handed over.
TEST(ResultBufferTest, AppendsComeOutInOrder) {
  // The fixed seed makes a failure repeatable. The C++ standard fixes the output of mt19937 but
  // not that of the distribution classes, so lengths and kinds are taken with a plain remainder
  // and are the same with each standard library.
  std::mt19937 random(3);
  for (const bool with_sink : {false, true}) {
    // No room, a little room and 262144 bytes. The 400 appends below come to more than a million
    // bytes on average, so they outgrow even the largest.
    for (const std::size_t reserved : {std::size_t{0}, std::size_t{100}, std::size_t{1} << 18}) {
      std::string handed_over, expected;
      const ResultSink sink = [&](std::string_view piece) { handed_over += piece; };
      // The sink is passed by address, so it is declared first and outlives the buffer. With a
      // null pointer the buffer keeps all it is given, and the result is fetched by take() at the
      // end.
      ResultBuffer out(with_sink ? &sink : nullptr);
      out.reserve(reserved);
      EXPECT_TRUE(out.empty());
      for (int k = 0; k < 400; ++k) {
        // About one draw in eight is long, up to 69999 bytes, and the others are 0 to 19. That
        // mixes many small appends with a few large ones and includes appends of nothing.
        const std::size_t length = random() % 8 == 0 ? random() % 70000 : random() % 20;
        const char c = static_cast<char>('a' + random() % 26);
        const auto kind = random() % 3;  // append a string, append copies, push_back
        // push_back adds exactly one byte, so for that kind the drawn length is put aside and the
        // reference piece is a single character.
        const std::string piece(kind == 2 ? 1 : length, c);
        if (kind == 0) {
          out.append(piece);
        } else if (kind == 1) {
          out.append(piece.size(), c);
        } else {
          out.push_back(c);
        }
        expected += piece;
        // Bytes already handed over and bytes still held must add up to all that was appended,
        // after each step, so a lost or repeated byte is caught where it happens.
        ASSERT_EQ(handed_over.size() + out.held(), expected.size()) << k;
        if (!expected.empty()) {
          // After a hand-over the buffer may hold nothing, yet back() must still name the last
          // byte appended. It is skipped while nothing has been appended, when there is no last
          // byte.
          ASSERT_EQ(out.back(), expected.back()) << k;
        }
        // Having nothing held is not the same as being empty: once a byte has been appended,
        // empty() must stay false even if that byte has gone to the sink.
        EXPECT_FALSE(out.empty() && !expected.empty()) << k;
        // Called between appends, so the next round checks the counts, back() and empty() across a
        // possible hand-over. Without a sink the bytes must still come from take() afterwards.
        out.hand_over_if_full();
      }
      // Sends what is still held to the sink, so it must come before handed_over is compared.
      out.finish();
      EXPECT_EQ(with_sink ? handed_over : out.take(), expected)
          << "sink " << with_sink << ", reserved " << reserved;
    }
  }
}

// Handed over in pieces, the result is the same; a large result of small
// tokens comes in several pieces, each well-formed UTF-8, and a long stretch of
// text goes over on its own. The line feed of -n is decided across pieces.
TEST(FormatTo, PiecesMakeTheResult) {
  // Each element is 26 bytes, so the input is about 520000 bytes of small tokens. Characters of
  // two and four bytes stand in each one, which makes a cut inside a character likely to show if
  // pieces were divided by size alone.
  std::string many;
  for (int k = 0; k < 20000; ++k) many += "<p id=\"\u00e9\">caf\u00e9  \U0001F600</p>";
  const std::string long_text(100000, 'x');
  const struct {
    const char* name;
    std::string text;
    FormatOptions options;
    // True demands at least two pieces; false accepts one or none, so it also fits the empty text,
    // which may not call the sink with an empty piece. The unclosed doctype ends in its own line
    // feed, so -n adds nothing and it arrives whole.
    bool several_pieces;
  } cases[] = {
      {"empty", "", kDefault, false},
      {"empty with -n", "", opts("-n"), false},
      {"small", "<a> b </a>", opts("-n"), false},
      {"many tokens", "<r>" + many + "</r>", kDefault, true},
      {"many tokens, -c", "<r>" + many + "</r>", kCompress, true},
      // The whitespace that ends a text is held until the next token.
      {"long text ending in a line feed, -C -n", long_text + "\n", opts("-C -n"), true},
      {"long doctype ending in a line feed, -n", "<!DOCTYPE " + long_text + "\n", opts("-n"),
       false},
      {"long text, -C -n", long_text, opts("-C -n"), true},
      {"long text between tags", "<a>" + long_text + "</a><b/>", kDefault, true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> pieces;
    // Copies each view into a string at once, so the checks below do not depend on the bytes
    // staying in place after the call returns.
    format_to(c.text, c.options, [&](std::string_view piece) { pieces.emplace_back(piece); });
    std::string joined;
    for (const std::string& piece : pieces) {
      EXPECT_FALSE(piece.empty()) << c.name;
      // Checked piece by piece, since a character split between two pieces would still look right
      // in the joined text.
      EXPECT_TRUE(is_valid_utf8(piece)) << c.name;
      joined += piece;
    }
    // Ties the two entry points together: handing over in pieces may change where the text is
    // divided, but not its bytes.
    EXPECT_EQ(joined, format(c.text, c.options)) << c.name;
    EXPECT_EQ(pieces.size() > 1, c.several_pieces) << c.name << ": " << pieces.size() << " pieces";
  }
}

// Bytes that are not UTF-8 are decoded by decode_input's rules before they are
// formatted, so that the result is UTF-8 whatever the input.
TEST(FormatBytes, NotUtf8IsDecodedFirst) {
  // A byte E9 or C3 before "<" does not form a UTF-8 character, so it is read as one character by
  // itself. In the windows-1252 row the declared name is what turns 93 and 94 into curly quotes,
  // and the declaration is then rewritten to UTF-8. The UTF-16 row gives its length, 18, because a
  // literal with zero bytes would otherwise be cut at the first.
  const struct {
    const char* name;
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"ISO-8859-1", "<a>caf\xE9</a>", "<a>caf\u00e9</a>"},
      {"a truncated sequence", "<a>x\xC3</a>", "<a>x\u00c3</a>"},
      {"the declared windows-1252",
       "<?xml version=\"1.0\" encoding=\"windows-1252\"?><q>\x93hi\x94</q>",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<q>\u201chi\u201d</q>"},
      {"UTF-16 with a byte-order mark", std::string("\xFF\xFE<\0a\0>\0\xE9\0<\0/\0a\0>\0", 18),
       "<a>\u00e9</a>"},
      {"UTF-8, as it is", "\xEF\xBB\xBF<a>caf\u00e9</a>", "\xEF\xBB\xBF<a>caf\u00e9</a>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format(c.bytes, kDefault), c.expected) << c.name;
    std::string streamed;
    // The streaming call takes the raw bytes as well, so decoding has to happen on this path too.
    format_to(c.bytes, kDefault, [&](std::string_view piece) { streamed += piece; });
    EXPECT_EQ(streamed, c.expected) << c.name;
  }
}

TEST(AttributeEncoding, References) {
  struct Case {
    std::string_view value;
    std::string_view plain;    // encode_attributes false
    std::string_view encoded;  // encode_attributes true
  };
  // An ampersand is copied only when it begins a complete reference. In "&&amp;" the first one
  // does not and becomes "&amp;", while the second does and stays. Numeric forms need a digit
  // after "#" or a hexadecimal digit after a small "x", and a final semicolon, so "&#X41;" and
  // "&#12a;" are escaped. The form alone is tested: "&#0;" passes. A name may not begin with a
  // digit, a hyphen or a full stop, though it may contain them.
  const Case cases[] = {
      {"plain", "plain", "plain"},
      {"a<b \"q\"", "a&lt;b &quot;q&quot;", "a&lt;b &quot;q&quot;"},
      {"x > 'y'", "x > 'y'", "x &gt; &apos;y&apos;"},
      {"line\n\ttab\r", "line\n\ttab\r", "line\n\ttab\r"},
      {"&", "&amp;", "&amp;"},
      {"&&amp;", "&amp;&amp;", "&amp;&amp;"},
      {"&amp", "&amp;amp", "&amp;amp"},
      {"&amp;&lt;&gt;&quot;&apos;", "&amp;&lt;&gt;&quot;&apos;", "&amp;&lt;&gt;&quot;&apos;"},
      {"&#10;&#x1F600;&#xaF09;&#0;", "&#10;&#x1F600;&#xaF09;&#0;", "&#10;&#x1F600;&#xaF09;&#0;"},
      {"&#; &#x; &#X41; &#xAg; &#12a; &#x1F600",
       "&amp;#; &amp;#x; &amp;#X41; &amp;#xAg; &amp;#12a; &amp;#x1F600",
       "&amp;#; &amp;#x; &amp;#X41; &amp;#xAg; &amp;#12a; &amp;#x1F600"},
      {"&1a; &-a; &.a; &a b; &;", "&amp;1a; &amp;-a; &amp;.a; &amp;a b; &amp;;",
       "&amp;1a; &amp;-a; &amp;.a; &amp;a b; &amp;;"},
      {"&a.b-c:d_9; &_x; &:x; &A1;", "&a.b-c:d_9; &_x; &:x; &A1;", "&a.b-c:d_9; &_x; &:x; &A1;"},
      {"&\u00e9; &a\u00e9-1; &\u65e5\u672c;", "&\u00e9; &a\u00e9-1; &\u65e5\u672c;",
       "&\u00e9; &a\u00e9-1; &\u65e5\u672c;"},
      {"a&b;c&d", "a&b;c&amp;d", "a&b;c&amp;d"},
      {"&a\u00a0b;", "&a\u00a0b;", "&a\u00a0b;"},
  };
  for (const Case& c : cases) {
    ResultBuffer plain;
    // Something already in the buffer shows that encode_attribute appends and leaves earlier bytes
    // alone; the second buffer below starts empty to cover that case too.
    plain.append("=");
    encode_attribute(plain, c.value, false);
    EXPECT_EQ(plain.take(), std::string("=").append(c.plain)) << "value: " << c.value;
    ResultBuffer encoded;
    encode_attribute(encoded, c.value, true);
    EXPECT_EQ(encoded.take(), c.encoded) << "value: " << c.value;
  }
}

TEST(AttributeOrder, Utf16NameLess) {
  // Each pair is in ascending order.
  const std::pair<std::string_view, std::string_view> ordered[] = {
      {"zz", "aaa"},
      {"B", "a"},
      {"_", "a"},
      {"a-b", "a:b"},
      {"a", "\u00e9"},
      {"\u00e9", "\ue000"},
      {"\u00e9", "ab"},          // one code unit, two bytes
      {"\ue000", "ab"},          // one code unit, three bytes
      {"\ufffd", "\U0001F600"},  // one code unit against a surrogate pair
      {"ab", "\U0001F600"},
      {"\u00e9\u00e9", "\U0001F600"},
      {"\ud7ffa", "\U0001F600"},  // D7FF before D83D
      {"\U0001F600", "\ue000a"},  // D83D before E000
      {"\U0001F600", "\uffff\uffff"},
      {"\U0001F600a", "\ue000ab"},
      {"\U0001F600", "abc"},  // two code units before three
      {"\U0001F600\U0001F600", "abcde"},
      {"\U0001F600\U0001F600", "\U0001F601\u00e9\u00e9"},
  };
  // Both directions are tested because a sort needs a strict order: if a name were less than
  // another and also the other way round, std::stable_sort would have undefined behaviour.
  for (const auto& [lo, hi] : ordered) {
    EXPECT_TRUE(utf16_name_less(lo, hi)) << lo << " < " << hi;
    EXPECT_FALSE(utf16_name_less(hi, lo)) << hi << " < " << lo;
  }
  // A name must not be less than itself, the empty name included, for the same reason.
  for (std::string_view name : {"", "a", "\u00e9", "\U0001F600"})
    EXPECT_FALSE(utf16_name_less(name, name)) << name;
}

// Attribute lists short (ordered in place) and long (names compared by their
// first bytes before the rest): random names sharing long prefixes, with
// characters of every UTF-8 length and repeats, come out as utf16_name_less
// orders them, or in the written order with -a, first occurrence kept.
TEST(AttributeOrder, ListsMatchUtf16NameLess) {
  // The seven-letter piece gives names long common beginnings, so that they differ late. The zero
  // byte needs its length written out, since a string_view made from the literal alone would be
  // empty.
  const std::string_view pieces[] = {
      "a", "b", "aaaaaaa", "\u00e9", "\ue000", "\U0001F600", std::string_view("\0", 1)};
  // Compression writes the tag as one "<t .../>" without an end tag or line breaks, so the
  // expected text is simply the attribute list between fixed ends.
  FormatOptions written_order = kCompress;
  written_order.preserve_attributes = true;
  std::mt19937 random(7);
  // The first pair gives lists of 17 to 56 names and the second 2 to 16, so the two ranges meet
  // without overlapping and both ways of ordering are reached.
  for (const auto& [shortest, spread] : {std::pair{17u, 40u}, std::pair{2u, 15u}}) {
    for (int round = 0; round < 200; ++round) {
      std::vector<std::string> names(shortest + random() % spread);
      for (std::string& name : names) {
        // Joins one to four pieces, so a name is not empty. With seven pieces and many one-piece
        // names, repeats turn up by chance and need no special case.
        for (std::size_t k = 1 + random() % 4; k > 0; --k)
          name += pieces[random() % std::size(pieces)];
      }
      std::string input = "<t";
      // The value is the position in the list, so when a name is repeated the output shows which
      // occurrence was kept.
      for (std::size_t k = 0; k < names.size(); ++k)
        input += " " + names[k] + "=\"" + std::to_string(k) + "\"";
      input += "/>";
      std::vector<std::size_t> order;  // first occurrences, then sorted
      for (std::size_t k = 0; k < names.size(); ++k) {
        // The search covers only the names before k and returns its end, names.begin() + k, when
        // none is equal. With names a, b, a the positions 0 and 1 are kept and 2 is left out.
        if (std::find(names.begin(), names.begin() + k, names[k]) == names.begin() + k)
          order.push_back(k);
      }
      const auto written = [&](const std::vector<std::size_t>& positions) {
        std::string tag = "<t";
        for (std::size_t k : positions) tag += " " + names[k] + "=\"" + std::to_string(k) + "\"";
        return tag + "/>";
      };
      // Must run before the sort: until then the positions are ascending, which is exactly the
      // written order without the repeats.
      ASSERT_EQ(format(input, written_order), written(order)) << names.size() << " " << round;
      // Uses utf16_name_less itself as the reference, so this test shows that format() agrees with
      // that function; whether the function is right is the business of the pairs in the test
      // above.
      std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
        return utf16_name_less(names[x], names[y]);
      });
      ASSERT_EQ(format(input, kCompress), written(order)) << names.size() << " " << round;
    }
  }
}

// The indentation a plan writes before markup at a level; nothing when it
// writes no line breaks.
TEST(IndentPrefix, Rows) {
  struct Case {
    std::uint32_t level;
    // Signed, because a negative indent is accepted and means no line breaks, just as zero does.
    std::int32_t indent;
    std::string_view indent_char;
    bool compress;
    std::string_view expected;
  };
  const Case cases[] = {
      {0, 2, " ", false, "\n"},
      {3, 2, " ", false, "\n      "},
      {2, 1, "\t", false, "\n\t\t"},
      {2, 4, "", false, "\n        "},
      {1, 2, "ab", false, "\naa"},
      {2, 2, "\u00e9", false, "\n\u00e9\u00e9\u00e9\u00e9"},
      {1, 3, "\u65e5\u672c", false, "\n\u65e5\u65e5\u65e5"},
      {2, 1, "\U0001F600", false, "\n\U0001F600\U0001F600"},
      {1, 2, "\U0001F600\u00e9", false, "\n\U0001F600\U0001F600"},
      {5, 0, "x", false, ""},
      {0, 0, " ", false, ""},
      {5, 2, " ", true, ""},
      {0, 2, " ", true, ""},
      {1, -2, " ", false, ""},
      {0, -2, " ", false, ""},
  };
  for (const Case& c : cases) {
    FormatOptions options;
    options.indent = c.indent;
    options.indent_char = c.indent_char;
    options.compress = c.compress;
    const FormatPlan plan = make_plan(options);
    ResultBuffer out;
    out.append("<a>");
    // indent_prefix is called only for a plan that writes line breaks. For an indent of zero or
    // less, and under compression, the buffer must stay at "<a>", so those rows test make_plan.
    if (plan.line_breaks) indent_prefix(out, c.level, plan);
    EXPECT_EQ(out.take(), std::string("<a>").append(c.expected))
        << "level " << c.level << ", indent " << c.indent << ", char "
        << ::testing::PrintToString(c.indent_char) << ", compress " << c.compress;
  }
}

TEST(FormatHelpers, IsEmptyStr) {
  // The empty string counts as blank, along with the four whitespace characters of XML, alone or
  // mixed.
  for (std::string_view s : {"", " ", "\t", "\r", "\n", " \t\r\n "})
    EXPECT_TRUE(is_empty_str(s)) << ::testing::PrintToString(s);
  // None of these is XML whitespace, although some libraries class several of them as spaces;
  // treating one as blank would let the formatter drop it as layout. The zero byte is given a
  // length of 1, since without it the view would be empty and so count as blank.
  const std::string_view not_blank[] = {"\u00a0", " a ",    "\f",      "\v",
                                        "\ufeff", "\u2028", " \u3000", std::string_view("\0", 1)};
  for (std::string_view s : not_blank) EXPECT_FALSE(is_empty_str(s)) << ::testing::PrintToString(s);
}

TEST(FormatHelpers, StrContains) {
  const std::vector<std::string> list = {"pre", "code"};
  EXPECT_TRUE(str_contains(list, "code"));
  EXPECT_TRUE(str_contains(list, "pre"));
  // The match is on a whole entry and exact in case, so neither a beginning of "pre" nor a longer
  // word containing it is found.
  for (std::string_view s : {"PRE", "pr", "pre ", "", "x:pre", "precode"})
    EXPECT_FALSE(str_contains(list, s)) << s;
  // An entry is compared as one unit and is not split at spaces, so "a b" does not stand for two
  // names.
  const std::vector<std::string> spaced = {"a b"};
  EXPECT_FALSE(str_contains(spaced, "a"));
  EXPECT_FALSE(str_contains(std::vector<std::string>{}, "pre"));
  // An empty list contains nothing, not even the empty string.
  EXPECT_FALSE(str_contains(std::vector<std::string>{}, ""));
}

}  // namespace
}  // namespace pelmot
