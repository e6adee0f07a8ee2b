// The desktop's services behind the shell and message-box calls: the folder picker, the
// handler that opens addresses, and the message box. Tests replace them for a while with
// ScopedDesktopServices; a service left empty keeps the desktop's own.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/windef.h"

struct DesktopServices {
    // Lets the user pick a directory; its path, or nothing when the user cancelled.
    std::function<std::optional<std::u16string>(const std::u16string& title)> pickFolder = {};
    // Opens an address with the desktop's handler for it; false when none could.
    std::function<bool(const std::u16string& url)> openUrl = {};
    // Shows a message and gives the button the user pressed (IDOK, ...).
    std::function<int(const std::u16string& text, const std::u16string& caption, UINT type)> messageBox = {};
};

// The services in force now.
const DesktopServices& GetDesktopServices();

class ScopedDesktopServices {
public:
    explicit ScopedDesktopServices(DesktopServices services);
    ~ScopedDesktopServices();
    ScopedDesktopServices(const ScopedDesktopServices&) = delete;
    ScopedDesktopServices& operator=(const ScopedDesktopServices&) = delete;

private:
    DesktopServices m_saved;
};
