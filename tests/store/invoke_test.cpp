// Invoke on both sinks: the order of its checks, argument conversion and the handler reached.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/store/recording_sinks.h"

namespace store_test {
namespace {

enum class Sink { Folder, FolderManager };

struct Argument {
    VARTYPE vt;
    std::int64_t number = 0;
    const char16_t* text = nullptr;
};

Argument I4(LONG value) { return {VT_I4, value}; }
Argument Text(const char16_t* text) { return {VT_BSTR, 0, text}; }

struct InvokeCase {
    const char* name;
    Sink sink;
    DISPID member;
    std::vector<Argument> arguments;  // in array order: the handler's last argument first
    WORD flags = DISPATCH_METHOD;
    UINT namedArguments = 0;
    HRESULT expected = S_OK;
    std::vector<std::string> calls = {};
};

void PrintTo(const InvokeCase& c, std::ostream* out) { *out << c.name; }

// The arguments of one call, owning the BSTRs it passes.
class Arguments {
public:
    explicit Arguments(const std::vector<Argument>& arguments) : m_values(arguments.size())
    {
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            VARIANTARG& value = m_values[i];
            VariantInit(&value);
            value.vt = arguments[i].vt;
            value.llVal = arguments[i].number;
            if (arguments[i].vt == VT_BSTR) {
                value.bstrVal = SysAllocString(arguments[i].text);
            }
        }
    }
    Arguments(const Arguments&) = delete;
    Arguments& operator=(const Arguments&) = delete;
    ~Arguments()
    {
        for (VARIANTARG& value : m_values) {
            VariantClear(&value);
        }
    }

    DISPPARAMS Params(UINT namedCount)
    {
        return {m_values.data(), namedCount == 0 ? nullptr : m_named, static_cast<UINT>(m_values.size()), namedCount};
    }
    const std::vector<VARIANTARG>& Values() const { return m_values; }

private:
    std::vector<VARIANTARG> m_values;
    DISPID m_named[1] = {0};
};

class InvokeTest : public testing::TestWithParam<InvokeCase> {};

TEST_P(InvokeTest, ChecksInOrderAndCallsTheHandlerWithItsArguments)
{
    const InvokeCase& c = GetParam();
    Arguments arguments(c.arguments);
    DISPPARAMS params = arguments.Params(c.namedArguments);
    RecordingFolderWrapper folder;
    RecordingFolderManagerWrapper manager;
    IDispatch* sink = c.sink == Sink::Folder ? static_cast<IDispatch*>(static_cast<IOEFolderEvents*>(&folder))
                                             : static_cast<IDispatch*>(static_cast<IOEFolderManagerEvents*>(&manager));
    VARIANT result;
    VariantInit(&result);
    result.vt = VT_UI2;
    UINT argumentError = 77;

    const HRESULT hr = sink->Invoke(c.member, IID_IUnknown, 0, c.flags, &params, &result, nullptr, &argumentError);

    EXPECT_EQ(hr, c.expected);
    EXPECT_EQ(c.sink == Sink::Folder ? folder.calls : manager.calls, c.calls);
    EXPECT_EQ(result.vt, VT_UI2) << "the result is never written";
    EXPECT_EQ(argumentError, 77u) << "the argument-error index is never written";
    for (std::size_t i = 0; i < c.arguments.size(); ++i) {
        EXPECT_EQ(arguments.Values()[i].vt, c.arguments[i].vt) << "the caller's arguments stay as they were";
    }
}

const InvokeCase kInvokeCases[] = {
    // Every event reaches its handler; two-argument events take the last array element first.
    {"FolderNewMessage", Sink::Folder, 1, {I4(5)}, DISPATCH_METHOD, 0, S_OK, {"OnNewMessage(5)"}},
    {"FolderMessageDeleted", Sink::Folder, 2, {I4(6)}, DISPATCH_METHOD, 0, S_OK, {"OnMessageDeleted(6)"}},
    {"FolderDeletion", Sink::Folder, 3, {}, DISPATCH_METHOD, 0, S_OK, {"OnDeletion()"}},
    {"FolderUnreadChangeLastFirst",
     Sink::Folder,
     4,
     {I4(1), I4(7)},
     DISPATCH_METHOD,
     0,
     S_OK,
     {"OnMessageUnreadChange(7,1)"}},
    {"ManagerFolderCreated", Sink::FolderManager, 1, {I4(11)}, DISPATCH_METHOD, 0, S_OK, {"OnFolderCreated(11)"}},
    {"ManagerFolderDeleted", Sink::FolderManager, 2, {I4(12)}, DISPATCH_METHOD, 0, S_OK, {"OnFolderDeleted(12)"}},
    {"ManagerFolderRenamed", Sink::FolderManager, 3, {I4(13)}, DISPATCH_METHOD, 0, S_OK, {"OnFolderRenamed(13)"}},
    {"ManagerFolderMoved", Sink::FolderManager, 4, {I4(14)}, DISPATCH_METHOD, 0, S_OK, {"OnFolderMoved(14)"}},
    {"ManagerFolderUnreadChanged",
     Sink::FolderManager,
     5,
     {I4(15)},
     DISPATCH_METHOD,
     0,
     S_OK,
     {"OnFolderUnreadChanged(15)"}},
    {"ManagerNewMessageLastFirst",
     Sink::FolderManager,
     6,
     {I4(20), I4(10)},
     DISPATCH_METHOD,
     0,
     S_OK,
     {"OnNewMessage(10,20)"}},
    {"MethodAmongOtherFlags",
     Sink::Folder,
     1,
     {I4(5)},
     DISPATCH_METHOD | DISPATCH_PROPERTYGET,
     0,
     S_OK,
     {"OnNewMessage(5)"}},

    // Step 1: named arguments are refused before anything else is looked at.
    {"NamedArguments", Sink::Folder, 1, {I4(5)}, DISPATCH_METHOD, 1, DISP_E_NONAMEDARGS},
    {"NamedArgumentsBeforeUnknownMember", Sink::FolderManager, 99, {I4(5)}, DISPATCH_METHOD, 1, DISP_E_NONAMEDARGS},

    // Step 2: DISPIDs outside each sink's table.
    {"FolderDispidFive", Sink::Folder, 5, {I4(5)}, DISPATCH_METHOD, 0, DISP_E_MEMBERNOTFOUND},
    {"FolderDispidZero", Sink::Folder, 0, {}, DISPATCH_METHOD, 0, DISP_E_MEMBERNOTFOUND},
    {"ManagerDispidSeven", Sink::FolderManager, 7, {I4(5)}, DISPATCH_METHOD, 0, DISP_E_MEMBERNOTFOUND},
    {"ManagerDispidNegative", Sink::FolderManager, -1, {}, DISPATCH_METHOD, 0, DISP_E_MEMBERNOTFOUND},
    {"UnknownMemberBeforeFlags", Sink::Folder, 5, {}, DISPATCH_PROPERTYGET, 0, DISP_E_MEMBERNOTFOUND},

    // Step 3: without the method flag nothing is called, whatever the arguments.
    {"PropertyGetOnly", Sink::Folder, 1, {I4(5)}, DISPATCH_PROPERTYGET, 0, S_OK},
    {"PropertyGetOnlyWrongCount", Sink::FolderManager, 6, {}, DISPATCH_PROPERTYGET, 0, S_OK},

    // Step 4: argument count.
    {"DeletionWithOneArgument", Sink::Folder, 3, {I4(1)}, DISPATCH_METHOD, 0, DISP_E_BADPARAMCOUNT},
    {"NewMessageWithoutArgument", Sink::Folder, 1, {}, DISPATCH_METHOD, 0, DISP_E_BADPARAMCOUNT},
    {"ManagerNewMessageWithOneArgument", Sink::FolderManager, 6, {I4(1)}, DISPATCH_METHOD, 0, DISP_E_BADPARAMCOUNT},
    {"WrongCountBeforeBadType", Sink::Folder, 1, {Text(u"x"), Text(u"y")}, DISPATCH_METHOD, 0, DISP_E_BADPARAMCOUNT},

    // Step 5: conversion to VT_I4.
    {"DigitsConverted", Sink::Folder, 1, {Text(u"12")}, DISPATCH_METHOD, 0, S_OK, {"OnNewMessage(12)"}},
    {"SignedDigitsConverted", Sink::Folder, 2, {Text(u" -12 ")}, DISPATCH_METHOD, 0, S_OK, {"OnMessageDeleted(-12)"}},
    {"LettersRefused", Sink::Folder, 1, {Text(u"twelve")}, DISPATCH_METHOD, 0, DISP_E_BADVARTYPE},
    {"DigitsThenLettersRefused", Sink::Folder, 1, {Text(u"12a")}, DISPATCH_METHOD, 0, DISP_E_BADVARTYPE},
    {"ShortIntegerConverted", Sink::FolderManager, 1, {{VT_I2, -3}}, DISPATCH_METHOD, 0, S_OK, {"OnFolderCreated(-3)"}},
    {"ByteConverted", Sink::FolderManager, 2, {{VT_UI1, 200}}, DISPATCH_METHOD, 0, S_OK, {"OnFolderDeleted(200)"}},
    {"UnsignedTooLargeRefused", Sink::Folder, 1, {{VT_UI4, 0xFFFFFFFF}}, DISPATCH_METHOD, 0, DISP_E_BADVARTYPE},
    {"WideIntegerTooLargeRefused",
     Sink::Folder,
     1,
     {{VT_I8, std::int64_t{1} << 40}},
     DISPATCH_METHOD,
     0,
     DISP_E_BADVARTYPE},
    {"MixedTypesLastFirst",
     Sink::FolderManager,
     6,
     {Text(u"4"), {VT_I2, 9}},
     DISPATCH_METHOD,
     0,
     S_OK,
     {"OnNewMessage(9,4)"}},
    {"SecondArgumentRefused", Sink::FolderManager, 6, {Text(u"four"), I4(9)}, DISPATCH_METHOD, 0, DISP_E_BADVARTYPE},
};

INSTANTIATE_TEST_SUITE_P(Events, InvokeTest, testing::ValuesIn(kInvokeCases),
                         [](const testing::TestParamInfo<InvokeCase>& info) { return info.param.name; });

TEST(InvokeTest, NoParametersReadAsNoArguments)
{
    RecordingFolderWrapper folder;
    EXPECT_EQ(folder.Invoke(3, IID_IUnknown, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(folder.Invoke(1, IID_IUnknown, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr),
              DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(folder.calls, std::vector<std::string>{"OnDeletion()"});
}

}  // namespace
}  // namespace store_test
