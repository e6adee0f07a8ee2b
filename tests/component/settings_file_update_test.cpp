// Values written into a settings file that people also edit: what changes and what stays, and a
// failed write that leaves the old file as it was.
#include "component/settings_file_update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "component/store_error.h"
#include "tests/support/fixture_tree.h"
#include "tests/support/unprivileged.h"

namespace vellumir::component {
namespace {

TEST(ChangedSettingsText, ChangesOnlyTheLinesOfTheKeysGiven)
{
    struct Case {
        const char* why;
        std::string text;
        std::vector<SettingChange> changes;
        std::string changed;
    };
    const Case cases[] = {
        {"a new file holds the values alone", "", {{"store", "/srv/mail"}}, "store=/srv/mail\n"},
        {"a key's line changes in place, spaces around '=' and all",
         "# mail\n  store = ~/Old  \nsent-items=Sent\n",
         {{"store", "imaps://me@host"}},
         "# mail\nstore=imaps://me@host\nsent-items=Sent\n"},
        {"a commented-out key is a comment, kept as it was; the key is added at the end",
         "# store=/old\n\n",
         {{"store", "/new"}},
         "# store=/old\n\nstore=/new\n"},
        {"an empty value removes the key's line",
         "store=/a\nfolder-prefix=P\n# end\n",
         {{"folder-prefix", ""}},
         "store=/a\n# end\n"},
        {"removing a key that is not there changes nothing", "store=/a\n", {{"tls-ca-file", ""}}, "store=/a\n"},
        {"the byte-order mark stays before the first line, which is a key's",
         "\xef\xbb\xbfstore=/a\n",
         {{"store", "/b"}},
         "\xef\xbb\xbfstore=/b\n"},
        {"a last line without its line end gets one",
         "sent-items=Sent",
         {{"store", "/b"}},
         "sent-items=Sent\nstore=/b\n"},
        {"a key that only starts like another is another", "store-x=1\n", {{"store", "/b"}}, "store-x=1\nstore=/b\n"},
        {"several keys, each where it was or at the end, in the order given",
         "folder-prefix=Old\nstore=/a\n",
         {{"store", "imaps://me@host"}, {"tls-ca-file", "~/ca.pem"}, {"folder-prefix", "New"}},
         "folder-prefix=New\nstore=imaps://me@host\ntls-ca-file=~/ca.pem\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChangedSettingsText(c.text, c.changes), c.changed) << c.why;
    }
}

TEST(UpdateSettingsFile, KeepsTheModeAndMakesANewFileAndItsDirectoryPrivate)
{
    FixtureTree tree;
    const std::string kept = tree.File("config/vellumir/store.conf", "# mine\nstore=/a\n");
    ASSERT_EQ(::chmod(kept.c_str(), 0640), 0);
    UpdateSettingsFile(kept, {{"store", "/b"}});
    EXPECT_EQ(FileContents(kept), "# mine\nstore=/b\n");
    EXPECT_EQ(FileMode(kept), 0640u);

    const mode_t umask = ::umask(0);
    const std::string made = tree.Path("fresh/vellumir/store.conf");
    UpdateSettingsFile(made, {{"store", "/c"}});
    ::umask(umask);
    EXPECT_EQ(FileContents(made), "store=/c\n");
    EXPECT_EQ(FileMode(made), 0600u);
    EXPECT_EQ(FileMode(tree.Path("fresh/vellumir")), 0700u);
}

// A store.conf kept elsewhere (a dotfiles checkout) and linked into place stays linked.
TEST(UpdateSettingsFile, WritesThroughASymbolicLink)
{
    FixtureTree tree;
    const std::string target = tree.File("dotfiles/vellumir/store.conf", "# kept in git\nstore=/a\n");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    const std::string link = tree.Path("config/vellumir/store.conf");
    tree.File("config/vellumir/placeholder", "");
    ASSERT_EQ(::symlink("../../dotfiles/vellumir/store.conf", link.c_str()), 0);
    UpdateSettingsFile(link, {{"store", "/b"}});
    struct stat status {};
    ASSERT_EQ(::lstat(link.c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode)) << "the link was replaced by a file";
    EXPECT_EQ(FileContents(target), "# kept in git\nstore=/b\n");
    EXPECT_EQ(FileMode(target), 0640u);
}

TEST(UpdateSettingsFile, AFailedWriteLeavesTheOldFileAsItWas)
{
    FixtureTree tree;
    const std::string path = tree.File("vellumir/store.conf", "store=/a\n");
    // Readable by everyone, its directory writable by its owner alone.
    for (const auto& [file, mode] :
         {std::pair(tree.Root(), 0755), std::pair(tree.Path("vellumir"), 0755), std::pair(path, 0644)}) {
        ASSERT_EQ(::chmod(file.c_str(), static_cast<mode_t>(mode)), 0);
    }
    const std::string directory = tree.Path("vellumir");
    const UnprivilegedResult result =
        RunAsUnprivileged([&] { return ::access(directory.c_str(), W_OK) == 0 ? "the directory stays writable" : ""; },
                          [&]() -> std::string {
                              UpdateSettingsFile(path, {{"store", "/b"}});
                              return "written";
                          });
    if (!result.ran) {
        GTEST_SKIP() << result.skipReason;
    }
    EXPECT_NE(result.output.find("Cannot create " + path + ".tmp."), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("Permission denied"), std::string::npos) << result.output;
    EXPECT_EQ(FileContents(path), "store=/a\n");
}

}  // namespace
}  // namespace vellumir::component
