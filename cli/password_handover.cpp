#include "cli/password_handover.h"

#include <exception>

#include "cli/password_prompt.h"
#include "platform/com_object.h"
#include "platform/file_names.h"
#include "platform/objbase.h"
#include "platform/owned_bstr.h"
#include "store/com_error.h"
#include "store/failure_text.h"
#include "store/oe_interfaces.h"
#include "store/store_password.h"
#include "store/store_stop.h"
#include "store/string_conversions.h"

namespace {

// Stands in for the component's class object: each folder manager it makes has the password.
class PasswordClassObject final : public ComObject<ComInterfaces<ComInterface<IClassFactory>>, IClassFactory> {
public:
    static ComPtr<PasswordClassObject> Create(ComPtr<IClassFactory> component, int stopDescriptor)
    {
        return ComPtr<PasswordClassObject>::Adopt(new PasswordClassObject(std::move(component), stopDescriptor));
    }

    TypedPassword& Password() noexcept { return m_password; }
    void NoteTyped() noexcept { m_typed = true; }
    bool HasAnythingToHand() const noexcept { return m_typed || m_stopDescriptor >= 0; }

    // Hands the password (once typed) to a new manager, for the caller to check what the store makes of it.
    HRESULT HandTo(IStorePassword* manager) const
    {
        if (!m_typed) {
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
        *object = created.Detach();
        return S_OK;
    }

    HRESULT LockServer(BOOL lock) override { return m_component->LockServer(lock); }

private:
    PasswordClassObject(ComPtr<IClassFactory> component, int stopDescriptor)
        : m_component(std::move(component)), m_stopDescriptor(stopDescriptor)
    {
    }
    ~PasswordClassObject() override = default;

    ComPtr<IClassFactory> m_component;
    TypedPassword m_password;
    bool m_typed = false;
    int m_stopDescriptor;
};

// The account whose password the store needs, or an empty text when it needs none that this
// program could hand over; a failure to tell is the run's to report when the store opens.
std::u16string AccountNeedingPassword(IClassFactory* component)
{
    ComPtr<IStorePassword> manager;
    if (FAILED(component->CreateInstance(nullptr, IID_IStorePassword, manager.ReceiveVoid())) || !manager) {
        return {};
    }
    OwnedBstr account;
    if (manager->GetPasswordAccount(account.Receive()) != S_OK) {
        return {};
    }
    return BstrToWide(account.Get());
}

// The store's refusal of the password typed, in UTF-8; empty when it takes it.
std::string RefusalOf(const PasswordClassObject& standIn, IClassFactory* component)
{
    ComPtr<IStorePassword> manager;
    HRESULT hr = component->CreateInstance(nullptr, IID_IStorePassword, manager.ReceiveVoid());
    if (SUCCEEDED(hr)) {
        hr = standIn.HandTo(manager.Get());
    }
    if (SUCCEEDED(hr)) {
        return {};
    }
    try {
        RaiseErrorAfterCall(hr, manager.Get(), IID_IStorePassword);
    } catch (const std::exception& failure) {
        return EncodeFileNameForDisplay(FailureText(failure));
    }
}

}  // namespace

PasswordHandover::~PasswordHandover()
{
    if (m_cookie != 0) {
        CoRevokeClassObject(m_cookie);
    }
}

PasswordHandover::Outcome PasswordHandover::Prepare(const char* terminalPath)
{
    ComPtr<IClassFactory> component;
    if (FAILED(CoGetClassObject(CLSID_OEFolderManager, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                component.ReceiveVoid()))) {
        return {};  // the run reports the component missing
    }
    const ComPtr<PasswordClassObject> standIn = PasswordClassObject::Create(component, m_stopDescriptor);
    if (const std::u16string account = AccountNeedingPassword(component.Get()); !account.empty()) {
        const PromptOutcome prompt = PasswordPrompt::Ask("Password for " + EncodeFileNameForDisplay(account) + ": ",
                                                         standIn->Password(), terminalPath);
        switch (prompt.kind) {
        case PromptOutcome::Kind::NoTerminal:
            // The store refuses to open without a password, naming password-file=, before it connects.
            break;
        case PromptOutcome::Kind::Stopped:
            return {Outcome::Kind::Stopped, prompt.signal, {}};
        case PromptOutcome::Kind::Typed:
            standIn->NoteTyped();
            if (std::string refusal = RefusalOf(*standIn.Get(), component.Get()); !refusal.empty()) {
                return {Outcome::Kind::Failed, 0, std::move(refusal)};
            }
            break;
        }
    }
    if (!standIn->HasAnythingToHand()) {
        return {};
    }
    if (const HRESULT hr = CoRegisterClassObject(CLSID_OEFolderManager, standIn.Get(), CLSCTX_INPROC_SERVER,
                                                 REGCLS_MULTIPLEUSE, &m_cookie);
        FAILED(hr)) {
        m_cookie = 0;
        RaiseError(hr);
    }
    return {};
}
