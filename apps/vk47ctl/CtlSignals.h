#pragma once

// Ctrl+C, SIGTERM and SIGHUP (a closed terminal) while vk47ctl may write: they
// are noted, and the commands look at the note only where stopping leaves the
// encoder whole, between write sequences, never inside one.

namespace vk47::ctl {

// From here on the signals only set the note.
void DeferStopSignals();
// A signal arrived (or RequestStop or EndLoop was called) since
// DeferStopSignals.
bool StopRequested();
// A signal arrived (or RequestStop was called): not the loop's own end.
bool SignalArrived();
// Sets the note as a signal would; for tests.
void RequestStop();
// Ends the production loop as a signal would, but as its ordinary end: the
// demo device has given its last encoder.
void EndLoop();
void ClearStopRequest();

}  // namespace vk47::ctl
