// Text from an image or a source map as refrun shows it to people on a
// terminal: names of functions and files in explanations and the profile,
// characters of a call. Such bytes come from whoever made the image, so
// nothing of them may reach the terminal as a control: what is not text is
// escaped, and a long name is shortened to a width a table can take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace refrun {

// The widest name shown, in columns (characters).
inline constexpr size_t kShownNameColumns = 64;

// The length of the character at text[at] when it is shown as it is:
// printable ASCII, or a UTF-8 sequence (well formed, shortest form, no
// surrogate, at most U+10FFFF) of a character that is no control: not a C1
// control (U+0080-U+009F), a mark or override that turns the direction of
// text, or a line or paragraph separator. 0 for a byte that is not shown
// as it is.
size_t shownCharLength(std::string_view text, size_t at);

// A name as it is shown: characters as shownCharLength takes them, a
// backslash doubled, every other byte as \xHH (upper-case hex); then, when
// that is wider than kShownNameColumns, its first 30 columns, "..." and its
// last 31, never cutting a character or an escape (an escape is 4 columns,
// a doubled backslash 2).
std::string shownName(std::string_view name);

// The same with another width: a text wider than `columns` keeps its
// first (columns - 3) / 2 columns and its last ones, with "..." between.
std::string shownText(std::string_view text, size_t columns);

// Appends a character of the program (a code page 866 byte) as a call in
// an explanation shows it between quotes, in source notation: a quote or
// a backslash after a backslash; \n, \t and \r; every other control
// (bytes 0-31 and 127) as \xHH (upper-case hex); any other byte as its
// character in UTF-8 when utf8, else as the byte itself (code page 866,
// the protocol's own encoding).
void appendShownChar(std::string& out, uint8_t byte, bool utf8);

// The columns a shown name takes: one for each character.
size_t shownColumns(std::string_view shown);

}  // namespace refrun
