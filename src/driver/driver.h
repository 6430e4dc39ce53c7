// The command line and the run: options, then every input converted in turn
// into its own output file, each outcome reported from one table.
#pragma once

#include <string>
#include <vector>

// What the command line asks for.
enum class Action { usage, help, version, convert, invalid_option, param_error };

struct Options {
  bool convert_kanji = false;  // -e: EUC-JP to Shift-JIS first
  bool to_mbox = false;        // -u: the way back, Shuriken to mbox
  bool quiet = false;          // -q: no summary lines, no notes
  std::string out_dir;         // -o DIR; empty for the default
  // The arguments after the options, in order. Before "--" ends the options,
  // one that starts like an option is a misplaced option, reported and
  // skipped; every other is an input.
  std::vector<std::string> rest;
  bool options_ended = false;  // "--" was given
};

struct CommandLine {
  Action action;
  Options options;
};

CommandLine parse_command_line(int argc, char** argv);

// Whether the argument at index i of options.rest is a misplaced option.
bool is_misplaced_option(const Options& options, size_t i);

// Composes the output directory path into out and makes sure something of
// that name exists, creating one directory level if needed. 0, or -1.
int make_output_dir(std::string& out, const std::string& exe_path);

void print_usage();

// Whether a run should wait for Enter before it ends: only when the console
// is ours alone (started from Explorer), so the user can read what it said.
bool should_wait_before_exit(bool console_ours_alone);

// The whole run; returns the exit status (0, or -1 after a reported failure).
int run_quillet(int argc, char** argv);
