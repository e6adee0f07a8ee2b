// The platform's COM runtime pieces the store access uses: variants, system message texts,
// the per-thread error object, critical sections and the nil UUID.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/com_ptr.h"
#include "platform/errhandlingapi.h"
#include "platform/errorinfo.h"
#include "platform/oaidl.h"
#include "platform/ocidl.h"
#include "platform/owned_bstr.h"
#include "platform/rpc.h"
#include "platform/synchapi.h"
#include "platform/system_messages.h"
#include "platform/typelib.h"

namespace store_test {
namespace {

// ---- VariantChangeType ------------------------------------------------------------------------

struct ChangeCase {
    // The source variant's type, the integer written into it, the text for VT_BSTR sources, the
    // expected result and the expected long on success.
    const char* name;
    VARTYPE vt;
    std::int64_t number;
    const char16_t* text;
    HRESULT expected;
    LONG value;
};

void PrintTo(const ChangeCase& c, std::ostream* out) { *out << c.name; }

// The number always goes into the 64-bit member, so a narrower type reads only part of it, as the
// expectations show: 0xFF as VT_I1 gives -1 and 0x8000 as VT_I2 gives -32768. For VT_BSTR the
// string pointer replaces the number.
VARIANT Make(const ChangeCase& c)
{
    VARIANT value;
    VariantInit(&value);
    value.vt = c.vt;
    value.llVal = c.number;
    if (c.vt == VT_BSTR) {
        value.bstrVal = SysAllocString(c.text);
    }
    return value;
}

class VariantChangeTypeTest : public testing::TestWithParam<ChangeCase> {};

TEST_P(VariantChangeTypeTest, ToLong)
{
    const ChangeCase& c = GetParam();
    VARIANT source = Make(c);
    VARIANT destination;
    VariantInit(&destination);
    destination.vt = VT_UI1;
    // A non-empty destination lets the test see that a failed conversion leaves it untouched.
    destination.bVal = 99;

    EXPECT_EQ(VariantChangeType(&destination, &source, 0, VT_I4), c.expected);
    if (SUCCEEDED(c.expected)) {
        EXPECT_EQ(destination.vt, VT_I4);
        EXPECT_EQ(destination.lVal, c.value);
    } else {
        EXPECT_EQ(destination.vt, VT_UI1) << "a failed conversion leaves the destination alone";
        EXPECT_EQ(destination.bVal, 99);
    }
    EXPECT_EQ(source.vt, c.vt) << "the source stays as it was";
    // Frees the BSTR for string sources; the other source types own nothing.
    VariantClear(&source);
    VariantClear(&destination);
}

// Limits meet at the long range: 0x7FFFFFFF fits and 0x80000000 overflows, -2147483648 fits and
// one less overflows, and VT_UI8 read from -1 is the largest unsigned value. Strings take
// surrounding blanks, a sign and leading zeros; a blank inside, a fraction, a sign alone, an empty
// string or non-ASCII digits are mismatches, while too many digits overflow. -2147483647 - 1 is
// written that way because 2147483648 does not fit in an int literal.
const ChangeCase kChangeCases[] = {
    {"Long", VT_I4, -7, nullptr, S_OK, -7},
    {"SignedByte", VT_I1, static_cast<std::int64_t>(0xFF), nullptr, S_OK, -1},
    {"Byte", VT_UI1, 0xFF, nullptr, S_OK, 255},
    {"Short", VT_I2, static_cast<std::int64_t>(0x8000), nullptr, S_OK, -32768},
    {"UnsignedShort", VT_UI2, 0xFFFF, nullptr, S_OK, 65535},
    {"UnsignedLongFits", VT_UI4, 0x7FFFFFFF, nullptr, S_OK, 0x7FFFFFFF},
    {"UnsignedLongTooLarge", VT_UI4, 0x80000000, nullptr, DISP_E_OVERFLOW, 0},
    {"Int", VT_INT, -5, nullptr, S_OK, -5},
    {"UnsignedIntTooLarge", VT_UINT, 0xFFFFFFFF, nullptr, DISP_E_OVERFLOW, 0},
    {"LongLongFits", VT_I8, -2147483648LL, nullptr, S_OK, -2147483647 - 1},
    {"LongLongTooSmall", VT_I8, -2147483649LL, nullptr, DISP_E_OVERFLOW, 0},
    {"UnsignedLongLongTooLarge", VT_UI8, -1, nullptr, DISP_E_OVERFLOW, 0},
    {"Digits", VT_BSTR, 0, u"12", S_OK, 12},
    {"SignedDigitsWithBlanks", VT_BSTR, 0, u"\t-0042 ", S_OK, -42},
    {"PlusSign", VT_BSTR, 0, u"+7", S_OK, 7},
    {"LargestLong", VT_BSTR, 0, u"2147483647", S_OK, 2147483647},
    {"SmallestLong", VT_BSTR, 0, u"-2147483648", S_OK, -2147483647 - 1},
    {"DigitsTooLarge", VT_BSTR, 0, u"2147483648", DISP_E_OVERFLOW, 0},
    {"ManyDigits", VT_BSTR, 0, u"99999999999999999999999", DISP_E_OVERFLOW, 0},
    {"Letters", VT_BSTR, 0, u"twelve", DISP_E_TYPEMISMATCH, 0},
    {"SignAlone", VT_BSTR, 0, u"-", DISP_E_TYPEMISMATCH, 0},
    {"Empty", VT_BSTR, 0, u"", DISP_E_TYPEMISMATCH, 0},
    {"BlankInside", VT_BSTR, 0, u"1 2", DISP_E_TYPEMISMATCH, 0},
    {"Fraction", VT_BSTR, 0, u"1.5", DISP_E_TYPEMISMATCH, 0},
    {"FullWidthDigits", VT_BSTR, 0, u"\uFF11\uFF12", DISP_E_TYPEMISMATCH, 0},
    {"Interface", VT_UNKNOWN, 0, nullptr, DISP_E_TYPEMISMATCH, 0},
};

INSTANTIATE_TEST_SUITE_P(Sources, VariantChangeTypeTest, testing::ValuesIn(kChangeCases),
                         [](const testing::TestParamInfo<ChangeCase>& info) { return info.param.name; });

TEST(VariantChangeType, ConvertsInPlaceAndFreesTheString)
{
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocString(u"31");
    // Source and destination are the same variant: the string is read, freed and replaced by the
    // long, so no VariantClear is needed afterwards.
    EXPECT_EQ(VariantChangeType(&value, &value, 0, VT_I4), S_OK);
    EXPECT_EQ(value.vt, VT_I4);
    EXPECT_EQ(value.lVal, 31);
}

TEST(VariantChangeType, ServesOnlyTheLongTarget)
{
    VARIANT source;
    VariantInit(&source);
    source.vt = VT_I4;
    source.lVal = 1;
    VARIANT destination;
    VariantInit(&destination);
    // Only VT_I4 is served as a target; any other is a mismatch and the destination stays empty.
    EXPECT_EQ(VariantChangeType(&destination, &source, 0, VT_BSTR), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(destination.vt, VT_EMPTY);
}

// An object that counts its references, to see VariantClear release it.
struct Counted final : IUnknown {
    // A stack object whose Release only counts, so the test can see the count VariantClear leaves
    // without anything being deleted.
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ++references; }
    ULONG Release() override { return --references; }
    ULONG references = 1;
};

TEST(VariantClear, FreesWhatTheVariantOwnsAndEmptiesIt)
{
    Counted object;
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_UNKNOWN;
    value.punkVal = &object;
    // The reference the variant owns; VariantClear has to give it back, bringing the count from 2
    // to 1.
    object.AddRef();
    EXPECT_EQ(VariantClear(&value), S_OK);
    EXPECT_EQ(object.references, 1u);
    EXPECT_EQ(value.vt, VT_EMPTY);

    value.vt = VT_BSTR;
    value.bstrVal = SysAllocString(u"freed, or the leak checker tells");
    EXPECT_EQ(VariantClear(&value), S_OK);
    EXPECT_EQ(value.vt, VT_EMPTY);
}

// ---- FormatMessageA ----------------------------------------------------------------------------

constexpr DWORD kSystemFlags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;

// Asks for an allocated system message for code and returns it, empty when no buffer came back;
// length, when given, receives FormatMessageA's own count. LocalFree returns null on success.
std::string AllocatedMessage(DWORD code, DWORD* length = nullptr)
{
    LPSTR buffer = nullptr;
    const DWORD got = FormatMessageA(kSystemFlags | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, code, LANG_USER_DEFAULT,
                                     reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
    if (length != nullptr) {
        *length = got;
    }
    std::string text = buffer == nullptr ? std::string() : std::string(buffer);
    EXPECT_EQ(LocalFree(buffer), nullptr);
    return text;
}

TEST(FormatMessageA, EveryCodeTheSystemMeetsHasALineEndingInCrLf)
{
    // Codes the store access can meet; each must have its own system text.
    const HRESULT codes[] = {E_POINTER,
                             E_FAIL,
                             E_NOINTERFACE,
                             E_NOTIMPL,
                             E_OUTOFMEMORY,
                             E_INVALIDARG,
                             E_UNEXPECTED,
                             E_ABORT,
                             REGDB_E_CLASSNOTREG,
                             CO_E_DLLNOTFOUND,
                             CO_E_ERRORINDLL,
                             CO_E_NOTINITIALIZED,
                             CLASS_E_CLASSNOTAVAILABLE,
                             DISP_E_MEMBERNOTFOUND,
                             DISP_E_NONAMEDARGS,
                             DISP_E_BADVARTYPE,
                             DISP_E_BADPARAMCOUNT,
                             DISP_E_TYPEMISMATCH,
                             DISP_E_OVERFLOW,
                             DISP_E_UNKNOWNNAME,
                             TYPE_E_LIBNOTREGISTERED,
                             CONNECT_E_NOCONNECTION,
                             HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED),
                             HRESULT_FROM_WIN32(ERROR_DISK_FULL),
                             HRESULT_FROM_WIN32(ERROR_HANDLE_DISK_FULL),
                             HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION),
                             HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
                             HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND),
                             HRESULT_FROM_WIN32(ERROR_WRITE_PROTECT),
                             HRESULT_FROM_WIN32(ERROR_READ_FAULT),
                             HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION),
                             HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)};
    std::vector<std::string> seen;
    for (HRESULT code : codes) {
        SCOPED_TRACE(testing::Message() << std::hex << static_cast<DWORD>(code));
        DWORD length = 0;
        const std::string text = AllocatedMessage(static_cast<DWORD>(code), &length);
        // Longer than the CR LF alone, and the returned count equals the string length, so it
        // leaves out the terminator.
        EXPECT_GT(text.size(), 2u);
        EXPECT_EQ(length, text.size());
        EXPECT_TRUE(text.ends_with(".\r\n"));
        seen.push_back(text);
    }
    // E_POINTER and E_FAIL must not share one generic text.
    EXPECT_NE(seen[0], seen[1]) << "codes have texts of their own";
}

TEST(FormatMessageA, ASystemErrorReadsTheSameAsItsHresult)
{
    // A Win32 code and its HRESULT_FROM_WIN32 form read the same; E_OUTOFMEMORY shares its text
    // with the plain system code paired with it, and the two disk-full codes share theirs.
    EXPECT_EQ(AllocatedMessage(ERROR_ACCESS_DENIED), AllocatedMessage(static_cast<DWORD>(HRESULT_FROM_WIN32(5))));
    EXPECT_EQ(AllocatedMessage(static_cast<DWORD>(E_OUTOFMEMORY)), AllocatedMessage(14));
    EXPECT_EQ(AllocatedMessage(ERROR_DISK_FULL), AllocatedMessage(ERROR_HANDLE_DISK_FULL));
}

TEST(FormatMessageA, AnUnknownCodeGivesNothing)
{
    for (DWORD code : {0x8BADF00Du, 0x8007FFFEu, 0x12345u}) {
        SCOPED_TRACE(code);
        // A non-null value that FormatMessageA must leave alone when it has no text to hand out.
        LPSTR buffer = reinterpret_cast<LPSTR>(1);
        SetLastError(0);
        EXPECT_EQ(FormatMessageA(kSystemFlags | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, code, LANG_USER_DEFAULT,
                                 reinterpret_cast<LPSTR>(&buffer), 0, nullptr),
                  0u);
        EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
        EXPECT_EQ(buffer, reinterpret_cast<LPSTR>(1)) << "no buffer is handed out";
    }
}

TEST(FormatMessageA, CopiesIntoTheCallersBufferWhenItIsLargeEnough)
{
    const std::string text = AllocatedMessage(static_cast<DWORD>(E_POINTER));
    std::vector<char> exact(text.size() + 1, 'x');
    // A buffer of the text length plus one, room for the terminator, is enough and returns the
    // text length.
    EXPECT_EQ(FormatMessageA(kSystemFlags, nullptr, static_cast<DWORD>(E_POINTER), 0, exact.data(),
                             static_cast<DWORD>(exact.size()), nullptr),
              text.size());
    EXPECT_STREQ(exact.data(), text.c_str());

    std::vector<char> small(text.size(), 'x');
    // One byte short of that fails with 0 and ERROR_INSUFFICIENT_BUFFER instead of truncating.
    EXPECT_EQ(FormatMessageA(kSystemFlags, nullptr, static_cast<DWORD>(E_POINTER), 0, small.data(),
                             static_cast<DWORD>(small.size()), nullptr),
              0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(FormatMessageA, ServesOnlyTheSystemsTexts)
{
    char buffer[64];
    // FORMAT_MESSAGE_FROM_STRING is refused with ERROR_INVALID_PARAMETER; only system texts are
    // formatted.
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_STRING, "text", 0, 0, buffer, sizeof buffer, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// ---- the per-thread error object -----------------------------------------------------------------

ComPtr<IErrorInfo> NewErrorObject(const char16_t* description)
{
    // The ICreateErrorInfo reference goes away on return, so the IErrorInfo returned holds the
    // only reference, which later tests see as a count of 1.
    ComPtr<ICreateErrorInfo> created;
    EXPECT_EQ(CreateErrorInfo(created.Receive()), S_OK);
    created->SetDescription(const_cast<LPOLESTR>(description));
    ComPtr<IErrorInfo> info;
    EXPECT_EQ(created->QueryInterface(IID_IErrorInfo, info.ReceiveVoid()), S_OK);
    return info;
}

// AddRef then Release leaves the count as it was and returns it.
ULONG ReferencesOf(IUnknown* object)
{
    object->AddRef();
    return object->Release();
}

TEST(ErrorObject, KeepsItsFieldsAndAnswersBothInterfaces)
{
    ComPtr<ICreateErrorInfo> created;
    ASSERT_EQ(CreateErrorInfo(created.Receive()), S_OK);
    const GUID guid{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    created->SetGUID(guid);
    created->SetSource(const_cast<LPOLESTR>(u"source"));
    created->SetHelpFile(const_cast<LPOLESTR>(u"file"));
    created->SetHelpContext(12);
    created->SetDescription(const_cast<LPOLESTR>(u"will be cleared"));
    // Setting a null description clears the text set before, which GetDescription then reports as
    // S_OK with a null string.
    created->SetDescription(nullptr);

    ComPtr<IErrorInfo> info;
    ASSERT_EQ(created->QueryInterface(IID_IErrorInfo, info.ReceiveVoid()), S_OK);
    ComPtr<IUnknown> fromInfo;
    ComPtr<IUnknown> fromCreate;
    info->QueryInterface(IID_IUnknown, fromInfo.ReceiveVoid());
    created->QueryInterface(IID_IUnknown, fromCreate.ReceiveVoid());
    // Both interfaces reach the same IUnknown, so they belong to one object.
    EXPECT_EQ(fromInfo.Get(), fromCreate.Get()) << "one object";

    OwnedBstr text;
    EXPECT_EQ(info->GetDescription(text.Receive()), S_OK);
    EXPECT_EQ(text.Get(), nullptr);
    EXPECT_EQ(info->GetSource(text.Receive()), S_OK);
    EXPECT_EQ(std::u16string(text.Get()), u"source");
    EXPECT_EQ(info->GetHelpFile(text.Receive()), S_OK);
    EXPECT_EQ(std::u16string(text.Get()), u"file");
    GUID got{};
    EXPECT_EQ(info->GetGUID(&got), S_OK);
    EXPECT_EQ(got, guid);
    DWORD context = 0;
    EXPECT_EQ(info->GetHelpContext(&context), S_OK);
    EXPECT_EQ(context, 12u);

    // Starts non-null so the check below proves a refused QueryInterface clears the out pointer.
    void* other = &got;
    EXPECT_EQ(info->QueryInterface(IID_IDispatch, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
}

TEST(ThreadErrorObject, GetErrorInfoHandsItOverAndClearsTheSlot)
{
    ComPtr<IErrorInfo> info = NewErrorObject(u"one");
    EXPECT_EQ(SetErrorInfo(0, info.Get()), S_OK);
    // SetErrorInfo adds a reference of the slot's own: the test's 1 plus the slot's 1.
    EXPECT_EQ(ReferencesOf(info.Get()), 2u) << "the slot holds a reference of its own";

    ComPtr<IErrorInfo> taken;
    // GetErrorInfo hands the slot's reference to the caller and empties the slot, so after Reset
    // the count is back to 1 and a second call gives S_FALSE with nothing.
    EXPECT_EQ(GetErrorInfo(0, taken.Receive()), S_OK);
    EXPECT_EQ(taken.Get(), info.Get());
    taken.Reset();
    EXPECT_EQ(ReferencesOf(info.Get()), 1u);
    EXPECT_EQ(GetErrorInfo(0, taken.Receive()), S_FALSE);
    EXPECT_FALSE(taken);
}

TEST(ThreadErrorObject, SettingReplacesAndNullClears)
{
    ComPtr<IErrorInfo> first = NewErrorObject(u"first");
    ComPtr<IErrorInfo> second = NewErrorObject(u"second");
    SetErrorInfo(0, first.Get());
    SetErrorInfo(0, second.Get());
    // Setting a new object releases the one it replaces, and setting null releases the current one
    // and leaves the slot empty.
    EXPECT_EQ(ReferencesOf(first.Get()), 1u) << "the replaced object is released";
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(ReferencesOf(second.Get()), 1u);
    ComPtr<IErrorInfo> taken;
    EXPECT_EQ(GetErrorInfo(0, taken.Receive()), S_FALSE);
}

TEST(ThreadErrorObject, BelongsToTheThreadThatSetItAndIsReleasedWhenItEnds)
{
    ComPtr<IErrorInfo> mine = NewErrorObject(u"main thread");
    SetErrorInfo(0, mine.Get());
    ComPtr<IErrorInfo> theirs = NewErrorObject(u"other thread");
    std::thread other([&] {
        ComPtr<IErrorInfo> seen;
        // A new thread starts with an empty slot whatever the main thread set.
        EXPECT_EQ(GetErrorInfo(0, seen.Receive()), S_FALSE);
        SetErrorInfo(0, theirs.Get());
    });
    other.join();
    // When the other thread ends, its slot's reference is released, leaving the test's own; the
    // main thread's slot still holds its object.
    EXPECT_EQ(ReferencesOf(theirs.Get()), 1u) << "the ended thread's slot let go of its object";
    ComPtr<IErrorInfo> taken;
    EXPECT_EQ(GetErrorInfo(0, taken.Receive()), S_OK);
    EXPECT_EQ(taken.Get(), mine.Get());
}

// ---- critical sections and the nil UUID ------------------------------------------------------------

TEST(CriticalSection, ExcludesOtherThreadsAndMayBeEnteredAgainByItsHolder)
{
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    long counter = 0;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    // Each thread enters twice to show the holder may enter again; inside counts threads between
    // the enters and leaves, so any value above 1 means exclusion failed.
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            EnterCriticalSection(&section);
            EnterCriticalSection(&section);
            if (++inside > 1) {
                overlapped = true;
            }
            ++counter;
            --inside;
            LeaveCriticalSection(&section);
            LeaveCriticalSection(&section);
        }
    };
    std::thread a(work);
    std::thread b(work);
    a.join();
    b.join();
    DeleteCriticalSection(&section);
    EXPECT_FALSE(overlapped);
    // Two threads of 20000 increments each; a lost update would leave the count below 40000.
    EXPECT_EQ(counter, 40000);
}

TEST(UuidCreateNil, GivesAllZeros)
{
    // Every field starts non-zero, so the comparison shows each byte was overwritten.
    UUID uuid{0xFFFFFFFF, 0xFFFF, 0xFFFF, {1, 2, 3, 4, 5, 6, 7, 8}};
    EXPECT_EQ(UuidCreateNil(&uuid), RPC_S_OK);
    const unsigned char zeros[sizeof(UUID)] = {};
    EXPECT_EQ(std::memcmp(&uuid, zeros, sizeof(UUID)), 0);
}

}  // namespace
}  // namespace store_test
