#include "component/imap/password_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <type_traits>
#include <utility>

#include "component/store_error.h"

using vellumir::component::kMaxPasswordBytes;
using vellumir::component::Password;
using vellumir::component::ReadPasswordFile;
using vellumir::component::StoreError;

namespace fs = std::filesystem;

namespace {

constexpr const char* kOrigin = "password-file= in /home/u/.config/vellumir/store.conf";
constexpr const char* kSecret = "hunter2-Secret";

static_assert(!std::is_copy_constructible_v<Password> && !std::is_copy_assignable_v<Password>);

class PasswordFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "vellumir-password-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // A file with contents and mode, named name in the test's directory.
    std::string WriteFile(const std::string& name, const std::string& contents, mode_t mode = 0600) const
    {
        const std::string path = (m_dir / name).string();
        std::ofstream(path, std::ios::binary) << contents;
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    }

    // The error text of reading path, or a failure when it reads.
    static std::string ErrorOf(const std::string& path)
    {
        try {
            ReadPasswordFile(path, kOrigin);
        } catch (const StoreError& error) {
            return error.what();
        }
        ADD_FAILURE() << "read " << path;
        return {};
    }

    fs::path m_dir;
};

TEST_F(PasswordFileTest, ReadsTheFirstLine)
{
    const struct {
        const char* why;
        std::string contents;
        mode_t mode;
        std::string password;
    } cases[] = {
        {"mode 600, LF", std::string(kSecret) + "\n", 0600, kSecret},
        {"mode 400", std::string(kSecret) + "\n", 0400, kSecret},
        {"no line end", kSecret, 0600, kSecret},
        {"CRLF", std::string(kSecret) + "\r\n", 0600, kSecret},
        {"a second line is ignored", std::string(kSecret) + "\nsecond line\n", 0600, kSecret},
        {"a CR inside the line stays", "a\rb\n", 0600, "a\rb"},
        {"spaces are part of the password", " pass word \n", 0600, " pass word "},
        {"the longest password", std::string(kMaxPasswordBytes, 'x') + "\r\n", 0600,
         std::string(kMaxPasswordBytes, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string path = WriteFile("password", c.contents, c.mode);
        try {
            EXPECT_EQ(ReadPasswordFile(path, kOrigin).Text(), c.password);
        } catch (const StoreError& error) {
            ADD_FAILURE() << error.what();
        }
        fs::remove(path);
    }
}

TEST_F(PasswordFileTest, RefusesFilesOthersCanReachAndUnusableContents)
{
    const std::string secretLine = std::string(kSecret) + "\n";
    const struct {
        const char* why;
        std::string contents;
        mode_t mode;
        std::string problem;  // what follows "The password file <path> (<origin>) "
    } cases[] = {
        {"mode 640", secretLine, 0640,
         "is readable by others than its owner (mode 0640); make it private with chmod 600 "},
        {"mode 644", secretLine, 0644,
         "is readable by others than its owner (mode 0644); make it private with chmod 600 "},
        {"mode 604", secretLine, 0604,
         "is readable by others than its owner (mode 0604); make it private with chmod 600 "},
        {"writable by the group", secretLine, 0620,
         "is open to others than its owner (mode 0620); make it private with chmod 600 "},
        {"executable by others", secretLine, 0601,
         "is open to others than its owner (mode 0601); make it private with chmod 600 "},
        {"an empty file", "", 0600, "holds no password: its first line is empty"},
        {"an empty first line", "\n" + secretLine, 0600, "holds no password: its first line is empty"},
        {"a first line of CRLF only", "\r\n" + secretLine, 0600, "holds no password: its first line is empty"},
        {"a NUL byte", std::string("hunter2\0-Secret\n", 16), 0600,
         "holds a NUL byte in its first line, which no password can carry"},
        {"a line one byte too long", std::string(kMaxPasswordBytes + 1, 'x') + "\n", 0600,
         "has a first line longer than 4096 bytes, too long for a password"},
        {"a long file without a line end", std::string(3 * kMaxPasswordBytes, 'x'), 0600,
         "has a first line longer than 4096 bytes, too long for a password"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string path = WriteFile("password", c.contents, c.mode);
        std::string expected = "The password file " + path + " (" + kOrigin + ") " + c.problem;
        if (expected.ends_with("chmod 600 ")) {
            expected += path;
        }
        EXPECT_EQ(ErrorOf(path), expected);
        fs::remove(path);
    }
}

TEST_F(PasswordFileTest, RefusesWhatIsNotAFileOfOneOwn)
{
    const std::string target = WriteFile("target", std::string(kSecret) + "\n");
    const std::string link = (m_dir / "link").string();
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(ErrorOf(link),
              "The password file " + link + " (" + kOrigin + ") is a symbolic link: name the file itself");

    const std::string directory = (m_dir / "directory").string();
    ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
    EXPECT_EQ(ErrorOf(directory), "The password file " + directory + " (" + kOrigin + ") is not a regular file");

    // A FIFO must be refused without waiting for a writer.
    const std::string fifo = (m_dir / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(ErrorOf(fifo), "The password file " + fifo + " (" + kOrigin + ") is not a regular file");

    const std::string missing = (m_dir / "missing").string();
    EXPECT_EQ(ErrorOf(missing),
              "Cannot read the password file " + missing + " (" + kOrigin + "): No such file or directory");
}

TEST_F(PasswordFileTest, RefusesAFileOfAnotherUser)
{
    const std::string path = WriteFile("password", std::string(kSecret) + "\n");
    const uid_t other = ::geteuid() == 65534 ? 65533 : 65534;
    if (::chown(path.c_str(), other, static_cast<gid_t>(-1)) != 0) {
        GTEST_SKIP() << "cannot give a file to another user here: " << std::strerror(errno);
    }
    EXPECT_EQ(ErrorOf(path), "The password file " + path + " (" + kOrigin + ") belongs to user id " +
                                 std::to_string(other) + ", not to this user (id " + std::to_string(::geteuid()) +
                                 "): only a file of one's own may hold the password");
}

TEST_F(PasswordFileTest, NoErrorTextHoldsThePassword)
{
    const std::string line = std::string(kSecret) + "\r\nsecond " + kSecret + "\n";
    const std::string readable = WriteFile("readable", line, 0644);
    const std::string withNul = WriteFile("nul", std::string(kSecret) + '\0' + kSecret + "\n");
    const std::string tooLong = WriteFile("long", std::string(kMaxPasswordBytes, 'y') + kSecret + "\n");
    const std::string link = (m_dir / "link").string();
    ASSERT_EQ(::symlink(readable.c_str(), link.c_str()), 0);
    for (const std::string& path : {readable, withNul, tooLong, link}) {
        const std::string error = ErrorOf(path);
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
    }
}

TEST(Password, MovingTakesTheTextAndEmptiesTheSource)
{
    Password first(kSecret);
    Password second(std::move(first));
    EXPECT_EQ(second.Text(), kSecret);
    EXPECT_TRUE(first.Text().empty());  // NOLINT(bugprone-use-after-move): the moved-from state is the point

    Password third("other");
    third = std::move(second);
    EXPECT_EQ(third.Text(), kSecret);
    EXPECT_TRUE(second.Text().empty());  // NOLINT(bugprone-use-after-move)
}

}  // namespace
