// The one owner of a BSTR: freed with SysFreeString on every way out of a scope.
#pragma once

#include <utility>

#include "platform/oleauto.h"

class OwnedBstr {
public:
    // Takes over text (which may be null).
    explicit OwnedBstr(BSTR text = nullptr) noexcept : m_text(text) {}
    OwnedBstr(const OwnedBstr&) = delete;
    OwnedBstr(OwnedBstr&& other) noexcept : m_text(other.Detach()) {}
    OwnedBstr& operator=(OwnedBstr other) noexcept
    {
        std::swap(m_text, other.m_text);
        return *this;
    }
    ~OwnedBstr() { SysFreeString(m_text); }

    BSTR Get() const noexcept { return m_text; }
    // Hands the text to the caller, leaving this empty.
    [[nodiscard]] BSTR Detach() noexcept { return std::exchange(m_text, nullptr); }
    // For an out parameter: frees what is held and gives the slot for the callee to fill.
    BSTR* Receive() noexcept
    {
        SysFreeString(Detach());
        return &m_text;
    }

private:
    BSTR m_text;
};
