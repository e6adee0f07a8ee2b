// IStoreSettingsFile as a program meets it: values that would not read back as written, and keys
// that are not the ones offered, are refused with a reason, and the settings file stays as it was.
#include <gtest/gtest.h>

#include <string>

#include "platform/com_ptr.h"
#include "platform/errorinfo.h"
#include "platform/objbase.h"
#include "platform/oleauto.h"
#include "platform/owned_bstr.h"
#include "store/oe_interfaces.h"
#include "store/store_settings_file.h"
#include "tests/support/fixture_tree.h"
#include "tests/support/scoped_variable.h"

namespace {

std::string ErrorText()
{
    // Reads the thread's error object left by the failed write and turns its description into
    // UTF-8; OwnedBstr frees the description.
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.Receive()) != S_OK || !info) {
        return "(no error information)";
    }
    OwnedBstr description;
    info->GetDescription(description.Receive());
    return Narrow(std::u16string(description.Get(), SysStringLen(description.Get())));
}

class StoreSettingsFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        CoInitialize(nullptr);
        // Written before the object is created, so every test begins with the same two lines on
        // disk.
        tree.File("config/vellumir/store.conf", kSettings);
        // The settings interface is asked for straight from CoCreateInstance, with no
        // IOEFolderManager in between.
        ASSERT_EQ(CoCreateInstance(CLSID_OEFolderManager, nullptr, CLSCTX_ALL, IID_IStoreSettingsFile,
                                   settings.ReceiveVoid()),
                  S_OK);
    }
    void TearDown() override
    {
        // Released before CoUninitialize, so the object goes while COM is still initialized on
        // this thread.
        settings = nullptr;
        CoUninitialize();
    }

    // The failure of writing value for key, or "written".
    std::string WriteFailure(const std::u16string& key, const std::u16string& value)
    {
        // SysAllocStringLen with the explicit size keeps every character, including the line
        // breaks and leading spaces the cases rely on.
        const OwnedBstr keyText(SysAllocStringLen(key.data(), static_cast<UINT>(key.size())));
        const OwnedBstr valueText(SysAllocStringLen(value.data(), static_cast<UINT>(value.size())));
        BSTR keys[] = {keyText.Get()};
        BSTR values[] = {valueText.Get()};
        // One key and one value; success of any kind, S_FALSE included, counts as written.
        return SUCCEEDED(settings->WriteSettings(1, keys, values)) ? "written" : ErrorText();
    }

    // A comment line and a store line. Refused writes must leave both untouched, and the accepted
    // write must keep them ahead of the new line.
    static constexpr const char* kSettings = "# mine\nstore=/srv/mail\n";
    FixtureTree tree;
    ScopedVariable home{"HOME", tree.Path("home")};
    ScopedVariable config{"XDG_CONFIG_HOME", tree.Path("config")};
    ScopedVariable store{"VELLUMIR_STORE", std::nullopt};
    ComPtr<IStoreSettingsFile> settings;
};

TEST_F(StoreSettingsFileTest, RefusesWhatWouldNotReadBackAsWritten)
{
    // Follows the key in each message, as in "The value for folder-prefix= in …/store.conf holds a
    // line break".
    const std::string where = "= in " + tree.Path("config") + "/vellumir/store.conf";
    struct Case {
        const char* why;
        std::u16string key;
        std::u16string value;
        std::string failure;
    };
    const Case cases[] = {
        {"a line break would make a second line, another setting", u"folder-prefix", u"A\nstore=/elsewhere",
         "The value for folder-prefix" + where + " holds a line break"},
        {"a carriage return too", u"folder-prefix", u"A\rB",
         "The value for folder-prefix" + where + " holds a line break"},
        {"the reader drops spaces around a value", u"folder-prefix", u" Archive",
         "The value for folder-prefix" + where + " begins or ends with a space, which the settings file drops"},
        {"a key the store does not offer to write", u"sent-items", u"Sent",
         "There is no setting sent-items= to write (the settings written here are store=, tls-ca-file= and "
         "folder-prefix=)"},
        {"not even to remove", u"password-command", u"",
         "There is no setting password-command= to write (the settings written here are store=, tls-ca-file= "
         "and folder-prefix=)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WriteFailure(c.key, c.value), c.failure) << c.why;
        // Checked after every refusal, so a case that wrote part of its value shows up here and
        // not in a later case.
        EXPECT_EQ(FileContents(tree.Path("config/vellumir/store.conf")), kSettings) << c.why;
    }
    // The accepted write comes last, after all the unchanged-file checks, and appends
    // folder-prefix=Archive after the existing two lines.
    EXPECT_EQ(WriteFailure(u"folder-prefix", u"Archive"), "written");
    EXPECT_EQ(FileContents(tree.Path("config/vellumir/store.conf")),
              std::string(kSettings) + "folder-prefix=Archive\n");
}

}  // namespace
