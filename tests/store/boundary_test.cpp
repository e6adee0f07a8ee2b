// The sinks' failure boundary: what Invoke returns and which error object it publishes when a
// handler throws.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "platform/ocidl.h"
#include "store/com_error.h"
#include "tests/store/error_object_reading.h"
#include "tests/store/recording_sinks.h"

namespace store_test {
namespace {

// Given to the component's error object so the test can tell whether the published object kept the
// component's GUID or had it replaced.
constexpr GUID kComponentGuid{0x11112222, 0x3333, 0x4444, {0x55, 0x55, 0x66, 0x66, 0x77, 0x77, 0x88, 0x88}};
// The code every com_error carrying an object is built with, and so the result Invoke must return
// in those rows.
constexpr HRESULT kDiskFull = MakeHResult(0x80070070u);

// The error object a component left; thrown inside a com_error.
const ErrorFields kFullObject{u"Cannot write message: disk full", u"Tarnwick.Folder", kComponentGuid, u"store.hlp", 42};
// A component object with only a description, so the published object must get the sink's own
// source and interface id in place of the missing ones while the description is kept.
const ErrorFields kObjectWithoutSourceOrGuid{u"Store locked", std::nullopt, GUID{}, std::nullopt, 0};

// One value per kind of exception Throw raises; each maps to one row of kBoundaryCases.
enum class Thrown {
    ComErrorWithObject,
    ComErrorWithoutObject,
    BadAlloc,
    RuntimeError,
    AnsiRuntimeError,
    Hresult,
    Other
};

// The thrown kind, the component object (used only for ComErrorWithObject), the HRESULT Invoke
// must return and the fields of the error object it must leave on the thread.
struct BoundaryCase {
    const char* name;
    Thrown thrown;
    ErrorFields object = {};  // for ComErrorWithObject
    HRESULT expectedResult = S_OK;
    ErrorFields expectedPublished = {};
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const BoundaryCase& c, std::ostream* out) { *out << c.name; }

void Throw(const BoundaryCase& c)
{
    switch (c.thrown) {
    case Thrown::ComErrorWithObject: {
        IErrorInfo* info = MakeErrorObject(c.object);
        // The com_error keeps a reference of its own, so dropping the local one before the throw
        // leaves the object alive for the sink to publish.
        com_error failure(kDiskFull, info);
        info->Release();
        throw failure;
    }
    case Thrown::ComErrorWithoutObject:
        throw com_error(CONNECT_E_NOCONNECTION);
    case Thrown::BadAlloc:
        throw std::bad_alloc();
    case Thrown::RuntimeError:
        throw std::runtime_error("MultiByteToWideChar has failed");
    case Thrown::AnsiRuntimeError:
        // Narrow text outside ASCII, so the published description shows that what() is read as
        // ANSI code page text, not as UTF-8.
        throw std::runtime_error("caf\xE9 \x80");
    case Thrown::Hresult:
        throw E_NOINTERFACE;
    case Thrown::Other:
        // A value of no known type, which the sink answers with E_UNEXPECTED and no description.
        throw 2.5;
    }
}

// Apart from the full object, every row expects the sink to fill in "OnMessageDeleted" as source
// and IID_IOEFolderEvents as GUID; a thrown HRESULT or com_error code is returned as is, standard
// exceptions give E_FAIL with their what() text.
const BoundaryCase kBoundaryCases[] = {
    {"ComErrorWithFullObject", Thrown::ComErrorWithObject, kFullObject, kDiskFull, kFullObject},
    {"ComErrorObjectLacksSourceAndGuid",
     Thrown::ComErrorWithObject,
     kObjectWithoutSourceOrGuid,
     kDiskFull,
     {u"Store locked", u"OnMessageDeleted", IID_IOEFolderEvents, std::nullopt, 0}},
    {"ComErrorWithoutObject",
     Thrown::ComErrorWithoutObject,
     {},
     CONNECT_E_NOCONNECTION,
     {std::nullopt, u"OnMessageDeleted", IID_IOEFolderEvents, std::nullopt, 0}},
    {"BadAlloc",
     Thrown::BadAlloc,
     {},
     E_FAIL,
     {u"bad allocation", u"OnMessageDeleted", IID_IOEFolderEvents, std::nullopt, 0}},
    {"RuntimeError",
     Thrown::RuntimeError,
     {},
     E_FAIL,
     {u"MultiByteToWideChar has failed", u"OnMessageDeleted", IID_IOEFolderEvents, std::nullopt, 0}},
    {"RuntimeErrorTextInAnsiCodePage",
     Thrown::AnsiRuntimeError,
     {},
     E_FAIL,
     {u"caf\u00E9 \u20AC", u"OnMessageDeleted", IID_IOEFolderEvents, std::nullopt, 0}},
    {"ThrownHresult",
     Thrown::Hresult,
     {},
     E_NOINTERFACE,
     {std::nullopt, u"OnMessageDeleted", IID_IOEFolderEvents, std::nullopt, 0}},
    {"SomethingElse",
     Thrown::Other,
     {},
     E_UNEXPECTED,
     {std::nullopt, u"OnMessageDeleted", IID_IOEFolderEvents, std::nullopt, 0}},
};

class BoundaryTest : public testing::TestWithParam<BoundaryCase> {};

TEST_P(BoundaryTest, InvokeReturnsTheFailureAndPublishesItsErrorObject)
{
    const BoundaryCase& c = GetParam();
    RecordingFolderWrapper folder;
    // The recording sink calls this from inside its handler, after recording the call, so the
    // failure leaves the handler through Invoke.
    folder.thrower = [&c] { Throw(c); };
    VARIANTARG argument;
    VariantInit(&argument);
    argument.vt = VT_I4;
    argument.lVal = 3;
    // One positional VT_I4 argument of 3 and no named ones; the handler records it as
    // "OnMessageDeleted(3)".
    DISPPARAMS params{&argument, nullptr, 1, 0};
    // Whatever the thread had before is replaced.
    IErrorInfo* stale = MakeErrorObject(u"stale");
    SetErrorInfo(0, stale);
    stale->Release();

    // Dispatch id 2 on the folder sink reaches the OnMessageDeleted handler, as the recorded call
    // shows.
    const HRESULT hr = folder.Invoke(2, IID_IUnknown, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);

    EXPECT_EQ(hr, c.expectedResult);
    EXPECT_EQ(folder.calls, std::vector<std::string>{"OnMessageDeleted(3)"});
    const std::optional<ErrorFields> published = TakeThreadErrorFields();
    // Every failure row leaves an object, even ones with no description, since the source and GUID
    // are always filled in.
    ASSERT_TRUE(published.has_value());
    EXPECT_EQ(*published, c.expectedPublished);
}

INSTANTIATE_TEST_SUITE_P(Failures, BoundaryTest, testing::ValuesIn(kBoundaryCases),
                         [](const testing::TestParamInfo<BoundaryCase>& info) { return info.param.name; });

// The folder manager sink names its own event and interface: dispatch id 6 with two arguments
// reaches OnNewMessage, and the thrown E_OUTOFMEMORY comes back unchanged.
TEST(BoundaryTest, FolderManagerSinkNamesItsEventAndInterface)
{
    RecordingFolderManagerWrapper manager;
    manager.thrower = [] { throw E_OUTOFMEMORY; };
    VARIANTARG arguments[2];
    for (VARIANTARG& argument : arguments) {
        VariantInit(&argument);
        argument.vt = VT_I4;
        argument.lVal = 1;
    }
    DISPPARAMS params{arguments, nullptr, 2, 0};

    EXPECT_EQ(manager.Invoke(6, IID_IUnknown, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), E_OUTOFMEMORY);

    const std::optional<ErrorFields> published = TakeThreadErrorFields();
    ASSERT_TRUE(published.has_value());
    EXPECT_EQ(*published, (ErrorFields{std::nullopt, u"OnNewMessage", IID_IOEFolderManagerEvents, std::nullopt, 0}));
}

// On success the sink does not touch the thread's error object, so the one set before the call is
// still there afterwards.
TEST(BoundaryTest, SuccessfulInvokeLeavesTheThreadErrorObjectAlone)
{
    RecordingFolderWrapper folder;
    IErrorInfo* earlier = MakeErrorObject(u"earlier");
    SetErrorInfo(0, earlier);
    earlier->Release();

    // Dispatch id 3 is invoked with no DISPPARAMS at all and still succeeds.
    EXPECT_EQ(folder.Invoke(3, IID_IUnknown, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr), S_OK);

    const std::optional<ErrorFields> left = TakeThreadErrorFields();
    ASSERT_TRUE(left.has_value());
    EXPECT_EQ(left->description, u"earlier");
}

}  // namespace
}  // namespace store_test
