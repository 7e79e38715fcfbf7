// The command: scan the arguments, run every input through the pipeline,
// deliver the results, choose the exit status.
#include "driver.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <span>
#include <string_view>
#include <thread>
#include <utility>

#include "compare.hpp"
#include "console.hpp"
#include "diff.hpp"
#include "editorconfig.hpp"
#include "input.hpp"
#include "options.hpp"
#include "ordered_run.hpp"
#include "pelmot/pelmot.hpp"
#include "progress.hpp"
#include "replace.hpp"
#include "termination.hpp"
#include "walk.hpp"

namespace pelmot {
namespace {

// The help: these lines around the option lines, then the version line.
constexpr std::string_view help_head[] = {
    "Usage: pelmot [options] [file...]",
    "",
    "Options:",
};

constexpr std::string_view help_tail[] = {
    "",
    "Examples:",
    "  pelmot input.xml                    Pretty-print to stdout",
    "  pelmot -c input.xml                 Compress/minify",
    "  pelmot -i 4 input.xml               4-space indentation",
    "  pelmot -s -S input.xml              Self-closing tags with space",
    "  pelmot -o out.xml input.xml         Write to file",
    "  pelmot -w input.xml                 Overwrite in place",
    "  cat input.xml | pelmot -            Read from stdin",
    "",
};

void print_version() { print_line(std::string("pelmot ") + version()); }

void print_help() {
  for (std::string_view line : help_head) print_line(std::string(line));
  for (std::string& line : option_help_lines()) print_line(std::move(line));
  for (std::string_view line : help_tail) print_line(std::string(line));
  print_version();
}

int usage_error(const std::string& message) {
  print_error_line("pelmot: " + message);
  print_error_line("Try 'pelmot --help' for more information.");
  return 2;
}

// Standard output is checked once, after everything has been written to it.
int finish(int status) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    print_error_line("pelmot: cannot write standard output");
    return 1;
  }
  return status;
}

// What is done with the result of an input, decided once per input.
enum class Action {
  print,    // to standard output
  check,    // compared with the input's bytes
  diff,     // compared, and what differs printed
  rewrite,  // written over the input
  write,    // written to the -o file
};

Action action_for(const CommandLine& command, const std::string& name) {
  if (command.diff) return Action::diff;
  if (command.check) return Action::check;
  if (command.overwrite && name != "-") return Action::rewrite;
  if (command.output_path) return Action::write;
  return Action::print;
}

Outcome failure(std::string message) {
  return Outcome{true, false, {}, "pelmot: " + std::move(message)};
}

// A file that could not be read, or one refused as binary data (see process_input)
// or as UTF-8 with stray bytes.
Outcome not_formatted(const std::string& name, FileResult formatted) {
  if (formatted.outcome == FileOutcome::binary) {
    return failure("cannot format " + name + ": binary data");
  }
  if (formatted.outcome == FileOutcome::invalid_utf8) {
    return failure("cannot format " + name + ": invalid UTF-8 at byte " +
                   std::to_string(formatted.invalid_byte));
  }
  return failure("cannot read " + name);
}

// The document in the regular file open as `fd`, formatted as it is read and
// printed as it is made.
Outcome print_file(int fd, const std::string& name, const FormatOptions& options, Refuse refuse) {
  const auto print = [](std::string_view piece) {
    const std::string_view bytes = result_bytes(piece);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  };
  const FileResult formatted = format_file(fd, options, print, refuse);
  if (formatted.outcome != FileOutcome::done) return not_formatted(name, formatted);
  // The line break ends the result's last line as its other lines end.
  std::fputs(formatted.end_of_line == EndOfLine::crlf ? "\r\n" : "\n", stdout);
  return Outcome{};
}

// Where a result is written: over its input, a regular file when it was read,
// or to the -o file, whatever that is.
enum class Destination { input, output_file };

// The result that `make` makes goes to the file at `path`; `formatted` says
// why it could not be made, when it could not.
Outcome write_result(const ResultMaker& make, const FileResult& formatted, const std::string& name,
                     const std::string& path, Destination destination) {
  const FileWriteResult written = destination == Destination::input
                                      ? replace_regular_file(path, make)
                                      : write_result_to_file(path, make);
  switch (written.status) {
    case FileWrite::written:
      return Outcome{};
    case FileWrite::not_made:
      return not_formatted(name, formatted);
    case FileWrite::not_restored:
      return failure("cannot write " + path + "; its old content is in " + written.backup);
    case FileWrite::backup_left:
      return failure("cannot remove " + written.backup);
    case FileWrite::not_written:
      break;
  }
  return failure("cannot write " + path);
}

// The result of the regular file open as `fd` goes to the file at `path` as it is made.
Outcome write_file(int fd, const std::string& name, const std::string& path,
                   Destination destination, const FormatOptions& options, Refuse refuse) {
  FileResult formatted;
  const auto make = [&](const ResultWriter& write) {
    const auto sink = [&](std::string_view piece) { write(result_bytes(piece)); };
    formatted = format_file(fd, options, sink, refuse);
    return formatted.outcome == FileOutcome::done;
  };
  return write_result(make, formatted, name, path, destination);
}

// Lists the regular file open as `fd` when its result differs from its bytes.
Outcome check_file(int fd, const std::string& name, const FormatOptions& options) {
  const Comparison comparison = compare_with_result(fd, options);
  if (comparison.formatted.outcome != FileOutcome::done) {
    return not_formatted(name, comparison.formatted);
  }
  switch (comparison.match) {
    case Match::same:
      return Outcome{};
    case Match::differs:
      return Outcome{false, true, name, {}};
    case Match::unreadable:
      break;
  }
  return failure("cannot read " + name);
}

// Writes the result of the regular file open as `fd` over it, unless the
// result is what it holds already: then it is not written at all, so that its
// time stamps stay (build tools rebuild nothing) and a formatted file that
// cannot be written is no error. A file that differs early is found so early.
Outcome rewrite_file(int fd, const std::string& name, const FormatOptions& options) {
  Comparison comparison = compare_with_result(fd, options, true);
  if (comparison.formatted.outcome != FileOutcome::done) {
    return not_formatted(name, comparison.formatted);
  }
  if (comparison.match == Match::same) return Outcome{};
  Outcome outcome;
  if (comparison.kept) {
    const auto make = [&](const ResultWriter& write) { return comparison.kept->hand_over(write); };
    outcome =
        write_result(make, FileResult{FileOutcome::cannot_read}, name, name, Destination::input);
    // Short of descriptors, the one that holds the result is wanted more.
    if (outcome.failed && shortage_met() != Shortage::none) comparison.kept.reset();
  }
  // Made again when it could not be kept, or not written from where it was.
  if (!comparison.kept) {
    outcome =
        write_file(fd, name, name, Destination::input, options, Refuse::binary_and_invalid_utf8);
  }
  outcome.changed = !outcome.failed;
  return outcome;
}

// The bytes of the regular file open as `fd`; nothing when a read fails.
std::optional<std::string> read_whole_file(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::nullopt;
  // One byte more than its size, so that the read that finds its end is the second.
  std::string bytes(static_cast<std::size_t>(status.st_size) + 1, '\0');
  std::size_t size = 0;
  for (;;) {
    if (size == bytes.size()) bytes.resize(2 * size);  // it grew
    const ssize_t got = read_at(fd, bytes.data() + size, bytes.size() - size, size);
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  bytes.resize(size);
  return bytes;
}

// Prints what rewriting the regular file open as `fd` would change, as a
// unified diff. The result of a file that differs and the file's bytes are
// read into memory whole.
Outcome diff_file(int fd, const std::string& name, const FormatOptions& options, ColorWhen color) {
  const Comparison comparison = compare_with_result(fd, options, true);
  if (comparison.formatted.outcome != FileOutcome::done) {
    return not_formatted(name, comparison.formatted);
  }
  if (comparison.match == Match::same) return Outcome{};
  if (comparison.match == Match::unreadable) return failure("cannot read " + name);
  std::string result;
  const auto keep = [&](std::string_view bytes) { result += bytes; };
  if (comparison.kept) {
    if (!comparison.kept->hand_over(keep)) return failure("cannot read " + name);
  } else {
    // Made again only when it could not be kept.
    const auto make = [&](std::string_view piece) { keep(result_bytes(piece)); };
    const FileResult formatted = format_file(fd, options, make, Refuse::binary_and_invalid_utf8);
    if (formatted.outcome != FileOutcome::done) return not_formatted(name, formatted);
  }
  const std::optional<std::string> bytes = read_whole_file(fd);
  if (!bytes) return failure("cannot read " + name);
  std::string diff;
  append_unified_diff(diff, name, *bytes, result, color_wanted(color));
  if (diff.empty()) return Outcome{};
  // The whole diff goes out as the outcome's output line, in the order of the
  // inputs; print_line writes its last line feed.
  diff.pop_back();
  return Outcome{false, true, std::move(diff), {}};
}

// Standard input stands for the file --stdin-filepath names, if any: in
// messages, in settings, and in what is refused, as -w refuses it.
bool stands_for_a_file(const CommandLine& command, const std::string& path) {
  return path == "-" && command.stdin_filepath;
}

const std::string& name_of(const CommandLine& command, const std::string& path) {
  return stands_for_a_file(command, path) ? *command.stdin_filepath : path;
}

// The threads the process may use: -j, else the cores it may run on.
unsigned usable_threads(const CommandLine& command) {
  if (command.jobs) return *command.jobs;
  static const unsigned cores = [] {
    cpu_set_t cpus;
    if (::sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 1u;
    return static_cast<unsigned>(std::max(CPU_COUNT(&cpus), 1));
  }();
  return cores;
}

// Reads, decodes, formats and delivers or compares one input, under `settings`
// and the options of the command line, a large one on `threads` threads.
// Whatever it is, the input is read as it is formatted, never held whole.
Outcome process_input(const CommandLine& command, const FoundFile& input,
                      const FileSettings& settings, unsigned threads) {
  const std::string& path = input.path;
  const std::string& name = name_of(command, path);
  if (!input.readable) return failure("cannot read " + name);
  try {
    const Action action = action_for(command, path);
    // Only a regular file can be rewritten: the result written into a pipe or
    // a device would be lost.
    if (action == Action::rewrite && !input.walked && is_special_file_path(path)) {
      return failure("cannot write " + name);
    }
    const std::optional<Descriptor> file = open_input(path, input.walked);
    if (!file) return failure("cannot read " + name);
    if (!settings.error.empty()) {
      return failure("cannot format " + name + ": .editorconfig: " + settings.error);
    }
    FormatOptions options = with_changes(settings.options, command.format);
    options.threads = threads;
    const Refuse refuse =
        stands_for_a_file(command, path) ? Refuse::binary_and_invalid_utf8 : Refuse::nothing;
    switch (action) {
      case Action::print:
        return print_file(file->get(), name, options, refuse);
      case Action::check:
        return check_file(file->get(), name, options);
      case Action::diff:
        return diff_file(file->get(), name, options, command.color);
      case Action::rewrite:
        return rewrite_file(file->get(), name, options);
      case Action::write:
        break;
    }
    return write_file(file->get(), name, *command.output_path, Destination::output_file, options,
                      refuse);
  } catch (const std::bad_alloc&) {
    return failure("cannot format " + name + ": out of memory");
  }
}

// process_input, again while it failed for want of file descriptors that
// another thread holds and releases. Standard input, a pipe or a device is
// not tried again: it would be read on from where the failed attempt stopped.
Outcome process_input_when_it_can(const CommandLine& command, const FoundFile& input,
                                  const FileSettings& settings, unsigned threads) {
  bool tried_alone = false;
  for (;;) {
    forget_shortage();
    Outcome outcome = process_input(command, input, settings, threads);
    if (!outcome.failed || input.path == "-" || is_special_file_path(input.path)) return outcome;
    switch (shortage_met()) {
      case Shortage::none:
        return outcome;
      case Shortage::others_held:
        wait_for_release();
        break;
      case Shortage::alone:
        // The C library may hold one for a moment that nobody counts (as a
        // thread ends): one more try, a moment later.
        if (std::exchange(tried_alone, true)) return outcome;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        break;
    }
  }
}

// The named inputs, each directory replaced by the files found under it.
std::vector<FoundFile> expand_inputs(const std::vector<std::string>& names,
                                     const std::vector<std::string>& excludes) {
  std::vector<FoundFile> inputs;
  for (const std::string& name : names) {
    if (name != "-" && is_directory_path(name)) {
      find_xml_files(name, excludes, inputs);
    } else {
      inputs.push_back({name, true});
    }
  }
  return inputs;
}

// The settings each input starts from, read before any is formatted: those
// .editorconfig files give the file (held by `editorconfig`), or the defaults.
std::vector<const FileSettings*> settings_for(const CommandLine& command,
                                              const std::vector<FoundFile>& inputs,
                                              EditorConfig& editorconfig) {
  static const FileSettings defaults;
  std::vector<const FileSettings*> settings(inputs.size(), &defaults);
  if (!command.editorconfig) return settings;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::string& path = inputs[i].path;
    if (path != "-" || command.stdin_filepath) {
      settings[i] = &editorconfig.settings_for(name_of(command, path));
    }
  }
  return settings;
}

// Results for files are made on all the threads the process may use; standard
// input and standard output are served in order on the calling thread.
unsigned thread_count(const CommandLine& command) {
  if (!command.overwrite && !command.check) return 1;
  return usable_threads(command);
}

// How each input is scheduled. An input written over waits for an earlier one
// that names the same file, so a file named twice is formatted twice in turn.
std::vector<OrderedTask> schedule(const CommandLine& command,
                                  const std::vector<FoundFile>& inputs) {
  std::vector<OrderedTask> tasks(inputs.size());
  std::map<std::pair<dev_t, ino_t>, std::size_t> last_writer;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const FoundFile& input = inputs[i];
    const Action action = action_for(command, input.path);
    tasks[i].on_caller = input.path == "-" || action == Action::print;
    if (action != Action::rewrite) continue;
    std::pair<dev_t, ino_t> identity{input.device, input.inode};
    if (!input.walked) {
      struct stat status {};
      if (::stat(input.path.c_str(), &status) != 0) continue;
      identity = {status.st_dev, status.st_ino};
    }
    const auto [entry, first] = last_writer.try_emplace(identity, i);
    if (!first) tasks[i].after = std::exchange(entry->second, i);
  }
  return tasks;
}

// What a run did, for its exit status and its summary line.
struct Tally {
  std::size_t changed = 0;
  std::size_t unchanged = 0;
  std::size_t failed = 0;

  void add(const Outcome& outcome) {
    ++(outcome.failed ? failed : outcome.changed ? changed : unchanged);
  }
};

// "pelmot: 12 files reformatted, 340 unchanged", ", 1 failed" when some failed.
std::string summary_line(const Tally& tally, bool written) {
  std::string line = "pelmot: " + std::to_string(tally.changed) +
                     (tally.changed == 1 ? " file " : " files ") +
                     (written ? "reformatted, " : "would be reformatted, ") +
                     std::to_string(tally.unchanged) + " unchanged";
  if (tally.failed > 0) line += ", " + std::to_string(tally.failed) + " failed";
  return line;
}

// Whether some input's result is printed on standard output.
bool prints_results(const CommandLine& command, const std::vector<FoundFile>& inputs) {
  return std::any_of(inputs.begin(), inputs.end(), [&](const FoundFile& input) {
    return action_for(command, input.path) == Action::print;
  });
}

// The size of the run's one input when it is a file, else 0.
std::uint64_t single_input_size(const std::vector<FoundFile>& inputs) {
  struct stat status {};
  if (inputs.size() != 1 || ::stat(inputs[0].path.c_str(), &status) != 0) return 0;
  return S_ISREG(status.st_mode) ? static_cast<std::uint64_t>(status.st_size) : 0;
}

}  // namespace

int run_command(std::span<const std::string> args) {
  install_termination_handlers();
  CommandLine command;
  if (!args.empty()) {
    ScanResult scan = parse_command_line(args);
    switch (scan.outcome) {
      case ScanOutcome::help:
        print_help();
        return finish(0);
      case ScanOutcome::version:
        print_version();
        return finish(0);
      case ScanOutcome::usage_error:
        return usage_error(scan.message);
      case ScanOutcome::run:
        command = std::move(scan.command_line);
        break;
    }
  }
  if (command.inputs.empty()) command.inputs.emplace_back("-");
  if (command.output_path) {
    for (const std::string& name : command.inputs) {
      if (name != "-" && is_directory_path(name)) {
        return usage_error("-o cannot be combined with a directory: " + name);
      }
    }
  }
  const std::vector<FoundFile> inputs = expand_inputs(command.inputs, command.excludes);
  std::error_code no_directory;
  EditorConfig editorconfig(std::filesystem::current_path(no_directory).string());
  const std::vector<const FileSettings*> settings = settings_for(command, inputs, editorconfig);
  const std::vector<OrderedTask> tasks = schedule(command, inputs);
  // Inputs formatted side by side take one thread each; otherwise a large
  // document is written on them all.
  const unsigned threads = thread_count(command);
  const unsigned document_threads = inputs.size() > 1 && threads > 1 ? 1 : usable_threads(command);
  Tally tally;
  {
    Progress progress(inputs.size(), single_input_size(inputs),
                      progress_wanted(prints_results(command, inputs)));
    run_in_order(
        tasks, threads,
        [&](std::size_t i) {
          Outcome outcome =
              process_input_when_it_can(command, inputs[i], *settings[i], document_threads);
          progress.file_done();
          return outcome;
        },
        [&](const Outcome& outcome) {
          if (!outcome.error_line.empty() || !outcome.output_line.empty()) {
            const auto held = progress.hold();
            if (!outcome.error_line.empty()) print_error_line(outcome.error_line);
            if (!outcome.output_line.empty()) print_line(outcome.output_line);
          }
          tally.add(outcome);
        });
  }
  if (inputs.size() > 1 && (command.overwrite || command.check) && ::isatty(STDERR_FILENO) != 0) {
    print_error_line(summary_line(tally, command.overwrite));
  }
  // --check fails when some result differs.
  return finish(tally.failed > 0 || (command.check && tally.changed > 0) ? 1 : 0);
}

}  // namespace pelmot
