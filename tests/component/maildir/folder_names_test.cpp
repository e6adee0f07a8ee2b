#include "component/maildir/folder_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using vellumir::component::DiskNameOf;
using vellumir::component::FolderNameOf;
using vellumir::component::IsInboxName;
using vellumir::component::NameLevel;

namespace {

struct NameCase {
    const char* why;
    std::u16string name;
    NameLevel level;
    std::optional<std::string> diskName;  // nullopt: refused
};

const NameCase kNameCases[] = {
    {"a plain name", u"Work", NameLevel::TopLevel, "Work"},
    {"spaces", u"Sent Items", NameLevel::TopLevel, "Sent Items"},
    {"dots stay in the name", u"v1.2", NameLevel::TopLevel, "v1.2"},
    {"a leading dot", u".hidden", NameLevel::Nested, ".hidden"},
    {"non-ASCII letters in UTF-8", u"Gr\u00f6\u00dfe", NameLevel::TopLevel,
     "Gr\xc3\xb6\xc3\x9f"
     "e"},
    {"a character beyond the BMP", u"\U0001F600", NameLevel::Nested, "\xf0\x9f\x98\x80"},
    {"cur is a folder like any other", u"cur", NameLevel::Nested, "cur"},
    {"new too", u"new", NameLevel::TopLevel, "new"},
    {"tmp too", u"tmp", NameLevel::Nested, "tmp"},
    {"Inbox at the top is valid (it names the Inbox)", u"inbox", NameLevel::TopLevel, "inbox"},
    {"'~' below the top", u"~x", NameLevel::Nested, "~x"},
    {"'~' not leading", u"x~", NameLevel::TopLevel, "x~"},
    {"three dots", u"...", NameLevel::Nested, "..."},
    {"DEL", u"a\x7f", NameLevel::Nested, "a\x7f"},
    {"255 bytes", std::u16string(255, u'a'), NameLevel::Nested, std::string(255, 'a')},
    {"255 bytes of three-byte characters", std::u16string(85, u'\u20ac'), NameLevel::Nested,
     [] {
         std::string s;
         for (int i = 0; i < 85; ++i) {
             s += "\xe2\x82\xac";
         }
         return s;
     }()},

    {"empty", u"", NameLevel::TopLevel, std::nullopt},
    {"dot", u".", NameLevel::Nested, std::nullopt},
    {"dot dot", u"..", NameLevel::TopLevel, std::nullopt},
    {"the mail directory's own name", u".maildir", NameLevel::Nested, std::nullopt},
    {"a slash", u"a/b", NameLevel::Nested, std::nullopt},
    {"only a slash", u"/", NameLevel::TopLevel, std::nullopt},
    {"a path upwards", u"../x", NameLevel::Nested, std::nullopt},
    {"a NUL", std::u16string(u"a\0b", 3), NameLevel::Nested, std::nullopt},
    {"a tab", u"a\tb", NameLevel::Nested, std::nullopt},
    {"a line break", u"a\nb", NameLevel::TopLevel, std::nullopt},
    {"a leading '~' at the top", u"~x", NameLevel::TopLevel, std::nullopt},
    {"a lone high surrogate", u"a\xD800", NameLevel::Nested, std::nullopt},
    {"a lone low surrogate (a byte that was not UTF-8)", u"a\xDC80", NameLevel::Nested, std::nullopt},
    {"256 bytes", std::u16string(256, u'a'), NameLevel::Nested, std::nullopt},
    {"258 bytes of three-byte characters", std::u16string(86, u'\u20ac'), NameLevel::TopLevel, std::nullopt},
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.why; }

class DiskNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(DiskNameTest, AcceptsOrRefuses)
{
    const NameCase& c = GetParam();
    EXPECT_EQ(DiskNameOf(c.name, c.level), c.diskName) << c.why;
    if (c.diskName) {
        EXPECT_EQ(FolderNameOf(*c.diskName, c.level), c.name) << c.why << ": the directory reads back as the name";
    }
}

INSTANTIATE_TEST_SUITE_P(Names, DiskNameTest, testing::ValuesIn(kNameCases));

TEST(FolderNameOf, SkipsDirectoriesThatAreNoFolders)
{
    EXPECT_EQ(FolderNameOf("bad\xff", NameLevel::Nested), std::nullopt) << "not UTF-8";
    EXPECT_EQ(FolderNameOf("\xc0\xaf", NameLevel::Nested), std::nullopt) << "an overlong '/'";
    EXPECT_EQ(FolderNameOf("\xed\xa0\x80", NameLevel::Nested), std::nullopt) << "an encoded surrogate";
    EXPECT_EQ(FolderNameOf(".maildir", NameLevel::Nested), std::nullopt);
    EXPECT_EQ(FolderNameOf("~x", NameLevel::TopLevel), std::nullopt);
}

TEST(IsInboxName, AnyCaseOfInboxOnly)
{
    for (const char16_t* name : {u"inbox", u"INBOX", u"Inbox", u"iNbOx"}) {
        EXPECT_TRUE(IsInboxName(name));
    }
    for (const char16_t* name : {u"inbox ", u"Inbox2", u"inbo", u"\u0131nbox", u""}) {
        EXPECT_FALSE(IsInboxName(name));
    }
}

}  // namespace
