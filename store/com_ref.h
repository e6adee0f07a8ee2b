// Small owners for the store access layer: an interface reference and a BSTR, each released on
// every way out of a scope.
#pragma once

#include <utility>

#include "platform/oleauto.h"
#include "platform/unknwn.h"

// Owns one reference to an object of interface T (or nothing).
template <class T>
class ComRef {
public:
    ComRef() noexcept = default;
    // Takes a reference of its own to object (which may be null).
    explicit ComRef(T* object) noexcept : m_object(object) { AddRefHeld(); }
    ComRef(const ComRef& other) noexcept : m_object(other.m_object) { AddRefHeld(); }
    ComRef(ComRef&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    ComRef& operator=(ComRef other) noexcept
    {
        std::swap(m_object, other.m_object);
        return *this;
    }
    ~ComRef() { Reset(); }

    // Takes over a reference that the caller already owns, such as one from an out parameter.
    static ComRef Adopt(T* object) noexcept
    {
        ComRef result;
        result.m_object = object;
        return result;
    }

    T* Get() const noexcept { return m_object; }
    T* operator->() const noexcept { return m_object; }
    explicit operator bool() const noexcept { return m_object != nullptr; }

    // Releases what is held and gives the slot for an out parameter.
    T** Receive() noexcept
    {
        Reset();
        return &m_object;
    }
    void** ReceiveVoid() noexcept { return reinterpret_cast<void**>(Receive()); }

    void Reset() noexcept
    {
        if (T* object = std::exchange(m_object, nullptr)) {
            object->Release();
        }
    }

private:
    void AddRefHeld() noexcept
    {
        if (m_object != nullptr) {
            m_object->AddRef();
        }
    }

    T* m_object = nullptr;
};

// Owns one BSTR (or null) and frees it with SysFreeString.
class OwnedBstr {
public:
    explicit OwnedBstr(BSTR text = nullptr) noexcept : m_text(text) {}
    OwnedBstr(OwnedBstr&& other) noexcept : m_text(std::exchange(other.m_text, nullptr)) {}
    OwnedBstr& operator=(OwnedBstr&& other) noexcept
    {
        std::swap(m_text, other.m_text);
        return *this;
    }
    ~OwnedBstr() { SysFreeString(m_text); }

    BSTR Get() const noexcept { return m_text; }
    BSTR Detach() noexcept { return std::exchange(m_text, nullptr); }
    BSTR* Receive() noexcept
    {
        SysFreeString(std::exchange(m_text, nullptr));
        return &m_text;
    }

private:
    BSTR m_text;
};
