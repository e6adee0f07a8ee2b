// The class registry on disk: which shared library serves a class or holds a type library.
//
// Registry folders are searched in order: every folder of $VELLUMIR_COM_REGISTRY (colon-separated),
// then <folder of the running executable>/../lib/vellumir/registry, which is where both the build
// tree and an installed program keep theirs.
//   clsid/{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}   first line: absolute path of the library,
//                                                  which exports DllGetClassObject
//   typelib/{LIBID}/<major>.<minor>/<locale>        first line: absolute path of the library
//                                                  that holds the type library
// Libraries stay loaded for the life of the process.
#pragma once

#include <optional>
#include <string>

#include "platform/guiddef.h"

// "{0B8ADD15-7E5D-4847-9AB4-3D89B84490F4}"
std::string GuidToRegistryString(REFGUID guid);

// The library path that the first registry folder holding `entry` names.
std::optional<std::string> LookUpRegistryEntry(const std::string& entry);

// Loads the library that serves clsid and asks it for the class object (DllGetClassObject).
HRESULT GetClassObjectFromRegistry(REFCLSID clsid, void** factory);

// Loads a registered library, keeping it loaded; empty string on success, else the loader's text.
std::string LoadRegisteredLibrary(const std::string& path, void** handle);
