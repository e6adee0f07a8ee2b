// An interface a store component may offer on its folder manager besides the store contract.
//
// A store that keeps its folders and messages in a directory of this machine names that
// directory, so that an import never walks into the store it is writing: a tree that holds the
// store would meet the folders the import has just made, and a tree inside the store would be
// the store's own files. A store kept elsewhere (on a server) answers E_NOINTERFACE.
#pragma once

#include "platform/oleauto.h"
#include "platform/unknwn.h"

struct IStoreLocation : IUnknown {
    // *directory: the absolute path of the store's directory, in the form the file API takes, as
    // a new BSTR that the caller frees. The directory need not exist yet: a store may make it at
    // its first write. Nothing is written by this call. On failure *directory is null and the
    // error information (ISupportErrorInfo for this interface) says what failed.
    virtual HRESULT GetLocalDirectory(BSTR* directory) = 0;

protected:
    ~IStoreLocation() = default;
};

inline constexpr IID IID_IStoreLocation{0xf9481d8a, 0x4450, 0x471d, {0x93, 0x0d, 0x73, 0x61, 0x24, 0xc9, 0x26, 0xe5}};
constexpr const IID& InterfaceIid(InterfaceTag<IStoreLocation>) { return IID_IStoreLocation; }
