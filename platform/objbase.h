// Component model start-up and instance creation.
#pragma once

#include "platform/unknwn.h"

using CLSCTX = DWORD;
inline constexpr CLSCTX CLSCTX_INPROC_SERVER = 0x1;
inline constexpr CLSCTX CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr CLSCTX CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr CLSCTX CLSCTX_REMOTE_SERVER = 0x10;
inline constexpr CLSCTX CLSCTX_ALL =
    CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

inline constexpr DWORD REGCLS_SINGLEUSE = 0;
inline constexpr DWORD REGCLS_MULTIPLEUSE = 1;

// Initialisation is counted per thread: the first call gives S_OK, every further one S_FALSE,
// and each must be balanced by CoUninitialize.
HRESULT CoInitialize(LPVOID reserved);
void CoUninitialize();

// Resolves the class through the classes registered in this process first (CoRegisterClassObject),
// then through the class registry on disk, which names the shared library that serves the class.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, CLSCTX context, REFIID riid, LPVOID* object);

// The class object of clsid, asked for riid: the one registered in this process, else the one
// that the library named by the class registry serves. A program that stands in for a class with a
// class object of its own passes the creations on to this one.
HRESULT CoGetClassObject(REFCLSID clsid, CLSCTX context, LPVOID reserved, REFIID riid, LPVOID* object);

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, CLSCTX context, DWORD flags, LPDWORD cookie);
HRESULT CoRevokeClassObject(DWORD cookie);
