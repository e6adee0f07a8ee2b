// The one implementation of IUnknown for the program's own COM objects: an atomic reference
// count and a QueryInterface answered from a table of (IID, interface) entries fixed at compile
// time. A dual interface IDocument (IDispatch-derived) that also supports error information:
//
//     using DocumentInterfaces = ComInterfaces<ComInterface<IDocument>, ComInterface<IDocument, IID_IDispatch>,
//                                              ComInterface<ISupportErrorInfo>>;
//     class Document final : public ComObject<DocumentInterfaces, IDocument, ISupportErrorInfo> { ... };
//
// The first entry's interface also answers IID_IUnknown, so that the object has one identity.
// An identifier the table lacks gives E_NOINTERFACE and a null out pointer, and so does one that
// the object withholds (Withholds): an object whose interfaces depend on how it was made decides
// that once, in its constructor, so that the answer never changes over its life.
#pragma once

#include <atomic>
#include <type_traits>

#include "platform/unknwn.h"

// One entry of an interface table: the object answers iid with its Interface part.
template <class Interface, const IID& iid = IidOf<Interface>>
struct ComInterface {
    using Type = Interface;
    static constexpr const IID& id = iid;
};

template <class... Entries>
struct ComInterfaces {
    static_assert(sizeof...(Entries) > 0, "an object answers at least one interface");
};

// Who ends an object's life.
enum class ComLifetime {
    // Made with new, holding one reference for its creator; the last Release deletes it.
    References,
    // A member or a static of its owner, which ends its life: the count starts at 0, only tells
    // how many references are out, never goes below 0, and the last Release deletes nothing.
    Owner,
};

template <ComLifetime lifetime, class Table, class... Bases>
class ComObjectBase : public Bases... {
public:
    ComObjectBase(const ComObjectBase&) = delete;
    ComObjectBase& operator=(const ComObjectBase&) = delete;

    HRESULT QueryInterface(REFIID riid, void** object) final
    {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = Withholds(riid) ? nullptr : Find(riid, Table{});
        if (*object == nullptr) {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }

    ULONG AddRef() final { return ++m_references; }

    ULONG Release() final
    {
        if constexpr (lifetime == ComLifetime::References) {
            const ULONG left = --m_references;
            if (left == 0) {
                delete this;
            }
            return left;
        } else {
            ULONG count = m_references.load();
            while (count != 0 && !m_references.compare_exchange_weak(count, count - 1)) {
            }
            return count == 0 ? 0 : count - 1;
        }
    }

    // The references now out, the creator's included; for owners and tests that check that
    // every reference handed out came back.
    ULONG References() const noexcept { return m_references.load(); }

protected:
    ComObjectBase() = default;
    virtual ~ComObjectBase() = default;

    // True for an interface of the table that this object does not offer.
    virtual bool Withholds(REFIID) const noexcept { return false; }

private:
    template <class First, class... Rest>
    void* Find(REFIID riid, ComInterfaces<First, Rest...>) noexcept
    {
        if (riid == IID_IUnknown) {
            return Part<First>();
        }
        void* found = nullptr;
        static_cast<void>((Answers<First>(riid, found) || ... || Answers<Rest>(riid, found)));
        return found;
    }

    template <class Entry>
    bool Answers(REFIID riid, void*& found) noexcept
    {
        if (riid != Entry::id) {
            return false;
        }
        found = Part<Entry>();
        return true;
    }

    template <class Entry>
    void* Part() noexcept
    {
        using Interface = typename Entry::Type;
        static_assert(std::is_base_of_v<IUnknown, Interface>, "a table entry names an interface");
        static_assert(std::is_base_of_v<Interface, ComObjectBase>,
                      "the object implements every interface of its table");
        return static_cast<Interface*>(this);
    }

    std::atomic<ULONG> m_references{lifetime == ComLifetime::References ? 1u : 0u};
};

// An object that the references own: see ComLifetime::References.
template <class Table, class... Bases>
using ComObject = ComObjectBase<ComLifetime::References, Table, Bases...>;

// An object that its owner keeps: see ComLifetime::Owner.
template <class Table, class... Bases>
using OwnedComObject = ComObjectBase<ComLifetime::Owner, Table, Bases...>;
