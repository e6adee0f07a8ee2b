// An owning reference to a COM object, released when the holder goes.
#pragma once

#include <utility>

namespace vellumir::store {

template <class T>
class ComRef {
public:
    ComRef() = default;
    // Adopts a reference the caller already owns.
    static ComRef Adopt(T* object) noexcept
    {
        ComRef ref;
        ref.m_object = object;
        return ref;
    }
    // Takes a reference of its own.
    static ComRef Share(T* object) noexcept
    {
        if (object != nullptr) {
            object->AddRef();
        }
        return Adopt(object);
    }
    ComRef(const ComRef& other) noexcept : m_object(Share(other.m_object).Detach()) {}
    ComRef(ComRef&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    ComRef& operator=(ComRef other) noexcept
    {
        std::swap(m_object, other.m_object);
        return *this;
    }
    ~ComRef()
    {
        if (m_object != nullptr) {
            m_object->Release();
        }
    }

    T* Get() const noexcept { return m_object; }
    T* operator->() const noexcept { return m_object; }
    explicit operator bool() const noexcept { return m_object != nullptr; }
    // Hands the reference to the caller.
    T* Detach() noexcept { return std::exchange(m_object, nullptr); }
    // For out parameters: releases what is held and gives the slot to fill.
    T** Out() noexcept
    {
        *this = ComRef();
        return &m_object;
    }

private:
    T* m_object = nullptr;
};

}  // namespace vellumir::store
