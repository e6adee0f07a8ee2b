// An interface a store component may offer on its folder manager besides the store contract.
//
// A store on a mail server logs in with a password. Its settings may name a file that holds it;
// when they do not, a program that can ask its user hands the password over here, before the
// store is first used (the first call that opens it). The password never goes through the
// environment, a command line, a file or the settings. A store that needs no password (a
// directory of this machine) answers E_NOINTERFACE.
#pragma once

#include "platform/oleauto.h"
#include "platform/unknwn.h"
#include "platform/windef.h"

struct IStorePassword : IUnknown {
    // Reads the settings (once per folder manager); the store is not opened. S_OK when the store needs a password
    // handed over: *account is the account as its address names it ("user@host" or "user@host:port"), a new BSTR that
    // the caller frees. S_FALSE with *account null when the settings name a password file, or a password was handed
    // over already. On failure (settings that cannot be read, an address that is no address) *account is null and the
    // error information (ISupportErrorInfo for this interface) says what failed.
    virtual HRESULT GetPasswordAccount(BSTR* account) = 0;

    // Hands over the password: length bytes as the server is to receive them (UTF-8 as typed). The
    // component keeps a copy that it overwrites when it goes; the caller overwrites its own buffer.
    // A password handed over is used only when the settings name no password file. E_INVALIDARG
    // for an empty password, one with a NUL byte or one longer than the store takes; E_UNEXPECTED
    // once the store has been used. No error text holds any of the password's bytes.
    virtual HRESULT SetPassword(const BYTE* password, ULONG length) = 0;

protected:
    ~IStorePassword() = default;
};

inline constexpr IID IID_IStorePassword{0x7b2e9c41, 0x0d5a, 0x4f38, {0xa6, 0x1c, 0x93, 0xe4, 0x58, 0x2b, 0xd7, 0x06}};
constexpr const IID& InterfaceIid(InterfaceTag<IStorePassword>) { return IID_IStorePassword; }
