// One pass of the gateway: under the exchange directory's lock, deliver what an
// earlier pass left, hand new requests over to molvek, run it, deliver its replies.
#pragma once

#include <string>
#include <vector>

#include "netmail/gateway_options.h"

/// Runs one pass in the working directory (the exchange directory). Returns the exit
/// status: 0 when every request found was answered and marked, 1 when the pass
/// stopped, after one line on standard error. Each request answered gets one line on
/// standard error as its mark is made; with status 0, so does each message left as it
/// is. With --dry-run, lists on standard output what a pass would answer, and writes
/// nothing else.
int run_pass(const gateway_options& options);
