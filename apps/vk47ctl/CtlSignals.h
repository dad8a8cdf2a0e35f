#pragma once

// Ctrl+C, SIGTERM and SIGHUP (a closed terminal) while vk47ctl may write: they
// are noted, and the commands look at the note only where stopping leaves the
// encoder whole, between write sequences, never inside one.

namespace vk47::ctl {

// From here on the signals only set the note.
void DeferStopSignals();
// A signal arrived (or RequestStop was called) since DeferStopSignals.
bool StopRequested();
// Sets the note as a signal would; for tests.
void RequestStop();
void ClearStopRequest();

}  // namespace vk47::ctl
