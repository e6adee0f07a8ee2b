// com_error: where what() comes from, copies, the error object's accessors, and the three
// raising operations.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/errhandlingapi.h"
#include "platform/system_messages.h"
#include "store/com_error.h"
#include "store/oe_interfaces.h"
#include "tests/store/error_object_reading.h"

namespace store_test {
namespace {

// A code for which the system has no message text, used to reach the case where what() has nothing
// to show.
constexpr HRESULT kNoSystemText = MakeHResult(0x8badf00du);
constexpr HRESULT kDiskFull = MakeHResult(0x80070070u);
constexpr GUID kSomeGuid{0xabcdef01, 0x2345, 0x6789, {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}};

// The text com_error's what() is compared against: FormatMessageA allocates the system message for
// hr, the string is taken with the returned length so the trailing CR LF stays, and an absent
// buffer gives an empty string.
std::string SystemMessage(HRESULT hr)
{
    LPSTR buffer = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(hr), LANG_USER_DEFAULT, reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
    std::string text(buffer == nullptr ? "" : buffer, length);
    // The buffer was allocated by FormatMessageA and must be given back with LocalFree.
    LocalFree(buffer);
    return text;
}

// An error object whose description the test can change after handing it to a com_error.
class EditableErrorObject {
public:
    // Keeps both interfaces of one new error object: ICreateErrorInfo to change the description
    // later and IErrorInfo to hand to a com_error; the destructor releases both references.
    explicit EditableErrorObject(const char16_t* description)
    {
        CreateErrorInfo(&m_create);
        m_create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&m_info));
        SetDescription(description);
    }
    EditableErrorObject(const EditableErrorObject&) = delete;
    EditableErrorObject& operator=(const EditableErrorObject&) = delete;
    ~EditableErrorObject()
    {
        m_info->Release();
        m_create->Release();
    }

    // Changes the very object a com_error points to, which lets the tests see whether what() kept
    // its text or read it again.
    void SetDescription(const char16_t* description) { m_create->SetDescription(const_cast<LPOLESTR>(description)); }
    IErrorInfo* Info() const { return m_info; }
    // References held by others than this fixture.
    ULONG OtherReferences() const
    {
        m_info->AddRef();
        // AddRef then Release yields the current count; the fixture's own two references are taken
        // off, so a fresh object gives 0 and one com_error holding it gives 1.
        return m_info->Release() - 2;
    }

private:
    // Both pointers refer to the same object and each holds one reference, which is why
    // OtherReferences subtracts 2.
    ICreateErrorInfo* m_create = nullptr;
    IErrorInfo* m_info = nullptr;
};

TEST(ComErrorWhat, IsTheErrorObjectsDescriptionInTheAnsiCodePage)
{
    EditableErrorObject object(u"Ordner \u00FCberf\u00FCllt \u20AC");
    // what() turns the description into the ANSI code page, so each non-ASCII character becomes
    // one byte in the expected text.
    const com_error failure(E_FAIL, object.Info());
    EXPECT_STREQ(failure.what(), "Ordner \xFC"
                                 "berf\xFC"
                                 "llt \x80");
}

TEST(ComErrorWhat, IsTheSystemTextWithItsLineBreakWithoutAnErrorObject)
{
    const com_error failure(E_POINTER);
    const std::string expected = SystemMessage(E_POINTER);
    // Guards against a vacuous pass if the system gave no text for E_POINTER.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(failure.what(), expected);
    // The system text is passed on untrimmed, line break included.
    EXPECT_TRUE(expected.ends_with("\r\n"));
}

TEST(ComErrorWhat, FallsBackToTheSystemTextWhenTheDescriptionIsEmptyOrMissing)
{
    EditableErrorObject empty(u"");
    // An empty description and a missing one are both treated as absent, so what() falls back to
    // the system text for the code.
    EXPECT_EQ(std::string(com_error(E_NOINTERFACE, empty.Info()).what()), SystemMessage(E_NOINTERFACE));
    EditableErrorObject missing(nullptr);
    EXPECT_EQ(std::string(com_error(E_NOINTERFACE, missing.Info()).what()), SystemMessage(E_NOINTERFACE));
}

TEST(ComErrorWhat, IsEmptyWhenNeitherSourceHasATextAndIsBuiltAgainNextCall)
{
    EditableErrorObject object(nullptr);
    const com_error failure(kNoSystemText, object.Info());
    // With neither a description nor a system text, what() is empty and nothing is kept; the next
    // call looks again and finds the description set in the meantime.
    EXPECT_STREQ(failure.what(), "");
    object.SetDescription(u"found later");
    EXPECT_STREQ(failure.what(), "found later");
}

TEST(ComErrorWhat, IsKeptOnceBuilt)
{
    EditableErrorObject object(u"first");
    const com_error failure(E_FAIL, object.Info());
    // Once what() has built a non-empty text it keeps it, so the later change to the description
    // is not seen.
    EXPECT_STREQ(failure.what(), "first");
    object.SetDescription(u"second");
    EXPECT_STREQ(failure.what(), "first");
}

TEST(ComErrorCopy, HasTheSameTextAndCodeAndItsOwnReference)
{
    EditableErrorObject object(u"original");
    // Allocated on the heap so the original can be destroyed before the copy is checked; the
    // com_error is the one reference besides the fixture's.
    auto failure = std::make_unique<com_error>(E_ABORT, object.Info());
    EXPECT_EQ(object.OtherReferences(), 1u);
    // Builds and keeps "original" before the description changes, so the copy must carry the kept
    // text and not reread the object.
    failure->what();
    object.SetDescription(u"changed");

    const com_error copy(*failure);
    // The copy takes a reference of its own (1 to 2), and destroying the original gives its one
    // back (2 to 1).
    EXPECT_EQ(object.OtherReferences(), 2u);
    failure.reset();
    EXPECT_EQ(object.OtherReferences(), 1u);
    EXPECT_EQ(copy.Error(), E_ABORT);
    EXPECT_EQ(copy.ErrorInfo(), object.Info());
    EXPECT_STREQ(copy.what(), "original");
}

TEST(ComErrorCopy, AssignmentTakesTheOtherObjectAndReleasesItsOwn)
{
    EditableErrorObject first(u"first");
    EditableErrorObject second(u"second");
    com_error target(E_FAIL, first.Info());
    {
        const com_error source(E_ABORT, second.Info());
        target = source;
    }
    // After the assignment and the source's destruction, the first object has no outside
    // references left and the second has exactly the target's.
    EXPECT_EQ(first.OtherReferences(), 0u);
    EXPECT_EQ(second.OtherReferences(), 1u);
    EXPECT_EQ(target.Error(), E_ABORT);
    // The source never built a text, so the target reads the second object's description on this
    // call.
    EXPECT_STREQ(target.what(), "second");
}

TEST(ComErrorAccessors, GiveTheErrorObjectsFields)
{
    IErrorInfo* info = MakeErrorObject({u"what", u"who", kSomeGuid, u"help.hlp", 9});
    const com_error failure(E_FAIL, info);
    // The com_error holds its own reference, so the test can release the one MakeErrorObject
    // returned.
    info->Release();

    // Description, Source and HelpFile hand back strings the caller frees; Text frees each one at
    // the end of the test.
    struct Text {
        BSTR value;
        ~Text() { SysFreeString(value); }
    };
    const Text description{failure.Description()}, source{failure.Source()}, helpFile{failure.HelpFile()};
    EXPECT_EQ(std::u16string(description.value), u"what");
    EXPECT_EQ(std::u16string(source.value), u"who");
    EXPECT_EQ(std::u16string(helpFile.value), u"help.hlp");
    EXPECT_EQ(failure.Guid(), kSomeGuid);
    EXPECT_EQ(failure.HelpContext(), 9u);
}

TEST(ComErrorAccessors, GiveNothingWithoutAnErrorObject)
{
    const com_error failure(E_FAIL);
    EXPECT_EQ(failure.ErrorInfo(), nullptr);
    EXPECT_EQ(failure.Description(), nullptr);
    EXPECT_EQ(failure.Source(), nullptr);
    EXPECT_EQ(failure.HelpFile(), nullptr);
    EXPECT_EQ(failure.Guid(), GUID_NULL);
    EXPECT_EQ(failure.HelpContext(), 0u);
}

// ---- raising ------------------------------------------------------------------------------

// An object that may support error information for one interface.
class ErrorReportingObject final : public ISupportErrorInfo {
public:
    ErrorReportingObject(bool offersSupport, const IID& supported)
        : m_offersSupport(offersSupport), m_supported(supported)
    {
    }
    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        *object = nullptr;
        // ISupportErrorInfo is offered only when the case asks for it, so the raiser's query can
        // fail as it would for an object without error support.
        if (riid == IID_IUnknown || (riid == IID_ISupportErrorInfo && m_offersSupport)) {
            *object = static_cast<ISupportErrorInfo*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++references; }
    ULONG Release() override { return --references; }
    // Support is reported for one interface only; any other gives S_FALSE.
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == m_supported ? S_OK : S_FALSE; }

    // Starts at 1 for the test's own hold; returning to 1 after a raise shows every reference the
    // raiser took was given back.
    ULONG references = 1;

private:
    bool m_offersSupport;
    IID m_supported;
};

// Returns a copy of the com_error raise throws; if nothing is thrown it records a test failure and
// returns a com_error built from S_OK so the caller can go on.
com_error Caught(void (*raise)())
{
    try {
        raise();
    } catch (const com_error& failure) {
        return failure;
    }
    ADD_FAILURE() << "nothing was raised";
    return com_error(S_OK);
}

TEST(RaiseErrorAfterCall, TakesTheThreadErrorObjectWhenTheInterfaceSupportsIt)
{
    struct Case {
        const char* name;
        bool offersSupport;
        IID supported;
        bool objectSet;
        bool expectObject;
    };
    // The thread's object is taken only when the called object offers ISupportErrorInfo, that
    // support covers IID_IOEFolder, and an object was set; each other case leaves the com_error
    // without one.
    const Case cases[] = {
        {"supported and set", true, IID_IOEFolder, true, true},
        {"supported for another interface", true, IID_IOEFolderManager, true, false},
        {"no ISupportErrorInfo", false, IID_IOEFolder, true, false},
        {"supported but nothing set", true, IID_IOEFolder, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ErrorReportingObject called(c.offersSupport, c.supported);
        IErrorInfo* info = MakeErrorObject(u"from the component");
        if (c.objectSet) {
            SetErrorInfo(0, info);
        }
        try {
            RaiseErrorAfterCall(kDiskFull, &called, IID_IOEFolder);
            ADD_FAILURE() << "nothing was raised";
        } catch (const com_error& failure) {
            EXPECT_EQ(failure.Error(), kDiskFull);
            EXPECT_EQ(failure.ErrorInfo(), c.expectObject ? info : nullptr);
        }
        EXPECT_EQ(called.references, 1u);
        IErrorInfo* left = nullptr;
        GetErrorInfo(0, &left);
        // When the raiser does not use the thread's object it leaves it in the slot; when it uses
        // it, the slot ends up empty.
        EXPECT_EQ(left != nullptr, c.objectSet && !c.expectObject) << "the thread's object is taken only when used";
        if (left != nullptr) {
            left->Release();
        }
        // Releases the reference MakeErrorObject returned, whether or not it was set on the
        // thread.
        info->Release();
    }
}

TEST(RaiseError, GivesTheCodeWithoutErrorObjectAndTheSystemText)
{
    const com_error failure = Caught([] { RaiseError(E_POINTER); });
    EXPECT_EQ(failure.Error(), E_POINTER);
    EXPECT_EQ(failure.ErrorInfo(), nullptr);
    // The system text for the code, with no error object to supply a description.
    EXPECT_EQ(std::string(failure.what()), SystemMessage(MakeHResult(0x80004003u)));
}

TEST(RaiseLastError, MakesTheLastErrorCodeAnHresult)
{
    struct Case {
        DWORD lastError;
        HRESULT expected;
    };
    // Win32 codes gain the failure bit and the Win32 facility with only their low 16 bits kept, so
    // 0x0012ABCD becomes 0x8007ABCD; zero becomes S_OK and is still raised, and a value already in
    // HRESULT form passes unchanged.
    const Case cases[] = {
        {ERROR_ACCESS_DENIED, MakeHResult(0x80070005u)},
        {ERROR_DISK_FULL, MakeHResult(0x80070070u)},
        {ERROR_NO_UNICODE_TRANSLATION, MakeHResult(0x80070459u)},
        {0x0012ABCDu, MakeHResult(0x8007ABCDu)},  // only the low 16 bits are kept
        {ERROR_SUCCESS, S_OK},
        {0x80004005u, E_FAIL},  // already an HRESULT: unchanged
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lastError);
        SetLastError(c.lastError);
        try {
            RaiseLastError();
            ADD_FAILURE() << "nothing was raised";
        } catch (const com_error& failure) {
            EXPECT_EQ(failure.Error(), c.expected);
            EXPECT_EQ(failure.ErrorInfo(), nullptr);
        }
    }
}

}  // namespace
}  // namespace store_test
