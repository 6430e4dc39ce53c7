/*
 * Tests the command-line parser and the rule for waiting before exit. The parse helper puts a
 * program name in front of the arguments and hands parse_command_line a null-terminated argv, as a
 * C runtime would. The table test checks the chosen action for each argument list, and the
 * remaining inputs only when that action is convert. The other tests check the option fields,
 * is_misplaced_option over the remaining inputs, and should_wait_before_exit.
 */
#include "driver/driver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One parse expectation; rest is compared only when action is Action::convert, so for other
// actions it may be left empty.
struct CommandLineCase {
  std::vector<std::string> args;  // without the program
  Action action;
  std::vector<std::string> rest;
  const char* why;
};

// The char* pointers come from a.data() on strings in all, so all must outlive the
// parse_command_line call; the trailing nullptr matches the argv[argc] slot a real program gets.
CommandLine parse(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"quillet"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  return parse_command_line(static_cast<int>(all.size()), argv.data());
}

TEST(CommandLine, OptionsComeBeforeTheInputs) {
  const std::vector<CommandLineCase> cases = {
      {{}, Action::usage, {}, "no arguments print the usage text"},
      {{"a", "b", "c"}, Action::convert, {"a", "b", "c"}, "every input is kept, in order"},
      {{"/var/mail/me"}, Action::convert, {"/var/mail/me"}, "an absolute path is an input here"},
      {{"-e"}, Action::param_error, {}, "-e without an input"},
      {{"-q"}, Action::param_error, {}, "any option without an input"},
      {{"-o"}, Action::param_error, {}, "-o without its directory"},
      {{"-o", "out"}, Action::param_error, {}, "-o DIR without an input"},
      {{"--"}, Action::param_error, {}, "-- alone"},
      {{"-x", "a"}, Action::invalid_option, {}, "unknown option"},
      {{"-ee", "a"}, Action::invalid_option, {}, "option letters are not bundled"},
      {{"-", "a"}, Action::invalid_option, {}, "a lone dash"},
      {{"-h"}, Action::help, {}, "short help"},
      {{"--help", "a"}, Action::help, {}, "help wins over inputs"},
      {{"-V"}, Action::version, {}, "short version"},
      {{"--version"}, Action::version, {}, "long version"},
      {{"--", "-e", "a"}, Action::convert, {"-e", "a"}, "after -- every argument is an input"},
      {{"a", "-e"}, Action::convert, {"a", "-e"}, "an option after an input stays in place to be reported"},
      {{"-e", "-q", "-u", "-o", "d", "a"}, Action::convert, {"a"}, "options together"},
  };
  // why is streamed into each failure message, so a failing row names itself rather than its
  // index.
  for (const CommandLineCase& c : cases) {
    CommandLine cl = parse(c.args);
    EXPECT_EQ(cl.action, c.action) << c.why;
    if (c.action == Action::convert) {
      EXPECT_EQ(cl.options.rest, c.rest) << c.why;
    }
  }
}

TEST(CommandLine, OptionsSetWhatTheySay) {
  CommandLine cl = parse({"-E", "--to-mbox", "-q", "-o", "out dir", "inbox"});
  EXPECT_TRUE(cl.options.convert_kanji);
  EXPECT_TRUE(cl.options.to_mbox);
  EXPECT_TRUE(cl.options.quiet);
  EXPECT_EQ(cl.options.out_dir, "out dir");
}

// The index counts into options.rest: for inbox -e other, rest holds all three words, and only
// index 1, the option after an input, is misplaced; once -- has ended the options, the same -e at
// index 1 is an ordinary input.
TEST(CommandLine, AnOptionAfterAnInputIsMisplacedUnlessOptionsEnded) {
  CommandLine cl = parse({"inbox", "-e", "other"});
  EXPECT_FALSE(is_misplaced_option(cl.options, 0));
  EXPECT_TRUE(is_misplaced_option(cl.options, 1));
  EXPECT_FALSE(is_misplaced_option(cl.options, 2));
  cl = parse({"--", "inbox", "-e"});
  EXPECT_FALSE(is_misplaced_option(cl.options, 1));
}

// The argument says whether the console belongs to this process alone; only then does the program
// wait, so the window stays open long enough to read.
TEST(WaitBeforeExit, OnlyWhenTheConsoleIsOursAlone) {
  EXPECT_TRUE(should_wait_before_exit(true)) << "started from Explorer: the window would close at once";
  EXPECT_FALSE(should_wait_before_exit(false)) << "a prompt, a batch file or another program";
}

}  // namespace
