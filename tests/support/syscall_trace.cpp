// Tracing support: strace is found along PATH and run as the child, so that the limits
// and environment of fault_support reach the program it starts.
#include "support/syscall_trace.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <string_view>

#include "support/test_support.h"

// A real trace of a trivial program decides the answer, because strace can be installed and still
// be refused ptrace. Each way to fail returns its own reason.
std::string tracing_unavailable() {
  std::string strace = find_program("strace");
  if (strace.empty()) return "strace is not installed";
  std::string probe = find_program("true");
  if (probe.empty()) return "no program to probe tracing with";
  temp_dir dir;
  child_result result = run_command_limited(dir.path, {strace, "-qq", "-o", "/dev/null", probe});
  // strace exits with the status of the program it ran, so 0 means that both the tracing and
  // `true` succeeded.
  if (exit_status(result) != 0) return "tracing is not permitted here (ptrace refused)";
  return {};
}

std::vector<std::string> traced_words(const std::string& trace_file,
                                      const std::vector<std::string>& options,
                                      const std::vector<std::string>& command) {
  // The order matters: strace reads its own options up to the first word that is not one, and
  // takes the rest as the command to run.
  std::vector<std::string> traced{find_program("strace"), "-qq", "-o", trace_file};
  traced.insert(traced.end(), options.begin(), options.end());
  traced.insert(traced.end(), command.begin(), command.end());
  return traced;
}

child_result run_traced_command(const std::string& dir, const std::string& trace_file,
                                const std::vector<std::string>& options,
                                const std::vector<std::string>& command) {
  return run_command_limited(dir, traced_words(trace_file, options, command),
                             fault_environment());
}

child_result run_traced(const std::string& dir, const std::string& trace_file,
                        const std::vector<std::string>& options) {
  // With "-f" the program's child processes and threads are traced too. Lines may then begin with
  // a PID, which read_trace strips.
  std::vector<std::string> followed{"-f"};
  followed.insert(followed.end(), options.begin(), options.end());
  return run_traced_command(dir, trace_file, followed, {MOLVEK_BINARY});
}

namespace {

// The name of the call a trace line starts with, or empty when it starts with none.
std::string call_name(const std::string& text) {
  size_t open = text.find('(');
  if (open == std::string::npos) return {};
  std::string name = text.substr(0, open);
  if (name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos)
    return {};
  return name;
}

}  // namespace

std::vector<traced_call> read_trace(const std::string& trace_file) {
  std::vector<traced_call> calls;
  std::map<int, std::string> unfinished;  // pid -> the first piece of its call
  std::ifstream in(trace_file);
  std::string line;
  while (std::getline(in, line)) {
    // "PID name(arguments) = result", or without the PID when only one process is
    // traced; signals and exits have no call name. With several processes a call may
    // come in two pieces: "name(a, b <unfinished ...>", then "<... name resumed>c) = r".
    size_t digits = line.find_first_not_of("0123456789");
    const bool has_pid = digits != 0 && digits != std::string::npos && line[digits] == ' ';
    const int pid = has_pid ? std::atoi(line.c_str()) : 0;
    size_t name_at = has_pid ? line.find_first_not_of(' ', digits) : 0;
    if (name_at == std::string::npos) continue;
    std::string text = line.substr(name_at);
    constexpr std::string_view cut = " <unfinished ...>";
    if (text.ends_with(cut)) {
      unfinished[pid] = text.substr(0, text.size() - cut.size());
      continue;
    }
    if (text.starts_with("<... ")) {
      auto first = unfinished.find(pid);
      size_t rest = text.find("resumed>");
      if (first == unfinished.end() || rest == std::string::npos) continue;
      text = first->second + text.substr(rest + 8);
      unfinished.erase(first);
    }
    if (std::string name = call_name(text); !name.empty()) calls.push_back({name, text, pid});
  }
  // A call that never returned (its process killed in it) was still made.
  for (const auto& [pid, text] : unfinished)
    if (std::string name = call_name(text); !name.empty()) calls.push_back({name, text, pid});
  return calls;
}

// The quotes are part of each pattern, so a path that merely ends in one of the names does not
// match. With no match the result is calls.size(), from which count_calls counts 0.
size_t first_run_call(const std::vector<traced_call>& calls) {
  for (size_t i = 0; i < calls.size(); ++i) {
    const std::string& line = calls[i].line;
    // The scan of the working directory for the fixed names, or an input file's open.
    if (line.find("openat(AT_FDCWD, \".\", ") != std::string::npos ||
        line.find("\"pelsor.zuk\"") != std::string::npos ||
        line.find("\"config.mb\"") != std::string::npos)
      return i;
  }
  return calls.size();
}

size_t count_calls(const std::vector<traced_call>& calls, const std::string& name, size_t from,
                   size_t to) {
  size_t count = 0;
  // Each comparison adds 0 or 1, and `to` may lie past the last call.
  for (size_t i = from; i < to && i < calls.size(); ++i) count += calls[i].name == name;
  return count;
}

int returned_descriptor(const traced_call& call) {
  // The search runs from the end so that a " = " inside a printed argument is not taken for the
  // result. "close(4) = 0" gives 0, and "= -1 ENOENT" gives -1, the same as a line without a
  // result.
  size_t equals = call.line.rfind(" = ");
  if (equals == std::string::npos) return -1;
  return std::atoi(call.line.c_str() + equals + 3);
}

std::string first_argument(const traced_call& call) {
  size_t open = call.line.find('(');
  // A sole argument ends at the parenthesis: "close(4)" gives "4", and a call without arguments
  // gives an empty string.
  size_t end = call.line.find_first_of(",)", open);
  return call.line.substr(open + 1, end - open - 1);
}
