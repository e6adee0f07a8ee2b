// The program's entry point: the class library runs the application object. SIGINT, SIGTERM and
// SIGHUP stop a run between two entries and close the window; the program then ends with 128 +
// the signal's number.
#include <cstdio>

#include "platform/dialogs/win_app.h"
#include "platform/termination_signals.h"
#include "resources/module.h"

int main(int argc, char** argv)
{
    // The log on standard output is read while the program runs (tail -f of a redirected log)
    // and after it was killed: every line goes out as it ends.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const TerminationSignals termination("vellumir");
    const int status = AfxWinMain(VellumirResources(), argc, argv);
    const int signal = TerminationSignals::Received();
    return signal != 0 ? 128 + signal : status;
}
