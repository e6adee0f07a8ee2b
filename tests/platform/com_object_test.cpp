// The object base and the smart pointer that every COM object and interface reference of the
// program goes through: reference counts, the interface table, and who releases what.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/com_object.h"
#include "platform/com_ptr.h"

// The protected non-virtual destructor keeps code from deleting an object through an interface
// pointer, so only Release can end the object's life.
struct IFirst : IUnknown {
    virtual int First() = 0;

protected:
    ~IFirst() = default;
};

struct ISecond : IUnknown {
    virtual int Second() = 0;

protected:
    ~ISecond() = default;
};

inline constexpr IID IID_IFirst{0x7a0c4e01, 0x51d2, 0x4c8e, {0x9b, 0x10, 0x2e, 0x44, 0x6f, 0x01, 0x9a, 0x31}};
inline constexpr IID IID_ISecond{0x7a0c4e02, 0x51d2, 0x4c8e, {0x9b, 0x10, 0x2e, 0x44, 0x6f, 0x01, 0x9a, 0x31}};
// Answered with the ISecond part, as a dual interface answers IID_IDispatch with its own.
inline constexpr IID IID_SecondAlias{0x7a0c4e03, 0x51d2, 0x4c8e, {0x9b, 0x10, 0x2e, 0x44, 0x6f, 0x01, 0x9a, 0x31}};
inline constexpr IID IID_Unanswered{0x7a0c4e04, 0x51d2, 0x4c8e, {0x9b, 0x10, 0x2e, 0x44, 0x6f, 0x01, 0x9a, 0x31}};

// These overloads, picked by the tag type, are how IidOf finds an interface's identifier. The
// first static_assert below shows IidOf yields these very objects, not copies.
constexpr const IID& InterfaceIid(InterfaceTag<IFirst>) { return IID_IFirst; }
constexpr const IID& InterfaceIid(InterfaceTag<ISecond>) { return IID_ISecond; }

// Derived from IFirst and given no identifier of its own: asking for one by type must not
// compile rather than quietly take IFirst's.
struct IUndeclared : IFirst {
protected:
    ~IUndeclared() = default;
};

// True only when some InterfaceIid overload accepts the tag of exactly this type.
// InterfaceTag<IUndeclared> does not convert to InterfaceTag<IFirst>, so a derived interface never
// matches its base's overload.
template <class Interface>
concept DeclaresIid = requires
{
    InterfaceIid(InterfaceTag<Interface>{});
};

static_assert(&IidOf<IFirst> == &IID_IFirst && &IidOf<ISecond> == &IID_ISecond);
static_assert(DeclaresIid<IFirst> && !DeclaresIid<IUndeclared>, "a base's identifier is never inherited");

namespace {

using ProbeInterfaces =
    ComInterfaces<ComInterface<IFirst>, ComInterface<ISecond>, ComInterface<ISecond, IID_SecondAlias>>;

// A heap object that tells the test when it is gone.
class Probe final : public ComObject<ProbeInterfaces, IFirst, ISecond> {
public:
    // The new object starts with one reference, which Adopt takes over without adding another, so
    // a Probe dropped by every holder is deleted.
    static ComPtr<Probe> Create(std::atomic<int>& live) { return ComPtr<Probe>::Adopt(new Probe(live)); }

    int First() override { return 1; }
    int Second() override { return 2; }

private:
    // Counts itself into the test's counter on construction and out again in the destructor, which
    // the last Release runs. The counter must outlive the Probe.
    explicit Probe(std::atomic<int>& live) : m_live(live) { ++m_live; }
    ~Probe() override { --m_live; }

    std::atomic<int>& m_live;
};

// An object that its owner keeps.
class OwnedProbe final : public OwnedComObject<ComInterfaces<ComInterface<IFirst>>, IFirst> {
public:
    // Stays with its owner, here the test's stack, so Release never deletes it.
    int First() override { return 1; }
};

// What a call with an out parameter does: hands over a new reference to object.
HRESULT GiveReference(IFirst* object, IFirst** out)
{
    // The new reference goes to the caller, who must Release it, as with any out parameter.
    object->AddRef();
    *out = object;
    return S_OK;
}

class ComObjectTest : public testing::Test {
protected:
    // Live Probe count, read after a step to see whether an object was deleted.
    std::atomic<int> m_live{0};
};

TEST_F(ComObjectTest, NewObjectHoldsItsCreatorsReferenceAndTheLastReleaseDeletesIt)
{
    // Detach hands the creator's single reference to raw, so each AddRef and Release below returns
    // the count after it: 2, 3, then back down to 1 and 0.
    IFirst* raw = Probe::Create(m_live).Detach();
    ASSERT_EQ(m_live, 1);
    EXPECT_EQ(raw->AddRef(), 2u);
    EXPECT_EQ(raw->AddRef(), 3u);
    EXPECT_EQ(raw->Release(), 2u);
    EXPECT_EQ(raw->Release(), 1u);
    EXPECT_EQ(m_live, 1) << "alive while a reference is out";
    EXPECT_EQ(raw->Release(), 0u);
    EXPECT_EQ(m_live, 0);
}

TEST_F(ComObjectTest, ReleaseThroughAnyInterfaceCountsOnTheOneObject)
{
    ComPtr<Probe> probe = Probe::Create(m_live);
    // As asks the same object for another interface and adds one reference. The count is then 2,
    // and the object survives until both holders are gone.
    ComPtr<ISecond> second = probe.As<ISecond>();
    ASSERT_TRUE(second);
    EXPECT_EQ(probe->References(), 2u);
    probe.Reset();
    EXPECT_EQ(m_live, 1);
    second.Reset();
    EXPECT_EQ(m_live, 0);
}

TEST_F(ComObjectTest, ConcurrentAddRefAndReleaseKeepTheCount)
{
    ComPtr<Probe> probe = Probe::Create(m_live);
    constexpr int kThreads = 4;
    constexpr int kPairs = 50000;
    std::vector<std::thread> threads;
    // 4 threads each make 50000 AddRef and Release pairs. Any lost update would leave the count
    // away from the 1 held by probe.
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kPairs; ++i) {
                probe->AddRef();
                probe->Release();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(probe->References(), 1u);
    EXPECT_EQ(m_live, 1);
}

TEST_F(ComObjectTest, OwnedObjectCountsReferencesButNeverDeletesItself)
{
    OwnedProbe probe;
    // An owned object starts at 0, not at 1 like a heap object, and Release never takes it below
    // 0.
    EXPECT_EQ(probe.References(), 0u);
    EXPECT_EQ(probe.AddRef(), 1u);
    EXPECT_EQ(probe.Release(), 0u);
    EXPECT_EQ(probe.Release(), 0u) << "a count at 0 stays there";
    EXPECT_EQ(probe.References(), 0u);
    EXPECT_EQ(probe.First(), 1) << "still usable after its count went to 0";
}

enum class Part { First, Second, None };

struct QueryCase {
    const char* why;
    const IID* iid;
    HRESULT expected;
    Part part;
};

// IUnknown answers with the IFirst part because it is the first entry, and the alias shares the
// ISecond part. An unknown or nil identifier is refused.
const QueryCase kQueryCases[] = {
    {"IUnknown is the first entry's part", &IID_IUnknown, S_OK, Part::First},
    {"an entry of the table", &IID_IFirst, S_OK, Part::First},
    {"a later entry of the table", &IID_ISecond, S_OK, Part::Second},
    {"a second identifier for the same part", &IID_SecondAlias, S_OK, Part::Second},
    {"an identifier the table lacks", &IID_Unanswered, E_NOINTERFACE, Part::None},
    {"the nil identifier", &GUID_NULL, E_NOINTERFACE, Part::None},
};

class QueryInterfaceTest : public testing::TestWithParam<QueryCase> {};

TEST_P(QueryInterfaceTest, AnswersFromTheTable)
{
    const QueryCase& c = GetParam();
    std::atomic<int> live{0};
    ComPtr<Probe> probe = Probe::Create(live);
    void* expected = nullptr;
    if (c.part == Part::First) {
        expected = static_cast<IFirst*>(probe.Get());
    } else if (c.part == Part::Second) {
        expected = static_cast<ISecond*>(probe.Get());
    }
    // Asked through either part, the answer is the same.
    IUnknown* askedThrough[] = {static_cast<IFirst*>(probe.Get()), static_cast<ISecond*>(probe.Get())};
    for (IUnknown* asked : askedThrough) {
        void* answer = &live;  // anything but null, so that a failure must clear it
        EXPECT_EQ(asked->QueryInterface(*c.iid, &answer), c.expected) << c.why;
        EXPECT_EQ(answer, expected) << c.why;
        // Success adds exactly one reference to the creator's. It is released right after, so each
        // round starts again from 1.
        EXPECT_EQ(probe->References(), c.part == Part::None ? 1u : 2u) << c.why << ": one reference per answer";
        if (answer != nullptr) {
            static_cast<IUnknown*>(answer)->Release();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, QueryInterfaceTest, testing::ValuesIn(kQueryCases));

TEST_F(ComObjectTest, QueryInterfaceWithoutOutPointerIsRefused)
{
    ComPtr<Probe> probe = Probe::Create(m_live);
    // A null out pointer is refused before any reference is taken.
    EXPECT_EQ(probe->QueryInterface(IID_IFirst, nullptr), E_POINTER);
    EXPECT_EQ(probe->References(), 1u);
}

TEST_F(ComObjectTest, OwnedObjectAnswersFromItsTableToo)
{
    OwnedProbe probe;
    void* answer = nullptr;
    ASSERT_EQ(probe.QueryInterface(IID_IFirst, &answer), S_OK);
    EXPECT_EQ(answer, static_cast<IFirst*>(&probe));
    // The successful query took the object from 0 to 1. The failed one below must null the out
    // pointer even though it held the object's address.
    EXPECT_EQ(probe.References(), 1u);
    answer = &probe;
    EXPECT_EQ(probe.QueryInterface(IID_ISecond, &answer), E_NOINTERFACE);
    EXPECT_EQ(answer, nullptr);
    EXPECT_EQ(probe.Release(), 0u);
}

// ---- ComPtr

class ComPtrTest : public ComObjectTest {
protected:
    // A new object whose only reference the caller owns.
    IFirst* NewObject() { return Probe::Create(m_live).Detach(); }
};

TEST_F(ComPtrTest, AdoptTakesOverTheReferenceAndShareTakesItsOwn)
{
    IFirst* raw = NewObject();
    {
        // Share adds its own reference, so the creator's stays and raw must still be released.
        ComPtr<IFirst> shared = ComPtr<IFirst>::Share(raw);
        EXPECT_EQ(raw->AddRef(), 3u) << "the creator's, the shared one's and this one";
        raw->Release();
    }
    EXPECT_EQ(m_live, 1) << "the shared reference went, the creator's stays";
    {
        // Adopt adds nothing, so leaving the block drops the last reference.
        ComPtr<IFirst> adopted = ComPtr<IFirst>::Adopt(raw);
        EXPECT_EQ(adopted.Get(), raw);
    }
    EXPECT_EQ(m_live, 0) << "the adopted reference was the last";
    EXPECT_FALSE(ComPtr<IFirst>::Share(nullptr));
    EXPECT_FALSE(ComPtr<IFirst>::Adopt(nullptr));
}

TEST_F(ComPtrTest, CopiesShareAndMovesHandOver)
{
    ComPtr<Probe> original = Probe::Create(m_live);
    // Copying adds a reference, while moving only hands the pointer over and empties the source.
    // The same holds when the target is a ComPtr<IFirst> converted from ComPtr<Probe>.
    ComPtr<Probe> copy = original;
    EXPECT_EQ(original->References(), 2u);
    ComPtr<Probe> moved = std::move(copy);
    EXPECT_FALSE(copy);
    EXPECT_EQ(original->References(), 2u);
    ComPtr<IFirst> asInterface = moved;
    EXPECT_EQ(original->References(), 3u);
    ComPtr<IFirst> movedAsInterface = std::move(moved);
    EXPECT_FALSE(moved);
    EXPECT_EQ(original->References(), 3u);
    EXPECT_EQ(movedAsInterface.Get(), asInterface.Get());
}

TEST_F(ComPtrTest, AssignmentReleasesWhatWasHeld)
{
    std::atomic<int> otherLive{0};
    ComPtr<Probe> first = Probe::Create(m_live);
    ComPtr<Probe> second = Probe::Create(otherLive);
    // Taking second's object releases first's only reference, which deletes it and brings m_live
    // to 0.
    first = second;
    EXPECT_EQ(m_live, 0);
    EXPECT_EQ(second->References(), 2u);
    first = first;
    EXPECT_EQ(second->References(), 2u) << "assigning to itself keeps the one reference";
    first = nullptr;
    EXPECT_EQ(second->References(), 1u);
}

TEST_F(ComPtrTest, DetachHandsTheReferenceOn)
{
    ComPtr<IFirst> held = ComPtr<IFirst>::Adopt(NewObject());
    IFirst* raw = held.Detach();
    EXPECT_FALSE(held);
    EXPECT_EQ(held.Get(), nullptr);
    EXPECT_EQ(m_live, 1) << "the reference is the caller's now";
    EXPECT_EQ(raw->Release(), 0u);
    EXPECT_EQ(m_live, 0);
}

TEST_F(ComPtrTest, ReceiveReleasesTheOldObjectBeforeTheCalleeFillsTheSlot)
{
    std::atomic<int> otherLive{0};
    // Receive releases what the slot holds and gives its address. The first call deletes the
    // creator's object. The second releases next (2 to 1) before GiveReference adds one back (to
    // 2).
    ComPtr<IFirst> slot = ComPtr<IFirst>::Adopt(NewObject());
    ComPtr<Probe> next = Probe::Create(otherLive);
    ASSERT_EQ(GiveReference(next.Get(), slot.Receive()), S_OK);
    EXPECT_EQ(m_live, 0) << "the reference held before was released";
    EXPECT_EQ(slot.Get(), static_cast<IFirst*>(next.Get()));
    EXPECT_EQ(next->References(), 2u);
    ASSERT_EQ(GiveReference(next.Get(), slot.Receive()), S_OK);
    EXPECT_EQ(next->References(), 2u) << "reused for the same object, the slot still holds one reference";
    slot.Reset();
    EXPECT_EQ(next->References(), 1u);
}

TEST_F(ComPtrTest, ReceiveVoidServesQueryInterface)
{
    ComPtr<Probe> probe = Probe::Create(m_live);
    ComPtr<ISecond> second;
    // ReceiveVoid gives the same slot as void** for QueryInterface. Reusing it releases the
    // earlier answer, and the failed query leaves the slot null.
    ASSERT_EQ(probe->QueryInterface(IID_ISecond, second.ReceiveVoid()), S_OK);
    EXPECT_EQ(second->Second(), 2);
    EXPECT_EQ(probe->QueryInterface(IID_Unanswered, second.ReceiveVoid()), E_NOINTERFACE);
    EXPECT_FALSE(second);
    EXPECT_EQ(probe->References(), 1u) << "the first answer was released when the slot was reused";
}

TEST_F(ComPtrTest, AsAsksTheObjectForAnInterfaceByType)
{
    ComPtr<IFirst> first = ComPtr<IFirst>::Adopt(NewObject());
    ComPtr<ISecond> second = first.As<ISecond>();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->Second(), 2);

    ComPtr<IUnknown> identity;
    // As into a ComPtr returns the HRESULT. Asked through ISecond, IUnknown still comes back as
    // the IFirst part, the object's identity.
    EXPECT_EQ(second.As(identity), S_OK);
    EXPECT_EQ(identity.Get(), static_cast<IUnknown*>(first.Get())) << "IUnknown is the first part, whoever asks";

    ComPtr<IFirst> empty;
    // An empty pointer answers E_POINTER and still releases what the target held, so second loses
    // its reference.
    EXPECT_EQ(empty.As(second), E_POINTER);
    EXPECT_FALSE(second) << "what the answer held before is released";
    EXPECT_FALSE(empty.As<ISecond>());
}

TEST_F(ComPtrTest, AsGivesNothingForAnUnansweredInterface)
{
    OwnedProbe probe;
    // Share gives the owned object its only reference, which the failed As must leave as it is.
    ComPtr<IFirst> first = ComPtr<IFirst>::Share(&probe);
    ComPtr<ISecond> second;
    EXPECT_EQ(first.As(second), E_NOINTERFACE);
    EXPECT_FALSE(second);
    EXPECT_FALSE(first.As<ISecond>());
    EXPECT_EQ(probe.References(), 1u);
}

TEST_F(ComPtrTest, AsAsksALentPointerWithoutAReferenceOfItsOwn)
{
    ComPtr<Probe> probe = Probe::Create(m_live);
    IFirst* lent = probe.Get();
    // The free As asks a raw pointer without adding a reference for the call, so only the answer's
    // reference is new.
    ComPtr<ISecond> second = As<ISecond>(lent);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->Second(), 2);
    EXPECT_EQ(probe->References(), 2u) << "the creator's and the answer's, none for the asking";

    OwnedProbe owned;
    // The refused query also releases second's earlier answer, taking the probe back to its
    // creator's reference.
    EXPECT_EQ(As(static_cast<IFirst*>(&owned), second), E_NOINTERFACE);
    EXPECT_FALSE(second);
    EXPECT_EQ(owned.References(), 0u);
    EXPECT_EQ(probe->References(), 1u) << "what the answer held before is released";

    second = As<ISecond>(lent);
    IFirst* nothing = nullptr;
    // A null raw pointer gives E_POINTER and clears the target, releasing the reference taken just
    // before.
    EXPECT_EQ(As(nothing, second), E_POINTER);
    EXPECT_FALSE(second);
    EXPECT_FALSE(As<ISecond>(nothing));
}

}  // namespace
