// The exit statuses of every tool of the project, so a script can tell a failed run from a
// mistake in what it asked for.
#pragma once

namespace tool {

// The run did what was asked, and found nothing wrong.
constexpr int kExitDone = 0;
// The run failed: an output not written, an unexpected error, or faults the run was there to
// find (a scenario's faults, an exploration's findings).
constexpr int kExitRunFailed = 1;
// Bad input or usage: nothing was run.
constexpr int kExitBadInput = 2;

} // namespace tool
