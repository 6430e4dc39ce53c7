/*
 * Turns the command line into one action and its options, makes sure the output directory exists,
 * then converts each remaining argument in order. Each argument takes one of four roads: a folder,
 * the way back (-u), the EUC prepass (-e) or the plain rewrite. Statuses from the rewrite and the
 * prepass become a Failure with the path it concerns, and report turns that into text from one
 * table. A Run carries what all inputs of one invocation share: the options, the output directory,
 * the set of outputs already written and the progress line. A failed input sets the exit status to
 * -1 but does not stop the inputs after it.
 */
#include "driver/driver.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <set>

#include "folder/folder.h"
#include "kanji/kanji.h"
#include "mailbox/mailbox.h"
#include "paths/paths.h"
#include "progress/progress.h"
#include "platform/platform.h"
#include "quillet_build.h"
#include "tombox/tombox.h"

namespace {

// Used as is when outputs go in the current directory; otherwise output_directory_path builds the
// directory beside the executable.
constexpr std::string_view output_dir_name = "quillet_out";

// ---- failures, reported from one table -------------------------------------

enum class Failure {
  // Means success; the messages table has no entry for it, so report prints nothing for it.
  none,
  output_dir,
  invalid_option,
  param_error,
  file_open,
  temp_name,
  file_read,
  file_write,
  no_data,
  not_mbox,
  not_shuriken,
  // Its message takes converter_library_name() instead of the outcome's path.
  library_missing,
  same_output,
};

// What became of one step: a failure and the path it concerns.
struct Outcome {
  Failure failure = Failure::none;
  std::string path;
};

struct Message {
  Failure failure;
  const char* format;  // "%s" takes the path, where there is one
};

// The texts users and their scripts know; the README lists the same.
constexpr Message messages[] = {
    {Failure::output_dir, "temporary directory open failed\n"},
    {Failure::invalid_option, "invalid option\n"},
    {Failure::param_error, "command line paramater error!\n"},
    {Failure::file_open, "file open failed. %s\n"},
    {Failure::temp_name, "temporary file open failed\n"},
    {Failure::file_read, "file read failed. %s\n"},
    {Failure::file_write, "file write failed. %s\n"},
    {Failure::no_data, "no data!\n"},
    {Failure::not_mbox, "maybe not unix mbox format file!\n"},
    {Failure::not_shuriken, "maybe not Shuriken mailbox format file!\n"},
    {Failure::library_missing, "load failed %s\n"},
    {Failure::same_output, "same output file as an earlier input, not converted. %s\n"},
};

// Prints the outcome's message. With several inputs, a message that names no
// path gets the input's name in front, so the user can tell which file it was.
void report(const Outcome& outcome, const std::string& input = {}) {
  // A linear search of the table; a failure with no entry prints nothing.
  for (const Message& m : messages) {
    if (m.failure != outcome.failure) continue;
    std::string path = outcome.failure == Failure::library_missing ? converter_library_name() : outcome.path;
    // The input's name goes in front only for messages without %s. For example, with inputs a.mbox
    // and b.mbox, no_data on a.mbox prints "a.mbox: no data!".
    if (!input.empty() && std::strstr(m.format, "%s") == nullptr) std::fprintf(stderr, "%s: ", input.c_str());
    std::fprintf(stderr, m.format, path.c_str());
    std::fflush(stderr);
    return;
  }
}

Outcome failed(Failure failure, std::string path = {}) { return {failure, std::move(path)}; }

// Read failures name the input, while open and write failures name the output file being made.
Outcome outcome_of(RewriteStatus status, const std::string& in_name, const std::string& out_path) {
  switch (status) {
    case RewriteStatus::converted:
      return {};
    case RewriteStatus::no_data:
      return failed(Failure::no_data);
    case RewriteStatus::not_mbox:
      return failed(Failure::not_mbox);
    case RewriteStatus::not_shuriken:
      return failed(Failure::not_shuriken);
    case RewriteStatus::read_failed:
      return failed(Failure::file_read, in_name);
    case RewriteStatus::open_failed:
      return failed(Failure::file_open, out_path);
    case RewriteStatus::write_failed:
      return failed(Failure::file_write, out_path);
  }
  // Reached only by a value outside the enumerators, which is reported as a read failure of the
  // input.
  return failed(Failure::file_read, in_name);
}

// Here write failures name the temporary file, since the prepass writes there and not to the
// output.
Outcome outcome_of(PrepassStatus status, const std::string& input, const std::string& temp_name) {
  switch (status) {
    case PrepassStatus::converted:
      return {};
    case PrepassStatus::library_missing:
      return failed(Failure::library_missing);
    case PrepassStatus::input_open_failed:
      return failed(Failure::file_open, input);
    case PrepassStatus::no_temp_name:
      return failed(Failure::temp_name);
    case PrepassStatus::input_read_failed:
      return failed(Failure::file_read, input);
    case PrepassStatus::temp_write_failed:
      return failed(Failure::file_write, temp_name);
  }
  return failed(Failure::file_read, input);
}

// ---- the command line -------------------------------------------------------

bool is_kanji_option(std::string_view arg) { return arg.size() == 2 && (arg[1] == 'e' || arg[1] == 'E'); }

// The letter of a short option (-q, /q), or 0.
char short_option(std::string_view arg) { return arg.size() == 2 ? arg[1] : 0; }

}  // namespace

// Once the first file is seen, an argument that looks like an option is misplaced, unless "--"
// ended the options. convert_all reports it as an invalid option and converts nothing for it.
bool is_misplaced_option(const Options& options, size_t i) {
  return !options.options_ended && starts_like_option(options.rest[i].c_str());
}

// Options are only taken before the first file. The loop stops at the first argument that does not
// look like an option, at "--", or as soon as an option changes the action. Help and version need
// a leading '-', so "/q", "/o", "/u" and "/e" work but "/h" is invalid; "/?" is the one slash form
// of help.
CommandLine parse_command_line(int argc, char** argv) {
  // No arguments at all shows the usage text; any argument at all means convert unless an option
  // says otherwise.
  CommandLine cl{argc <= 1 ? Action::usage : Action::convert, {}};
  Options& o = cl.options;
  int i = 1;
  bool any_option = false;
  // Because the condition checks the action, "-h -x" gives help: the loop stops after -h, so -x is
  // never judged.
  for (; i < argc && cl.action == Action::convert; ++i) {
    std::string_view arg = argv[i];
    if (!starts_like_option(argv[i])) break;
    any_option = true;
    if (arg == "--") {
      o.options_ended = true;
      // The break skips the loop's own increment, so "--" is stepped over here and is not taken as
      // a file.
      ++i;
      break;
    }
    if (arg == "--help" || arg == "/?" || (arg[0] == '-' && short_option(arg) == 'h')) {
      cl.action = Action::help;
    } else if (arg == "--version" || (arg[0] == '-' && short_option(arg) == 'V')) {
      cl.action = Action::version;
    } else if (arg == "--to-mbox" || short_option(arg) == 'u' || short_option(arg) == 'U') {
      o.to_mbox = true;
    } else if (is_kanji_option(arg)) {
      o.convert_kanji = true;
    } else if (short_option(arg) == 'q') {
      o.quiet = true;
    } else if (short_option(arg) == 'o') {
      // A trailing -o with no directory after it is a parameter error.
      if (i + 1 >= argc) {
        cl.action = Action::param_error;
      } else {
        // The next argument is taken as the directory even when it looks like an option, and it is
        // consumed.
        o.out_dir = argv[++i];
      }
    } else {
      // Anything else, including longer forms such as "-qq" or "--quiet", is an invalid option.
      cl.action = Action::invalid_option;
    }
  }
  // Help, version and error actions return with rest left empty.
  if (cl.action != Action::convert) return cl;
  for (; i < argc; ++i) o.rest.emplace_back(argv[i]);
  // An option with nothing to work on.
  if (o.rest.empty() && any_option) cl.action = Action::param_error;
  return cl;
}

namespace {

// quillet_out beside the executable, or in the current directory for an
// installed build; empty when the executable's own path cannot be had.
std::string default_output_dir(const std::string& exe_path) {
  if (output_in_current_directory) return std::string(output_dir_name);
  if (exe_path.empty()) return {};
  return output_directory_path(exe_path, native_path_separator(), active_lead_bytes());
}

// Makes sure something named dir exists, creating one directory level.
int ensure_directory(const std::string& dir) {
  // An empty name, as when the executable's path is unknown, counts as failure, and the caller
  // reports it as the output directory failure.
  if (dir.empty()) return -1;
  // Anything at that path is accepted, and only the last level is created, so a missing parent
  // makes make_directory fail.
  if (path_state(dir.c_str()) == PathState::exists) return 0;
  return make_directory(dir.c_str()) ? 0 : -1;
}

}  // namespace

// out holds the chosen path even when creating it failed.
int make_output_dir(std::string& out, const std::string& exe_path) {
  out = default_output_dir(exe_path);
  return ensure_directory(out);
}

void print_usage() {
  // The Japanese words are kept in Shift-JIS; the console gets them in its own encoding.
  static const char japanese[] =
      "\x8C\x60\x8E\xAE\x83\x81\x81\x5B\x83\x8B\x83\x52\x83\x93\x83\x6F\x81\x5B\x83\x5E\x81\x5B";
  std::string usage = "UNIX MBOX -> Shuriken" + cp932_for_console(japanese) +
                      " quillet (c) 2026 the quillet developers\n"
                      "quillet [-option] 'UNIX-MBOX format file'\n"
                      "[ption]\n"
                      "        -e: convert EUC to Shift-JIS. this option needs NKF32.DLL\n";
  std::fwrite(usage.data(), 1, usage.size(), stdout);
  std::fflush(stdout);
}

bool should_wait_before_exit(bool console_ours_alone) { return console_ours_alone; }

namespace {

// The directory shown is the one this run would use, made absolute; showing help does not create
// it.
void print_help(const std::string& out_dir) {
  std::printf(
      "Usage: quillet [-e] [-u] [-o DIR] [-q] [--] FILE...\n"
      "       quillet -h | --help\n"
      "       quillet -V | --version\n"
      "\n"
      "Converts each UNIX mbox FILE into a Shuriken mailbox (a delimiter line\n"
      "before each message, CR LF line ends), named after it with _$$$ before\n"
      "its extension. A FILE that is an MH or Maildir folder becomes one\n"
      "Shuriken mailbox named FOLDER_$$$. Every FILE is converted, in order; one\n"
      "that fails is reported and the others are still converted.\n"
      "\n"
      "Options (before the files; -- ends them):\n"
      "  -e, -E         convert EUC-JP to Shift-JIS first, through %s\n"
      "                 (looked for %s)\n"
      "  -u, --to-mbox  the way back: each FILE is a Shuriken mailbox, written out\n"
      "                 as an mbox file NAME.mbox\n"
      "  -o DIR         write the outputs into DIR (created when missing)\n"
      "  -q             quiet: no summary line, no notes; failures are still shown\n"
      "  -h, --help     show this help\n"
      "  -V, --version  show the version\n"
      "\n"
      "Output directory for this run: %s\n"
      "An output appears only when complete: a failed or interrupted run leaves\n"
      "an older output of the same name untouched.\n"
      "\n"
      "After each converted file one line on standard output names the output\n"
      "and the messages written; lines left out by the rules are noted on\n"
      "standard error. On a terminal, a conversion that runs longer than half a\n"
      "second shows a status line (bytes read, percentage, messages) on standard\n"
      "error, erased when it ends. -q silences the summary, the notes and the\n"
      "status line.\n"
      "\n"
      "Exit status: 0 when every file was converted, -1 (255) when any failed.\n",
      converter_library_name(), converter_library_places(), absolute_path(out_dir).c_str());
  std::fflush(stdout);
}

void print_version() {
  std::printf("quillet %s\n", quillet_version);
  std::fflush(stdout);
}

// ---- one input ----------------------------------------------------------------

struct Run {
  const Options& options;
  std::string out_dir;
  // Each output path of this run is stored as an exact string; convert_input refuses a later input
  // whose output path is already here.
  std::set<std::string> written;  // outputs of this run so far
  bool show_progress = false;     // standard error is a terminal, no -q
  Progress progress;
};

const char* plural(uint64_t n) { return n == 1 ? "" : "s"; }

// A note on standard error for what the rules left out: "INPUT: N WHAT".
void print_note(const std::string& input, uint64_t n, const char* singular, const char* rest) {
  // A count of zero prints nothing, so a clean input gets only the summary line.
  if (n == 0) return;
  std::fprintf(stderr, "%s: %" PRIu64 " %s%s %s\n", input.c_str(), n, singular, plural(n), rest);
  std::fflush(stderr);
}

// The line that names the output and what went into it, then the notes.
void print_summary(const Run& run, const std::string& out_path, const RewriteCounts& counts,
                   const std::string& input) {
  // -q silences the summary and both notes; failures still reach standard error through report.
  if (run.options.quiet) return;
  std::printf("%s: %" PRIu64 " message%s", out_path.c_str(), counts.messages, plural(counts.messages));
  if (counts.empty_files > 0) {
    std::printf(", %" PRIu64 " empty file%s skipped", counts.empty_files, plural(counts.empty_files));
  }
  std::printf("\n");
  std::fflush(stdout);
  print_note(input, counts.skipped_lines, "line", "before the first message skipped");
  print_note(input, counts.envelopes_dropped, "envelope line", "dropped (a first line that was a separator)");
}

// Reads the stream and tells the progress line, once per block.
struct WatchedInput {
  FILE* file;
  Progress* progress;
};

// The count returned is passed on unchanged, so the rewrite still sees read_error; only real reads
// advance the progress line.
size_t read_watched(void* context, char* buffer, size_t capacity) {
  auto* in = static_cast<WatchedInput*>(context);
  size_t got = read_file(in->file, buffer, capacity);
  if (got != read_error) progress_read(*in->progress, got);
  return got;
}

// The callback through which the output side passes the running message count to the progress
// line.
void progress_messages(void* context, uint64_t messages) {
  progress_written(*static_cast<Progress*>(context), messages);
}

enum class Direction { to_shuriken, to_mbox };

// Rewrites the open stream in (named in_name in messages) into out_path, in
// either direction, and closes it. The progress line is gone afterwards.
Outcome rewrite_stream(Run& run, FILE* in, const std::string& in_name, const std::string& out_path,
                       Direction direction, RewriteCounts& counts) {
  std::setvbuf(in, nullptr, _IONBF, 0);
  // regular_file_size gives the total for the percentage, and the pointer to counts.messages lets
  // the status line read the message count while the rewrite fills it in.
  progress_start(run.progress, run.show_progress, in_name, regular_file_size(in), &counts.messages);
  WatchedInput watched{in, &run.progress};
  MailboxInput input{read_watched, &watched};
  OutputFile out{out_path, in, {}, progress_messages, &run.progress};
  // The way back writes through the output callbacks and is then finished by finish_output_file;
  // the forward road hands the whole OutputFile to convert_mailbox, which also fills in the other
  // counts.
  RewriteStatus status =
      direction == Direction::to_mbox
          ? finish_output_file(out, rewrite_to_mbox(input, output_file_callbacks(out), counts.messages))
          : convert_mailbox(input, out, counts);
  // The stream is closed here whatever the status, so callers must not close it again.
  std::fclose(in);
  progress_clear(run.progress);
  return outcome_of(status, in_name, out_path);
}

// Opens the input the user named and rewrites it.
Outcome rewrite_file(Run& run, const std::string& input, const std::string& out_path, Direction direction,
                     RewriteCounts& counts) {
  FILE* in = open_for_reading(input.c_str());
  if (in == nullptr) return failed(Failure::file_open, input);
  return rewrite_stream(run, in, input, out_path, direction, counts);
}

// The -e road: a converted temporary copy, read by the rewrite, then removed
// whatever happened.
Outcome convert_with_prepass(Run& run, const std::string& input, const std::string& out_path,
                             RewriteCounts& counts) {
  SafeFile temp;
  std::string temp_name;
  // The prepass status maps to a failure naming the input, or the temporary file for a write
  // failure.
  Outcome outcome = outcome_of(convert_euc_to_sjis(input.c_str(), temp, temp_name), input, temp_name);
  if (outcome.failure != Failure::none) return outcome;
  FILE* in = open_for_reading(temp_name.c_str());
  // The rewrite reads the temporary copy under its own name, so a read failure or the progress
  // line names the temporary file and not the user's input.
  outcome = in == nullptr ? failed(Failure::file_open, temp_name)
                          : rewrite_stream(run, in, temp_name, out_path, Direction::to_shuriken, counts);
  // Reached whether the rewrite converted or failed, so the temporary copy does not outlive the
  // run on either outcome.
  discard_safe_file(temp);
  return outcome;
}

// A mail folder (MH or Maildir) into one Shuriken mailbox, through the
// converter library message by message with -e (no temporary copy).
Outcome convert_folder(Run& run, const std::string& folder, const std::string& out_path,
                       RewriteCounts& counts) {
  Converter converter;
  // The library is loaded only with -e; without it the converter goes to rewrite_folder as it was
  // constructed.
  if (run.options.convert_kanji) {
    if (!load_converter(converter)) return failed(Failure::library_missing);
    choose_euc_to_sjis(converter);
  }
  // A folder has no single size, so the progress line starts with a total of 0.
  progress_start(run.progress, run.show_progress, folder, 0);
  OutputFile out{out_path, nullptr, {}, progress_messages, &run.progress};
  FolderResult result = rewrite_folder(folder, output_file_callbacks(out), converter.convert, system_lister());
  RewriteStatus status = finish_output_file(out, result.status);
  unload_converter(converter);
  progress_clear(run.progress);
  // Only these three counts come from the folder; skipped_lines keeps its default.
  counts.messages = result.messages;
  counts.empty_files = result.empty_files;
  counts.envelopes_dropped = result.envelopes_dropped;
  // When the failure concerns one message file, that file is named for both read and write
  // statuses instead of the folder or output.
  if (status != RewriteStatus::converted && !result.path.empty()) {
    // A message file that vanished or cannot be read is named itself.
    return outcome_of(status, result.path, result.path);
  }
  return outcome_of(status, folder, out_path);
}

// Named after the folder itself: "Mail/inbox/" gives inbox_$$$, "." the
// current directory's name.
std::string folder_output(const std::string& out_dir, const std::string& folder) {
  const LeadBytes lead = active_lead_bytes();
  std::string name = folder_name(folder, lead);
  // A name like "." gives no folder name, so the resolved path is tried instead and the current
  // directory's own name is used.
  if (name.empty()) name = folder_name(resolved_path(folder.c_str()), lead);
  return path_in_directory(out_dir, name + "_$$$", native_path_separator(), lead);
}

Outcome convert_input(Run& run, const std::string& input) {
  const char separator = native_path_separator();
  const LeadBytes lead = active_lead_bytes();
  // With -u a directory is not taken as a folder; it goes to rewrite_file like any other input.
  const bool folder = !run.options.to_mbox && is_directory(input.c_str());
  std::string out_path = run.options.to_mbox ? mbox_output_path(run.out_dir, input, separator, lead)
                         : folder            ? folder_output(run.out_dir, input)
                                             : output_file_path(run.out_dir, input, separator, lead);
  // Two inputs of one run with one output name: the first one's output stays.
  if (run.written.count(out_path) != 0) return failed(Failure::same_output, input);
  RewriteCounts counts;
  Outcome outcome;
  if (folder) {
    outcome = convert_folder(run, input, out_path, counts);
  } else if (run.options.to_mbox) {
    outcome = rewrite_file(run, input, out_path, Direction::to_mbox, counts);
  } else if (run.options.convert_kanji) {
    outcome = convert_with_prepass(run, input, out_path, counts);
  } else {
    outcome = rewrite_file(run, input, out_path, Direction::to_shuriken, counts);
  }
  // A failed input's output path is not recorded, so a later input with the same output name may
  // still be converted.
  if (outcome.failure != Failure::none) return outcome;
  run.written.insert(out_path);
  print_summary(run, out_path, counts, input);
  return outcome;
}

// Converts every input; reports misplaced options in their place. 0 or -1.
int convert_all(Run& run) {
  int status = 0;
  // Every argument is tried, even after failures; any failure makes the result -1.
  for (size_t i = 0; i < run.options.rest.size(); ++i) {
    Outcome outcome = is_misplaced_option(run.options, i) ? failed(Failure::invalid_option)
                                                          : convert_input(run, run.options.rest[i]);
    if (outcome.failure == Failure::none) continue;
    const bool several = run.options.rest.size() > 1;
    // A misplaced option gets no input name in front, since it names no file of its own.
    report(outcome, several && outcome.failure != Failure::invalid_option ? run.options.rest[i] : std::string());
    status = -1;
  }
  return status;
}

int finish(int status) {
  // The pause happens only when the console belongs to this process alone, so the window does not
  // close before the messages can be read.
  if (should_wait_before_exit(console_is_ours_alone())) {
    std::fputs(status == 0 ? "\nquillet: done.\n" : "\nquillet: failed, see the messages above.\n", stderr);
    std::fputs("Press Enter to close this window.\n", stderr);
    wait_for_enter();
  }
  return status;
}

}  // namespace

int run_quillet(int argc, char** argv) {
  // Switched before anything is printed, so every later write goes through binary streams.
  use_binary_standard_streams();
  CommandLine cl = parse_command_line(argc, argv);
  if (cl.action == Action::usage) {
    print_usage();
    return finish(0);
  }
  const std::string& chosen = cl.options.out_dir;
  if (cl.action == Action::help) {
    // Without -o the default directory is worked out for display only; it is not created for help.
    print_help(chosen.empty() ? default_output_dir(executable_path()) : chosen);
    return finish(0);
  }
  if (cl.action == Action::version) {
    print_version();
    return finish(0);
  }
  // The output directory is made before the arguments are judged.
  std::string out_dir = chosen;
  int made = chosen.empty() ? make_output_dir(out_dir, executable_path()) : ensure_directory(out_dir);
  // A directory that cannot be made ends the run with -1 before any option or parameter error is
  // reported.
  if (made != 0) {
    report(failed(Failure::output_dir));
    return finish(-1);
  }
  if (cl.action == Action::invalid_option || cl.action == Action::param_error) {
    report(failed(cl.action == Action::invalid_option ? Failure::invalid_option : Failure::param_error));
    return finish(-1);
  }
  // Started only once conversions are about to begin; usage, help, version and error exits never
  // reach it.
  watch_interrupts();
  // The status line is shown only when standard error is a terminal and -q was not given.
  Run run{cl.options, out_dir, {}, stderr_is_terminal() && !cl.options.quiet, {}};
  return finish(convert_all(run));
}
