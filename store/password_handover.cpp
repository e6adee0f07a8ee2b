#include "store/password_handover.h"

#include <string.h>

#include <algorithm>
#include <exception>
#include <memory>

#include "platform/com_object.h"
#include "platform/objbase.h"
#include "platform/owned_bstr.h"
#include "store/com_error.h"
#include "store/failure_text.h"
#include "store/oe_interfaces.h"
#include "store/store_command_errors.h"
#include "store/store_password.h"
#include "store/store_stop.h"
#include "store/string_conversions.h"

namespace {

// A password's bytes, overwritten when they go; never copied.
class WipedBytes {
public:
    WipedBytes() = default;
    ~WipedBytes() { Clear(); }
    WipedBytes(const WipedBytes&) = delete;
    WipedBytes& operator=(const WipedBytes&) = delete;

    void Assign(std::string_view text)
    {
        Clear();
        m_bytes = std::make_unique<char[]>(text.size());
        std::copy(text.begin(), text.end(), m_bytes.get());
        m_size = text.size();
    }
    void Clear() noexcept
    {
        if (m_bytes) {
            explicit_bzero(m_bytes.get(), m_size);
        }
        m_bytes.reset();
        m_size = 0;
    }
    bool Empty() const noexcept { return !m_bytes; }
    std::string_view Text() const noexcept { return {m_bytes.get(), m_size}; }

private:
    std::unique_ptr<char[]> m_bytes;
    std::size_t m_size = 0;
};

}  // namespace

// Stands in for the component's class object: each folder manager it makes has the password.
class StorePasswordHandover::StandIn final
    : public ComObject<ComInterfaces<ComInterface<IClassFactory>>, IClassFactory> {
public:
    static ComPtr<StandIn> Create(ComPtr<IClassFactory> component, int stopDescriptor, int commandErrorDescriptor)
    {
        return ComPtr<StandIn>::Adopt(new StandIn(std::move(component), stopDescriptor, commandErrorDescriptor));
    }

    void Keep(std::string_view password) { m_password.Assign(password); }
    bool HasAnythingToHand() const noexcept
    {
        return !m_password.Empty() || m_stopDescriptor >= 0 || m_commandErrorDescriptor >= 0;
    }

    // Hands the password (once kept) to a new manager, for the caller to check what the store makes of it.
    HRESULT HandTo(IStorePassword* manager) const
    {
        if (m_password.Empty()) {
            return S_OK;
        }
        const std::string_view text = m_password.Text();
        return manager->SetPassword(reinterpret_cast<const BYTE*>(text.data()), static_cast<ULONG>(text.size()));
    }

    // A store that waits on its password command ends it when the run is to stop.
    HRESULT HandStopTo(IStoreStop* manager) const
    {
        return m_stopDescriptor >= 0 ? manager->SetStopDescriptor(m_stopDescriptor) : S_OK;
    }

    HRESULT HandCommandErrorsTo(IStoreCommandErrors* manager) const
    {
        return m_commandErrorDescriptor >= 0 ? manager->SetCommandErrorDescriptor(m_commandErrorDescriptor) : S_OK;
    }

    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override
    {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        ComPtr<IUnknown> created;
        HRESULT hr = m_component->CreateInstance(outer, riid, created.ReceiveVoid());
        if (FAILED(hr)) {
            return hr;
        }
        // A manager whose store needs no password (its settings changed since) offers no IStorePassword.
        if (const ComPtr<IStorePassword> password = created.As<IStorePassword>()) {
            if (hr = HandTo(password.Get()); FAILED(hr)) {
                return hr;
            }
        }
        if (const ComPtr<IStoreStop> stop = created.As<IStoreStop>()) {
            if (hr = HandStopTo(stop.Get()); FAILED(hr)) {
                return hr;
            }
        }
        if (const ComPtr<IStoreCommandErrors> errors = created.As<IStoreCommandErrors>()) {
            if (hr = HandCommandErrorsTo(errors.Get()); FAILED(hr)) {
                return hr;
            }
        }
        *object = created.Detach();
        return S_OK;
    }

    HRESULT LockServer(BOOL lock) override { return m_component->LockServer(lock); }

private:
    StandIn(ComPtr<IClassFactory> component, int stopDescriptor, int commandErrorDescriptor)
        : m_component(std::move(component)),
          m_stopDescriptor(stopDescriptor),
          m_commandErrorDescriptor(commandErrorDescriptor)
    {
    }
    ~StandIn() override = default;

    ComPtr<IClassFactory> m_component;
    WipedBytes m_password;
    int m_stopDescriptor;
    int m_commandErrorDescriptor;
};

StorePasswordHandover::StorePasswordHandover(int stopDescriptor, int commandErrorDescriptor)
{
    if (SUCCEEDED(CoGetClassObject(CLSID_OEFolderManager, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                   m_component.ReceiveVoid()))) {
        m_standIn = StandIn::Create(m_component, stopDescriptor, commandErrorDescriptor);
    }
}

StorePasswordHandover::~StorePasswordHandover()
{
    if (m_cookie != 0) {
        CoRevokeClassObject(m_cookie);
    }
}

std::u16string StorePasswordHandover::AccountNeedingPassword() const
{
    if (!m_component) {
        return {};
    }
    ComPtr<IStorePassword> manager;
    if (FAILED(m_component->CreateInstance(nullptr, IID_IStorePassword, manager.ReceiveVoid())) || !manager) {
        return {};
    }
    OwnedBstr account;
    if (manager->GetPasswordAccount(account.Receive()) != S_OK) {
        return {};
    }
    return BstrToWide(account.Get());
}

std::u16string StorePasswordHandover::TakePassword(std::string_view password)
{
    if (!m_standIn) {
        return {};
    }
    m_standIn->Keep(password);
    ComPtr<IStorePassword> manager;
    HRESULT hr = m_component->CreateInstance(nullptr, IID_IStorePassword, manager.ReceiveVoid());
    if (SUCCEEDED(hr)) {
        hr = m_standIn->HandTo(manager.Get());
    }
    if (SUCCEEDED(hr)) {
        return {};
    }
    try {
        RaiseErrorAfterCall(hr, manager.Get(), IID_IStorePassword);
    } catch (const std::exception& failure) {
        return FailureText(failure);
    }
}

void StorePasswordHandover::PutInPlace()
{
    if (!m_standIn || !m_standIn->HasAnythingToHand() || m_cookie != 0) {
        return;
    }
    if (const HRESULT hr = CoRegisterClassObject(CLSID_OEFolderManager, m_standIn.Get(), CLSCTX_INPROC_SERVER,
                                                 REGCLS_MULTIPLEUSE, &m_cookie);
        FAILED(hr)) {
        m_cookie = 0;
        RaiseError(hr);
    }
}
