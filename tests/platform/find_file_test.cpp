#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/fileapi.h"
#include "platform/find_file.h"
#include "tests/platform/platform_test_support.h"

namespace {

// Name and attributes of every entry an enumeration yields, in order; the last error after it.
struct Listing {
    std::vector<std::u16string> names;
    std::map<std::u16string, DWORD> attributes;
    DWORD endError = ERROR_SUCCESS;
};

Listing List(const std::u16string& pattern)
{
    Listing listing;
    WIN32_FIND_DATAW data{};
    const HANDLE find = FindFirstFileW(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        listing.endError = GetLastError();
        return listing;
    }
    do {
        listing.names.emplace_back(data.cFileName);
        listing.attributes[data.cFileName] = data.dwFileAttributes;
    } while (FindNextFileW(find, &data));
    listing.endError = GetLastError();
    EXPECT_TRUE(FindClose(find));
    return listing;
}

std::set<std::u16string> Names(const Listing& listing) { return {listing.names.begin(), listing.names.end()}; }

// readdir's own order, to compare the enumeration with.
std::vector<std::u16string> ReaddirOrder(const std::string& path)
{
    std::vector<std::u16string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
        names.push_back(Widen(entry.path().filename().string()));
    }
    return names;
}

class FindFileTest : public ::testing::Test {
protected:
    TempDir m_dir;
    std::u16string Pattern(const std::u16string& pattern) const { return m_dir.WidePath() + u"/" + pattern; }
};

TEST_F(FindFileTest, ListsEveryEntryWithDotAndDotDotInFileSystemOrder)
{
    m_dir.WriteFile("m1.eml", "x");
    m_dir.WriteFile("no-extension", "y");
    m_dir.MakeDirectory("Inbox");
    const Listing listing = List(Pattern(u"*.*"));
    EXPECT_EQ(listing.endError, ERROR_NO_MORE_FILES);
    EXPECT_EQ(Names(listing), (std::set<std::u16string>{u".", u"..", u"m1.eml", u"no-extension", u"Inbox"}));

    // std::filesystem skips "." and ".."; the rest must come in the same order.
    std::vector<std::u16string> withoutDots;
    for (const std::u16string& name : listing.names) {
        if (name != u"." && name != u"..") {
            withoutDots.push_back(name);
        }
    }
    EXPECT_EQ(withoutDots, ReaddirOrder(m_dir.Path()));
}

TEST_F(FindFileTest, EmptyDirectoryYieldsOnlyDotAndDotDot)
{
    const std::string empty = m_dir.MakeDirectory("empty");
    const Listing listing = List(Widen(empty) + u"/*.*");
    EXPECT_EQ(Names(listing), (std::set<std::u16string>{u".", u".."}));
    EXPECT_EQ(listing.names.size(), 2u);
}

TEST_F(FindFileTest, AttributesFollowDirectoryLinksAndMarkEveryLink)
{
    m_dir.WriteFile("file", "x");
    m_dir.MakeDirectory("dir");
    ASSERT_EQ(::symlink("dir", (m_dir.Path() + "/link-to-dir").c_str()), 0);
    ASSERT_EQ(::symlink("file", (m_dir.Path() + "/link-to-file").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (m_dir.Path() + "/dangling").c_str()), 0);
    ASSERT_EQ(::symlink("dangling-dir/", (m_dir.Path() + "/dangling-dir-link").c_str()), 0);

    const Listing listing = List(Pattern(u"*"));
    const struct {
        std::u16string name;
        DWORD attributes;
    } expected[] = {
        {u"file", FILE_ATTRIBUTE_NORMAL},
        {u"dir", FILE_ATTRIBUTE_DIRECTORY},
        {u".", FILE_ATTRIBUTE_DIRECTORY},
        {u"..", FILE_ATTRIBUTE_DIRECTORY},
        {u"link-to-dir", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT},
        {u"link-to-file", FILE_ATTRIBUTE_REPARSE_POINT},
        {u"dangling", FILE_ATTRIBUTE_REPARSE_POINT},
        {u"dangling-dir-link", FILE_ATTRIBUTE_REPARSE_POINT},
    };
    for (const auto& e : expected) {
        ASSERT_EQ(listing.attributes.count(e.name), 1u);
        EXPECT_EQ(listing.attributes.at(e.name), e.attributes) << std::string(e.name.begin(), e.name.end());
    }
}

TEST_F(FindFileTest, NameThatIsNotUtf8IsListedAndOpensByThatName)
{
    const std::string rawName = "Entw\xFC"
                                "rfe \xE9t\xE9\x80";
    m_dir.WriteFile(rawName, "latin-1 named");
    const Listing listing = List(Pattern(u"*.*"));
    const std::u16string listed = u"Entw\xDCFCrfe \xDCE9t\xDCE9\xDC80";
    ASSERT_EQ(Names(listing).count(listed), 1u);

    const std::u16string path = m_dir.WidePath() + u"/" + listed;
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    char buffer[32] = {};
    DWORD read = 0;
    EXPECT_TRUE(ReadFile(file, buffer, sizeof buffer, &read, nullptr));
    EXPECT_EQ(std::string(buffer, read), "latin-1 named");
    EXPECT_TRUE(CloseHandle(file));
}

TEST_F(FindFileTest, NameInTheDirectoryPathThatIsNotUtf8Enumerates)
{
    m_dir.MakeDirectory("Gel\xF6scht");
    m_dir.WriteFile("Gel\xF6scht/m.eml", "x");
    const Listing listing = List(m_dir.WidePath() + u"/Gel\xDCF6scht/*.*");
    EXPECT_EQ(Names(listing).count(u"m.eml"), 1u);
}

TEST_F(FindFileTest, NamePatternsSelectEntries)
{
    for (const char* name : {"a.eml", "b.eml", "notes", "abc", "a.eml.bak"}) {
        m_dir.WriteFile(name, "");
    }
    const std::set<std::u16string> everything{u".", u"..", u"a.eml", u"b.eml", u"notes", u"abc", u"a.eml.bak"};
    const struct {
        const char* reason;
        std::u16string pattern;
        std::set<std::u16string> expected;
    } cases[] = {
        {"*.* also matches names without a dot", u"*.*", everything},
        {"* matches everything", u"*", everything},
        {"suffix", u"*.eml", {u"a.eml", u"b.eml"}},
        {"prefix", u"a*", {u"a.eml", u"abc", u"a.eml.bak"}},
        {"one character", u"?.eml", {u"a.eml", u"b.eml"}},
        {"exact name", u"notes", {u"notes"}},
        {"case-sensitive", u"NOTES", {}},
    };
    for (const auto& c : cases) {
        const Listing listing = List(Pattern(c.pattern));
        EXPECT_EQ(Names(listing), c.expected) << c.reason;
        EXPECT_EQ(listing.endError, c.expected.empty() ? ERROR_FILE_NOT_FOUND : ERROR_NO_MORE_FILES) << c.reason;
    }
}

TEST_F(FindFileTest, PatternWithoutSeparatorSearchesTheCurrentDirectory)
{
    m_dir.WriteFile("here.eml", "");
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(m_dir.Path());
    const Listing listing = List(u"*.eml");
    std::filesystem::current_path(previous);
    EXPECT_EQ(Names(listing), (std::set<std::u16string>{u"here.eml"}));
}

TEST_F(FindFileTest, TrailingSeparatorInTheDirectoryStillEnumerates)
{
    m_dir.WriteFile("m.eml", "");
    const Listing listing = List(m_dir.WidePath() + u"//*.*");
    EXPECT_EQ(Names(listing).count(u"m.eml"), 1u);
}

TEST_F(FindFileTest, FailuresGiveInvalidHandleAndTheReason)
{
    m_dir.WriteFile("file", "x");
    const struct {
        const char* reason;
        std::u16string pattern;
        DWORD error;
    } cases[] = {
        {"missing directory", Pattern(u"missing/*.*"), ERROR_PATH_NOT_FOUND},
        {"missing parent", Pattern(u"missing/deeper/*.*"), ERROR_PATH_NOT_FOUND},
        {"a file, not a directory", Pattern(u"file/*.*"), ERROR_DIRECTORY},
        {"nothing after the separator", Pattern(u""), ERROR_FILE_NOT_FOUND},
        {"name that no file name decodes to", Pattern(u"\xD800/*.*"), ERROR_INVALID_NAME},
        {"directory path too long", m_dir.WidePath() + u"/" + std::u16string(5000, u'a') + u"/*.*",
         ERROR_FILENAME_EXCED_RANGE},
    };
    for (const auto& c : cases) {
        WIN32_FIND_DATAW data{};
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(FindFirstFileW(c.pattern.c_str(), &data), INVALID_HANDLE_VALUE) << c.reason;
        EXPECT_EQ(GetLastError(), c.error) << c.reason;
    }
}

TEST_F(FindFileTest, UnreadableDirectoryIsAccessDenied)
{
    const std::string locked = m_dir.MakeDirectory("locked");
    std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
    const std::u16string pattern = Widen(locked) + u"/*.*";
    const int status = RunAsNobody([&pattern] {
        WIN32_FIND_DATAW data{};
        const bool failed = FindFirstFileW(pattern.c_str(), &data) == INVALID_HANDLE_VALUE;
        return failed && GetLastError() == ERROR_ACCESS_DENIED ? 0 : 1;
    });
    if (status == 125) {
        GTEST_SKIP() << "cannot switch to an unprivileged user here";
    }
    EXPECT_EQ(status, 0);
}

TEST_F(FindFileTest, HandlesCloseExactlyOnceAndOnlyAsTheirKind)
{
    m_dir.WriteFile("file", "x");
    WIN32_FIND_DATAW data{};
    const HANDLE find = FindFirstFileW(Pattern(u"*.*").c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);

    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(CloseHandle(find)) << "an enumeration is not a file";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(FindNextFileW(find, &data)) << "a refused close leaves the enumeration open";

    EXPECT_TRUE(FindClose(find));
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(FindClose(find));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(FindNextFileW(find, &data));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(FindClose(INVALID_HANDLE_VALUE));
}

TEST_F(FindFileTest, InterleavedEnumerationsKeepTheirOwnPlace)
{
    // Enumerations of a directory and of its sub-directory run interleaved, as the walk uses them.
    m_dir.MakeDirectory("sub");
    m_dir.WriteFile("sub/inner", "");
    m_dir.WriteFile("outer", "");
    WIN32_FIND_DATAW outerData{};
    const HANDLE outer = FindFirstFileW(Pattern(u"*.*").c_str(), &outerData);
    ASSERT_NE(outer, INVALID_HANDLE_VALUE);
    std::set<std::u16string> outerNames{outerData.cFileName};
    std::set<std::u16string> innerNames;
    do {
        if (std::u16string(outerData.cFileName) == u"sub") {
            innerNames = Names(List(Pattern(u"sub/*.*")));
        }
        outerNames.insert(outerData.cFileName);
    } while (FindNextFileW(outer, &outerData));
    EXPECT_TRUE(FindClose(outer));
    EXPECT_EQ(outerNames, (std::set<std::u16string>{u".", u"..", u"sub", u"outer"}));
    EXPECT_EQ(innerNames, (std::set<std::u16string>{u".", u"..", u"inner"}));
}

}  // namespace
