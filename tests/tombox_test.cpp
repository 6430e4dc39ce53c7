/*
 * Exercises the rewrite from a mailbox whose messages begin with delimiter_line into mboxrd.
 * header_date turns a Date or Received value into UTC seconds, and header_address picks one
 * address that may sit on a separator line. find_header_fields collects the first Received, Date,
 * Return-Path and From of a header block. rewrite_to_mbox pulls bytes through a read callback and
 * writes a "From " line plus the quoted text through open and append callbacks; the _text variants
 * wrap it for whole strings. The failure cases check that counters and output are left as they
 * were, and that the output is opened only after the first line has passed.
 */
#include "tombox/tombox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mailbox/rewrite_io.h"

namespace {

// ---- dates -------------------------------------------------------------------

struct DateCase {
  // A null expected value means header_date must return false.
  std::string value;
  const char* expected;  // the separator date, or nullptr when it must not parse
  const char* why;
};

// Results are compared through separator_date, the asctime layout without a line end. The offset
// is subtracted to reach UTC, so 14:23:52 +0900 becomes 05:23:52. Military letters other than Z
// and any unknown zone name count as -0000. Two-digit years below 50 become 20xx and the rest
// 19xx, while three-digit years are added to 1900. The year after conversion to UTC must stay
// within 1900 to 9999.
TEST(HeaderDate, TurnsDateValuesIntoUtc) {
  const std::vector<DateCase> cases = {
      {" Mon, 13 Oct 2003 14:23:52 +0900\r\n", "Mon Oct 13 05:23:52 2003", "offset east of UTC, line end after"},
      {"Mon, 13 Oct 2003 14:23:52 -0230", "Mon Oct 13 16:53:52 2003", "offset west with minutes"},
      {"Mon, 13 Oct 2003 14:23:52 -0000", "Mon Oct 13 14:23:52 2003", "unknown local time is UTC"},
      {"Wed, 13 Oct 2003 14:23:52 +0000", "Mon Oct 13 14:23:52 2003", "the weekday comes from the date"},
      {"13 Oct 2003 14:23:52 +0000", "Mon Oct 13 14:23:52 2003", "no weekday"},
      {"Mon,13 Oct 2003 14:23:52 +0000", "Mon Oct 13 14:23:52 2003", "no blank after the comma"},
      {"Mon 13 Oct 2003 14:23:52 +0000", "Mon Oct 13 14:23:52 2003", "weekday without comma"},
      {"mon, 13 oct 2003 14:23:52 gmt", "Mon Oct 13 14:23:52 2003", "names in any case"},
      {"Monday, 13 October 2003 14:23:52 +0000", "Mon Oct 13 14:23:52 2003", "full names"},
      {"Mon, 13 Oct 2003 14:23 +0000", "Mon Oct 13 14:23:00 2003", "no seconds"},
      {"Mon, 3 Oct 2003 4:05:06 +0000", "Fri Oct  3 04:05:06 2003", "one-digit day and hour; day padded by a blank"},
      {"Mon, 13 Oct 2003 14:23:52", "Mon Oct 13 14:23:52 2003", "no zone: taken as UTC"},
      {"Mon, 13 Oct 2003 14:23:52 +0900 (JST)", "Mon Oct 13 05:23:52 2003", "comment after the zone"},
      {"Mon (day), 13 (x) Oct\r\n 2003 14 : 23 : 52\r\n\t+0000 (UTC)\r\n", "Mon Oct 13 14:23:52 2003",
       "comments, folding and blanks around the colons"},
      {"(a (nested) comment) 13 Oct 2003 14:23:52 +0000", "Mon Oct 13 14:23:52 2003", "nested comment first"},
      // Named zones.
      {"Mon, 13 Oct 2003 14:23:52 UT", "Mon Oct 13 14:23:52 2003", "UT"},
      {"Mon, 13 Oct 2003 14:23:52 GMT", "Mon Oct 13 14:23:52 2003", "GMT"},
      {"Mon, 13 Oct 2003 14:23:52 EST", "Mon Oct 13 19:23:52 2003", "EST is -0500"},
      {"Mon, 13 Oct 2003 14:23:52 EDT", "Mon Oct 13 18:23:52 2003", "EDT is -0400"},
      {"Mon, 13 Oct 2003 14:23:52 CST", "Mon Oct 13 20:23:52 2003", "CST is -0600"},
      {"Mon, 13 Oct 2003 14:23:52 CDT", "Mon Oct 13 19:23:52 2003", "CDT is -0500"},
      {"Mon, 13 Oct 2003 14:23:52 MST", "Mon Oct 13 21:23:52 2003", "MST is -0700"},
      {"Mon, 13 Oct 2003 14:23:52 MDT", "Mon Oct 13 20:23:52 2003", "MDT is -0600"},
      {"Mon, 13 Oct 2003 14:23:52 PST", "Mon Oct 13 22:23:52 2003", "PST is -0800"},
      {"Mon, 13 Oct 2003 14:23:52 PDT", "Mon Oct 13 21:23:52 2003", "PDT is -0700"},
      {"Mon, 13 Oct 2003 14:23:52 JST", "Mon Oct 13 05:23:52 2003", "JST is +0900"},
      {"Mon, 13 Oct 2003 14:23:52 Z", "Mon Oct 13 14:23:52 2003", "military Z is UTC"},
      {"Mon, 13 Oct 2003 14:23:52 A", "Mon Oct 13 14:23:52 2003", "military A counts as -0000"},
      {"Mon, 13 Oct 2003 14:23:52 m", "Mon Oct 13 14:23:52 2003", "military M counts as -0000"},
      {"Mon, 13 Oct 2003 14:23:52 Y", "Mon Oct 13 14:23:52 2003", "military Y counts as -0000"},
      {"Mon, 13 Oct 2003 14:23:52 CEST", "Mon Oct 13 14:23:52 2003", "unknown name counts as -0000"},
      // Obsolete years.
      {"13 Oct 03 14:23:52 +0000", "Mon Oct 13 14:23:52 2003", "two-digit year below 50 is 20xx"},
      {"13 Oct 99 14:23:52 +0000", "Wed Oct 13 14:23:52 1999", "two-digit year from 50 is 19xx"},
      {"1 Jan 49 00:00:00 +0000", "Fri Jan  1 00:00:00 2049", "49 is 2049"},
      {"13 Oct 103 14:23:52 +0000", "Mon Oct 13 14:23:52 2003", "three-digit year counts from 1900"},
      // Across days, months, years and leap days.
      {"Fri, 31 Dec 2004 23:30:00 -0100", "Sat Jan  1 00:30:00 2005", "offset carries into the next year"},
      {"Sat, 1 Jan 2005 00:30:00 +0100", "Fri Dec 31 23:30:00 2004", "offset carries into the year before"},
      {"Sun, 29 Feb 2004 12:00:00 +0000", "Sun Feb 29 12:00:00 2004", "leap day"},
      {"Tue, 29 Feb 2000 12:00:00 +0000", "Tue Feb 29 12:00:00 2000", "leap day of a year divisible by 400"},
      {"1 Jan 1960 00:00:00 +0000", "Fri Jan  1 00:00:00 1960", "before 1970"},
      {"1 Jan 1970 00:00:00 +0000", "Thu Jan  1 00:00:00 1970", "the epoch"},
      {"19 Jan 2038 03:14:08 +0000", "Tue Jan 19 03:14:08 2038", "past 32-bit seconds"},
      {"31 Dec 9999 23:59:59 +0000", "Fri Dec 31 23:59:59 9999", "last four-digit year"},
      // The form asctime writes, which some mailers put in Date: too.
      {"Mon Oct 13 14:23:52 2003", "Mon Oct 13 14:23:52 2003", "asctime form"},
      {"Mon Oct  3 14:23:52 2003 +0900", "Fri Oct  3 05:23:52 2003", "asctime form with a zone"},
      // Not dates.
      {"", nullptr, "empty"},
      {"  \r\n ", nullptr, "only white space"},
      {"garbage", nullptr, "a word"},
      {"2003-10-13T14:23:52Z", nullptr, "ISO form"},
      {"Mon, 13 Oct 2003", nullptr, "no time"},
      {"Mon, 32 Oct 2003 14:23:52 +0000", nullptr, "day 32"},
      {"Mon, 0 Oct 2003 14:23:52 +0000", nullptr, "day 0"},
      {"Sat, 29 Feb 2003 14:23:52 +0000", nullptr, "29 February of a common year"},
      {"Mon, 31 Nov 2003 14:23:52 +0000", nullptr, "31 November"},
      {"Mon, 13 Foo 2003 14:23:52 +0000", nullptr, "no such month"},
      {"Mon, 13 Oct 2003 24:00:00 +0000", nullptr, "hour 24"},
      {"Mon, 13 Oct 2003 14:60:00 +0000", nullptr, "minute 60"},
      {"Mon, 13 Oct 2003 14:2:00 +0000", nullptr, "one-digit minute"},
      {"Mon, 13 Oct 2003 14:23:52 +09", nullptr, "offset of two digits"},
      {"Mon, 13 Oct 2003 14:23:52 +0960", nullptr, "offset minutes past 59"},
      {"Mon, 13 Oct 2003 14:23:52 0900", nullptr, "offset without sign"},
      {"Mon, 13 Oct 1899 14:23:52 +0000", nullptr, "year before 1900"},
      {"Mon, 13 Oct 12003 14:23:52 +0000", nullptr, "five-digit year"},
      {"Fri, 31 Dec 9999 23:00:00 -0200", nullptr, "five-digit year in UTC"},
      {"Mon, 13 Oct 2003 (unclosed comment 14:23:52 +0000", nullptr, "an unclosed comment hides the rest"},
  };
  for (const DateCase& c : cases) {
    // The -42 sentinel shows that a failed parse does not write to seconds.
    int64_t seconds = -42;
    bool parsed = header_date(c.value, seconds);
    EXPECT_EQ(parsed, c.expected != nullptr) << c.why << ": " << c.value;
    if (parsed && c.expected != nullptr) {
      // separator_date fills exactly separator_date_length bytes with no terminator, so the string
      // is built from sizeof date and not from strlen.
      char date[separator_date_length];
      separator_date(seconds, date);
      EXPECT_EQ(std::string(date, sizeof date), c.expected) << c.why << ": " << c.value;
    }
    if (!parsed) {
      EXPECT_EQ(seconds, -42) << c.why << ": a failed parse leaves the value";
    }
  }
}

// ---- addresses -----------------------------------------------------------------

struct AddressCase {
  // A usable result whose address is null only checks the kind, for values too long to spell out.
  std::string value;
  AddressKind kind;
  const char* address;  // when usable
  const char* why;
};

// header_address returns usable with the bytes and their length, null_path for "<>" (blanks and
// comments allowed), or unusable. The address goes into a buffer of max_address_length bytes with
// no terminator. The longest case, max_address_length - 2 'a' plus "@x", fills it exactly, and
// "@xy" is one byte too many. Blanks, tabs, line ends, NUL, 8-bit bytes, backslashes, colons,
// groups, unclosed brackets and a bare weekday name all make the value unusable, while a source
// route before the ':' is dropped.
TEST(HeaderAddress, FindsAnAddressThatFitsASeparatorLine) {
  const std::string longest(max_address_length - 2, 'a');
  const std::vector<AddressCase> cases = {
      {" <user@example.com>\r\n", AddressKind::usable, "user@example.com", "angle address"},
      {"user@example.com", AddressKind::usable, "user@example.com", "bare address"},
      {" John Doe <john@example.com>", AddressKind::usable, "john@example.com", "display name"},
      {"\"Doe, John\" <john@example.com>", AddressKind::usable, "john@example.com", "comma in a quoted name"},
      {"\"x <fake@example.org>\" <real@example.com>", AddressKind::usable, "real@example.com",
       "angle brackets in a quoted name"},
      {"john@example.com (John Doe)", AddressKind::usable, "john@example.com", "comment after"},
      {"(Boss <boss@example.org>) john@example.com", AddressKind::usable, "john@example.com",
       "angle brackets in a comment"},
      {"John (the (nested) one) <john@example.com>", AddressKind::usable, "john@example.com", "nested comment"},
      {"<john(c)@example.com>", AddressKind::usable, "john@example.com", "comment inside the address"},
      {"John\r\n\t<john@example.com>", AddressKind::usable, "john@example.com", "folded between name and address"},
      {"< john@example.com >", AddressKind::usable, "john@example.com", "blanks inside the brackets"},
      {"a@example.com, b@example.com", AddressKind::usable, "a@example.com", "first of a list"},
      {"<@relay.example,@hop.example:user@example.com>", AddressKind::usable, "user@example.com",
       "source route dropped"},
      {"<user+tag=x/y@[192.0.2.1]>", AddressKind::usable, "user+tag=x/y@[192.0.2.1]", "atext and a domain literal"},
      {"<MAILER-DAEMON>", AddressKind::usable, "MAILER-DAEMON", "no domain"},
      {"<" + longest + "@x>", AddressKind::usable, nullptr, "longest that fits"},
      {"<>", AddressKind::null_path, nullptr, "null path"},
      {" < > ", AddressKind::null_path, nullptr, "null path with blanks"},
      {"<(nobody)>", AddressKind::null_path, nullptr, "null path with a comment"},
      {"", AddressKind::unusable, nullptr, "empty"},
      {" \r\n", AddressKind::unusable, nullptr, "white space"},
      {"(only a comment)", AddressKind::unusable, nullptr, "only a comment"},
      {"<" + longest + "@xy>", AddressKind::unusable, nullptr, "one byte too long"},
      {"<john doe@example.com>", AddressKind::unusable, nullptr, "blank inside"},
      {"\"john doe\"@example.com", AddressKind::unusable, nullptr, "quoted local part with a blank"},
      {"<user:x@example.com>", AddressKind::unusable, nullptr, "colon would move the date test's window"},
      {"<a@b\r\nFrom x Mon Oct 13 14:23:52 2003>", AddressKind::unusable, nullptr, "line end inside"},
      {"<a\tb@example.com>", AddressKind::unusable, nullptr, "tab inside"},
      {std::string("<a\0b@example.com>", 17), AddressKind::unusable, nullptr, "NUL inside"},
      {"<us\xE9r@example.com>", AddressKind::unusable, nullptr, "8-bit byte"},
      {"<a\\b@example.com>", AddressKind::unusable, nullptr, "backslash"},
      {"<user@example.com", AddressKind::unusable, nullptr, "unclosed angle bracket"},
      {"<@relay.example>", AddressKind::unusable, nullptr, "source route without address"},
      {"Friends: a@example.com, b@example.com;", AddressKind::unusable, nullptr, "group"},
      {"<wed>", AddressKind::unusable, nullptr, "a weekday name mutt would take for the date"},
  };
  for (const AddressCase& c : cases) {
    // There is no room for a terminator, so length is the only end marker.
    char address[max_address_length];
    // The 999 sentinel shows that length is written only for a usable address.
    size_t length = 999;
    AddressKind kind = header_address(c.value, address, length);
    EXPECT_EQ(kind, c.kind) << c.why << ": " << c.value;
    if (kind == AddressKind::usable && c.address != nullptr) {
      EXPECT_EQ(std::string(address, length), c.address) << c.why;
    }
    if (kind != AddressKind::usable) {
      EXPECT_EQ(length, 999u) << c.why << ": left as it was";
    }
  }
}

// ---- header fields ----------------------------------------------------------------

TEST(FindHeaderFields, TakesTheFirstOfEachFieldWithItsFoldedLines) {
  const std::string text =
      "Received: from a by b;\r\n\tMon, 13 Oct 2003 14:23:52 +0900\r\n"
      "Received: from c; Tue, 14 Oct 2003 00:00:00 +0000\r\n"
      "RETURN-PATH : <rp@example.com>\r\n"
      "X-From: not@example.com\r\n"
      "From x Mon Oct 13 14:23:52 2003\r\n"
      "from: <f@example.com>\r\n"
      "\r\n"
      "Date: in the body\r\n";
  // The views start right after the colon and keep the line end and any folded lines. Names match
  // in any case and may have blanks before the colon, so "X-From" is not From, and a "From " line
  // among the headers is no field either. The false argument says more input may follow the text.
  HeaderFields f = find_header_fields(text, false);
  EXPECT_TRUE(f.complete);
  EXPECT_EQ(f.received, " from a by b;\r\n\tMon, 13 Oct 2003 14:23:52 +0900\r\n");
  EXPECT_EQ(f.return_path, " <rp@example.com>\r\n");
  EXPECT_EQ(f.from, " <f@example.com>\r\n");
  // A null data() pointer means the field was not found. The empty line ends the header block, so
  // the Date in the body is ignored.
  EXPECT_EQ(f.date.data(), nullptr) << "a field after the empty line is body text";
}

// A header block also ends at a delimiter line. When the text stops inside the block and the input
// is not at its end, complete is false, and the last field is left out because a folded line could
// still follow.
TEST(FindHeaderFields, EndsAtADelimiterLineAndLeavesOutACutField) {
  const std::string headers_only = "From: a@example.com\n" + std::string(delimiter_line) + "\nDate: 1 Jan 2000\n";
  HeaderFields f = find_header_fields(headers_only, false);
  EXPECT_TRUE(f.complete) << "a message of headers only ends at the next delimiter line";
  EXPECT_EQ(f.from, " a@example.com\n");
  EXPECT_EQ(f.date.data(), nullptr);

  // The text looked at ends inside the header block.
  f = find_header_fields("From: a@example.com\nDate: 1 Jan 2000\n", false);
  EXPECT_FALSE(f.complete);
  EXPECT_EQ(f.from, " a@example.com\n") << "a field followed by another is whole";
  EXPECT_EQ(f.date.data(), nullptr) << "the last field may go on in a folded line not read yet";
  const std::string cut_at_delimiter_text = "From: a@example.com\n" + std::string(delimiter_line);
  f = find_header_fields(cut_at_delimiter_text, false);
  // The delimiter's bytes at a cut may be only the start of a longer body line, so only the true
  // end-of-input flag lets them close the block.
  EXPECT_FALSE(f.complete) << "text cut after the delimiter's bytes may go on as a body line";
  f = find_header_fields(cut_at_delimiter_text, true);
  EXPECT_TRUE(f.complete) << "at the end of the input it is a delimiter line";
  EXPECT_EQ(f.from, " a@example.com\n");
  f = find_header_fields("From: a@example.com\nDate: 1 Jan 2000", true);
  EXPECT_TRUE(f.complete);
  EXPECT_EQ(f.date, " 1 Jan 2000") << "at the end of the input the last field is whole";
}

// Once all four fields are found, and the last one is shown whole by a following unfolded line,
// the search stops as complete even inside an unfinished block. Without that following line, From
// is withheld.
TEST(FindHeaderFields, StopsOnceEveryFieldIsWhole) {
  const std::string fields = "Received: r\nDate: d\nReturn-Path: p\nFrom: f\n\tg\n";
  const std::string cut_after_them = fields + "To: t\nSubj";
  HeaderFields f = find_header_fields(cut_after_them, false);
  EXPECT_TRUE(f.complete) << "nothing more to look for, though the text ends inside the header block";
  EXPECT_EQ(f.received, " r\n");
  EXPECT_EQ(f.date, " d\n");
  EXPECT_EQ(f.return_path, " p\n");
  EXPECT_EQ(f.from, " f\n\tg\n");
  f = find_header_fields(fields, false);
  EXPECT_FALSE(f.complete) << "the last field found may go on";
  EXPECT_EQ(f.from.data(), nullptr);
}

// ---- the separator line --------------------------------------------------------------

const std::string delim = std::string(delimiter_line) + "\r\n";
// The separator date used when neither Date nor any Received gives a usable date, which is time 0.
const char* const epoch = "Thu Jan  1 00:00:00 1970";

std::string crlf(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

std::string lf(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

// The separator line rewrite_to_mbox writes for a message of these header lines.
std::string first_line_for(const std::vector<std::string>& headers) {
  // Feeds one message with a body and returns its separator line.
  std::string out;
  uint64_t messages = 0;
  EXPECT_EQ(rewrite_to_mbox_text(delim + crlf(headers) + "\r\nbody\r\n", out, messages), RewriteStatus::converted);
  // If there were no '\n', npos + 1 would wrap to 0 and the result would be empty, which fails the
  // comparison.
  return out.substr(0, out.find('\n') + 1);
}

struct SeparatorCase {
  std::vector<std::string> headers;
  std::string expected;
  const char* why;
};

// The address comes from a usable Return-Path. A null Return-Path gives MAILER-DAEMON without
// falling back to From, and an unusable one falls back to From; MAILER-DAEMON is used when neither
// serves. The date comes from the first parseable Date, else from the first Received after its
// last semicolon, else from epoch.
TEST(SeparatorLine, ComesFromReturnPathFromDateAndReceived) {
  const std::string date = "Date: Mon, 13 Oct 2003 14:23:52 +0900";
  const std::string received = "Received: from a by b; Tue, 14 Oct 2003 01:02:03 +0000";
  // max_address_length bytes, the longest address header_address accepts.
  const std::string longest = std::string(max_address_length - 2, 'a') + "@x";
  const std::vector<SeparatorCase> cases = {
      {{"Return-Path: <rp@example.com>", "From: John <f@example.com>", date},
       "From rp@example.com Mon Oct 13 05:23:52 2003\n", "Return-Path first"},
      {{"From: John <f@example.com>", date}, "From f@example.com Mon Oct 13 05:23:52 2003\n", "else From"},
      {{date}, "From MAILER-DAEMON Mon Oct 13 05:23:52 2003\n", "else MAILER-DAEMON"},
      {{"Return-Path: <>", "From: f@example.com", date}, "From MAILER-DAEMON Mon Oct 13 05:23:52 2003\n",
       "null Return-Path is a bounce: MAILER-DAEMON, not From"},
      {{"Return-Path: <john doe@example.com>", "From: f@example.com", date},
       "From f@example.com Mon Oct 13 05:23:52 2003\n", "an unusable Return-Path falls back to From"},
      {{"Return-Path: <a:b@example.com>", "From: \"x y\"@example.com", date},
       "From MAILER-DAEMON Mon Oct 13 05:23:52 2003\n", "both unusable"},
      {{"From: (the boss) Boss <boss@example.com> (at work)", date},
       "From boss@example.com Mon Oct 13 05:23:52 2003\n", "comments and display name around From"},
      {{"From: John", " <f@example.com>", "Date: Mon, 13 Oct", "\t2003 14:23:52 +0900"},
       "From f@example.com Mon Oct 13 05:23:52 2003\n", "folded From and Date"},
      {{"From: f@example.com", received}, "From f@example.com Tue Oct 14 01:02:03 2003\n",
       "missing Date: the first Received"},
      {{"From: f@example.com", "Date: someday", received}, "From f@example.com Tue Oct 14 01:02:03 2003\n",
       "unparseable Date: the first Received"},
      {{received, "Received: from c; Wed, 15 Oct 2003 00:00:00 +0000"}, "From MAILER-DAEMON Tue Oct 14 01:02:03 2003\n",
       "the first Received, the one on top"},
      {{"Received: from x (comment; with semicolon)", "\tby y; Tue, 14 Oct 2003 01:02:03 +0000 (UTC)"},
       "From MAILER-DAEMON Tue Oct 14 01:02:03 2003\n", "folded Received, after its last semicolon"},
      {{"Received: from x by y"}, std::string("From MAILER-DAEMON ") + epoch + "\n", "Received without a date"},
      {{"Subject: nothing else"}, std::string("From MAILER-DAEMON ") + epoch + "\n", "nothing to go by"},
      {{"Date: Mon, 13 Oct 2003 14:23:52 +0900", "Date: Tue, 14 Oct 2003 00:00:00 +0000"},
       "From MAILER-DAEMON Mon Oct 13 05:23:52 2003\n", "the first Date counts"},
      {{"Return-Path: <" + longest + ">", date}, "From " + longest + " Mon Oct 13 05:23:52 2003\n",
       "the longest address fills the line to piece_limit bytes"},
  };
  for (const SeparatorCase& c : cases) EXPECT_EQ(first_line_for(c.headers), c.expected) << c.why;
}

TEST(SeparatorLine, AlwaysPassesTheSeparatorTest) {
  // Each value aims to smuggle blanks, colons, control bytes, a date or too many bytes into the
  // separator line.
  const std::vector<std::string> hostile = {
      "Return-Path: <x:Mon Oct 13 14:23:52 2003@example.com>",
      "Return-Path: <a b c d e f g h i j k l m n o p>",
      "Return-Path: <" + std::string(400, 'r') + "@example.com>",
      "Return-Path: <a\rb@example.com>",
      std::string("Return-Path: <a\0b:c@example.com>", 33),
      "Return-Path: <\"::::::::::::::\"@example.com>",
      "Return-Path: <Mon>",
      "From: 1 2 3:4:5 6",
      "Date: Mon, 13 Oct 2003 14:23:52 +9959",
      "Date: 1 Jan 1900 00:00:00 +9959",
  };
  for (const std::string& header : hostile) {
    std::string line = first_line_for({header});
    EXPECT_EQ(line.rfind("From ", 0), 0u) << header;
    EXPECT_LE(line.size(), piece_limit) << header;
    // The set is built with an explicit length of 5 so that it includes the NUL. The first blank
    // after "From " must come before any tab, CR, NUL or colon.
    EXPECT_EQ(line.find_first_of(std::string(" \t\r\0:", 5), 5), line.find(' ', 5)) << header;
    // Running the output through check_from_date shows the produced line is accepted as a
    // separator.
    EXPECT_EQ(check_from_date(line.data(), line.size()), 0) << header << " gave " << line;
  }
}

// ---- the whole rewrite ------------------------------------------------------------------

struct RewriteCase {
  const char* name;
  std::string input;
  RewriteStatus status;
  std::string output;
  uint64_t messages;
};

// The separator line for a message with no usable address or date.
const std::string sep_none = std::string("From MAILER-DAEMON ") + epoch;
const std::string sep_a = "From a@example.com Mon Oct 13 05:23:52 2003";

// In mboxrd quoting, a line made of any number of '>' followed by "From " gets one more '>'.
// "From" with no blank after it, "> From", "Fromage" and "xFrom" stay as they are. Every message
// is closed by an added empty line, and a last line without a line end gets one. The input must
// begin with exactly delimiter_line followed by CR LF, LF or the end of input, otherwise the
// status is not_shuriken.
TEST(RewriteToMbox, WritesTheMboxrdForm) {
  const std::vector<std::string> head_a = {"From: a@example.com", "Date: Mon, 13 Oct 2003 14:23:52 +0900"};
  // Builds head_a, an empty line, and then the body lines.
  auto with_head_a = [&](std::vector<std::string> body) {
    std::vector<std::string> lines = head_a;
    lines.push_back("");
    lines.insert(lines.end(), body.begin(), body.end());
    return lines;
  };
  const std::vector<RewriteCase> cases = {
      {"two messages", delim + crlf(with_head_a({"one"})) + delim + crlf({"Subject: two", "", "two"}),
       RewriteStatus::converted, lf({sep_a}) + lf(with_head_a({"one"})) + "\n" + lf({sep_none, "Subject: two", "", "two", ""}), 2},
      {"LF input reads as CR LF input", lf({std::string(delimiter_line)}) + lf(with_head_a({"one"})),
       RewriteStatus::converted, lf({sep_a}) + lf(with_head_a({"one", ""})), 1},
      {"mboxrd quoting",
       delim + crlf({"S: x", "", "From here", ">From there", ">>From x", ">>>>From y", "From", ">From", ">> From z",
                     " From", "Fromage", "xFrom a"}),
       RewriteStatus::converted,
       lf({sep_none, "S: x", "", ">From here", ">>From there", ">>>From x", ">>>>>From y", "From", ">From", ">> From z",
           " From", "Fromage", "xFrom a", ""}),
       1},
      {"a From line among the headers is quoted and is no From field",
       delim + crlf({"From x Mon Oct 13 14:23:52 2003", "S: x"}), RewriteStatus::converted,
       lf({sep_none, ">From x Mon Oct 13 14:23:52 2003", "S: x", ""}), 1},
      {"last line without line end gets one", delim + crlf({"S: x", ""}) + "tail", RewriteStatus::converted,
       lf({sep_none, "S: x", "", "tail", ""}), 1},
      {"quoted last line without line end", delim + crlf({"S: x", ""}) + ">From", RewriteStatus::converted,
       lf({sep_none, "S: x", "", ">From", ""}), 1},
      {"From at the very end is quoted", delim + crlf({"S: x", ""}) + "From ", RewriteStatus::converted,
       lf({sep_none, "S: x", "", ">From ", ""}), 1},
      {"empty message between two delimiters", delim + crlf({"S: a"}) + delim + delim + crlf({"S: c"}),
       RewriteStatus::converted, lf({sep_none, "S: a", "", sep_none, "", sep_none, "S: c", ""}), 3},
      {"empty message at the end", delim + crlf({"S: a"}) + delim, RewriteStatus::converted,
       lf({sep_none, "S: a", "", sep_none, ""}), 2},
      {"delimiter without line end at the end", delim + crlf({"S: a"}) + std::string(delimiter_line),
       RewriteStatus::converted, lf({sep_none, "S: a", "", sep_none, ""}), 2},
      {"only a delimiter line", delim, RewriteStatus::converted, lf({sep_none, ""}), 1},
      {"empty lines are kept, the one closing the message is added",
       delim + crlf({"S: a", "", "", "b", "", ""}) + delim + "\r\n", RewriteStatus::converted,
       lf({sep_none, "S: a", "", "", "b", "", "", "", sep_none, "", ""}), 2},
      {"lines like the delimiter line are body text",
       delim + crlf({"S: a", "", std::string(delimiter_line) + " x", "=" + std::string(delimiter_line), "=E3=81=82",
                     "="}) +
           std::string(delimiter_line) + "\r\r\n",
       RewriteStatus::converted,
       lf({sep_none, "S: a", "", std::string(delimiter_line) + " x", "=" + std::string(delimiter_line), "=E3=81=82",
           "=", std::string(delimiter_line) + "\r", ""}),
       1},
      {"lone CRs are kept, CR LF becomes LF", delim + "S: a\r\n\ra\rb\r\r\n\r\r\n\r", RewriteStatus::converted,
       lf({sep_none, "S: a", "\ra\rb\r", "\r", "\r", ""}), 1},
      {"NUL, 8-bit and 0x1A bytes are kept",
       delim + std::string("S: \x82\xa0\0\r\n\r\n\0From x\r\n\x1a\xff\r\n", 23), RewriteStatus::converted,
       lf({sep_none}) + std::string("S: \x82\xa0\0\n\n\0From x\n\x1a\xff\n\n", 20), 1},
      {"empty input", "", RewriteStatus::no_data, "", 0},
      {"an mbox is not a Shuriken mailbox", lf({"From a Mon Oct 13 14:23:52 2003", "S: a", "", "b"}),
       RewriteStatus::not_shuriken, "", 0},
      {"junk before the first delimiter line", "\r\n" + delim + crlf({"S: a"}), RewriteStatus::not_shuriken, "", 0},
      {"first line longer than the delimiter line", std::string(delimiter_line) + "=\r\n" + crlf({"S: a"}),
       RewriteStatus::not_shuriken, "", 0},
      {"first line is the delimiter line and a CR", std::string(delimiter_line) + "\r\r\n" + crlf({"S: a"}),
       RewriteStatus::not_shuriken, "", 0},
      {"first line is a cut delimiter line", std::string(delimiter_line.substr(0, 50)), RewriteStatus::not_shuriken,
       "", 0},
  };
  for (const RewriteCase& c : cases) {
    // The sentinels show that nothing is written and the count is left alone when the status is
    // not converted.
    std::string out = "untouched";
    uint64_t messages = 99;
    RewriteStatus status = rewrite_to_mbox_text(c.input, out, messages);
    EXPECT_EQ(status, c.status) << c.name;
    if (c.status == RewriteStatus::converted) {
      EXPECT_EQ(out, c.output) << c.name;
      EXPECT_EQ(messages, c.messages) << c.name;
    } else {
      EXPECT_EQ(out, "untouched") << c.name << ": output opened on failure";
    }
  }
}

TEST(RewriteToMbox, SmallReadsGiveTheSameOutput) {
  // The first header block fills the buffer up, after which a small input
  // lies whole in memory: so each file starts where a read boundary matters.
  const std::string lf_delim = std::string(delimiter_line) + "\n";
  const std::vector<std::string> inputs = {
      delim + crlf({"Return-Path: <a@example.com>", "Date: Mon, 13 Oct", " 2003 14:23:52 +0900", "", ">>From x",
                    "From y", "=", std::string(700, 'q')}) +
          delim + delim + lf({"S: b", "", "x\r"}) + lf_delim + ">>>From",
      // A CR that a read leaves last is no empty line ending the header block.
      lf_delim + crlf({"\rjunk", "From: c@example.org", "Date: 1 Jan 2000 00:00 +0000"}),
      lf_delim + "\r\r\nFrom: d@example.org\r\n\r\n>From x\r",
      lf_delim + lf({"Return-Path: <e@example.org>", " (folded comment)", "From: x@example.org"}) + "\r",
      std::string(delimiter_line),
      // The first read of cut_after_delimiter_text bytes ends right after
      // the delimiter's bytes at the start of a line that goes on.
      lf_delim + "X: 1\r\n" + std::string(delimiter_line) + "x\r\nFrom: f@example.org\r\n",
  };
  // Read sizes of d + 1 to d + 3 cut reads around the end of the first delimiter line and its line
  // end.
  const size_t d = delimiter_line.size();
  // lf_delim plus the 6 bytes of "X: 1\r\n" plus d, so in the last input the first read ends just
  // after the second delimiter's bytes.
  const size_t cut_after_delimiter_text = lf_delim.size() + 6 + d;
  for (const std::string& input : inputs) {
    std::string expected;
    uint64_t messages = 0;
    ASSERT_EQ(rewrite_to_mbox_text(input, expected, messages), RewriteStatus::converted);
    for (size_t step : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{7}, d + 1, d + 2, d + 3,
                        cut_after_delimiter_text, size_t{4096}}) {
      // step is the read size, as the failure message below reports.
      MemoryInput in{input, step};
      std::string out;
      // A reader is a function with its context. A writer is open and append functions with their
      // context.
      EXPECT_EQ(rewrite_to_mbox({read_memory, &in}, {open_string, append_string, &out}, messages),
                RewriteStatus::converted);
      EXPECT_EQ(out, expected) << "read size " << step << " of " << input;
    }
  }
  // The second input starts with a lone CR and then "junk". Its From and Date must still be found,
  // giving 1 Jan 2000, a Saturday.
  std::string out;
  uint64_t messages = 0;
  rewrite_to_mbox_text(inputs[1], out, messages);
  EXPECT_EQ(out.substr(0, out.find('\n')), "From c@example.org Sat Jan  1 00:00:00 2000");
}

TEST(RewriteToMbox, LinesAndQuotingPrefixesLongerThanTheBuffer) {
  // 3 MiB plus 17 bytes, longer than the buffer.
  const size_t huge = 3 * 1024 * 1024 + 17;
  const std::string gt(huge, '>');
  const std::string text(huge, 't');
  std::string out;
  uint64_t messages = 0;
  ASSERT_EQ(rewrite_to_mbox_text(delim + crlf({"S: a", "", text, gt + "From x", gt + "x", gt}) + gt, out, messages),
            RewriteStatus::converted);
  // The '>' run before "From x" gains one more '>'. The runs before "x" and the bare runs are
  // unchanged, the last run gets a line end, and the closing empty line is added.
  EXPECT_EQ(out, lf({sep_none, "S: a", "", text, gt + ">From x", gt + "x", gt, gt, ""}));
}

TEST(RewriteToMbox, HeaderBlockLongerThanTheBufferFallsBackAndKeepsEveryByte) {
  // The Date field lies past the first MiB of the message: not looked for.
  const std::string filler = "X-Filler: " + std::string(1000, 'f');
  // Each line is 10 + 1000 + 2 = 1012 bytes, and 1100 of them make 1,113,200 bytes, past
  // 1,048,576. The Date after them is not found, so sep_none is used. The second message still
  // gets its own date.
  std::vector<std::string> headers(1100, filler);
  headers.push_back("Date: Mon, 13 Oct 2003 14:23:52 +0900");
  std::string out;
  uint64_t messages = 0;
  ASSERT_EQ(rewrite_to_mbox_text(delim + crlf(headers) + "\r\nbody\r\n" + delim + crlf({"Date: 1 Jan 2000 00:00 +0000"}),
                                 out, messages),
            RewriteStatus::converted);
  headers.push_back("");
  headers.push_back("body");
  EXPECT_EQ(out, lf({sep_none}) + lf(headers) + "\n" + lf({"From MAILER-DAEMON Sat Jan  1 00:00:00 2000",
                                                           "Date: 1 Jan 2000 00:00 +0000", ""}));
}

// Fails on the first read. read_error is the failure value a read returns.
size_t read_fails(void*, char*, size_t) { return read_error; }
bool open_fails(void*) { return false; }
bool write_fails(void*, const char*, size_t) { return false; }

// Reads the text, then fails.
struct FailingInput {
  std::string_view rest;
};
// Returns up to capacity bytes per call, then read_error instead of an end-of-input result once
// the text is used up.
size_t read_then_fail(void* context, char* buffer, size_t capacity) {
  auto* in = static_cast<FailingInput*>(context);
  if (in->rest.empty()) return read_error;
  size_t n = std::min(capacity, in->rest.size());
  std::copy_n(in->rest.data(), n, buffer);
  in->rest.remove_prefix(n);
  return n;
}

TEST(RewriteToMbox, ReportsReadOpenAndWriteFailures) {
  std::string out;
  uint64_t messages = 0;
  EXPECT_EQ(rewrite_to_mbox({read_fails, nullptr}, {open_string, append_string, &out}, messages),
            RewriteStatus::read_failed);

  const std::string input = delim + crlf({"S: a", "", "body"});
  FailingInput failing{input};
  EXPECT_EQ(rewrite_to_mbox({read_then_fail, &failing}, {open_string, append_string, &out}, messages),
            RewriteStatus::read_failed)
      << "a read error after good bytes is still a failure";

  MemoryInput in{input};
  EXPECT_EQ(rewrite_to_mbox({read_memory, &in}, {open_fails, append_string, &out}, messages),
            RewriteStatus::open_failed);

  in = {input};
  EXPECT_EQ(rewrite_to_mbox({read_memory, &in}, {open_string, write_fails, &out}, messages),
            RewriteStatus::write_failed);

  // Paired with open_fails, the not_shuriken status shows the first line is checked before the
  // output is opened.
  const std::string not_shuriken = "From a Mon Oct 13 14:23:52 2003\n";
  in = {not_shuriken};
  EXPECT_EQ(rewrite_to_mbox({read_memory, &in}, {open_fails, append_string, &out}, messages),
            RewriteStatus::not_shuriken)
      << "the output is not opened before the first line has passed";
}

// ---- back and forth -----------------------------------------------------------------------

TEST(RewriteToMbox, ForwardAgainGivesTheSameMailboxButForQuoting) {
  // The line "From c" directly followed by "From d" makes c an empty message, so four messages
  // come back.
  const std::string mbox = lf({"From a Mon Oct 13 14:23:52 2003", "Return-Path: <a@example.com>", "Subject: one", "",
                               ">From quoted", "body", "", "From b Tue Oct 14 09:05:00 2003", "Subject: two", "", "",
                               "two", "", "From c Tue Oct 14 09:05:00 2003", "From d Tue Oct 14 09:05:00 2003",
                               "Subject: four"});
  std::string shuriken;
  ASSERT_EQ(rewrite_mailbox_text(mbox, shuriken), RewriteStatus::converted);
  std::string back;
  uint64_t messages = 0;
  ASSERT_EQ(rewrite_to_mbox_text(shuriken, back, messages), RewriteStatus::converted);
  EXPECT_EQ(messages, 4u);
  std::string again;
  ASSERT_EQ(rewrite_mailbox_text(back, again), RewriteStatus::converted);
  std::string expected = shuriken;
  // rewrite_mailbox_text keeps ">From quoted" as it stands, and the way back to mbox adds a '>'.
  // Each round trip therefore deepens that line by one.
  expected.replace(expected.find(">From quoted"), 1, ">>");
  EXPECT_EQ(again, expected);
}

}  // namespace
