// Filling and publishing an error object in the one fixed order.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/error_object.h"
#include "platform/owned_bstr.h"

namespace {

// Compared only for equality with what an error object reads back.
constexpr GUID kInterface{0x2f6d1c01, 0x7a3e, 0x4b52, {0x81, 0x0c, 0x3d, 0x5e, 0x11, 0x90, 0x6a, 0x27}};

// Reads one text field through a member-function pointer. A null BSTR gives nullopt, so a missing
// field stays distinct from an empty one. The length comes from SysStringLen rather than the first
// NUL.
std::optional<std::u16string> Text(IErrorInfo& info, HRESULT (IErrorInfo::*getter)(BSTR*))
{
    OwnedBstr text;
    EXPECT_EQ((info.*getter)(text.Receive()), S_OK);
    if (text.Get() == nullptr) {
        return std::nullopt;
    }
    return std::u16string(text.Get(), SysStringLen(text.Get()));
}

// What an error object reads back, in the order of ErrorObjectFields.
struct Read {
    std::optional<std::u16string> description;
    std::optional<std::u16string> source;
    GUID guid{};
    std::optional<std::u16string> helpFile;
    DWORD helpContext = 0;
    // The defaulted comparison covers all five fields, so one EXPECT_EQ compares whole records and
    // prints both on a mismatch.
    friend bool operator==(const Read&, const Read&) = default;
};

Read ReadBack(IErrorInfo& info)
{
    Read read;
    read.description = Text(info, &IErrorInfo::GetDescription);
    read.source = Text(info, &IErrorInfo::GetSource);
    // Reads the GUID between source and help file, following the order of ErrorObjectFields.
    EXPECT_EQ(info.GetGUID(&read.guid), S_OK);
    read.helpFile = Text(info, &IErrorInfo::GetHelpFile);
    EXPECT_EQ(info.GetHelpContext(&read.helpContext), S_OK);
    return read;
}

TEST(MakeErrorObject, SetsWhatTheFieldsSayAndNothingElse)
{
    struct Case {
        const char* name;
        ErrorObjectFields fields;
        Read expected;
    };
    const Case cases[] = {
        {"every field",
         {u"disk full", u"Vellumir", kInterface, u"help.txt", 7},
         {u"disk full", u"Vellumir", kInterface, u"help.txt", 7}},
        {"no description: none, not an empty one",
         {std::nullopt, u"Invoke", kInterface, std::nullopt, 0},
         {std::nullopt, u"Invoke", kInterface, std::nullopt, 0}},
        {"an empty text is a text", {u"", u"", GUID_NULL, std::nullopt, 0}, {u"", u"", GUID_NULL, std::nullopt, 0}},
        {"the help context goes only with a help file",
         {u"text", std::nullopt, GUID_NULL, std::nullopt, 9},
         {u"text", std::nullopt, GUID_NULL, std::nullopt, 0}},
        {"a text ends at its first NUL, as the setters read it",
         {std::u16string(u"cut\0off", 7), std::nullopt, GUID_NULL, std::nullopt, 0},
         {u"cut", std::nullopt, GUID_NULL, std::nullopt, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case builds a fresh object, so no field carries over from the case before.
        const ComPtr<IErrorInfo> info = MakeErrorObject(c.fields);
        ASSERT_TRUE(info);
        EXPECT_EQ(ReadBack(*info.Get()), c.expected);
        // The object must also answer to ICreateErrorInfo.
        EXPECT_TRUE(info.As<ICreateErrorInfo>()) << "a new object from CreateErrorInfo";
    }
}

TEST(PublishErrorObject, MakesTheObjectTheThreadsAndReplacesTheOneBefore)
{
    // Two publishes on one thread; only the second should be found.
    PublishErrorObject({u"first", std::nullopt, GUID_NULL, std::nullopt, 0});
    PublishErrorObject({u"second", u"Vellumir.Store", kInterface, std::nullopt, 0});
    ComPtr<IErrorInfo> taken;
    ASSERT_EQ(GetErrorInfo(0, taken.Receive()), S_OK);
    EXPECT_EQ(ReadBack(*taken.Get()), (Read{u"second", u"Vellumir.Store", kInterface, std::nullopt, 0}));
    // GetErrorInfo takes the object away, so a second call finds nothing and returns S_FALSE.
    EXPECT_EQ(GetErrorInfo(0, taken.Receive()), S_FALSE) << "one object, taken once";
}

}  // namespace
