#include "cli/interrupt.h"

#include <csignal>
#include <cstring>
#include <stdexcept>

namespace {

volatile std::sig_atomic_t g_interruptRequested = 0;

extern "C" void NoteInterrupt(int)
{
    g_interruptRequested = 1;
}

}  // namespace

void InstallInterruptHandler()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = NoteInterrupt;
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGINT, &action, nullptr) != 0)
        throw std::runtime_error(std::string("sigaction(SIGINT) failed: ") + std::strerror(errno));
}

bool InterruptRequested() noexcept
{
    return g_interruptRequested != 0;
}
