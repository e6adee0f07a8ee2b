/*
 * Keeps the services in a function-local static. A ScopedDesktopServices moves the current set
 * aside, installs its own for its lifetime, and moves the saved set back when destroyed.
 */
#include "platform/dialogs/desktop.h"

namespace {

DesktopServices& Services()
{
    static DesktopServices services;
    return services;
}

}  // namespace

const DesktopServices& GetDesktopServices() { return Services(); }

ScopedDesktopServices::ScopedDesktopServices(DesktopServices services) : m_saved(std::move(Services()))
{
    Services() = std::move(services);
}

ScopedDesktopServices::~ScopedDesktopServices() { Services() = std::move(m_saved); }
