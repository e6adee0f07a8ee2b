// An interface a store component may offer on its folder manager besides the store contract.
//
// A program that lets its user choose the store (a directory, a mail server) shows what the
// settings say now and where each value comes from, and writes the values chosen to the settings
// file, checked first by the rules the store opens with. The keys are the settings file's:
// "store", "tls-ca-file" and "folder-prefix". A value that an environment variable sets wins over
// the file and is not written.
#pragma once

#include "platform/oleauto.h"
#include "platform/unknwn.h"

// Where a setting's value comes from.
enum StoreSettingSource : LONG {
    STORE_SETTING_DEFAULT = 0,      // set nowhere: the store's default (an empty text where there is none)
    STORE_SETTING_FILE = 1,         // a line of the settings file
    STORE_SETTING_ENVIRONMENT = 2,  // an environment variable, named by the origin
};

struct IStoreSettingsFile : IUnknown {
    // Reads the settings afresh. *value: key's value in effect, as given (before "~" is expanded),
    // or the default; *source: where it comes from; *origin: the environment variable's name, the
    // settings file's path, or empty for the default. value and origin are new BSTRs that the
    // caller frees. E_INVALIDARG for another key. On failure (a settings file that cannot be read
    // or holds an error) both are null and the error information says what failed.
    virtual HRESULT GetSetting(BSTR key, BSTR* value, StoreSettingSource* source, BSTR* origin) = 0;

    // *path: the settings file, whether or not it exists; a new BSTR that the caller frees.
    virtual HRESULT GetSettingsFilePath(BSTR* path) = 0;

    // Checks count values (an empty one removes its key's line) by the rules the store opens with,
    // and when all pass and the settings file reads without error, writes them to it at once: a
    // new file beside it, flushed to disk and renamed over it, keeping its mode (0600 for a new
    // one), its comments and its other lines. A key whose value an environment variable sets is
    // refused (E_ACCESSDENIED). On failure nothing is written and the error information says what
    // failed.
    virtual HRESULT WriteSettings(ULONG count, const BSTR* keys, const BSTR* values) = 0;

protected:
    ~IStoreSettingsFile() = default;
};

inline constexpr IID IID_IStoreSettingsFile{
    0x3c8d5e27, 0x91b4, 0x4a6f, {0xb2, 0x0e, 0x5d, 0x17, 0xc9, 0x84, 0x6a, 0x31}};
constexpr const IID& InterfaceIid(InterfaceTag<IStoreSettingsFile>) { return IID_IStoreSettingsFile; }
