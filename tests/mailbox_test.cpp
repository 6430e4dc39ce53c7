/*
 * Tests the mailbox rewrite at three levels. check_from_date is run on a table of From-line
 * shapes. rewrite_mailbox_text is run on whole inputs, with the expected status and output for
 * each. rewrite_mailbox is driven through read and output callbacks, with reads cut into small
 * steps, failing callbacks and writes counted on the writing-behind output. Converted output opens
 * each message with delimiter_line and CR LF and ends its lines in CR LF, and the expected text
 * for the callback tests comes from rewrite_mailbox_text. A status other than converted must leave
 * the output as it was.
 */
#include "mailbox/mailbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct DateCase {
  std::string text;
  int expected;
  const char* why;
};

// 0 means accepted and -1 rejected. As the cases show, the check is anchored at the first colon:
// the 13 bytes before it must keep the "Wed Oct 13 14" width, so a one-digit hour, a single blank
// before a one-digit day, or a colon earlier in the text rejects it.
TEST(CheckFromDate, JudgesTheShapeAroundTheFirstColon) {
  const std::vector<DateCase> cases = {
      {"From a Wed Oct 13 14:23:52 2003\n", 0, "ordinary separator"},
      {"From a Wed Oct  3 14:23:52 2003\n", 0, "two blanks before a one-digit day keep the width"},
      {"From d Thu Jan 2 10:20:30 2003\n", -1, "single blank before a one-digit day shifts the window"},
      {"From a Wed Oct 13 4:05:00 2003\n", -1, "one-digit hour shifts the window"},
      {"From a Wed Oct 13 14:23:52 JST 2003\n", -1, "time zone before the year"},
      {"From a Wed Oct 13 14:23:522003\n", 0, "no blank between seconds and year"},
      {"From a Wed Oct 13 14:23:52 +2003\n", 0, "signed year"},
      {"From a Xyz Abc 13 14:23:52 2003\n", 0, "weekday and month are not compared with names"},
      {"From a Wed Oct 13 14:23:52\n", -1, "line ends right after the seconds"},
      {"From a Wed Oct 13 14:23:52", -1, "text ends right after the seconds"},
      {"From a Wed Oct 13 14 :23:52 2003\n", -1, "no white space is skipped before a colon"},
      {"From a Wed Oct 13 14: 23: 52 2003\n", 0, "white space before an integer is skipped"},
      {"From a Wed Oct 13 14:2x:52 2003\n", -1, "minutes need a digit before the colon"},
      {"From a Wed Oct 13 14:23:52 x\n", -1, "year needs a digit"},
      {"From a Wed Oct 13 14:23:52 -\n", -1, "a sign alone is no year"},
      {"From here on, nothing\n", -1, "no colon"},
      {"", -1, "empty text"},
      {"Subject: x\n", -1, "colon within the first 13 bytes"},
      {"Date: Wed Oct 13 14:23:52 2003\n", -1, "colon at byte 4 cannot have a window before it"},
      {"From a:b Wed Oct 13 14:23:52 2003\n", -1, "colon in the sender anchors the window there"},
      {">From x Wed Oct 13 14:23:52 2003\n", 0, "the date test alone does not look at From"},
      {"xxxxxxxxxxxxxxxxxxxxxxxxxxWed Oct 13 14:23:52 2003", 0, "the window may start anywhere"},
      {std::string("From a Wed Oct 13 14\0:23:52 2003\n", 34), -1, "text ends at the first NUL"},
  };
  for (const DateCase& c : cases) {
    // The sized form gets the full size, yet the NUL case still expects the text to end at the
    // first NUL.
    EXPECT_EQ(check_from_date(c.text.data(), c.text.size()), c.expected) << c.why << ": " << c.text;
  }
}

TEST(CheckFromDate, NulTerminatedFormAgreesWithSizedForm) {
  // The one-argument form, given NUL-terminated literals, must agree with the sized results for
  // the same text.
  EXPECT_EQ(check_from_date("From a Wed Oct 13 14:23:52 2003\n"), 0);
  EXPECT_EQ(check_from_date("Subject: x\n"), -1);
}

const std::string delim = std::string(delimiter_line) + "\r\n";

// Each line gets its own CR LF, the last one too, so expected text built here always ends in CR
// LF.
std::string crlf(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

struct RewriteCase {
  const char* name;
  std::string input;
  RewriteStatus status;
  std::string output;
};

// Two separators with different senders and dates, both accepted by the date table's rules.
const std::string sep1 = "From a Wed Oct 13 14:23:52 2003\n";
const std::string sep2 = "From b Thu Oct 14 09:05:00 2003\n";

// Worked case: sep1 becomes delim, then "Subject: one", "" and "body one" each gain CR LF, the
// empty line before sep2 is dropped, and sep2 becomes the next delim. A final line without LF is
// copied without one.
TEST(RewriteMailbox, ProducesTheShurikenForm) {
  const std::string long_body(600, 'x');
  const std::string long_sep = "From a Wed Oct 13 14:23:52 2003 " + std::string(400, 'r') + "\n";
  const std::vector<RewriteCase> cases = {
      {"worked example",
       sep1 + "Subject: one\n\nbody one\n\n" + sep2 + "Subject: two\n\nbody two\n\n", RewriteStatus::converted,
       delim + crlf({"Subject: one", "", "body one"}) + delim + crlf({"Subject: two", "", "body two"})},
      {"CR LF input gives the same output",
       "From a Wed Oct 13 14:23:52 2003\r\nSubject: one\r\n\r\nbody\r\n\r\n", RewriteStatus::converted,
       delim + crlf({"Subject: one", "", "body"})},
      {"lone CRs vanish", sep1 + "Sub\rject: one\n\rbo\rdy\n", RewriteStatus::converted,
       delim + crlf({"Subject: one", "body"})},
      {"0x1A is dropped and reading goes on", sep1 + "Subject: one\nbody\n\x1Akept\n", RewriteStatus::converted,
       delim + crlf({"Subject: one", "body", "kept"})},
      {"0x1A of an inline PNG keeps the next message",
       sep1 + "Subject: png\n\n\x89PNG\r\n\x1A\n\n" + sep2 + "Subject: next\n\nlost\n", RewriteStatus::converted,
       delim + crlf({"Subject: png", "", "\x89PNG", ""}) + delim + crlf({"Subject: next", "", "lost"})},
      {"0x1A inside a header is dropped", sep1 + "Subj\x1A\x1A" "ect: one\n", RewriteStatus::converted,
       delim + crlf({"Subject: one"})},
      {"0x1A at the very end is dropped", sep1 + "Subject: one\n\nbody\n\x1A", RewriteStatus::converted,
       delim + crlf({"Subject: one", "", "body"})},
      {"0x1A inside the first separator does not hide it", "From a Wed Oct\x1A 13 14:23:52 2003\nS: a\n",
       RewriteStatus::converted, delim + crlf({"S: a"})},
      {"lines before the first separator are dropped", "junk\nmore junk\n" + sep1 + "Subject: a\n\n",
       RewriteStatus::converted, delim + crlf({"Subject: a"})},
      {"last line without empty line is kept", sep1 + "Subject: a\n\nlast line\n", RewriteStatus::converted,
       delim + crlf({"Subject: a", "", "last line"})},
      {"last line without line feed is kept as is", sep1 + "Subject: a\n\ntail", RewriteStatus::converted,
       delim + crlf({"Subject: a", ""}) + "tail"},
      {"only separator and header keeps the header", sep1 + "Subject: a\n", RewriteStatus::converted,
       delim + crlf({"Subject: a"})},
      {"header before a separator is kept", sep1 + "Subject: a\n" + sep2 + "Subject: b\n\n",
       RewriteStatus::converted, delim + crlf({"Subject: a"}) + delim + crlf({"Subject: b"})},
      {"only the last of several empty lines is dropped", sep1 + "Subject: a\n\n\n\n" + sep2 + "S: b\n",
       RewriteStatus::converted, delim + crlf({"Subject: a", "", ""}) + delim + crlf({"S: b"})},
      {"two separators in a row give two delimiters", sep1 + "Subject: a\n\n" + sep2 + sep2 + "S: b\n",
       RewriteStatus::converted, delim + crlf({"Subject: a"}) + delim + delim + crlf({"S: b"})},
      {"dated From right after the first separator is a header", sep1 + sep2 + "S: b\n",
       RewriteStatus::converted, delim + crlf({sep2.substr(0, sep2.size() - 1), "S: b"})},
      {"lenient first scan takes a quoted From", ">From x Wed Oct 13 14:23:52 2003\nSubject: a\n",
       RewriteStatus::converted, delim + crlf({"Subject: a"})},
      {"time zone separator later is a body line",
       sep1 + "S: a\n\nFrom a Wed Oct 13 14:23:52 JST 2003\n", RewriteStatus::converted,
       delim + crlf({"S: a", "", "From a Wed Oct 13 14:23:52 JST 2003"})},
      {"undated From line is a body line", sep1 + "S: a\n\nFrom here on, we go\n>From a Wed Oct 13 14:23:52 2003\n",
       RewriteStatus::converted, delim + crlf({"S: a", "", "From here on, we go", ">From a Wed Oct 13 14:23:52 2003"})},
      {"long body line before a separator is kept whole", sep1 + "S: a\n" + long_body + "\n" + sep2 + "S: b\n",
       RewriteStatus::converted, delim + crlf({"S: a", long_body}) + delim + crlf({"S: b"})},
      {"long last line without line feed is kept whole", sep1 + "S: a\n" + long_body, RewriteStatus::converted,
       delim + crlf({"S: a"}) + long_body},
      {"line of 255 bytes then line feed keeps its line feed piece",
       sep1 + "S: a\n" + std::string(255, 'y') + "\n" + sep2 + "S: b\n", RewriteStatus::converted,
       delim + crlf({"S: a", std::string(255, 'y')}) + delim + crlf({"S: b"})},
      {"long separator line is consumed whole", sep1 + "S: a\n\n" + long_sep + "S: b\n", RewriteStatus::converted,
       delim + crlf({"S: a"}) + delim + crlf({"S: b"})},
      {"long first separator is consumed whole", long_sep + "S: b\n", RewriteStatus::converted, delim + crlf({"S: b"})},
      {"continuation piece that looks like a separator is body text",
       sep1 + "S: a\n" + std::string(255, 'z') + sep2 + "\n", RewriteStatus::converted,
       delim + crlf({"S: a", std::string(255, 'z') + sep2.substr(0, sep2.size() - 1)})},
      {"From line whose colon lies beyond byte 255 is body text",
       sep1 + "S: a\n\nFrom " + std::string(260, 's') + " Wed Oct 13 14:23:52 2003\n", RewriteStatus::converted,
       delim + crlf({"S: a", "", "From " + std::string(260, 's') + " Wed Oct 13 14:23:52 2003"})},
      {"NUL bytes are copied", sep1 + std::string("S: a\0b\n\0\nbody\0\n", 15), RewriteStatus::converted,
       delim + std::string("S: a\0b\r\n\0\r\nbody\0\r\n", 18)},
      {"NUL hides the rest of a From line from the date test",
       sep1 + "S: a\n\n" + std::string("From a\0 Wed Oct 13 14:23:52 2003\n", 33), RewriteStatus::converted,
       delim + crlf({"S: a", "", std::string("From a\0 Wed Oct 13 14:23:52 2003", 32)})},
      {"empty input", "", RewriteStatus::no_data, ""},
      {"only CRs", "\r\r\r\r", RewriteStatus::no_data, ""},
      {"0x1A first no longer hides the mail", "\x1A" + sep1 + "S: a\n", RewriteStatus::converted,
       delim + crlf({"S: a"})},
      {"only CRs and 0x1A bytes", "\r\x1A\r\x1A\x1A", RewriteStatus::no_data, ""},
      {"no separator", "Subject: a\nbody\n", RewriteStatus::not_mbox, ""},
      {"date header alone is no separator", "Date: Wed Oct 13 14:23:52 2003\n", RewriteStatus::not_mbox, ""},
      {"separator at the end", "junk\n" + sep1, RewriteStatus::not_mbox, ""},
      {"separator followed by an empty line", sep1 + "\nS: a\n", RewriteStatus::not_mbox, ""},
      {"header check stops at a NUL", sep1 + std::string("S\0: a\n", 6), RewriteStatus::not_mbox, ""},
  };
  for (const RewriteCase& c : cases) {
    // out is preset, so a failing status must leave it as "untouched", while a converted one must
    // replace it entirely with the expected text.
    std::string out = "untouched";
    RewriteStatus status = rewrite_mailbox_text(c.input, out);
    EXPECT_EQ(status, c.status) << c.name;
    if (c.status == RewriteStatus::converted) {
      EXPECT_EQ(out, c.output) << c.name;
    } else {
      EXPECT_EQ(out, "untouched") << c.name << ": output opened on failure";
    }
  }
}

// Feeds the input a few bytes at a time, so that pieces and CR runs straddle
// every read boundary.
struct TrickleInput {
  // rest shrinks as bytes are handed out; step caps the size of every read.
  std::string_view rest;
  size_t step;
};

// Each read returns the smallest of capacity, step and what remains, and returns 0 once rest is
// empty.
size_t read_trickle(void* context, char* buffer, size_t capacity) {
  auto* in = static_cast<TrickleInput*>(context);
  size_t n = std::min({capacity, in->step, in->rest.size()});
  std::copy_n(in->rest.data(), n, buffer);
  in->rest.remove_prefix(n);
  return n;
}

// Output callbacks that always open and append every block to the std::string given as context.
bool open_ok(void*) { return true; }
bool append_to(void* context, const char* data, size_t size) {
  static_cast<std::string*>(context)->append(data, size);
  return true;
}

TEST(RewriteMailbox, SmallReadsGiveTheSameOutput) {
  // The input mixes CR LF and LF ends, junk before the first separator, a 700-byte line, three
  // empty lines and a NUL.
  std::string input = "junk\r\n" + sep1 + "Subject: one\r\n\r\n" + std::string(700, 'q') + "\r\n\r\n" + sep2 +
                      "S: b\n\n\n" + std::string("x\0y\n", 4) + "\n";
  std::string expected;
  ASSERT_EQ(rewrite_mailbox_text(input, expected), RewriteStatus::converted);
  // Steps 1 to 7 split every line and CR run. Steps 254 to 256 sit around the 255-byte line the
  // rewrite table also probes.
  for (size_t step : {1, 2, 3, 7, 254, 255, 256}) {
    TrickleInput in{input, step};
    std::string out;
    EXPECT_EQ(rewrite_mailbox({read_trickle, &in}, {open_ok, append_to, &out}), RewriteStatus::converted);
    EXPECT_EQ(out, expected) << "read size " << step;
  }
}

// Returns read_error at once, so the rewrite must report read_failed with nothing to convert.
size_t read_fails(void*, char*, size_t) { return read_error; }
bool open_fails(void*) { return false; }
bool write_fails(void*, const char*, size_t) { return false; }

TEST(RewriteMailbox, ReportsReadOpenAndWriteFailures) {
  std::string out;
  EXPECT_EQ(rewrite_mailbox({read_fails, nullptr}, {open_ok, append_to, &out}), RewriteStatus::read_failed);

  std::string input = sep1 + "S: a\n";
  TrickleInput in{input, 4096};
  EXPECT_EQ(rewrite_mailbox({read_trickle, &in}, {open_fails, append_to, &out}), RewriteStatus::open_failed);

  in = {input, 4096};
  // write_fails never uses its context, so nullptr is passed for it.
  EXPECT_EQ(rewrite_mailbox({read_trickle, &in}, {open_ok, write_fails, nullptr}), RewriteStatus::write_failed);
}

TEST(RewriteMailbox, LinesLongerThanTheBufferPassWhole) {
  // The line is 3 MiB plus 17 bytes and must reach the output whole, with its CR LF, between the
  // two delimiters.
  std::string huge(3 * 1024 * 1024 + 17, 'h');
  std::string out;
  ASSERT_EQ(rewrite_mailbox_text(sep1 + "S: a\n" + huge + "\n" + sep2 + "S: b\n", out), RewriteStatus::converted);
  EXPECT_EQ(out, delim + crlf({"S: a", huge}) + delim + crlf({"S: b"}));
}

}  // namespace

namespace {

// Writes on the second thread, recorded with the thread's view of the order.
struct CountingOutput {
  std::string bytes;
  size_t writes = 0;
  // The default is the largest size_t, so no write ever reaches it.
  size_t fail_from = static_cast<size_t>(-1);  // this write and every later one fail
};

bool append_counted(void* context, const char* data, size_t size) {
  auto* out = static_cast<CountingOutput*>(context);
  // writes counts every call, the failing ones too, so after the first failure it equals fail_from
  // + 1 unless more writes follow.
  if (out->writes++ >= out->fail_from) return false;
  out->bytes.append(data, size);
  return true;
}

TEST(RewriteMailbox, WritingBehindGivesTheSameBytesAndItsFailures) {
  // Several blocks of output, and a line longer than a block between them.
  std::string input = sep1 + "S: a\n";
  // 150000 lines of 28 bytes give 4,200,000 bytes, spread over several output blocks before the 3
  // MiB line.
  for (int i = 0; i < 150000; ++i) input += "a line of mail, one of many\n";
  input += std::string(3 * 1024 * 1024, 'h') + "\n\n" + sep2 + "S: b\nend\n";
  std::string expected;
  ASSERT_EQ(rewrite_mailbox_text(input, expected), RewriteStatus::converted);

  const std::vector<std::pair<size_t, RewriteStatus>> cases = {
      {static_cast<size_t>(-1), RewriteStatus::converted},  // every write succeeds
      {0, RewriteStatus::write_failed},                     // the first block
      {1, RewriteStatus::write_failed},                     // a later block, while the next is filled
      {2, RewriteStatus::write_failed},                     // with blocks waiting behind it
      {3, RewriteStatus::write_failed},                     // the long line, written in place
  };
  for (const auto& [fail_from, status] : cases) {
    TrickleInput in{input, 100000};
    CountingOutput out;
    out.fail_from = fail_from;
    // true in the last field selects the writing-behind output this test is named for.
    MailboxOutput behind{open_ok, append_counted, &out, nullptr, true};
    EXPECT_EQ(rewrite_mailbox({read_trickle, &in}, behind), status) << "failing from write " << fail_from;
    if (status == RewriteStatus::converted) {
      EXPECT_EQ(out.bytes, expected);
      EXPECT_GE(out.writes, 4u) << "several blocks were written";
    } else {
      // A single failed write must end all writing, so the count stops one past fail_from.
      EXPECT_EQ(out.writes, fail_from + 1) << "nothing is written after a failed write";
    }
  }
}

}  // namespace
