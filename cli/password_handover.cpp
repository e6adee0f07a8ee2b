#include "cli/password_handover.h"

#include "cli/password_prompt.h"
#include "platform/file_names.h"
#include "store/password_handover.h"

PasswordHandover::PasswordHandover(int stopDescriptor)
    : m_store(std::make_unique<StorePasswordHandover>(stopDescriptor))
{
}

PasswordHandover::~PasswordHandover() = default;

PasswordHandover::Outcome PasswordHandover::Prepare(const char* terminalPath)
{
    if (const std::u16string account = m_store->AccountNeedingPassword(); !account.empty()) {
        TypedPassword typed;
        const PromptOutcome prompt =
            PasswordPrompt::Ask("Password for " + EncodeFileNameForDisplay(account) + ": ", typed, terminalPath);
        switch (prompt.kind) {
        case PromptOutcome::Kind::NoTerminal:
            // The store refuses to open without a password, naming password-file=, before it connects.
            break;
        case PromptOutcome::Kind::Stopped:
            return {Outcome::Kind::Stopped, prompt.signal, {}};
        case PromptOutcome::Kind::Typed:
            if (const std::u16string refusal = m_store->TakePassword(typed.Text()); !refusal.empty()) {
                return {Outcome::Kind::Failed, 0, EncodeFileNameForDisplay(refusal)};
            }
            break;
        }
    }
    m_store->PutInPlace();
    return {};
}
