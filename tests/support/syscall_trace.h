// The built program under strace: a trace of an undisturbed run read back call by
// call, and runs in which one chosen call fails or kills the program.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "support/fault_support.h"

/// One call of a trace: its name, the whole line as strace wrote it (a call that
/// strace wrote in two pieces, unfinished and resumed, joined into one) and the process
/// that made it (0 when only one process was traced).
struct traced_call {
  std::string name;
  std::string line;
  int pid = 0;
};

/// Why the program cannot be traced on this machine, or empty when it can.
std::string tracing_unavailable();

/// Skips the test, saying why, where the program cannot be traced.
#define SKIP_UNLESS_TRACING()                                \
  do {                                                       \
    std::string why = tracing_unavailable();                 \
    if (!why.empty()) GTEST_SKIP() << "not traced: " << why; \
  } while (false)

/// Runs the built molvek in `dir` under strace with `options` added (e.g.
/// {"-e", "trace=read", "-e", "inject=read:error=EIO:when=3"}), the trace written to
/// `trace_file`. Without options every call is traced.
child_result run_traced(const std::string& dir, const std::string& trace_file,
                        const std::vector<std::string>& options = {});

/// Runs `command` (a program and its words) in `dir` under strace with `options`
/// added, in the environment of fault_support, the trace written to `trace_file`.
/// Only the program's own process is traced unless `options` holds "-f".
child_result run_traced_command(const std::string& dir, const std::string& trace_file,
                                const std::vector<std::string>& options,
                                const std::vector<std::string>& command);

/// The words that run `command` under strace as run_traced_command does.
std::vector<std::string> traced_words(const std::string& trace_file,
                                      const std::vector<std::string>& options,
                                      const std::vector<std::string>& command);

/// The calls of a trace file in the order they returned.
std::vector<traced_call> read_trace(const std::string& trace_file);

/// The index of the first call that belongs to the run proper: the opening of one of
/// its input files. Everything before it is the loader's and the runtime's start-up.
size_t first_run_call(const std::vector<traced_call>& calls);

/// How many of calls[from, to) are named `name`.
size_t count_calls(const std::vector<traced_call>& calls, const std::string& name, size_t from,
                   size_t to);

/// The descriptor a call returned, as the end of its line shows it, or -1.
int returned_descriptor(const traced_call& call);

/// The first argument of a call as written in its line, e.g. "4" for write(4, ...).
std::string first_argument(const traced_call& call);
