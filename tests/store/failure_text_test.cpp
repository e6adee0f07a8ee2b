// The text both front ends show for a failure that ended a run: where it comes from for each
// kind of failure, in UTF-16 whatever the script, and without a trailing line break.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "platform/com_ptr.h"
#include "store/com_error.h"
#include "store/failure_text.h"

namespace store_test {
namespace {

constexpr HRESULT kNoSystemText = MakeHResult(0x8badf00du);

// An error object with this description (none when null), owned by the com_error it goes into.
ComPtr<IErrorInfo> ErrorObject(const char16_t* description)
{
    ComPtr<ICreateErrorInfo> created;
    EXPECT_EQ(CreateErrorInfo(created.Receive()), S_OK);
    if (description != nullptr) {
        created->SetDescription(const_cast<LPOLESTR>(description));
    }
    ComPtr<IErrorInfo> info;
    EXPECT_EQ(created->QueryInterface(IID_IErrorInfo, info.ReceiveVoid()), S_OK);
    return info;
}

std::u16string TextOf(const std::function<void()>& raise)
{
    try {
        raise();
    } catch (const std::exception& failure) {
        return FailureText(failure);
    }
    ADD_FAILURE() << "nothing was raised";
    return {};
}

struct Case {
    const char* name;
    std::function<void()> raise;
    std::u16string expected;
};

TEST(FailureText, ComesFromTheBestSourceInAnyScriptWithoutATrailingLineBreak)
{
    const Case cases[] = {
        {"the description, kept in UTF-16 whatever its script",
         [] {
             throw com_error(
                 E_FAIL,
                 ErrorObject(u"Cannot open the mail store /home/u/St\u00F6re-\u041F\u0440\u0438\u043C\u0435\u0440")
                     .Get());
         },
         u"Cannot open the mail store /home/u/St\u00F6re-\u041F\u0440\u0438\u043C\u0435\u0440"},
        {"the description's line break and trailing spaces dropped, inner ones kept",
         [] { throw com_error(E_FAIL, ErrorObject(u"Two  spaces\tand a tab \r\n \r\n").Get()); },
         u"Two  spaces\tand a tab"},
        {"no error object: the system's text for the HRESULT, without its CR LF", [] { throw com_error(E_POINTER); },
         u"A required object was missing (null pointer)."},
        {"an error object without a description: the system's text",
         [] { throw com_error(E_FAIL, ErrorObject(nullptr).Get()); }, u"The call failed for an unspecified reason."},
        {"no text anywhere: the HRESULT in hexadecimal", [] { throw com_error(kNoSystemText); }, u"0x8BADF00D"},
        {"another exception: what() read in the ANSI code page",
         [] { throw std::runtime_error("Datei caf\xE9 kostet 5 \x80\n"); }, u"Datei caf\u00E9 kostet 5 \u20AC"},
        {"out of memory: the text users know", [] { throw std::bad_alloc(); }, u"bad allocation"},
        {"another exception without a text: E_FAIL in hexadecimal", [] { throw std::runtime_error(""); },
         u"0x80004005"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TextOf(c.raise), c.expected);
    }
}

}  // namespace
}  // namespace store_test
