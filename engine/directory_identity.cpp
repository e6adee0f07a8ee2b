#include "engine/directory_identity.h"

#include "engine/scoped_handles.h"

std::optional<DirectoryIdentity> IdentifyDirectory(const std::u16string& path)
{
    // Opened for its attributes only and shared with everyone: the identity probe must never
    // keep another reader out of the directory.
    FileHandle directory(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!directory.IsValid()) {
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(directory.Get(), &information)) {
        return std::nullopt;
    }
    return DirectoryIdentity{information.dwVolumeSerialNumber, information.nFileIndexHigh, information.nFileIndexLow};
}

OpenDirectoryGuard::OpenDirectoryGuard(std::vector<DirectoryIdentity>& chain, std::optional<DirectoryIdentity> identity)
    : m_chain(chain), m_pushed(identity.has_value())
{
    if (m_pushed) {
        m_chain.push_back(*identity);
    }
}

OpenDirectoryGuard::~OpenDirectoryGuard()
{
    if (m_pushed) {
        m_chain.pop_back();
    }
}
