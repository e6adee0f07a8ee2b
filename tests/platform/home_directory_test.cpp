// "~" in a path the user typed: only "~" and "~/..." stand for the home directory, as in the
// store's settings; the home directory is $HOME, else the user's entry.
#include "platform/home_directory.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// HOME as given for the life of the object, then as it was.
class ScopedHome {
public:
    explicit ScopedHome(const char* value)
    {
        if (const char* old = std::getenv("HOME")) {
            m_old = old;
        }
        if (value != nullptr) {
            setenv("HOME", value, 1);
        } else {
            unsetenv("HOME");
        }
    }
    ~ScopedHome()
    {
        if (m_old) {
            setenv("HOME", m_old->c_str(), 1);
        } else {
            unsetenv("HOME");
        }
    }
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

private:
    std::optional<std::string> m_old;
};

struct ExpansionCase {
    const char* name;
    std::u16string typed;
    std::u16string expanded;
};

class HomeExpansionTest : public ::testing::TestWithParam<ExpansionCase> {};

TEST_P(HomeExpansionTest, OnlyTildeAndTildeSlashStandForTheHome)
{
    const ScopedHome home("/home/j\xC3\xB6rg");
    EXPECT_EQ(ExpandHomeDirectory(GetParam().typed), GetParam().expanded);
}

INSTANTIATE_TEST_SUITE_P(Paths, HomeExpansionTest,
                         ::testing::Values(ExpansionCase{"Tilde", u"~", u"/home/j\u00F6rg"},
                                           ExpansionCase{"TildeSlash", u"~/", u"/home/j\u00F6rg/"},
                                           ExpansionCase{"Below", u"~/export/Inbox", u"/home/j\u00F6rg/export/Inbox"},
                                           ExpansionCase{"AnotherUser", u"~other/export", u"~other/export"},
                                           ExpansionCase{"TildeInside", u"/tmp/~/export", u"/tmp/~/export"},
                                           ExpansionCase{"Absolute", u"/srv/export", u"/srv/export"},
                                           ExpansionCase{"Empty", u"", u""}),
                         [](const ::testing::TestParamInfo<ExpansionCase>& info) { return info.param.name; });

TEST(HomeDirectoryTest, WithoutHomeTheUsersEntryGivesIt)
{
    const passwd* entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr);
    const ScopedHome home(nullptr);
    EXPECT_EQ(HomeDirectory(), std::string(entry->pw_dir));
    const ScopedHome empty("");
    EXPECT_EQ(HomeDirectory(), std::string(entry->pw_dir)) << "an empty HOME names none";
}

}  // namespace
