#include "tests/support/fixture_tree.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "engine/scoped_handles.h"
#include "platform/file_names.h"

namespace fs = std::filesystem;

namespace {

void Check(bool ok, const std::string& what)
{
    if (!ok) {
        throw std::system_error(errno, std::generic_category(), what);
    }
}

// Removal must not fail on what a test made unreadable.
void OpenUpForRemoval(const fs::path& root)
{
    std::error_code ignored;
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
}

}  // namespace

FixtureTree::FixtureTree()
{
    std::string pattern = (fs::temp_directory_path() / "vellumir-tree-XXXXXX").string();
    Check(mkdtemp(pattern.data()) != nullptr, "mkdtemp " + pattern);
    m_root = pattern;
    Check(chmod(m_root.c_str(), 0755) == 0, "chmod " + m_root);
}

FixtureTree::~FixtureTree()
{
    std::error_code ignored;
    OpenUpForRemoval(m_root);
    fs::remove_all(m_root, ignored);
}

std::u16string FixtureTree::WideRoot() const { return Wide(m_root); }

std::string FixtureTree::Path(std::string_view relative) const
{
    return relative.empty() ? m_root : m_root + "/" + std::string(relative);
}

std::u16string FixtureTree::WidePath(std::string_view relative) const { return Wide(Path(relative)); }

void FixtureTree::MakeParents(std::string_view relative)
{
    const std::size_t slash = relative.rfind('/');
    if (slash != std::string_view::npos) {
        Dir(relative.substr(0, slash));
    }
}

std::string FixtureTree::Dir(std::string_view relative)
{
    MakeParents(relative);
    const std::string path = Path(relative);
    Check(mkdir(path.c_str(), 0755) == 0 || errno == EEXIST, "mkdir " + path);
    return path;
}

std::string FixtureTree::File(std::string_view relative, std::string_view bytes)
{
    MakeParents(relative);
    const std::string path = Path(relative);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    Check(!out.fail(), "write " + path);
    return path;
}

std::string FixtureTree::Symlink(std::string_view relative, std::string_view target)
{
    MakeParents(relative);
    const std::string path = Path(relative);
    Check(symlink(std::string(target).c_str(), path.c_str()) == 0, "symlink " + path);
    return path;
}

void FixtureTree::Chmod(std::string_view relative, mode_t mode)
{
    const std::string path = Path(relative);
    Check(chmod(path.c_str(), mode) == 0, "chmod " + path);
}

std::vector<std::u16string> ListEntries(const std::u16string& directory)
{
    std::vector<std::u16string> names;
    WIN32_FIND_DATAW entry{};
    const FindHandle find(FindFirstFileW((directory + u"/*.*").c_str(), &entry));
    if (!find.IsValid()) {
        return names;
    }
    do {
        names.emplace_back(entry.cFileName);
    } while (FindNextFileW(find.Get(), &entry));
    return names;
}

std::u16string Wide(std::string_view bytes) { return DecodeFileName(bytes); }

std::string Narrow(std::u16string_view text) { return EncodeFileNameForDisplay(text); }

std::string FileContents(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot read " + path);
    }
    std::ostringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

unsigned FileMode(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        throw std::runtime_error("cannot stat " + path);
    }
    return status.st_mode & 07777;
}
