#include "tombox/tombox.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>

#include "mailbox/line_copy.h"
#include "mailbox/rewrite_io.h"

namespace {

// ---- header fields ------------------------------------------------------------

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A line without its line end (LF, or CR LF). A CR without a LF after it is
// a byte of the line, as when copying.
std::string_view line_content(std::string_view line) {
  if (line.empty() || line.back() != '\n') return line;
  line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Offset of the value when line opens a field of this name ("Name:", also
// with blanks before the colon), else npos.
size_t value_offset(std::string_view line, std::string_view name) {
  if (line.size() <= name.size()) return std::string_view::npos;
  // Most mail writes the name as registered: bytes are compared first.
  std::string_view head = line.substr(0, name.size());
  if (head != name && !same_letters(head, name)) return std::string_view::npos;
  size_t i = name.size();
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  return i < line.size() && line[i] == ':' ? i + 1 : std::string_view::npos;
}

// True when field is not found yet and line opens it under this name; offset
// receives where its value begins.
bool opens(std::string_view line, const std::string_view& field, std::string_view name, size_t& offset) {
  if (field.data() != nullptr) return false;
  offset = value_offset(line, name);
  return offset != std::string_view::npos;
}

// The field of fields that line opens, if it is one not found yet; nullptr
// when none. Most lines begin with none of the names' first letters.
std::string_view* opened_field(HeaderFields& fields, std::string_view line, size_t& offset) {
  switch (lower(line[0])) {
    case 'r':
      if (opens(line, fields.return_path, "Return-Path", offset)) return &fields.return_path;
      return opens(line, fields.received, "Received", offset) ? &fields.received : nullptr;
    case 'f':
      return opens(line, fields.from, "From", offset) ? &fields.from : nullptr;
    case 'd':
      return opens(line, fields.date, "Date", offset) ? &fields.date : nullptr;
    default:
      return nullptr;
  }
}

bool all_found(const HeaderFields& fields) {
  return fields.return_path.data() != nullptr && fields.from.data() != nullptr && fields.date.data() != nullptr &&
         fields.received.data() != nullptr;
}

}  // namespace

HeaderFields find_header_fields(std::string_view text, bool whole) {
  HeaderFields fields;
  std::string_view* open_field = nullptr;  // the field whose lines are being read
  size_t value_begin = 0;
  size_t at = 0;
  auto close_field = [&] {
    if (open_field != nullptr) *open_field = text.substr(value_begin, at - value_begin);
    open_field = nullptr;
  };
  while (at < text.size()) {
    size_t lf = text.find('\n', at);
    // A line the text cuts may go on as anything: it is judged once whole.
    if (lf == std::string_view::npos && !whole) break;
    size_t next = lf == std::string_view::npos ? text.size() : lf + 1;
    if (text[at] == ' ' || text[at] == '\t') {  // a folded line: the open field goes on
      at = next;
      continue;
    }
    close_field();
    std::string_view content = line_content(text.substr(at, next - at));
    if (content.empty() || content == delimiter_line || all_found(fields)) {
      fields.complete = true;
      return fields;
    }
    size_t offset = 0;
    open_field = opened_field(fields, content, offset);
    value_begin = at + offset;
    at = next;
  }
  // The text ends inside the header block: its last field is whole only when
  // the message ends here too.
  if (whole) close_field();
  fields.complete = whole;
  return fields;
}

namespace {

// ---- addresses -------------------------------------------------------------------

bool is_folding_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Walks a header value the way its syntax nests: quoted strings and
// comments (which nest), with backslash pairs inside either.
struct ValueScan {
  std::string_view text;
  size_t at = 0;
  int comment_depth = 0;
  bool in_quotes = false;
};

// Steps over one character (a backslash pair counts as one); true when it
// stood outside quotes and comments and was not what opened or closed one.
bool step_is_bare(ValueScan& s) {
  char c = s.text[s.at];
  bool nested = s.comment_depth > 0 || s.in_quotes;
  s.at += (c == '\\' && nested && s.at + 1 < s.text.size()) ? 2 : 1;
  if (c == '\\' && nested) return false;
  if (s.comment_depth > 0) {
    if (c == '(') ++s.comment_depth;
    if (c == ')') --s.comment_depth;
    return false;
  }
  if (c == '"') {
    s.in_quotes = !s.in_quotes;
    return false;
  }
  if (s.in_quotes) return false;
  if (c == '(') {
    s.comment_depth = 1;
    return false;
  }
  return true;
}

// The bytes find_bare stops at outside quotes and comments: those that
// open one, and those it is asked for.
constexpr std::array<bool, 256> bare_stops = [] {
  std::array<bool, 256> table{};
  for (char c : std::string_view("\"(<>,")) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

// Offset of the first bare c ('<', '>' or ',') at or after from, else npos.
size_t find_bare(std::string_view text, char c, size_t from) {
  ValueScan s{text, from};
  while (s.at < text.size()) {
    // Outside quotes and comments only '"' and '(' change the state: the
    // plain bytes before one are passed at once.
    if (s.comment_depth == 0 && !s.in_quotes) {
      size_t at = s.at;
      while (at < text.size() && !bare_stops[static_cast<unsigned char>(text[at])]) ++at;
      if (at == text.size()) break;
      s.at = at;
    }
    size_t here = s.at;
    if (step_is_bare(s) && text[here] == c) return here;
  }
  return std::string_view::npos;
}

std::string_view without_folding_space_around(std::string_view text) {
  while (!text.empty() && is_folding_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_folding_space(text.back())) text.remove_suffix(1);
  return text;
}

// The text without its comments and without the folding white space around
// it; kept holds the bytes left when there were comments to cut out. White
// space within stays, so that a broken address is seen as broken.
std::string_view without_comments(std::string_view text, std::string& kept) {
  if (text.find('(') != std::string_view::npos) {
    ValueScan s{text};
    while (s.at < text.size()) {
      size_t here = s.at;
      bool in_comment = s.comment_depth > 0;
      step_is_bare(s);
      if (!in_comment && s.comment_depth == 0) kept.append(text.substr(here, s.at - here));
    }
    text = kept;
  }
  return without_folding_space_around(text);
}

constexpr std::array<bool, 256> address_bytes = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  for (char c : std::string_view("!#$%&'*+-/=?^_`{|}~.@[]")) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

constexpr std::array<std::string_view, 7> weekday_names = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> month_names = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Index of word among names, in any case; -1 when none.
template <size_t n>
int name_index(std::string_view word, const std::array<std::string_view, n>& names) {
  for (size_t i = 0; i < n; ++i) {
    if (same_letters(word, names[i])) return static_cast<int>(i);
  }
  return -1;
}

bool is_weekday_name(std::string_view word) { return name_index(word, weekday_names) >= 0; }

bool fits_separator_line(std::string_view address) {
  if (address.empty() || address.size() > max_address_length || is_weekday_name(address)) return false;
  for (char c : address) {
    if (!address_bytes[static_cast<unsigned char>(c)]) return false;
  }
  return true;
}

}  // namespace

AddressKind header_address(std::string_view value, char* address, size_t& length) {
  size_t open = find_bare(value, '<', 0);
  bool angle = open != std::string_view::npos;
  std::string_view address_part;
  if (angle) {
    size_t close = find_bare(value, '>', open + 1);
    if (close == std::string_view::npos) return AddressKind::unusable;
    address_part = value.substr(open + 1, close - open - 1);
  } else {
    address_part = value.substr(0, find_bare(value, ',', 0));  // the first of a list
  }
  std::string kept;
  std::string_view found = without_comments(address_part, kept);
  if (angle && !found.empty() && found[0] == '@') {
    // An obsolete source route, "@relay1,@relay2:user@host": only the last part is the address.
    size_t colon = found.find(':');
    if (colon == std::string_view::npos) return AddressKind::unusable;
    found.remove_prefix(colon + 1);
  }
  if (found.empty()) return angle ? AddressKind::null_path : AddressKind::unusable;
  if (!fits_separator_line(found)) return AddressKind::unusable;
  std::memcpy(address, found.data(), found.size());
  length = found.size();
  return AddressKind::usable;
}

namespace {

// ---- dates --------------------------------------------------------------------------

struct Cursor {
  const char* at;
  const char* end;
};

// Folding white space and comments, which may nest; an unclosed comment runs
// to the end.
void skip_cfws(Cursor& c) {
  while (c.at < c.end && is_folding_space(*c.at)) ++c.at;  // most values have blanks here, no comment
  if (c.at == c.end || *c.at != '(') return;
  ValueScan s{std::string_view(c.at, static_cast<size_t>(c.end - c.at))};
  while (s.at < s.text.size()) {
    char ch = s.text[s.at];
    if (s.comment_depth == 0 && ch != '(' && !is_folding_space(ch)) break;
    step_is_bare(s);
  }
  c.at += s.at;
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view take_word(Cursor& c) {
  const char* start = c.at;
  while (c.at < c.end && is_letter(*c.at)) ++c.at;
  return {start, static_cast<size_t>(c.at - start)};
}

// Up to max_digits digits (at most 9) into value; the count taken.
size_t take_digits(Cursor& c, size_t max_digits, int& value) {
  value = 0;
  size_t taken = 0;
  while (taken < max_digits && c.at < c.end && is_digit(*c.at)) {
    value = value * 10 + (*c.at - '0');
    ++c.at;
    ++taken;
  }
  return taken;
}

bool take_char(Cursor& c, char wanted) {
  skip_cfws(c);
  if (c.at >= c.end || *c.at != wanted) return false;
  ++c.at;
  return true;
}

// 1 to 12 for a month's abbreviation or full English name, else 0.
int month_number(std::string_view word) {
  static constexpr std::array<std::string_view, 12> full = {"January", "February", "March",     "April",
                                                             "May",     "June",     "July",      "August",
                                                             "September", "October", "November", "December"};
  int index = name_index(word, month_names);
  return (index >= 0 ? index : name_index(word, full)) + 1;
}

bool is_weekday_word(std::string_view word) {
  static constexpr std::array<std::string_view, 7> full = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                            "Thursday", "Friday", "Saturday"};
  return is_weekday_name(word) || name_index(word, full) >= 0;
}

// Minutes east of UTC of a zone name. Military letters and names not known
// count as -0000, as RFC 5322 asks (RFC 822 gave the letters the wrong sign);
// JST is known because so much of the mail this program meets carries it.
int zone_name_offset(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, int>, 9> zones = {{
      {"EST", -5 * 60},
      {"EDT", -4 * 60},
      {"CST", -6 * 60},
      {"CDT", -5 * 60},
      {"MST", -7 * 60},
      {"MDT", -6 * 60},
      {"PST", -8 * 60},
      {"PDT", -7 * 60},
      {"JST", 9 * 60},
  }};
  for (const auto& [zone, offset] : zones) {
    if (same_letters(name, zone)) return offset;
  }
  return 0;
}

// The zone after the time: +hhmm / -hhmm, a name, or nothing (taken as UTC).
bool take_zone(Cursor& c, int& offset_minutes) {
  skip_cfws(c);
  offset_minutes = 0;
  if (c.at >= c.end) return true;
  if (*c.at == '+' || *c.at == '-') {
    int sign = *c.at == '-' ? -1 : 1;
    ++c.at;
    int hhmm = 0;
    if (take_digits(c, 4, hhmm) != 4 || hhmm % 100 > 59) return false;
    offset_minutes = sign * (hhmm / 100 * 60 + hhmm % 100);
    return true;
  }
  std::string_view name = take_word(c);
  if (name.empty()) return false;
  offset_minutes = zone_name_offset(name);
  return true;
}

// hh:mm[:ss], white space and comments allowed around the colons.
bool take_time(Cursor& c, int& hour, int& minute, int& second) {
  skip_cfws(c);
  if (take_digits(c, 2, hour) == 0 || !take_char(c, ':')) return false;
  skip_cfws(c);
  if (take_digits(c, 2, minute) != 2) return false;
  second = 0;
  Cursor before_seconds = c;
  if (take_char(c, ':')) {
    skip_cfws(c);
    if (take_digits(c, 2, second) != 2) return false;
  } else {
    c = before_seconds;
  }
  return hour <= 23 && minute <= 59 && second <= 60;
}

// Two-digit years are 1950-2049, three-digit ones count from 1900.
bool take_year(Cursor& c, int& year) {
  skip_cfws(c);
  size_t digits = take_digits(c, 9, year);
  if (digits == 0) return false;
  if (digits == 2) year += year < 50 ? 2000 : 1900;
  if (digits == 3) year += 1900;
  return true;
}

bool take_day(Cursor& c, int& day) {
  skip_cfws(c);
  return take_digits(c, 2, day) > 0;
}

bool take_month(Cursor& c, int& month) {
  skip_cfws(c);
  month = month_number(take_word(c));
  return month != 0;
}

bool is_leap_year(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int64_t year, int month) {
  static constexpr std::array<int, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : days[static_cast<size_t>(month - 1)];
}

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar, and
// back (the civil-from-days arithmetic, free of the C library's time zone).
constexpr int64_t days_from_civil(int64_t year, int month, int day) {
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

struct CivilDate {
  int64_t year;
  int month;
  int day;
};

CivilDate civil_from_days(int64_t days) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t day_of_era = days - era * 146097;
  const int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t shifted_month = (5 * day_of_year + 2) / 153;
  const int day = static_cast<int>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  const int month = static_cast<int>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  return {year_of_era + era * 400 + (month <= 2), month, day};
}

constexpr int64_t seconds_per_day = 86400;

int64_t floor_div(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// The times whose year in UTC has four digits: [first, end).
constexpr int64_t first_four_digit_year_second = days_from_civil(1000, 1, 1) * seconds_per_day;
constexpr int64_t end_of_four_digit_year_seconds = days_from_civil(10000, 1, 1) * seconds_per_day;

}  // namespace

bool header_date(std::string_view value, int64_t& seconds) {
  Cursor c{value.data(), value.data() + value.size()};
  skip_cfws(c);
  std::string_view word = take_word(c);
  if (is_weekday_word(word)) {  // the weekday is not needed: the date says which
    take_char(c, ',');
    skip_cfws(c);
    word = take_word(c);
  }
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, zone = 0;
  bool parsed = false;
  if (!word.empty()) {  // "Oct 13 14:23:52 2003", as asctime writes it
    month = month_number(word);
    parsed = month != 0 && take_day(c, day) && take_time(c, hour, minute, second) && take_year(c, year) &&
             take_zone(c, zone);
  } else {
    parsed = take_day(c, day) && take_month(c, month) && take_year(c, year) && take_time(c, hour, minute, second) &&
             take_zone(c, zone);
  }
  if (!parsed || year < 1900 || year > 9999 || day < 1 || day > days_in_month(year, month)) return false;
  int64_t t = days_from_civil(year, month, day) * seconds_per_day + hour * 3600 + minute * 60 + second - zone * 60;
  if (t < first_four_digit_year_second || t >= end_of_four_digit_year_seconds) return false;
  seconds = t;
  return true;
}

namespace {

// Two digits of value at p, the first a blank instead of a leading zero when asked.
void put_two_digits(char* p, int64_t value, bool blank_for_zero) {
  p[0] = value < 10 && blank_for_zero ? ' ' : static_cast<char>('0' + value / 10);
  p[1] = static_cast<char>('0' + value % 10);
}

}  // namespace

void separator_date(int64_t seconds, char* date) {
  const int64_t days = floor_div(seconds, seconds_per_day);
  const int64_t in_day = seconds - days * seconds_per_day;
  const CivilDate d = civil_from_days(days);
  const int64_t weekday = days + 4 - floor_div(days + 4, 7) * 7;  // 1970-01-01 was a Thursday
  // Formatted by hand: this runs once a message, and snprintf showed in profiles.
  std::memcpy(date, "Www Mmm dd hh:mm:ss yyyy", separator_date_length);
  std::memcpy(date, weekday_names[static_cast<size_t>(weekday)].data(), 3);
  std::memcpy(date + 4, month_names[static_cast<size_t>(d.month - 1)].data(), 3);
  put_two_digits(date + 8, d.day, true);
  put_two_digits(date + 11, in_day / 3600, false);
  put_two_digits(date + 14, in_day / 60 % 60, false);
  put_two_digits(date + 17, in_day % 60, false);
  put_two_digits(date + 20, d.year / 100, false);
  put_two_digits(date + 22, d.year % 100, false);
}

size_t separator_line(const HeaderFields& fields, char* line) {
  constexpr std::string_view from = "From ";
  constexpr std::string_view nobody = "MAILER-DAEMON";
  std::memcpy(line, from.data(), from.size());
  char* address = line + from.size();
  size_t length = 0;
  AddressKind kind = header_address(fields.return_path, address, length);
  if (kind == AddressKind::null_path ||
      (kind == AddressKind::unusable && header_address(fields.from, address, length) != AddressKind::usable)) {
    std::memcpy(address, nobody.data(), nobody.size());
    length = nobody.size();
  }
  int64_t seconds = 0;
  if (!header_date(fields.date, seconds)) {
    size_t semicolon = fields.received.rfind(';');
    if (semicolon != std::string_view::npos) header_date(fields.received.substr(semicolon + 1), seconds);
  }
  char* date = address + length;
  *date++ = ' ';
  separator_date(seconds, date);
  date[separator_date_length] = '\n';
  return static_cast<size_t>(date + separator_date_length + 1 - line);
}

namespace {

// ---- reading the Shuriken mailbox -------------------------------------------------

// The forward rewrite's buffer, filled here without its reading rules: the
// way back keeps every byte but the CR of CR LF.
using Reader = MailReader;

// Moves the unread bytes to the front and reads once, or until the buffer is
// full when to_capacity is set.
void refill(Reader& r, bool to_capacity) {
  std::memmove(r.data.get(), r.data.get() + r.begin, r.end - r.begin);
  r.end -= r.begin;
  r.begin = 0;
  while (!r.at_end && r.end < io_buffer_size) {
    size_t got = r.in.read(r.in.context, r.data.get() + r.end, io_buffer_size - r.end);
    if (got == read_error) r.failed = true;
    if (got == read_error || got == 0) {
      r.at_end = true;
      return;
    }
    r.end += got;
    if (!to_capacity) return;
  }
}

// At least n unread bytes, unless the input ends first. n is small.
void ensure(Reader& r, size_t n) {
  while (r.end - r.begin < n && !r.at_end) refill(r, false);
}

std::string_view unread(const Reader& r) { return {r.data.get() + r.begin, r.end - r.begin}; }

// Length of the delimiter line at the reader's position, its line end (CR LF,
// LF, or the end of the input) included; 0 when there is none.
size_t delimiter_line_here(Reader& r) {
  ensure(r, delimiter_line.size() + 2);
  std::string_view text = unread(r);
  if (text.substr(0, delimiter_line.size()) != delimiter_line) return 0;
  std::string_view after = text.substr(delimiter_line.size(), 2);
  if (after.empty()) return delimiter_line.size();  // ensure() asked for more: the input ends here
  if (after[0] == '\n') return delimiter_line.size() + 1;
  return after == "\r\n" ? delimiter_line.size() + 2 : 0;
}

// ---- writing the mbox ---------------------------------------------------------------

// The separator line, from the header fields that lie in the buffer. When
// the header block runs past the buffered bytes, the buffer is filled up
// once: fields past its first MiB are not looked for.
void put_separator(Reader& r, Writer& w) {
  HeaderFields fields = find_header_fields(unread(r), r.at_end);
  if (!fields.complete && (r.begin > 0 || r.end < io_buffer_size)) {
    refill(r, true);
    fields = find_header_fields(unread(r), r.at_end);
  }
  char line[piece_limit];
  put(w, line, separator_line(fields, line));
}

// The hot path. Copies, CR LF or LF as LF, the lines that lie whole in the
// buffer and need no decision: those that begin with none of '=' (which a
// delimiter line begins with), '>' and 'F' (which quoting looks at). Stops at
// any other line, which the careful path below then takes.
void copy_plain_lines(Reader& r, Writer& w) {
  CopiedLines copied =
      copy_lines_to_lf(r.data.get() + r.begin, r.end - r.begin, w.data.get() + w.used, io_buffer_size - w.used);
  r.begin += copied.taken;
  w.used += copied.written;
}

// Copies the rest of the line at the reader's position, however long, with
// its CR LF or LF as LF. false when the input ended before a line feed.
bool copy_line(Reader& r, Writer& w) {
  for (;;) {
    std::string_view text = unread(r);
    size_t lf = text.find('\n');
    if (lf != std::string_view::npos) {
      put(w, text.data(), lf - (lf > 0 && text[lf - 1] == '\r'));
      put(w, "\n", 1);
      r.begin += lf + 1;
      return true;
    }
    // A CR at the end of the buffer may be the first half of a CR LF: it waits.
    size_t n = text.size() - (!r.at_end && !text.empty() && text.back() == '\r');
    put(w, text.data(), n);
    r.begin += n;
    if (r.at_end) return false;
    refill(r, false);
  }
}

// Copies a line that begins with '>' or 'F', with one more '>' when it
// begins with '>'s and "From ". The run of '>'s may be longer than the
// buffer: it is written as it comes, since a '>' added after the run gives
// the same bytes as one added before it.
bool copy_quoted_line(Reader& r, Writer& w) {
  for (;;) {
    std::string_view text = unread(r);
    size_t run = text.find_first_not_of('>');
    if (run == std::string_view::npos) run = text.size();
    put(w, text.data(), run);
    r.begin += run;
    if (run < text.size() || r.at_end) break;
    refill(r, false);
  }
  ensure(r, 5);
  if (unread(r).substr(0, 5) == "From ") put(w, ">", 1);
  return copy_line(r, w);
}

// Copies one message's lines up to the next delimiter line or the end of the
// input, then the empty line that closes it in the mbox; a last line without
// a line end gets one first. Returns the length of that delimiter line, 0 at
// the end.
size_t copy_message(Reader& r, Writer& w) {
  size_t delimiter = 0;
  bool line_ended = true;
  while (!w.failed) {
    copy_plain_lines(r, w);
    ensure(r, 1);
    if (r.begin == r.end) break;
    char first = r.data[r.begin];
    if (first == '=' && (delimiter = delimiter_line_here(r)) != 0) break;
    line_ended = first == '>' || first == 'F' ? copy_quoted_line(r, w) : copy_line(r, w);
  }
  if (!line_ended) put(w, "\n", 1);
  put(w, "\n", 1);
  return delimiter;
}

}  // namespace

RewriteStatus rewrite_to_mbox(MailboxInput in, MailboxOutput out, uint64_t& messages) {
  messages = 0;
  Reader r{in, std::make_unique_for_overwrite<char[]>(io_buffer_size)};
  ensure(r, 1);
  if (r.begin == r.end) return r.failed ? RewriteStatus::read_failed : RewriteStatus::no_data;
  size_t delimiter = delimiter_line_here(r);
  if (delimiter == 0) return r.failed ? RewriteStatus::read_failed : RewriteStatus::not_shuriken;
  if (!out.open(out.context)) return RewriteStatus::open_failed;

  Writer w{out, std::make_unique_for_overwrite<char[]>(io_buffer_size)};
  start_writing_behind(w);
  while (delimiter != 0 && !w.failed) {
    r.begin += delimiter;
    put_separator(r, w);
    delimiter = copy_message(r, w);
    ++messages;
  }
  finish_writing(w);
  if (r.failed) return RewriteStatus::read_failed;
  return w.failed ? RewriteStatus::write_failed : RewriteStatus::converted;
}

RewriteStatus rewrite_to_mbox_text(std::string_view in, std::string& out, uint64_t& messages) {
  MemoryInput memory{in};
  return rewrite_to_mbox({read_memory, &memory}, {open_string, append_string, &out}, messages);
}
