// The one owner of an interface reference: every interface pointer the program keeps, receives
// through an out parameter or hands on is held by a ComPtr, so that each reference is released
// on every way out of a scope.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

#include "platform/unknwn.h"

template <class T>
class ComPtr;

// Asks object, a pointer lent by whoever holds it (a holder, a caller's argument), for interface
// I, as ComPtr::As asks the object it holds. Its HRESULT; E_POINTER when object is null.
template <class I, class T>
HRESULT As(T* object, ComPtr<I>& answer) noexcept;
// Object's interface I, or an empty pointer when it has none (or object is null).
template <class I, class T>
ComPtr<I> As(T* object) noexcept;

template <class T>
class ComPtr {
public:
    ComPtr() noexcept = default;
    ComPtr(std::nullptr_t) noexcept {}

    // Takes over a reference that the caller owns already, such as a new object's first one.
    static ComPtr Adopt(T* object) noexcept
    {
        ComPtr result;
        result.m_object = object;
        return result;
    }
    // Takes a reference of its own to object (which may be null).
    static ComPtr Share(T* object) noexcept
    {
        if (object != nullptr) {
            object->AddRef();
        }
        return Adopt(object);
    }

    ComPtr(const ComPtr& other) noexcept : ComPtr(Share(other.m_object)) {}
    ComPtr(ComPtr&& other) noexcept : m_object(other.Detach()) {}
    // From a pointer to a derived interface or to an object.
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    ComPtr(const ComPtr<U>& other) noexcept : ComPtr(Share(other.Get()))
    {
    }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    ComPtr(ComPtr<U>&& other) noexcept : m_object(other.Detach())
    {
    }
    ComPtr& operator=(ComPtr other) noexcept
    {
        std::swap(m_object, other.m_object);
        return *this;
    }
    ~ComPtr() { Reset(); }

    T* Get() const noexcept { return m_object; }
    T* operator->() const noexcept { return m_object; }
    explicit operator bool() const noexcept { return m_object != nullptr; }

    // Hands the reference to the caller, leaving this empty.
    [[nodiscard]] T* Detach() noexcept { return std::exchange(m_object, nullptr); }
    // Releases the reference held, if any.
    void Reset() noexcept
    {
        if (T* object = Detach()) {
            object->Release();
        }
    }

    // For an out parameter: releases what is held and gives the slot for the callee to fill.
    T** Receive() noexcept
    {
        Reset();
        return &m_object;
    }
    // The same slot for calls that take void**, such as QueryInterface and CoCreateInstance.
    void** ReceiveVoid() noexcept { return reinterpret_cast<void**>(Receive()); }

    // Asks the held object for interface I. Its HRESULT; E_POINTER when nothing is held.
    template <class I>
    HRESULT As(ComPtr<I>& answer) const noexcept
    {
        return ::As(m_object, answer);
    }
    // The held object's interface I, or an empty pointer when it has none (or nothing is held).
    template <class I>
    ComPtr<I> As() const noexcept
    {
        return ::As<I>(m_object);
    }

private:
    T* m_object = nullptr;
};

template <class I, class T>
HRESULT As(T* object, ComPtr<I>& answer) noexcept
{
    if (object == nullptr) {
        answer.Reset();
        return E_POINTER;
    }
    return object->QueryInterface(IidOf<I>, answer.ReceiveVoid());
}

template <class I, class T>
ComPtr<I> As(T* object) noexcept
{
    ComPtr<I> answer;
    if (FAILED(As(object, answer))) {
        answer.Reset();
    }
    return answer;
}
