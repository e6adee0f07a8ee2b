/*
 * Finds the shared library that serves a COM class by reading small text files in registry
 * folders, and loads it. RegistryFolders builds the search list: the environment's folders first,
 * then the folder beside the executable. LookUpRegistryEntry returns the first line of the entry
 * file from the first folder that has one. GetClassObjectFromRegistry names the entry after the
 * CLSID, loads that library through LoadRegisteredLibrary and asks its DllGetClassObject for an
 * IClassFactory. Loaded libraries are kept for the life of the process.
 */
#include "platform/class_registry.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "platform/unknwn.h"

namespace {

using DllGetClassObjectFunction = HRESULT (*)(REFCLSID, REFIID, void**);

// Empty pieces are skipped, so "a::b:" gives {"a", "b"} and an empty list gives no folders.
std::vector<std::string> SplitFolders(const char* list)
{
    std::vector<std::string> folders;
    std::string current;
    for (const char* p = list; *p != '\0'; ++p) {
        if (*p == ':') {
            if (!current.empty()) {
                folders.push_back(current);
            }
            current.clear();
        } else {
            current.push_back(*p);
        }
    }
    if (!current.empty()) {
        folders.push_back(current);
    }
    return folders;
}

// <folder of the running executable>/../lib/vellumir/registry, or nothing when the executable's
// path cannot be read.
std::optional<std::string> FolderBesideExecutable()
{
    // readlink neither adds a terminator nor reports truncation, so a result that fills the whole
    // buffer may be cut. For example, a length of 4096 is retried with 8192 bytes.
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) {
            return std::nullopt;
        }
        if (static_cast<std::size_t>(length) < buffer.size()) {
            const std::string executable(buffer.data(), static_cast<std::size_t>(length));
            // Drops the file name after the last slash, so /opt/x/bin/app gives
            // /opt/x/bin/../lib/vellumir/registry.
            return executable.substr(0, executable.find_last_of('/')) + "/../lib/vellumir/registry";
        }
        buffer.resize(buffer.size() * 2);
    }
}

// The environment's folders come first, so their entries win over the one beside the executable.
std::vector<std::string> RegistryFolders()
{
    std::vector<std::string> folders;
    if (const char* list = std::getenv("VELLUMIR_COM_REGISTRY")) {
        folders = SplitFolders(list);
    }
    if (std::optional<std::string> beside = FolderBesideExecutable()) {
        folders.push_back(*beside);
    }
    return folders;
}

// Gives nothing only when the file cannot be opened; an empty file gives an empty line. A trailing
// carriage return is removed, so files with CRLF line ends name the same path.
std::optional<std::string> FirstLineOf(const std::string& path)
{
    std::ifstream file(path);
    if (!file) {
        return std::nullopt;
    }
    std::string line;
    std::getline(file, line);
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

}  // namespace

std::string GuidToRegistryString(REFGUID guid)
{
    // Thirty-eight characters plus the terminator: Data1 as eight uppercase hex digits, Data2 and
    // Data3 as four each, then Data4's bytes split two and six.
    char text[39];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
                  guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

std::optional<std::string> LookUpRegistryEntry(const std::string& entry)
{
    // The first folder holding a readable entry ends the search, even when its first line is
    // empty; LoadRegisteredLibrary then refuses that empty path.
    for (const std::string& folder : RegistryFolders()) {
        if (std::optional<std::string> library = FirstLineOf(folder + "/" + entry)) {
            return library;
        }
    }
    return std::nullopt;
}

std::string LoadRegisteredLibrary(const std::string& path, void** handle)
{
    *handle = nullptr;
    // The registry names libraries by absolute path; anything else would be looked up along the
    // loader's search path and could load some other library of that name.
    if (path.empty() || path.front() != '/') {
        return "not an absolute library path: \"" + path + "\"";
    }
    // Never closed: objects and class factories of the library may live as long as the process.
    void* library = ::dlopen(path.c_str(), RTLD_NOW);
    if (library == nullptr) {
        const char* reason = ::dlerror();
        // dlerror can give null, so a message of its own is built instead.
        return reason != nullptr ? reason : "cannot load " + path;
    }
    *handle = library;
    return {};
}

HRESULT GetClassObjectFromRegistry(REFCLSID clsid, void** factory)
{
    *factory = nullptr;
    // Each failure maps to its own HRESULT: no entry gives REGDB_E_CLASSNOTREG, a failed load
    // gives CO_E_DLLNOTFOUND (the loader's text is dropped), and a missing export gives
    // CO_E_ERRORINDLL. Otherwise the library's own result is returned.
    const std::optional<std::string> path = LookUpRegistryEntry("clsid/" + GuidToRegistryString(clsid));
    if (!path) {
        return REGDB_E_CLASSNOTREG;
    }
    void* library = nullptr;
    if (!LoadRegisteredLibrary(*path, &library).empty()) {
        return CO_E_DLLNOTFOUND;
    }
    // The library stays loaded even when the export is missing.
    auto* getClassObject = reinterpret_cast<DllGetClassObjectFunction>(::dlsym(library, "DllGetClassObject"));
    if (getClassObject == nullptr) {
        return CO_E_ERRORINDLL;
    }
    return getClassObject(clsid, IID_IClassFactory, factory);
}
