// Unified diffs, as --diff prints them: what turns the bytes of a file into
// its result.
#pragma once

#include <string>
#include <string_view>

#include "options.hpp"

namespace pelmot {

// Appends to `out` the unified diff that turns `old_bytes` into `new_bytes`,
// nothing when they are equal: "--- NAME" and "+++ NAME", then the hunks, with
// three lines of context. A line ends after a LF, so a CR stays part of its
// line, and a last line without one is followed by "\ No newline at end of
// file". A name that holds a space ends in a TAB, and one that holds a control
// character, '"' or '\' is quoted with C escapes, so that patch reads it whole.
//
// The lines between those the two have in common at their start and end are
// compared by dtl's shortest-edit search. When that search would pass dtl's
// bound on the steps of its edit path (2 000 000), or compare more lines than
// 8 times that bound plus the lines compared, the diff is one hunk that
// replaces all of those lines instead.
//
// With `color`, ANSI escapes make the headers bold, the hunk ranges cyan, the
// removed lines red and the added ones green, each reset before its LF.
void append_unified_diff(std::string& out, std::string_view name, std::string_view old_bytes,
                         std::string_view new_bytes, bool color);

// Whether what --diff prints goes out in color: as `when` says, and for
// automatic when standard output is a terminal and NO_COLOR is unset or empty.
bool color_wanted(ColorWhen when);

}  // namespace pelmot
