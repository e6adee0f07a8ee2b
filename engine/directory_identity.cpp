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

bool LiesWithin(const std::u16string& path, const DirectoryIdentity& directory)
{
    // ".." is resolved by the file system after any link, so this climbs the real parents. The
    // top of the file system is its own parent; a path grown too long to open ends the climb.
    std::u16string current = path;
    std::optional<DirectoryIdentity> identity = IdentifyDirectory(current);
    while (identity) {
        if (*identity == directory) {
            return true;
        }
        current += u"/..";
        const std::optional<DirectoryIdentity> parent = IdentifyDirectory(current);
        if (parent == identity) {
            return false;
        }
        identity = parent;
    }
    return false;
}

std::optional<DirectoryIdentity> DirectoryAtPath::Identity()
{
    if (!m_identity) {
        m_identity = IdentifyDirectory(m_path);
    }
    return m_identity;
}

bool DirectoryAtPath::Is(const DirectoryIdentity& identity)
{
    const std::optional<DirectoryIdentity> own = Identity();
    return own && *own == identity;
}
