// Tokenizer rows (text, dumped tokens) per construct, token-array invariants on
// random markup, linear time on repetitive input, trim_str and get_attr.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "token_dump.hpp"
#include "tokenize/tokens.hpp"

namespace {

using pelmot::parse_xml;

// One table entry: the markup to parse and its expected dump. Both views refer to string literals,
// so they stay valid for the whole run, and a literal turned into a view this way ends at its
// first NUL.
struct Row {
  std::string_view text;
  std::string_view tokens;  // dump_tokens of the expected array
};

// Escapes with the dump's own helper, so that texts in failure messages have the same form as the
// expected token strings.
std::string show(std::string_view s) {
  std::string out;
  token_dump_detail::append_quoted(out, s);
  return out;
}

// The text in a heap buffer of exactly its size, so that a read past its end is a
// read past the allocation (caught under AddressSanitizer).
struct ExactCopy {
  // Members are initialised in declaration order, so buffer must stay declared before text, which
  // takes its address. No terminating NUL is added.
  explicit ExactCopy(std::string_view s)
      : buffer(new char[s.size()]), text(buffer.get(), s.size()) {
    std::copy(s.begin(), s.end(), buffer.get());
  }
  // Owns the bytes that text views, so the object must outlive any token array parsed from it.
  std::unique_ptr<char[]> buffer;
  std::string_view text;
};

// The four XML whitespace characters. std::isspace would also accept vertical tab and form feed,
// which the tokenizer keeps as ordinary characters.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Compares single bytes, so chars should be ASCII: one byte of a longer UTF-8 character could
// match inside a different character. An empty s gives false.
bool contains_any(std::string_view s, std::string_view chars) {
  return s.find_first_of(chars) != std::string_view::npos;
}

// Checks the guarantees every token array gives, whatever the text: the CDATA
// triple, Text adjacency and emptiness, the delimiters no token can hold, and
// that every non-empty view lies inside `text`, in document order, and holds
// whole UTF-8 characters.
void check_invariants(std::string_view text, const pelmot::TokenArray& array) {
  const auto& tokens = array.tokens;
  const char* const begin = text.data();
  const char* const end = text.data() + text.size();
  const char* covered = begin;  // end of the last view seen
  const pelmot::OpenTag* previous_tag = nullptr;
  // End of the last accepted attribute range. The next tag's range must not begin before it, so
  // two tags cannot share an attribute.
  std::size_t attributes_seen = 0;

  // ADD_FAILURE records the failure and lets the function go on, so one bad array can report
  // several broken rules.
  auto fail = [&](std::size_t k, const std::string& what) {
    ADD_FAILURE() << what << " at token " << k << "\n  text:   " << show(text)
                  << "\n  tokens: " << dump_tokens(array);
  };
  // UTF-8 continuation bytes have the form 10xxxxxx: 0xA9 & 0xC0 is 0x80, whereas the lead byte
  // 0xC3 gives 0xC0 and ASCII gives 0x00 or 0x40.
  auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
  // A view cuts a character when it begins on a continuation byte or when the byte right after it
  // is one. It needs a non-empty view already known to lie inside the text; the comparison with
  // end keeps it from reading past the buffer.
  auto splits_character = [&](std::string_view v) {
    return continuation(v.front()) ||
           (v.data() + v.size() < end && continuation(v.data()[v.size()]));
  };
  // Applies the rules from the most basic up: inside the text, whole characters, document order. A
  // view that passes moves covered to its own end, so the next one may touch it but not overlap
  // it. With ordered false the order is not checked and covered stays where it is.
  auto view = [&](std::size_t k, std::string_view v, bool ordered = true) {
    // An empty view, such as the value of a bare attribute name, has no bytes to place, so where
    // it points is not checked.
    if (v.empty()) return;
    if (v.data() < begin || v.data() + v.size() > end)
      fail(k, "view " + show(v) + " outside the text");
    else if (splits_character(v))
      fail(k, "view " + show(v) + " cuts a UTF-8 sequence");
    else if (!ordered)
      return;
    else if (v.data() < covered)
      fail(k, "view " + show(v) + " out of document order");
    else
      covered = v.data() + v.size();
  };

  for (std::size_t k = 0; k < tokens.size(); ++k) {
    const auto& token = tokens[k];
    // True for the middle of a CDataStart, Text, CDataEnd triple. Both neighbours must exist, so
    // it is false for the first and the last token. The Text rules below depend on it, because
    // CDATA content may be empty and may hold "<".
    const bool in_cdata = k > 0 && k + 1 < tokens.size() &&
                          std::holds_alternative<pelmot::CDataStart>(tokens[k - 1]) &&
                          std::holds_alternative<pelmot::CDataEnd>(tokens[k + 1]);
    // The size test comes first so that the two lookaheads stay in range. Together with the
    // CDataEnd check after it, this makes the markers occur only as the two ends of a complete
    // triple.
    if (std::holds_alternative<pelmot::CDataStart>(token) &&
        !(k + 2 < tokens.size() && std::holds_alternative<pelmot::Text>(tokens[k + 1]) &&
          std::holds_alternative<pelmot::CDataEnd>(tokens[k + 2])))
      fail(k, "CDataStart not followed by Text and CDataEnd");
    // k >= 2 has to be tested first: k is unsigned, so k - 2 would wrap round to a huge index for
    // the first two tokens.
    if (std::holds_alternative<pelmot::CDataEnd>(token) &&
        !(k >= 2 && std::holds_alternative<pelmot::CDataStart>(tokens[k - 2]) &&
          std::holds_alternative<pelmot::Text>(tokens[k - 1])))
      fail(k, "CDataEnd not preceded by CDataStart and Text");

    if (const auto* text_token = std::get_if<pelmot::Text>(&token)) {
      // Neighbouring runs of text must come out as one token. Text right after a CDATA section is
      // allowed, as the CDataEnd marker stands between them.
      if (k > 0 && std::holds_alternative<pelmot::Text>(tokens[k - 1])) fail(k, "adjacent Text");
      if (in_cdata) {
        // A section ends at its first "]]>", so its content cannot hold one. Ordinary text can,
        // since "]]>" means nothing outside a section.
        if (text_token->content.find("]]>") != std::string_view::npos)
          fail(k, "CDATA holds \"]]>\"");
      } else {
        if (text_token->content.empty()) fail(k, "empty Text outside CDATA");
        if (contains_any(text_token->content, "<")) fail(k, "Text holds \"<\"");
      }
      view(k, text_token->content);
    } else if (const auto* open = std::get_if<pelmot::OpenTag>(&token)) {
      // "=" is missing from this set on purpose of the grammar: <a="1"> is a tag whose whole name
      // is a="1". Attribute names, checked below, do end at "=".
      if (contains_any(open->name, " \t\n\r/>")) fail(k, "tag name holds a delimiter");
      view(k, open->name);
      // Must come before attributes_of, which would otherwise build a span from a range that is
      // reversed or reaches past the attribute array.
      if (open->attributes_begin > open->attributes_end ||
          open->attributes_end > array.attributes.size() ||
          open->attributes_begin < attributes_seen) {
        fail(k, "bad attribute range");
        continue;
      }
      attributes_seen = open->attributes_end;
      for (const auto& attribute : array.attributes_of(*open)) {
        if (contains_any(attribute.name, " \t\n\r/=>")) fail(k, "attribute name holds a delimiter");
        // Name before value, one attribute after another, is the order in the text, which the
        // covered position relies on.
        view(k, attribute.name);
        view(k, attribute.value);
      }
      // Kept for the next token, which may be the CloseTag of a self-closing tag. The continue
      // skips the reset at the end of the loop.
      previous_tag = open;
      continue;
    } else if (const auto* close = std::get_if<pelmot::CloseTag>(&token)) {
      if (contains_any(close->name, " \t\n\r/>")) fail(k, "tag name holds a delimiter");
      // The second half of "<a/>" repeats the start tag's name.
      const bool self_closing = previous_tag != nullptr && k > 0 &&
                                std::holds_alternative<pelmot::OpenTag>(tokens[k - 1]) &&
                                previous_tag->name == close->name;
      // For <a x='1'/> the close name repeats the name at the start of the tag, while covered is
      // already past the value 1, so an order check would fail. <a></a> also takes this path, as
      // its tokens look the same; its close name is still checked for place and whole characters.
      view(k, close->name, !self_closing);
    } else if (const auto* comment = std::get_if<pelmot::Comment>(&token)) {
      if (comment->body.find("-->") != std::string_view::npos) fail(k, "Comment holds \"-->\"");
      view(k, comment->body);
    } else if (const auto* pi = std::get_if<pelmot::ProcessingInstruction>(&token)) {
      // "<" and "/" are not delimiters here: in "<?a<?a" the first target is "a<".
      if (contains_any(pi->target, " \t\n\r?>")) fail(k, "PI target holds a delimiter");
      // The empty case is tested first because front() and back() are undefined on an empty view.
      if (!pi->content.empty() && (is_space(pi->content.front()) || is_space(pi->content.back())))
        fail(k, "PI content not trimmed");
      if (pi->content.find("?>") != std::string_view::npos) fail(k, "PI content holds \"?>\"");
      view(k, pi->target);
      view(k, pi->content);
    } else if (const auto* doctype = std::get_if<pelmot::Doctype>(&token)) {
      // Unlike a comment body, this markup keeps its opening characters. Its end is not checked,
      // since a declaration cut off by the end of the text has no closing ">".
      if (!doctype->markup.starts_with("<!")) fail(k, "Doctype without \"<!\"");
      view(k, doctype->markup);
    } else if (const auto* decl = std::get_if<pelmot::XmlDecl>(&token)) {
      // The pseudo-attributes may stand in any order; "1.0" may be the default.
      std::vector<std::string_view> views;
      // A version read from the text joins the views to be checked. One that points elsewhere is
      // accepted only as the default "1.0", which <?xml?> gives.
      if (decl->version.data() >= begin && decl->version.data() < end)
        views.push_back(decl->version);
      else if (decl->version != "1.0")
        fail(k, "version " + show(decl->version) + " outside the text");
      if (decl->encoding) views.push_back(*decl->encoding);
      // Sorting by address restores document order: in <?xml encoding="a b" version=1.1?> the
      // encoding stands first, and checking the version before it would report a false order
      // failure.
      std::sort(views.begin(), views.end(),
                [](std::string_view a, std::string_view b) { return a.data() < b.data(); });
      for (const auto v : views) view(k, v);
    }
    // After any token other than an accepted OpenTag, a following CloseTag cannot be the second
    // half of a self-closing tag.
    previous_tag = nullptr;
  }
}

// Compares each row's dump and then checks the general invariants on the same array. EXPECT_EQ
// does not stop the loop, so one run shows all the rows that differ.
void check_rows(std::span<const Row> rows) {
  for (const Row& row : rows) {
    // Declared before array and so destroyed after it, because the array's views point into this
    // buffer.
    const ExactCopy input(row.text);
    const pelmot::TokenArray array = parse_xml(input.text);
    EXPECT_EQ(dump_tokens(array), row.tokens) << "text: " << show(row.text);
    // Takes the buffer that was parsed, not row.text: the invariants compare addresses, and the
    // row's literal holds equal bytes somewhere else.
    check_invariants(input.text, array);
  }
}

// References stay as written, so "&amp;" is still five characters, and whitespace between tags
// becomes Text of its own. The tokenizer does not pair tags: "</b><a><a>" gives its three tokens
// in order, with no error and nothing added.
TEST(Tokenizer, TextAndWholeDocuments) {
  const Row rows[] = {
      {"", ""},
      {"abc", R"(Text "abc")"},
      {" \t\r\n", R"(Text " \t\r\n")"},
      {"a&amp;b > c ]]> d?>", R"(Text "a&amp;b > c ]]> d?>")"},
      {"é€😀", R"(Text "\u{E9}\u{20AC}\u{1F600}")"},
      {"<a>t</a>", R"(OpenTag a | Text "t" | CloseTag a)"},
      {"<a/>", R"(OpenTag a | CloseTag a)"},
      {"<a x='1'/>", R"(OpenTag a [x="1"] | CloseTag a)"},
      {"<a>\n  <b/>\n</a>",
       R"(OpenTag a | Text "\n  " | OpenTag b | CloseTag b | Text "\n" | CloseTag a)"},
      {"<a  x='&amp;'>t &lt; u</a>", R"(OpenTag a [x="&amp;"] | Text "t &lt; u" | CloseTag a)"},
      {"<p:a xmlns:p='u'>x</p:a>", R"(OpenTag p:a [xmlns:p="u"] | Text "x" | CloseTag p:a)"},
      {"</b><a><a>", R"(CloseTag b | OpenTag a | OpenTag a)"},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE r>\n"
       "<r a=\"1\"><!-- c --><![CDATA[<x>]]><?pi d?></r>\n",
       R"(XmlDecl 1.0 enc=UTF-8 | Text "\n" | Doctype "<!DOCTYPE r>" | Text "\n" | )"
       R"(OpenTag r [a="1"] | Comment " c " | CDataStart | Text "<x>" | CDataEnd | PI pi "d" | )"
       R"(CloseTag r | Text "\n")"},
  };
  check_rows(rows);
}

// The "/" that ends a start tag yields a CloseTag at once, so in "<a/x>" the tokens are OpenTag a
// and CloseTag a, and reading goes on at "x>" as text. Repeated attributes are all kept, and none
// needs whitespace after a closing quote. In "a < b" the space right after "<" makes the tag name
// empty, and b becomes an attribute without a value.
TEST(Tokenizer, StartTags) {
  const Row rows[] = {
      // Attribute values: raw between the quotes, the other quote included.
      {"<a b='x>y'>", R"(OpenTag a [b="x>y"])"},
      {R"(<a b="x'y" c='p"q'>)", R"(OpenTag a [b="x'y" c="p\"q"])"},
      {"<a b='1\n<c/>'>", R"(OpenTag a [b="1\n<c/>"])"},
      {"<a b='1'c='2'>", R"(OpenTag a [b="1" c="2"])"},
      {"<p a='1' a='2'/>", R"(OpenTag p [a="1" a="2"] | CloseTag p)"},
      {"<é a='😀'>", R"(OpenTag "\u{E9}" [a="\u{1F600}"])"},
      // Names without values, stray "=".
      {"<a b c>", R"(OpenTag a [b="" c=""])"},
      {"<a =>", R"(OpenTag a [""=""])"},
      {"<a 'x'>", R"(OpenTag a ['x'=""])"},
      // Whitespace around "=" before a quote.
      {"<a x = 'v'>", R"(OpenTag a [x="v"])"},
      {"<a\tb\n=\r'v'\n>", R"(OpenTag a [b="v"])"},
      {"<a x =\n\t\"v\">", R"(OpenTag a [x="v"])"},
      {"<a x= 'v' y = \"w\" z>", R"(OpenTag a [x="v" y="w" z=""])"},
      {"<a x= >", R"(OpenTag a [x=""])"},
      // "/" ends the tag whether or not ">" follows.
      {"<a x/>", R"(OpenTag a [x=""] | CloseTag a)"},
      {"<a/x>", R"(OpenTag a | CloseTag a | Text "x>")"},
      {"<a/ >", R"(OpenTag a | CloseTag a | Text " >")"},
      {"<a x/='1'>", R"(OpenTag a [x=""] | CloseTag a | Text "='1'>")"},
      // Names end only at whitespace, "/" or ">".
      {"<a<b>", R"(OpenTag a<b)"},
      {"<a=\"1\">", R"(OpenTag "a=\"1\"")"},
      {"<a\u00A0b\vc>", R"(OpenTag "a\u{A0}b\x{B}c")"},
      {"<>", R"(OpenTag "")"},
      {"a < b", R"(Text "a " | OpenTag "" [b=""])"},
  };
  check_rows(rows);
}

// A value that does not begin with a quote runs to whitespace, ">" or "/>";
// every other character, "/" and quotes included, belongs to it.
TEST(Tokenizer, UnquotedValues) {
  // In "<a x=1//>" the first "/" is followed by another "/" and stays in the value; the second
  // stands before ">" and ends the tag, leaving "1/". In "<a x=1 / >" the space has already ended
  // the value, so "/" ends the tag and " >" is text. At the end of the text, as in "<a x=y/", no
  // ">" follows and the "/" is kept.
  const Row rows[] = {
      {"<r a=1 b=2></r>", R"(OpenTag r [a="1" b="2"] | CloseTag r)"},
      {"<a x= y>", R"(OpenTag a [x="y"])"},
      {"<a x =\n\ty\tz>", R"(OpenTag a [x="y" z=""])"},
      {"<a x=>", R"(OpenTag a [x=""])"},
      {"<a x=1 y='2'z=3>", R"(OpenTag a [x="1" y="2" z="3"])"},
      // "/" ends the value only before ">".
      {"<a x=y/z>", R"(OpenTag a [x="y/z"])"},
      {"<a x=/y>", R"(OpenTag a [x="/y"])"},
      {"<br x=1/>", R"(OpenTag br [x="1"] | CloseTag br)"},
      {"<a x=/>", R"(OpenTag a [x=""] | CloseTag a)"},
      {"<a x= />", R"(OpenTag a [x=""] | CloseTag a)"},
      {"<a x=1//>", R"(OpenTag a [x="1/"] | CloseTag a)"},
      {"<a x=1 />t", R"(OpenTag a [x="1"] | CloseTag a | Text "t")"},
      {"<a x=1 / >", R"(OpenTag a [x="1"] | CloseTag a | Text " >")"},
      // Quotes, "=", "<" and "&" after the first character are plain.
      {"<a x=a\"b y=c'd'>", R"(OpenTag a [x="a\"b" y="c'd'"])"},
      {"<a x=a=b>", R"(OpenTag a [x="a=b"])"},
      {"<a x=='v'>", R"(OpenTag a [x="='v'"])"},
      {"<a x=a<b>c", R"(OpenTag a [x="a<b"] | Text "c")"},
      {"<a x=<b>", R"(OpenTag a [x="<b"])"},
      {"<a x=&amp;y>", R"(OpenTag a [x="&amp;y"])"},
      {"<a x=\u00e9\U0001F600>", R"(OpenTag a [x="\u{E9}\u{1F600}"])"},
      // The end of the text.
      {"<a x=1", R"(OpenTag a [x="1"])"},
      {"<a x=/", R"(OpenTag a [x="/"])"},
      {"<a x=y/", R"(OpenTag a [x="y/"])"},
  };
  check_rows(rows);
}

// Whitespace after the name is taken into the end tag only if ">" comes straight after it. "</a
// \t\r\n>x" is therefore read through the ">", while "</a  x>" stops after the name and leaves
// both spaces in the Text "  x>". A "/" ends the name too, which makes "</a/>" a CloseTag followed
// by the text "/>".
TEST(Tokenizer, EndTags) {
  const Row rows[] = {
      {"</a>", "CloseTag a"},
      {"</p:a>", "CloseTag p:a"},
      {"</>", R"(CloseTag "")"},
      // Whitespace then ">" belongs to the end tag.
      {"</a >", "CloseTag a"},
      {"</a \t\r\n>x", R"(CloseTag a | Text "x")"},
      {"</ >", R"(CloseTag "")"},
      // Anything else after the name is left as text.
      {"</a  x>", R"(CloseTag a | Text "  x>")"},
      {"</a/>", R"(CloseTag a | Text "/>")"},
      {"</a / >", R"(CloseTag a | Text " / >")"},
      {"</a <b>", R"(CloseTag a | Text " " | OpenTag b)"},
      {"</a=b'c>", R"(CloseTag "a=b'c")"},
  };
  check_rows(rows);
}

// A body ends at the first full terminator: "<!--a--->" holds "a-", since "-->" first matches at
// the second dash. In "<!--->" only "->" follows the opener, so the comment counts as unterminated
// and those two characters are read again as text. An empty CDATA section still has its Text
// token, which keeps the triple complete.
TEST(Tokenizer, CommentsAndCData) {
  const Row rows[] = {
      {"<!--a-->", R"(Comment "a")"},
      {"<!---->", R"(Comment "")"},
      {"<!--->", R"(Comment "" | Text "->")"},
      {"<!-- a -- b -->", R"(Comment " a -- b ")"},
      {"<!--a--->", R"(Comment "a-")"},
      {"<!--<a>\n--><!--é-->x", R"(Comment "<a>\n" | Comment "\u{E9}" | Text "x")"},
      {"<![CDATA[a]]b]]>", R"(CDataStart | Text "a]]b" | CDataEnd)"},
      {"<![CDATA[]]>", R"(CDataStart | Text "" | CDataEnd)"},
      {"<![CDATA[<a>&amp;\n]]]>", R"(CDataStart | Text "<a>&amp;\n]" | CDataEnd)"},
      {"x<![CDATA[y]]><![CDATA[]]>z", R"(Text "x" | CDataStart | Text "y" | CDataEnd | )"
                                      R"(CDataStart | Text "" | CDataEnd | Text "z")"},
      // Both openers need all their characters, case-sensitively.
      {"<!-x>", R"(Doctype "<!-x>")"},
      {"<![cdata[x]]>", R"(Doctype "<![cdata[x]]>")"},
  };
  check_rows(rows);
}

// The markup ends at the first ">" met at bracket depth 0, and the depth may go below zero. In
// "<!x]]>[>[>]>" the two "]" give -2, so the first ">" is passed; "[" gives -1, and the next ">"
// is passed; "[" gives 0, and the third ">" ends it, leaving "]>" as text.
TEST(Tokenizer, OtherMarkup) {
  const Row rows[] = {
      {"<!DOCTYPE r>", R"(Doctype "<!DOCTYPE r>")"},
      {"<!>", R"(Doctype "<!>")"},
      {"<!DOCTYPE r [<!ENTITY e '>'>]>", R"(Doctype "<!DOCTYPE r [<!ENTITY e '>'>]>")"},
      {"<!ELEMENT a ANY><!ATTLIST a b CDATA #IMPLIED>",
       R"(Doctype "<!ELEMENT a ANY>" | Doctype "<!ATTLIST a b CDATA #IMPLIED>")"},
      // Only brackets count: comments and quotes inside are not special.
      {"<!DOCTYPE r [<!-- ] -->]><r/>",
       R"(Doctype "<!DOCTYPE r [<!-- ] -->" | Text "]>" | OpenTag r | CloseTag r)"},
      // A "]" before any "[" keeps ">" from ending it until the depth is back at 0.
      {"<!x]>rest<a/>", R"(Doctype "<!x]>rest<a/>")"},
      {"<!x]]>[>[>]>", R"(Doctype "<!x]]>[>[>" | Text "]>")"},
      {"<!DOCTYPE 😀 [<!ENTITY é 'ü'>]>x",
       R"(Doctype "<!DOCTYPE \u{1F600} [<!ENTITY \u{E9} '\u{FC}'>]>" | Text "x")"},
  };
  check_rows(rows);
}

// A PI runs over anything up to its "?>", even another opener: "<?a x<?b y?>" is one PI with the
// content "x<?b y". The target must be exactly "xml", in lower case, to give an XmlDecl, so XML
// and xmlx stay ordinary targets. Content is trimmed at both ends, while whitespace inside it is
// kept.
TEST(Tokenizer, ProcessingInstructions) {
  const Row rows[] = {
      {"<?pi  data  ?>", R"(PI pi "data")"},
      {"<?pi\n\tline one\r\n  line two\t?>", R"(PI pi "line one\r\n  line two")"},
      {"<? x ?>", R"(PI "" "x")"},
      {"<?\?>", R"(PI "" "")"},
      {"<?pi?>", R"(PI pi "")"},
      {"<?pi é😀 ?>", R"(PI pi "\u{E9}\u{1F600}")"},
      {"<?XML version='1.0'?>", R"(PI XML "version='1.0'")"},
      {"<?xmlx?>", R"(PI xmlx "")"},
      // The content runs to the first "?>" when the rest of the text has one.
      {"<?pi a?b?>", R"(PI pi "a?b")"},
      {"<?xml-stylesheet href=\"s.xsl?v=2\"?>", R"(PI xml-stylesheet "href=\"s.xsl?v=2\"")"},
      {"<?pi x>y?>", R"(PI pi "x>y")"},
      {"<?pi>x?>", R"(PI pi ">x")"},
      {"<?pi a?b<?q?>", R"(PI pi "a?b<?q")"},
      {"<?a x><?b y?>", R"(PI a "x><?b y")"},
      {"<?pi ?>?>", R"(PI pi "" | Text "?>")"},
      {"<?a x<?b y?>z<?c w>", R"(PI a "x<?b y" | Text "z" | PI c "w")"},
      // Without a later "?>", the first "?" or ">" ends it.
      {"<?pi x>", R"(PI pi "x")"},
      {"<?pi x>y", R"(PI pi "x" | Text "y")"},
      {"<?pi a?b", R"(PI pi "a" | Text "b")"},
      {"<?pi a ? >", R"(PI pi "a" | Text " >")"},
      {"<?pi>x", R"(PI pi "" | Text "x")"},
  };
  check_rows(rows);
}

// A missing version gives 1.0, but one given as empty stays empty. Names are case-sensitive and
// the first of a repeated name wins. Only the exact value "yes" gives standalone=yes; other
// values, "YES" and the empty one included, give no, and without the attribute the dump shows
// nothing. With no later "?>", even a "?" inside quotes ends the declaration, so encoding="x?y" is
// cut to x.
TEST(Tokenizer, XmlDeclarations) {
  const Row rows[] = {
      {"<?xml?>", "XmlDecl 1.0"},
      {"<?xml>", "XmlDecl 1.0"},
      {"<?xml version='1.1' standalone='no'?>", "XmlDecl 1.1 standalone=no"},
      {"<?xml version='' encoding='utf-8' standalone='yes'?>",
       R"(XmlDecl "" enc=utf-8 standalone=yes)"},
      {"<?xml version=?>", R"(XmlDecl "")"},
      {"<?xml encoding=''?>", R"(XmlDecl 1.0 enc="")"},
      {"<?xml standalone='YES'?>", "XmlDecl 1.0 standalone=no"},
      {"<?xml standalone=\"\"?>", "XmlDecl 1.0 standalone=no"},
      {"<?xml version='1.0' version='2.0'?>", "XmlDecl 1.0"},
      {"<?xml Version='2' ENCODING='x' xml:version='3'?>", "XmlDecl 1.0"},
      // Pseudo-attributes: whitespace around "=", unquoted values, bare names dropped.
      {"<?xml standalone = 'yes' ?>", "XmlDecl 1.0 standalone=yes"},
      {"<?xml version='1.0' foo encoding=UTF-8?>", "XmlDecl 1.0 enc=UTF-8"},
      {"<?xml version encoding='x'?>", "XmlDecl 1.0 enc=x"},
      {"<?xml encoding=\"a b\"\tversion=1.1\n?>", R"(XmlDecl 1.1 enc="a b")"},
      // The content ends at "?>", so values may hold "?" and ">".
      {"<?xml version=\"1?0\" encoding='a>b'?>", "XmlDecl 1?0 enc=a>b"},
      {"<?xml version='1.1?>", "XmlDecl 1.1"},
      // Without a later "?>", at the first "?" or ">".
      {"<?xml version='1.1' encoding='x'>rest", R"(XmlDecl 1.1 enc=x | Text "rest")"},
      {"<?xml version=\"1.1\" encoding=\"x?y\">", R"(XmlDecl 1.1 enc=x | Text "y\">")"},
      // Anywhere, any number of times.
      {"<r><?xml version='1.1'?></r><?xml?>", "OpenTag r | XmlDecl 1.1 | CloseTag r | XmlDecl 1.0"},
  };
  check_rows(rows);
}

// The end of the text closes whatever is open, and no error is raised. An unclosed quote takes all
// the rest as its value. For "<!-- abc" four characters follow the opener: the body keeps " a" and
// "bc" is read again. In "<!--x<a" the two characters read again are "<a", which become a tag.
// With two characters or fewer the body is empty.
TEST(Tokenizer, TextEndingInsideAConstruct) {
  const Row rows[] = {
      {"<", R"(OpenTag "")"},
      {"<a", "OpenTag a"},
      {"<a x", R"(OpenTag a [x=""])"},
      {"<a x=", R"(OpenTag a [x=""])"},
      {"<a x= ", R"(OpenTag a [x=""])"},
      {"<a x = '", R"(OpenTag a [x=""])"},
      {"<a x='1", R"(OpenTag a [x="1"])"},
      {"<a x='1>\n<b/>", R"(OpenTag a [x="1>\n<b/>"])"},
      {"<a/", R"(OpenTag a | CloseTag a)"},
      {"</", R"(CloseTag "")"},
      {"</a", "CloseTag a"},
      {"</a ", R"(CloseTag a | Text " ")"},
      {"</a \n", R"(CloseTag a | Text " \n")"},
      // Comments and CDATA: the body stops short of the last two characters,
      // which are read again as text or markup.
      {"<!--", R"(Comment "")"},
      {"<!---", R"(Comment "" | Text "-")"},
      {"<!--x", R"(Comment "" | Text "x")"},
      {"<!-- abc", R"(Comment " a" | Text "bc")"},
      {"<!--a--", R"(Comment "a" | Text "--")"},
      {"<!--x<a>", R"(Comment "x<" | Text "a>")"},
      {"<!--x<a", R"(Comment "x" | OpenTag a)"},
      {"<![CDATA[", R"(CDataStart | Text "" | CDataEnd)"},
      {"<![CDATA[x", R"(CDataStart | Text "" | CDataEnd | Text "x")"},
      {"<![CDATA[abc", R"(CDataStart | Text "a" | CDataEnd | Text "bc")"},
      {"<![CDATA[ab]]", R"(CDataStart | Text "ab" | CDataEnd | Text "]]")"},
      {"<![CDATA[x<!", R"(CDataStart | Text "x" | CDataEnd | Doctype "<!")"},
      {"<![CDATA[x</", R"(CDataStart | Text "x" | CDataEnd | CloseTag "")"},
      {"<!", R"(Doctype "<!")"},
      {"<!-", R"(Doctype "<!-")"},
      {"<![CDATA", R"(Doctype "<![CDATA")"},
      {"<!DOCTYPE r [<!ENTITY e 'v'>", R"(Doctype "<!DOCTYPE r [<!ENTITY e 'v'>")"},
      {"<?", R"(PI "" "")"},
      {"<?pi", R"(PI pi "")"},
      {"<?pi data ", R"(PI pi "data")"},
      {"<?pi a?", R"(PI pi "a")"},
      {"<?xml", "XmlDecl 1.0"},
      {"<?xml version='1.1", "XmlDecl 1.1"},
  };
  check_rows(rows);
}

// The last two characters of an unterminated comment or CDATA section are
// characters, not bytes: two-, three- and four-byte UTF-8 sequences stay whole.
TEST(Tokenizer, UnterminatedBodiesCountCharacters) {
  // "<!-- 😀" has five bytes after the opener but only two characters, so the body is empty and
  // both are read again. Stepping back two bytes would cut the four-byte emoji in half. In
  // "<![CDATA[x]]é" the last two characters are "]" and "é", which leaves "x]" in the section.
  const Row rows[] = {
      {"<!-- 😀", R"(Comment "" | Text " \u{1F600}")"},
      {"<!--€", R"(Comment "" | Text "\u{20AC}")"},
      {"<!--éé", R"(Comment "" | Text "\u{E9}\u{E9}")"},
      {"<!--abéé", R"(Comment "ab" | Text "\u{E9}\u{E9}")"},
      {"<!--x中文", R"(Comment "x" | Text "\u{4E2D}\u{6587}")"},
      {"<!--😀😀😀", R"(Comment "\u{1F600}" | Text "\u{1F600}\u{1F600}")"},
      {"<!--é€😀", R"(Comment "\u{E9}" | Text "\u{20AC}\u{1F600}")"},
      {"<!--a-é", R"(Comment "a" | Text "-\u{E9}")"},
      {"é<!--é€", R"(Text "\u{E9}" | Comment "" | Text "\u{E9}\u{20AC}")"},
      {"<![CDATA[😀", R"(CDataStart | Text "" | CDataEnd | Text "\u{1F600}")"},
      {"<![CDATA[éé", R"(CDataStart | Text "" | CDataEnd | Text "\u{E9}\u{E9}")"},
      {"<![CDATA[a中文", R"(CDataStart | Text "a" | CDataEnd | Text "\u{4E2D}\u{6587}")"},
      {"<![CDATA[😀😀😀", R"(CDataStart | Text "\u{1F600}" | CDataEnd | Text "\u{1F600}\u{1F600}")"},
      {"<![CDATA[x]]é", R"(CDataStart | Text "x]" | CDataEnd | Text "]\u{E9}")"},
  };
  check_rows(rows);
}

TEST(Tokenizer, InvariantsHoldOnRandomMarkup) {
  // Each fragment is whole UTF-8, so any sequence of them is too, and a cut character can only
  // come from the tokenizer. Openers such as "<!--" and "</" arise when their pieces happen to
  // fall side by side.
  static constexpr std::string_view fragments[] = {"<", ">",  "/", "!--", "-->", "<![CDATA[", "]]>",
                                                   "?", "?>", "=", "'",   "\"",  " ",         "\n",
                                                   "a", "é",  "😀", "[",   "]"};
  // The seed is fixed and std::mt19937 yields the same sequence on every standard library, which
  // the standard distributions do not promise. Taking the remainder directly therefore makes a
  // round number name the same text everywhere.
  std::mt19937 random(20240517);
  for (int round = 0; round < 600; ++round) {
    std::string text;
    // 0 to 39 fragments, so the empty text is among the cases.
    const auto length = random() % 40;
    for (std::uint32_t k = 0; k < length; ++k) text += fragments[random() % std::size(fragments)];
    const ExactCopy input(text);
    check_invariants(input.text, parse_xml(input.text));
    // check_invariants only records failures, so the loop has to ask for them; going on would bury
    // the first bad text under many more.
    if (testing::Test::HasFailure()) {
      ADD_FAILURE() << "stopped after the first failing text (round " << round << ")";
      return;
    }
  }
}

// Inputs that a tokenizer which rescans the rest of the text per construct
// would take minutes over.
TEST(Tokenizer, LinearTimeOnRepetitiveInput) {
  // The cases below assert token counts, not times: a quadratic scan would show as a test that
  // hardly finishes.
  auto repeat = [](std::string_view piece, std::size_t count) {
    std::string s;
    s.reserve(piece.size() * count);
    for (std::size_t k = 0; k < count; ++k) s += piece;
    return s;
  };

  // No "?>" anywhere: searching the rest of the text for one from every "<?" is
  // quadratic.
  // "<?a<?" is a PI with target "a<" ended by "?", then "a" is text.
  {
    const std::string text = repeat("<?a", 200000);
    const auto array = parse_xml(text);
    // Two pieces, "<?a<?a", make one PI and one Text, so 200000 pieces give 100000 pairs.
    ASSERT_EQ(array.tokens.size(), 200000u);
    EXPECT_EQ(token_dump_detail::dump_token(array, array.tokens.front()), R"(PI a< "")");
    EXPECT_EQ(token_dump_detail::dump_token(array, array.tokens.back()), R"(Text "a")");
  }
  // End tags followed by whitespace but no ">".
  {
    const std::string text = repeat("</a ", 100000);
    const auto array = parse_xml(text);
    // Each piece gives a CloseTag and the Text " ", as its whitespace is followed by "<" or the
    // end of the text, not by ">".
    ASSERT_EQ(array.tokens.size(), 200000u);
    EXPECT_EQ(token_dump_detail::dump_token(array, array.tokens.back()), R"(Text " ")");
  }
  // One construct each, running to the end of the text.
  {
    // The "]" takes the bracket depth to -1 and nothing brings it back to 0, so none of the 100000
    // ">" ends the markup.
    const std::string text = "<!]" + repeat(">", 100000);
    const auto array = parse_xml(text);
    ASSERT_EQ(array.tokens.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<pelmot::Doctype>(array.tokens[0]));
    EXPECT_EQ(std::get<pelmot::Doctype>(array.tokens[0]).markup.size(), text.size());
  }
  {
    const std::string text = repeat("<!--", 200000);
    const auto array = parse_xml(text);
    // The first "<!--" opens a comment that is never closed, and the later ones are part of its
    // body. The last two characters, "--" of the final opener, are read again as text.
    ASSERT_EQ(array.tokens.size(), 2u);
    EXPECT_EQ(token_dump_detail::dump_token(array, array.tokens.back()), R"(Text "--")");
  }
  {
    const std::string text = "<a" + repeat(" x= ", 100000) + ">";
    const auto array = parse_xml(text);
    ASSERT_EQ(array.tokens.size(), 1u);
    // Each second "x=" is the value of the one before.
    EXPECT_EQ(array.attributes.size(), 50000u);
  }
  // An unquoted value with many a "/", none before ">": searching the rest of
  // the text for "/>" from each is quadratic.
  {
    const std::string text = "<a x=" + repeat("/a", 100000) + ">";
    const auto array = parse_xml(text);
    ASSERT_EQ(array.tokens.size(), 1u);
    ASSERT_EQ(array.attributes.size(), 1u);
    // The value takes all 100000 copies of "/a": each "/" is followed by "a", and the ">" after
    // the last "a" ends the tag.
    EXPECT_EQ(array.attributes[0].value.size(), 200000u);
  }
}

// Vertical tab, form feed and U+00A0 are not trimmed, and whitespace between other characters
// stays.
TEST(TrimStr, RemovesOnlyTheFourWhitespaceCharactersAtTheEnds) {
  const struct {
    std::string_view in, out;
  } rows[] = {
      {"", ""},           {" \t\r\n", ""},
      {"a", "a"},         {" \t\r\na b\n\t c \r\n", "a b\n\t c"},
      {"\va\f", "\va\f"}, {"\u00A0x\u00A0", "\u00A0x\u00A0"},
      {"  é😀  ", "é😀"},
  };
  for (const auto& row : rows) EXPECT_EQ(pelmot::trim_str(row.in), row.out) << show(row.in);

  const std::string_view s = "  x y\t";
  const std::string_view trimmed = pelmot::trim_str(s);
  // The result is a view into the input, not a copy: it begins two bytes in, at "x", and covers
  // the three bytes "x y".
  EXPECT_EQ(trimmed.data(), s.data() + 2);
  EXPECT_EQ(trimmed.size(), 3u);
}

// "ab" and "a " stand before "a", so a lookup that matched prefixes or ignored padding would
// return the wrong value. Of the two "a" entries the first wins, and "A" is a different name.
TEST(GetAttr, FirstExactMatch) {
  const pelmot::Attribute list[] = {
      {"ab", "prefix"}, {"a ", "padded"}, {"a", "1"}, {"b", "2"},
      {"a", "3"},       {"", "empty"},    {"A", "4"},
  };
  const std::span<const pelmot::Attribute> attributes(list);
  EXPECT_EQ(pelmot::get_attr(attributes, "a"), "1");
  // Equal text would not be enough here: the returned view must point at the value held by the
  // third entry.
  EXPECT_EQ(pelmot::get_attr(attributes, "a")->data(), list[2].value.data());
  EXPECT_EQ(pelmot::get_attr(attributes, "b"), "2");
  EXPECT_EQ(pelmot::get_attr(attributes, "A"), "4");
  EXPECT_EQ(pelmot::get_attr(attributes, ""), "empty");
  EXPECT_EQ(pelmot::get_attr(attributes, "c"), std::nullopt);
  EXPECT_EQ(pelmot::get_attr(attributes, " a"), std::nullopt);
  // Dropping three entries removes the first "a", so the later one with the value 3 is found.
  EXPECT_EQ(pelmot::get_attr(attributes.subspan(3), "a"), "3");
  // An empty list gives nullopt, the same result as a name that is not there.
  EXPECT_EQ(pelmot::get_attr({}, "a"), std::nullopt);
}

}  // namespace
