// The way back: a Shuriken mailbox rewritten into a UNIX mbox in the mboxrd
// form that Thunderbird, mutt and Python's mailbox read. Each message gets a
// "From ADDRESS DATE" separator line, LF line ends, one more '>' before each
// line that begins with '>'s and "From ", and an empty line after it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mailbox/mailbox.h"

// Reads a Shuriken mailbox (CR LF or LF line ends; the messages are the text
// between delimiter lines) and writes the mbox form; messages is the count
// written. Bytes are kept as they are, but for CR LF becoming LF. no_data for
// an empty input, not_shuriken when the first line is not the delimiter line;
// the output is opened only after that check. One pass; memory does not grow
// with the input.
RewriteStatus rewrite_to_mbox(MailboxInput in, MailboxOutput out, uint64_t& messages);

// The same over memory, for tests, fuzzing and benchmarks.
RewriteStatus rewrite_to_mbox_text(std::string_view in, std::string& out, uint64_t& messages);

// ---- the separator line, from the few header fields it needs -----------------

// Values of the first Return-Path:, From:, Date: and Received: fields of a
// message, as they stand (folded lines and comments included); empty when
// absent. complete: the values are final, as the header block (ended by an
// empty line, a delimiter line or the end of the message) lies within the
// text looked at, or all four fields were found before its end.
struct HeaderFields {
  std::string_view return_path;
  std::string_view from;
  std::string_view date;
  std::string_view received;
  bool complete = false;
};

// Fields of the header block at the start of text. whole: text runs to the
// end of the message; otherwise a field that runs to the end of text may be
// cut and is left out.
HeaderFields find_header_fields(std::string_view text, bool whole);

// The address a Return-Path: or From: value names, as it may stand in a
// separator line: 1 to max_address_length bytes of atext, '.', '@', '[' and
// ']' (no white space, colon, quote or line end), and not a weekday name,
// which mutt would take for the date. Display names, comments, angle brackets
// and a source route are dropped; of a list, the first address counts.
// null_path for "<>"; unusable when there is no such address. A usable one
// is copied to address, which has room for max_address_length bytes, and
// its size to length; otherwise neither is written.
enum class AddressKind { usable, null_path, unusable };
AddressKind header_address(std::string_view value, char* address, size_t& length);

// Longest address that keeps the whole separator line within the 255 bytes
// the separator test looks at.
inline constexpr size_t separator_date_length = 24;  // "Wed Oct 13 14:23:52 2003"
inline constexpr size_t max_address_length = piece_limit - (sizeof "From " - 1) - 1 - separator_date_length - 1;

// Seconds since 1970-01-01 UTC of a Date: value (or the date part of a
// Received: value): "[Wed,] 13 Oct 2003 14:23[:52] ZONE" with two- and
// three-digit years, comments and folding anywhere, zones as +hhmm / -hhmm or
// names; or "Wed Oct 13 14:23:52 2003 [ZONE]". false, leaving seconds as it
// was, when it does not parse or the year in UTC is not of four digits.
bool header_date(std::string_view value, int64_t& seconds);

// Writes "Wed Oct 13 14:23:52 2003" for a time of header_date's range:
// separator_date_length bytes at date, no terminating NUL.
void separator_date(int64_t seconds, char* date);

// "From ADDRESS DATE\n": ADDRESS from Return-Path: ("<>" gives MAILER-DAEMON),
// else From:, else MAILER-DAEMON; DATE from Date:, else from after the last
// ';' of Received:, else the start of 1970. Always passes the separator test.
// Written to line, which has room for piece_limit bytes (the longest line
// there is); returns its length.
size_t separator_line(const HeaderFields& fields, char* line);
