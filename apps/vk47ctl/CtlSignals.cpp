#include "CtlSignals.h"

#include <csignal>

#ifdef _WIN32
#include <windows.h>
#endif

namespace vk47::ctl {

namespace {

// What ended the run: nothing yet, a signal, or the loop's own end.
constexpr std::sig_atomic_t kBySignal = 1;
constexpr std::sig_atomic_t kLoopEnded = 2;
volatile std::sig_atomic_t g_stop = 0;

extern "C" void OnStopSignal(int)
{
    g_stop = kBySignal;
}

#ifdef _WIN32
// Closing the console window or logging off: Windows' counterpart of SIGHUP.
// Returning TRUE keeps the process alive until Windows' own grace time ends.
BOOL WINAPI OnConsoleEvent(DWORD event)
{
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        g_stop = kBySignal;
        return TRUE;
    }
    return FALSE;  // Ctrl+C and Ctrl+Break reach the SIGINT handler
}
#endif

}  // namespace

void DeferStopSignals()
{
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
#ifdef SIGHUP
    std::signal(SIGHUP, OnStopSignal);
#endif
#ifdef _WIN32
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#endif
}

bool StopRequested()
{
    return g_stop != 0;
}

bool SignalArrived()
{
    return g_stop == kBySignal;
}

void RequestStop()
{
    g_stop = kBySignal;
}

void EndLoop()
{
    // A signal that came first keeps its say.
    if (g_stop == 0) g_stop = kLoopEnded;
}

void ClearStopRequest()
{
    g_stop = 0;
}

}  // namespace vk47::ctl
