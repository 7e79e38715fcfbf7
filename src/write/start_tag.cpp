// Start tags: de-duplicated, ordered, entity-encoded attributes and the tail.
#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "text/scan.hpp"
#include "text/utf8.hpp"
#include "text/xml_chars.hpp"
#include "write/writing.hpp"

namespace pelmot {

using namespace std::literals;

namespace {

std::size_t utf16_length(std::string_view s) {
  std::size_t units = 0;
  for (char c : s) {
    const auto byte = static_cast<unsigned char>(c);
    if (!is_continuation(c)) units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

// A code point's place in UTF-16 code unit order: its first unit, then itself.
std::pair<char32_t, char32_t> utf16_key(char32_t c) {
  const char32_t first_unit = c < 0x10000 ? c : 0xD800 + ((c - 0x10000) >> 10);
  return {first_unit, c};
}

// The length of the entity or character reference that starts with the "&" at
// p, or 0 when none does.
std::size_t reference_length(std::string_view value, std::size_t p) {
  std::size_t q = p + 1;
  const auto run = [&](auto predicate) {
    const std::size_t start = q;
    while (q < value.size() && predicate(value[q])) ++q;
    return q > start;
  };
  bool body;
  if (q < value.size() && value[q] == '#') {
    ++q;
    if (q < value.size() && value[q] == 'x') {
      ++q;
      body = run(is_hex_digit);
    } else {
      body = run(is_digit);
    }
  } else {
    body = q < value.size() && value[q] != '-' && value[q] != '.' && !is_digit(value[q]) &&
           run(is_name_char);
  }
  return body && q < value.size() && value[q] == ';' ? q + 1 - p : 0;
}

// Measures the name for ordering by UTF-16 code units.
void measure_name(AttributeEntry& entry, std::string_view name) {
  unsigned char bytes = 0;
  for (char c : name) bytes |= static_cast<unsigned char>(c);
  if (bytes < 0x80) {  // ASCII: a code unit a byte
    entry.utf16_units = name.size();
    entry.byte_order = true;
    return;
  }
  entry.utf16_units = utf16_length(name);
  // Below U+E000, UTF-16 order is byte order.
  entry.byte_order = std::none_of(name.begin(), name.end(),
                                  [](char c) { return static_cast<unsigned char>(c) >= 0xEE; });
}

// The name's first 8 bytes as a number that orders as the bytes do: for a long
// attribute list, it settles most comparisons without reading the names.
void read_first_bytes(AttributeEntry& entry, std::string_view name) {
  std::array<unsigned char, 8> head{};
  std::memcpy(head.data(), name.data(), std::min(name.size(), head.size()));
  for (unsigned char byte : head) entry.first_bytes = entry.first_bytes << 8 | byte;
}

// Names of equal UTF-16 length, compared code unit by code unit.
bool utf16_units_less(std::string_view a, std::string_view b) noexcept {
  const auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  if (ia == a.end() || ib == b.end()) return false;
  std::size_t p = static_cast<std::size_t>(ia - a.begin());
  while (p > 0 && is_continuation(a[p])) --p;
  return utf16_key(code_point_at(a, p)) < utf16_key(code_point_at(b, p));
}

}  // namespace

bool utf16_name_less(std::string_view a, std::string_view b) noexcept {
  const std::size_t length_a = utf16_length(a), length_b = utf16_length(b);
  if (length_a != length_b) return length_a < length_b;
  return utf16_units_less(a, b);
}

namespace {

// The bytes that encode_attribute may rewrite: & < " > '.
constexpr std::array<bool, 256> attribute_delimiter = [] {
  std::array<bool, 256> table{};
  for (char c : {'&', '<', '"', '>', '\''}) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

// The first delimiter at or after `from`, or the end. Values are mostly short
// and hold none: those take one table look-up a byte.
std::size_t find_delimiter(std::string_view value, std::size_t from) {
  if (value.size() >= 16) return find_any_of<'&', '<', '"', '>', '\''>(value, from);
  while (from < value.size() && !attribute_delimiter[static_cast<unsigned char>(value[from])])
    ++from;
  return from;
}

// encode_attribute from the first delimiter, at k.
void encode_delimiters(ResultBuffer& out, std::string_view value, std::size_t k,
                       bool encode_attributes) {
  std::size_t copied = 0;  // value[copied, k) is still to be copied as is
  for (; k < value.size(); k = find_delimiter(value, k + 1)) {
    std::string_view entity;
    switch (value[k]) {
      case '&':
        if (const std::size_t length = reference_length(value, k)) {
          k += length - 1;
          continue;
        }
        entity = "&amp;";
        break;
      case '<':
        entity = "&lt;";
        break;
      case '"':
        entity = "&quot;";
        break;
      case '>':
        entity = encode_attributes ? "&gt;" : "";
        break;
      default:
        entity = encode_attributes ? "&apos;" : "";
        break;
    }
    if (entity.empty()) continue;
    out.append(value.substr(copied, k - copied));
    out.append(entity);
    copied = k + 1;
  }
  out.append(value.substr(copied));
}

}  // namespace

void encode_attribute(ResultBuffer& out, std::string_view value, bool encode_attributes) {
  const std::size_t k = find_delimiter(value, 0);
  if (k == value.size()) {
    out.append(value);
    return;
  }
  encode_delimiters(out, value, k, encode_attributes);
}

namespace {

void write_attribute(ResultBuffer& out, const Attribute& attribute, bool encode_attributes) {
  out.push_back(' ');
  out.append(attribute.name);
  out.append("=\""sv);
  encode_attribute(out, attribute.value, encode_attributes);
  out.push_back('"');
}

// Lists up to this long are ordered in place, without the set-up of a sort.
constexpr std::size_t short_list = 16;

// A short list in the written order, each name's first occurrence only.
void write_in_written_order(ResultBuffer& out, std::span<const Attribute> attributes,
                            bool encode_attributes) {
  for (std::size_t k = 0; k < attributes.size(); ++k) {
    const std::string_view name = attributes[k].name;
    const auto same_name = [&](const Attribute& earlier) { return earlier.name == name; };
    if (std::none_of(attributes.begin(), attributes.begin() + static_cast<std::ptrdiff_t>(k),
                     same_name))
      write_attribute(out, attributes[k], encode_attributes);
  }
}

// A short list by name, each name's first occurrence only: an insertion sort,
// which keeps equal names in the written order.
void write_sorted(ResultBuffer& out, std::span<const Attribute> attributes,
                  bool encode_attributes) {
  std::array<AttributeEntry, short_list> entries;
  const std::size_t n = attributes.size();
  const auto name_of = [&](const AttributeEntry& entry) { return attributes[entry.position].name; };
  const auto less = [&](const AttributeEntry& x, const AttributeEntry& y) {
    if (x.utf16_units != y.utf16_units) return x.utf16_units < y.utf16_units;
    if (x.byte_order && y.byte_order) return name_of(x) < name_of(y);
    return utf16_units_less(name_of(x), name_of(y));
  };
  for (std::size_t k = 0; k < n; ++k) {
    AttributeEntry entry{k, 0, 0, true};
    measure_name(entry, attributes[k].name);
    std::size_t at = k;
    for (; at > 0 && less(entry, entries[at - 1]); --at) entries[at] = entries[at - 1];
    entries[at] = entry;
  }
  for (std::size_t k = 0; k < n; ++k) {
    if (k > 0 && name_of(entries[k]) == name_of(entries[k - 1])) continue;
    write_attribute(out, attributes[entries[k].position], encode_attributes);
  }
}

// A longer list, each name's first occurrence only. Sorting by name and then
// by position puts equal names side by side, the first occurrence first;
// unique() keeps it. Unless the written order is kept, the names are sorted
// straight into that order, most comparisons settled by the first bytes.
void write_long_list(ResultBuffer& out, std::span<const Attribute> attributes,
                     const FormatPlan& plan, StartTagScratch& scratch) {
  std::vector<AttributeEntry>& entries = scratch.entries;
  entries.clear();
  entries.reserve(attributes.size());
  for (std::size_t k = 0; k < attributes.size(); ++k) entries.push_back({k, 0, 0, true});
  const auto name_of = [&](const AttributeEntry& entry) { return attributes[entry.position].name; };
  if (!plan.sorts_attributes) {
    std::sort(entries.begin(), entries.end(),
              [&](const AttributeEntry& x, const AttributeEntry& y) {
                return std::pair(name_of(x), x.position) < std::pair(name_of(y), y.position);
              });
  } else {
    for (AttributeEntry& entry : entries) {
      measure_name(entry, name_of(entry));
      read_first_bytes(entry, name_of(entry));
    }
    std::sort(entries.begin(), entries.end(),
              [&](const AttributeEntry& x, const AttributeEntry& y) {
                if (x.utf16_units != y.utf16_units) return x.utf16_units < y.utf16_units;
                const bool byte_order = x.byte_order && y.byte_order;
                if (byte_order && x.first_bytes != y.first_bytes)
                  return x.first_bytes < y.first_bytes;
                const int bytes = name_of(x).compare(name_of(y));
                if (bytes == 0) return x.position < y.position;
                if (byte_order) return bytes < 0;
                return utf16_units_less(name_of(x), name_of(y));
              });
  }
  const auto same_name = [&](const AttributeEntry& x, const AttributeEntry& y) {
    return name_of(x) == name_of(y);
  };
  entries.erase(std::unique(entries.begin(), entries.end(), same_name), entries.end());
  if (!plan.sorts_attributes) {
    std::sort(entries.begin(), entries.end(), [](const AttributeEntry& x, const AttributeEntry& y) {
      return x.position < y.position;
    });
  }
  for (const AttributeEntry& entry : entries)
    write_attribute(out, attributes[entry.position], plan.encodes_attributes);
}

}  // namespace

void format_start_tag_head(ResultBuffer& out, std::string_view name,
                           std::span<const Attribute> attributes, const FormatPlan& plan,
                           StartTagScratch& scratch) {
  out.push_back('<');
  out.append(name);

  if (attributes.size() == 1) {
    write_attribute(out, attributes.front(), plan.encodes_attributes);
  } else if (attributes.size() <= short_list) {
    if (plan.sorts_attributes) {
      write_sorted(out, attributes, plan.encodes_attributes);
    } else {
      write_in_written_order(out, attributes, plan.encodes_attributes);
    }
  } else {
    write_long_list(out, attributes, plan, scratch);
  }
}

}  // namespace pelmot
