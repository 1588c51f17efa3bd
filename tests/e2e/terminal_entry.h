#pragma once
// The terminal descriptions the end-to-end tests hold the program's output
// against, and the output cut into its control sequences.

#include <set>
#include <string>
#include <string_view>
#include <vector>

/// The control sequences and control bytes in `output`, in order: each
/// escape sequence whole (CSI, DCS up to its end, ESC and one or two bytes)
/// and each control byte other than CR and LF on its own.
std::vector<std::string> ControlSequences(std::string_view output);

/// `sequence` with its numbers replaced by '#' where they are parameters
/// (cursor moves and cursor styles), so that sequences of one kind compare equal.
std::string SequenceKind(const std::string& sequence);

/// The kinds of control sequence the description of `term` has for what the
/// program does: cursor moves (to a place, and by a count of rows or
/// columns), bold and normal, autowrap, the cursor's
/// visibility and style, the cursor-position request, one cell left.
/// Empty when there is no such description.
std::set<std::string> EntrySequenceKinds(const std::string& term);
