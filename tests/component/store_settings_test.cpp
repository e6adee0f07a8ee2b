#include "component/store_settings.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "component/store_error.h"
#include "tests/support/fixture_tree.h"
#include "tests/support/unprivileged.h"

using vellumir::component::AuthMechanism;
using vellumir::component::LoadStoreSettings;
using vellumir::component::StoreError;
using vellumir::component::StoreSettingHint;
using vellumir::component::StoreSettings;
using namespace std::string_view_literals;

namespace {

// Sets environment variables for one test and puts the old values back afterwards.
class ScopedEnvironment {
public:
    // Restores in reverse order of Set, so a name set more than once ends with its value from
    // before the first Set. For example, with X unset, Set(X, "a") saves nullopt and Set(X, "b")
    // saves "a"; undoing restores "a" first and then unsets X.
    ~ScopedEnvironment()
    {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second) {
                setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                unsetenv(it->first.c_str());
            }
        }
    }
    // Every call saves its own entry, even for a name already saved, so that the destructor can
    // undo the changes one by one; a null value unsets the variable.
    void Set(const std::string& name, const std::optional<std::string>& value)
    {
        const char* old = std::getenv(name.c_str());
        // The text getenv points at is copied into a string before setenv or unsetenv runs,
        // because those calls may invalidate the pointer.
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }

private:
    // Each name with its earlier value, in call order; nullopt means the variable was unset
    // before.
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

class StoreSettingsTest : public testing::Test {
protected:
    // HOME is set only after the tree has made the home directory. XDG_CONFIG_HOME is unset so
    // that DefaultFile's path under HOME/.config is the one the loader uses.
    void SetUp() override
    {
        tree.Dir("home");
        env.Set("HOME", Home());
        env.Set("XDG_CONFIG_HOME", std::nullopt);
        env.Set("VELLUMIR_STORE", std::nullopt);
        env.Set("VELLUMIR_SENT_ITEMS", std::nullopt);
        env.Set("VELLUMIR_DUPLICATES", std::nullopt);
        env.Set("VELLUMIR_TLS_CA_FILE", std::nullopt);
        env.Set("VELLUMIR_PASSWORD_FILE", std::nullopt);
        env.Set("VELLUMIR_PASSWORD_COMMAND", std::nullopt);
        env.Set("VELLUMIR_AUTH", std::nullopt);
    }
    std::string Home() const { return tree.Path("home"); }
    // The path the loader is expected to report in settingsFile and in its messages when
    // XDG_CONFIG_HOME is unset or not absolute.
    std::string DefaultFile() const { return Home() + "/.config/vellumir/store.conf"; }
    // Writing an empty text keeps the file in place but with no settings, which lets a test leave
    // the decision to the environment alone.
    void WriteSettings(const std::string& text) { tree.File("home/.config/vellumir/store.conf", text); }

    // Gives the StoreError message of one load, or "no failure" when the load returns; any other
    // exception propagates and fails the test.
    std::string FailureOf()
    {
        try {
            LoadStoreSettings();
        } catch (const StoreError& failure) {
            return failure.what();
        }
        return "no failure";
    }

    // Members are destroyed in reverse order, so env restores the environment before tree goes.
    FixtureTree tree;
    ScopedEnvironment env;
};

TEST_F(StoreSettingsTest, DefaultsToMaildirInTheHomeDirectory)
{
    const StoreSettings settings = LoadStoreSettings();
    EXPECT_EQ(settings.storePath, Home() + "/Maildir");
    EXPECT_EQ(settings.sentItemsName, u"Sent Items");
    EXPECT_EQ(settings.settingsFile, DefaultFile());
    EXPECT_FALSE(settings.keepDuplicates);
    EXPECT_EQ(settings.tls, "required");
    EXPECT_EQ(settings.tlsCaFile, "");
    EXPECT_EQ(settings.passwordFile, "");
    EXPECT_EQ(settings.folderPrefix, "");
    // The hint names both places where the store can be changed: the key in the default file and
    // the variable.
    EXPECT_EQ(StoreSettingHint(settings), "store= in " + DefaultFile() + " (or VELLUMIR_STORE)");
}

TEST_F(StoreSettingsTest, TheConfigurationDirectoryFollowsXdgWhenAbsolute)
{
    env.Set("XDG_CONFIG_HOME", tree.Path("xdg"));
    tree.File("xdg/vellumir/store.conf", "store=/srv/mail\n");
    EXPECT_EQ(LoadStoreSettings().storePath, "/srv/mail");
    EXPECT_EQ(LoadStoreSettings().settingsFile, tree.Path("xdg/vellumir/store.conf"));

    // Changing the variable mid-test takes effect because each LoadStoreSettings call reads the
    // environment again.
    env.Set("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(LoadStoreSettings().settingsFile, DefaultFile()) << "a relative XDG_CONFIG_HOME is ignored";
}

TEST_F(StoreSettingsTest, ReadsTheSettingsFile)
{
    // Covers a comment line, a blank line, spaces around key and value, and a CRLF line end. The
    // trimmed value keeps its inner space, and ~/ expands to HOME.
    WriteSettings("# where the mail goes\n\n   store = ~/Mail/Vellumir  \r\nsent-items=Gesendete Objekte\n"
                  "duplicates = keep\n");
    const StoreSettings settings = LoadStoreSettings();
    EXPECT_EQ(settings.storePath, Home() + "/Mail/Vellumir");
    EXPECT_EQ(settings.sentItemsName, u"Gesendete Objekte");
    EXPECT_TRUE(settings.keepDuplicates);
}

TEST_F(StoreSettingsTest, TheEnvironmentWinsOverTheFile)
{
    WriteSettings("store=/from/file\nsent-items=File Sent\nduplicates=keep\n");
    env.Set("VELLUMIR_STORE", "/from/environment");
    // The variable's UTF-8 bytes must come out as the UTF-16 text compared below.
    env.Set("VELLUMIR_SENT_ITEMS", "Gesendet \xc3\xa4");
    env.Set("VELLUMIR_DUPLICATES", "skip");
    const StoreSettings settings = LoadStoreSettings();
    EXPECT_EQ(settings.storePath, "/from/environment");
    EXPECT_EQ(settings.sentItemsName, u"Gesendet \u00e4");
    EXPECT_FALSE(settings.keepDuplicates);
    // With an empty file, VELLUMIR_DUPLICATES=keep shows that the variable can turn keeping on by
    // itself, and not only turn the file's setting off.
    env.Set("VELLUMIR_DUPLICATES", "keep");
    WriteSettings("");
    EXPECT_TRUE(LoadStoreSettings().keepDuplicates);
}

TEST_F(StoreSettingsTest, WithoutHomeTheUsersEntryGivesTheHomeDirectory)
{
    // With HOME unset, the expected home is the passwd entry of the real user id.
    env.Set("HOME", std::nullopt);
    const passwd* entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(LoadStoreSettings().storePath, std::string(entry->pw_dir) + "/Maildir");
}

// "~" and "~/..." stand for the home directory wherever a store location is given.
TEST_F(StoreSettingsTest, ATildeIsTheHomeDirectoryInTheFileAndInTheEnvironment)
{
    // Everything after the tilde is kept, so "~/" gives HOME with a trailing slash.
    const std::pair<const char*, std::string> cases[] = {
        {"~", Home()},
        {"~/", Home() + "/"},
        {"~/Mail/Vellumir", Home() + "/Mail/Vellumir"},
    };
    // Each location is tried once from the file with the variable unset, and once from the
    // variable with an empty file, so neither source can hide a failure of the other.
    for (const auto& [given, expected] : cases) {
        WriteSettings(std::string("store=") + given + "\n");
        env.Set("VELLUMIR_STORE", std::nullopt);
        EXPECT_EQ(LoadStoreSettings().storePath, expected) << "store=" << given;
        WriteSettings("");
        env.Set("VELLUMIR_STORE", given);
        EXPECT_EQ(LoadStoreSettings().storePath, expected) << "VELLUMIR_STORE=" << given;
    }
}

// A server address is kept as given, "~" and all: the server place parses it when it opens.
TEST_F(StoreSettingsTest, AServerLocationAndItsSettingsAreKeptAsGiven)
{
    // A location with a scheme is kept verbatim as storePath. tls-ca-file still expands ~/, and
    // the folder-prefix bytes pass through unchanged.
    WriteSettings("store=IMAPS://me%40example.org@mail.example.org:9993\ntls=none\ntls-ca-file=~/ca.pem\n"
                  "password-file=/run/user/secret\nfolder-prefix=Thunderbird \xc3\xa4\n");
    StoreSettings settings = LoadStoreSettings();
    EXPECT_EQ(settings.storePath, "IMAPS://me%40example.org@mail.example.org:9993");
    // An origin reads "<key>= in <path>" for the file and is the bare variable name for the
    // environment.
    EXPECT_EQ(settings.storeOrigin, "store= in " + DefaultFile());
    EXPECT_EQ(settings.tls, "none");
    EXPECT_EQ(settings.tlsCaFile, Home() + "/ca.pem");
    EXPECT_EQ(settings.passwordFile, "/run/user/secret");
    EXPECT_EQ(settings.passwordFileOrigin, "password-file= in " + DefaultFile());
    EXPECT_EQ(settings.folderPrefix, "Thunderbird \xc3\xa4");

    // A tilde after the scheme is not expanded in the store address, while
    // VELLUMIR_PASSWORD_FILE's ~/ is.
    env.Set("VELLUMIR_STORE", "imap://~me@localhost");
    env.Set("VELLUMIR_TLS_CA_FILE", "/etc/private-ca.pem");
    env.Set("VELLUMIR_PASSWORD_FILE", "~/.imap-password");
    settings = LoadStoreSettings();
    EXPECT_EQ(settings.storePath, "imap://~me@localhost");
    EXPECT_EQ(settings.storeOrigin, "VELLUMIR_STORE");
    EXPECT_EQ(settings.tlsCaFile, "/etc/private-ca.pem");
    EXPECT_EQ(settings.passwordFile, Home() + "/.imap-password");
    EXPECT_EQ(settings.passwordFileOrigin, "VELLUMIR_PASSWORD_FILE");
}

// A command runs code: it is taken from the environment, or from a settings file only its owner can change.
TEST_F(StoreSettingsTest, APasswordCommandComesFromTheEnvironmentBeforeThePrivateSettingsFile)
{
    WriteSettings("store=imaps://me@mail.example.org\npassword-command=pass show mail/me\n");
    const std::string file = DefaultFile();
    // With 0644 only the owner may write, so the file's command is accepted.
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    StoreSettings settings = LoadStoreSettings();
    EXPECT_EQ(settings.passwordCommand, "pass show mail/me");
    EXPECT_EQ(settings.passwordCommandOrigin, "password-command= in " + file);

    env.Set("VELLUMIR_PASSWORD_COMMAND", "secret-tool lookup user me");
    settings = LoadStoreSettings();
    EXPECT_EQ(settings.passwordCommand, "secret-tool lookup user me");
    EXPECT_EQ(settings.passwordCommandOrigin, "VELLUMIR_PASSWORD_COMMAND");

    // The command is the environment's, but the file still holds one that would run without it.
    for (const mode_t mode : {0664, 0646}) {
        ASSERT_EQ(chmod(file.c_str(), mode), 0);
        env.Set("VELLUMIR_PASSWORD_COMMAND", std::nullopt);
        // "%04o" turns 0664 into "0664", the form the message prints; eight bytes hold the four
        // digits and the terminator.
        char octal[8];
        std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode));
        EXPECT_EQ(FailureOf(), "The settings file " + file +
                                   " holds password-command=, which runs a command, but others than its owner may "
                                   "change it (mode " +
                                   octal + "): make it so only you can with chmod go-w " + file);
    }
    // Without the setting, who may change the file is not the store's concern.
    WriteSettings("store=imaps://me@mail.example.org\n");
    // 0666 lets everyone write, yet the load succeeds because the file holds no password-command=.
    ASSERT_EQ(chmod(file.c_str(), 0666), 0);
    EXPECT_EQ(FailureOf(), "no failure");
}

// One way of splitting a password file and a password command between the file and the
// environment; every case expects the conflict message naming both origins.
struct SecretSourcesCase {
    const char* why;
    const char* file;                  // the settings file
    const char* passwordFileVariable;  // null: unset
    const char* commandVariable;       // null: unset
    const char* expected;              // "<file>" stands for the file's path
};

// The four cases cover each combination of which source gives the password file and which gives
// the command.
const SecretSourcesCase kSecretSources[] = {
    {"both in the file", "password-file=/run/pw\npassword-command=cat /run/pw\n", nullptr, nullptr,
     "Both a password file (password-file= in <file>) and a password command (password-command= in <file>) are "
     "set: keep one of them"},
    {"the file's password file and the environment's command", "password-file=/run/pw\n", nullptr, "cat /run/pw",
     "Both a password file (password-file= in <file>) and a password command (VELLUMIR_PASSWORD_COMMAND) are set: "
     "keep one of them"},
    {"the environment's password file and the file's command", "password-command=cat /run/pw\n", "/run/pw", nullptr,
     "Both a password file (VELLUMIR_PASSWORD_FILE) and a password command (password-command= in <file>) are set: "
     "keep one of them"},
    {"both in the environment", "", "/run/pw", "cat /run/pw",
     "Both a password file (VELLUMIR_PASSWORD_FILE) and a password command (VELLUMIR_PASSWORD_COMMAND) are set: "
     "keep one of them"},
};

TEST_F(StoreSettingsTest, APasswordFileAndAPasswordCommandAreNotBothTaken)
{
    for (const SecretSourcesCase& c : kSecretSources) {
        SCOPED_TRACE(c.why);
        WriteSettings(std::string("store=imaps://me@mail.example.org\n") + c.file);
        // 0600 keeps the owner-only rule for commands from firing, so only the conflict is
        // reported.
        ASSERT_EQ(chmod(DefaultFile().c_str(), 0600), 0);
        // Both variables are set or unset in every case, so nothing carries over from the previous
        // case.
        env.Set("VELLUMIR_PASSWORD_FILE",
                c.passwordFileVariable ? std::optional<std::string>(c.passwordFileVariable) : std::nullopt);
        env.Set("VELLUMIR_PASSWORD_COMMAND",
                c.commandVariable ? std::optional<std::string>(c.commandVariable) : std::nullopt);
        std::string expected = c.expected;
        for (std::size_t at; (at = expected.find("<file>")) != std::string::npos;) {
            expected.replace(at, 6, DefaultFile());
        }
        EXPECT_EQ(FailureOf(), expected);
    }
}

// auth= says how the login proves who the user is; VELLUMIR_AUTH wins over it, and a token needs a
// command that can fetch a fresh one at every login.
struct AuthCase {
    const char* why;
    const char* file;          // the settings file after its store= line
    const char* authVariable;  // null: unset
    // Compared only when failure is null.
    AuthMechanism expected;
    // Empty when nothing sets auth, as the first case shows.
    const char* origin;   // "<file>" stands for the file's path
    const char* failure;  // null: none; "<file>" stands for the file's path
};

// "PLAIN" from the environment fails even though the file says auth=plain, so values are matched
// case-sensitively and a bad variable is not overridden by the file. oauth2 fails without a
// command, and also when only a password file is given.
const AuthCase kAuthCases[] = {
    {"nothing set: the best the server offers for a password", "", nullptr, AuthMechanism::Auto, "", nullptr},
    {"plain in the file", "auth=plain\n", nullptr, AuthMechanism::Plain, "auth= in <file>", nullptr},
    {"the environment wins over the file", "auth=plain\n", "login", AuthMechanism::Login, "VELLUMIR_AUTH", nullptr},
    {"auto named", "auth=auto\n", nullptr, AuthMechanism::Auto, "auth= in <file>", nullptr},
    {"oauth2 with a password command", "auth=oauth2\npassword-command=token-helper\n", nullptr, AuthMechanism::OAuth2,
     "auth= in <file>", nullptr},
    {"oauth2 from the environment with the file's command", "password-command=token-helper\n", "oauth2",
     AuthMechanism::OAuth2, "VELLUMIR_AUTH", nullptr},
    {"an unknown value in the file", "auth=xoauth2\n", nullptr, AuthMechanism::Auto, "",
     "The auth setting \"xoauth2\" (auth= in <file>) must be auto (a password, in the best way the server offers), "
     "plain (a password, as AUTHENTICATE PLAIN), login (a password, as LOGIN) or oauth2 (an OAuth2 access token "
     "printed by the password command)"},
    {"an unknown value in the environment, whatever the file says", "auth=plain\n", "PLAIN", AuthMechanism::Auto, "",
     "The auth setting \"PLAIN\" (VELLUMIR_AUTH) must be auto (a password, in the best way the server offers), "
     "plain (a password, as AUTHENTICATE PLAIN), login (a password, as LOGIN) or oauth2 (an OAuth2 access token "
     "printed by the password command)"},
    {"oauth2 without a password command: a typed token cannot be renewed", "auth=oauth2\n", nullptr,
     AuthMechanism::Auto, "",
     "The setting auth=oauth2 (auth= in <file>) needs a command that prints the access token, set with "
     "password-command= in <file> (or VELLUMIR_PASSWORD_COMMAND): a token typed once or kept in a file cannot be "
     "renewed when the connection is made again"},
    {"oauth2 with a password file", "password-file=/run/token\n", "oauth2", AuthMechanism::Auto, "",
     "The setting auth=oauth2 (VELLUMIR_AUTH) needs a command that prints the access token, set with "
     "password-command= in <file> (or VELLUMIR_PASSWORD_COMMAND), not a password file (password-file= in <file>): a "
     "token typed once or kept in a file cannot be renewed when the connection is made again"},
};

TEST_F(StoreSettingsTest, TheAuthSettingComesFromTheEnvironmentBeforeTheFile)
{
    const auto withFile = [&](std::string text) {
        for (std::size_t at; (at = text.find("<file>")) != std::string::npos;) {
            text.replace(at, 6, DefaultFile());
        }
        return text;
    };
    for (const AuthCase& c : kAuthCases) {
        SCOPED_TRACE(c.why);
        WriteSettings(std::string("store=imaps://me@mail.example.org\n") + c.file);
        ASSERT_EQ(chmod(DefaultFile().c_str(), 0600), 0);
        env.Set("VELLUMIR_AUTH", c.authVariable ? std::optional<std::string>(c.authVariable) : std::nullopt);
        // A failing case stops here; mechanism and origin are checked only for cases that load.
        if (c.failure != nullptr) {
            EXPECT_EQ(FailureOf(), withFile(c.failure));
            continue;
        }
        const StoreSettings settings = LoadStoreSettings();
        EXPECT_EQ(settings.auth, c.expected);
        EXPECT_EQ(settings.authOrigin, withFile(c.origin));
    }
}

// Files that read as the store at storePath ("<home>" stands for the home directory).
struct ReadSettingsCase {
    const char* why;
    std::string_view file;
    const char* storePath;
};

// The leading bytes these cases call a byte-order mark are skipped before the first line, whatever
// it holds. A file of only those bytes gives the default store, and a key repeated in a comment
// does not count as given twice.
const ReadSettingsCase kReadSettings[] = {
    {"a byte-order mark before the first setting, as some editors write it", "\xef\xbb\xbfstore=/srv/mail\n",
     "/srv/mail"},
    {"a byte-order mark before a comment", "\xef\xbb\xbf# mail\nstore=/srv/mail\n", "/srv/mail"},
    {"a byte-order mark and CRLF line ends", "\xef\xbb\xbfsent-items=Sent\r\nstore=/srv/mail\r\n", "/srv/mail"},
    {"a file of only a byte-order mark", "\xef\xbb\xbf", "<home>/Maildir"},
    {"a setting repeated in a comment is given once", "store=/srv/mail\n# store=/old/mail\n", "/srv/mail"},
};

// Lets googletest print the case's description in place of the raw bytes of its fields.
void PrintTo(const ReadSettingsCase& c, std::ostream* out) { *out << c.why; }

// Inherits the fixture's SetUp, so each parameter runs with a fresh tree and a cleared
// environment.
class ReadSettingsTest : public StoreSettingsTest, public testing::WithParamInterface<ReadSettingsCase> {};

TEST_P(ReadSettingsTest, GiveTheStore)
{
    const ReadSettingsCase& c = GetParam();
    WriteSettings(std::string(c.file));
    std::string expected = c.storePath;
    // Only a leading "<home>" is replaced; 6 is its length.
    if (expected.starts_with("<home>")) {
        expected.replace(0, 6, Home());
    }
    // Loading through FailureOf first turns a StoreError into a failed expectation, rather than an
    // uncaught exception in the next statement.
    EXPECT_EQ(FailureOf(), "no failure") << c.why;
    EXPECT_EQ(LoadStoreSettings().storePath, expected) << c.why;
}

INSTANTIATE_TEST_SUITE_P(Settings, ReadSettingsTest, testing::ValuesIn(kReadSettings));

struct BadSettingsCase {
    const char* why;
    // A string_view keeps the NUL bytes embedded in the "sv" literals below, which a const char*
    // would cut short.
    std::string_view file;
    const char* storeVariable;  // null: unset
    const char* expected;       // part of the message; "<file>" stands for the file's path
};

// Lines in messages are counted from 1, including comments and blank lines. A key given three
// times names only its first two lines, and a NUL byte is shown as \0 in the quoted text.
const BadSettingsCase kBadSettings[] = {
    {"a misspelt key", "stroe=/srv/mail\n", nullptr,
     "Unknown setting \"stroe=/srv/mail\" in <file>, line 1 (the settings are store=, sent-items=, duplicates=, tls=, "
     "tls-ca-file=, "
     "password-file=, password-command=, auth= and folder-prefix=)"},
    {"a line without '='", "# comment\nstore /srv/mail\n", nullptr,
     "Unknown setting \"store /srv/mail\" in <file>, line 2 (the settings are store=, sent-items=, duplicates=, tls=, "
     "tls-ca-file=, "
     "password-file=, password-command=, auth= and folder-prefix=)"},
    {"a relative store", "store=Mail\n", nullptr,
     "The store location \"Mail\" (store= in <file>) is not an absolute path"},
    {"an empty value", "sent-items=\n", nullptr, "The setting sent-items= in <file>, line 1 is empty"},
    {"a Sent Items name that is not UTF-8", "sent-items=Sent\xff\n", nullptr,
     "The Sent Items folder name (sent-items= in <file>) is not UTF-8 text"},
    {"a duplicates value that is neither skip nor keep", "duplicates=no\n", nullptr,
     "The duplicates setting \"no\" (duplicates= in <file>) must be skip (a message that its folder already holds "
     "is not stored again) or keep (every message is stored)"},
    {"a relative store in the environment", "", "Mail",
     "The store location \"Mail\" (VELLUMIR_STORE) is not an absolute path"},
    {"a NUL byte in a key", "sto\0re=/srv/mail\n"sv, nullptr,
     "Unknown setting \"sto\\0re=/srv/mail\" in <file>, line 1 (the settings are store=, sent-items=, duplicates=, "
     "tls=, tls-ca-file=, "
     "password-file=, password-command=, auth= and folder-prefix=)"},
    {"a NUL byte in the store's path", "# mail\nstore=/srv/ma\0il\n"sv, nullptr,
     "The store location \"/srv/ma\\0il\" (store= in <file>) holds a NUL byte"},
    {"another user's home directory", "store=~bob/Mail\n", nullptr,
     "The store location \"~bob/Mail\" (store= in <file>) is not an absolute path: only ~ and ~/... stand for the "
     "home directory"},
    {"another user's home directory in the environment", "", "~bob",
     "The store location \"~bob\" (VELLUMIR_STORE) is not an absolute path: only ~ and ~/... stand for the home "
     "directory"},
    {"a tls value other than required or none", "tls=optional\n", nullptr,
     "The tls setting \"optional\" (tls= in <file>) must be required (encrypted connections only) or none "
     "(plaintext on imap://)"},
    {"a relative CA file", "tls-ca-file=ca.pem\n", nullptr,
     "The file \"ca.pem\" (tls-ca-file= in <file>) is not an absolute path"},
    {"a relative password file", "password-file=secret\n", nullptr,
     "The file \"secret\" (password-file= in <file>) is not an absolute path"},
    {"a folder prefix that is not UTF-8", "folder-prefix=Old\xff\n", nullptr,
     "The folder prefix (folder-prefix= in <file>) is not UTF-8 text"},
    {"a byte-order mark does not hide a misspelt key", "\xef\xbb\xbfstroe=/srv/mail\n", nullptr,
     "Unknown setting \"stroe=/srv/mail\" in <file>, line 1 (the settings are store=, sent-items=, duplicates=, "
     "tls=, tls-ca-file=, password-file=, password-command=, auth= and folder-prefix=)"},
    {"a key given twice: which one was meant is not known", "store=/srv/mail\nsent-items=Sent\nstore=/srv/other\n",
     nullptr, "The setting store= is given twice in <file>, on lines 1 and 3: keep one of them"},
    {"a key given twice with the same value", "# mail\nduplicates=keep\nduplicates=keep\n", nullptr,
     "The setting duplicates= is given twice in <file>, on lines 2 and 3: keep one of them"},
    {"a key given twice, once spelt with spaces", "\xef\xbb\xbftls=none\n\n  tls = required\r\n", nullptr,
     "The setting tls= is given twice in <file>, on lines 1 and 3: keep one of them"},
    {"a key given three times names its first two lines", "folder-prefix=A\nfolder-prefix=B\nfolder-prefix=C\n",
     nullptr, "The setting folder-prefix= is given twice in <file>, on lines 1 and 2: keep one of them"},
};

void PrintTo(const BadSettingsCase& c, std::ostream* out) { *out << c.why; }

class BadSettingsTest : public StoreSettingsTest, public testing::WithParamInterface<BadSettingsCase> {};

TEST_P(BadSettingsTest, AreReportedWithWhereToChangeThem)
{
    const BadSettingsCase& c = GetParam();
    WriteSettings(std::string(c.file));
    // Set only when the case gives a value; SetUp has already unset VELLUMIR_STORE for the other
    // cases.
    if (c.storeVariable != nullptr) {
        env.Set("VELLUMIR_STORE", c.storeVariable);
    }
    std::string expected = c.expected;
    if (const std::size_t at = expected.find("<file>"); at != std::string::npos) {
        expected.replace(at, 6, DefaultFile());
    }
    EXPECT_EQ(FailureOf(), expected) << c.why;
}

INSTANTIATE_TEST_SUITE_P(Settings, BadSettingsTest, testing::ValuesIn(kBadSettings));

TEST_F(StoreSettingsTest, AnUnreadableSettingsFileIsAFailureNotTheDefaults)
{
    WriteSettings("store=/srv/mail\n");
    // 0600 lets only the owner read, so a read as another user should be denied.
    chmod(DefaultFile().c_str(), 0600);
    const std::string file = DefaultFile();
    // The first lambda gives a non-empty text when the file can still be read as the unprivileged
    // user and an empty one otherwise; the second gives the load's failure message.
    const UnprivilegedResult result =
        RunAsUnprivileged([&] { return access(file.c_str(), R_OK) == 0 ? "the settings file stays readable" : ""; },
                          [&] { return FailureOf(); });
    // When the unprivileged run cannot happen, the test is skipped with the reason it gives.
    if (!result.ran) {
        GTEST_SKIP() << result.skipReason;
    }
    EXPECT_EQ(result.output, "Cannot read the settings file " + file + ": Permission denied");
}

// Opening a FIFO for reading waits for a writer that may never come, and a directory has no
// lines: either would keep the store from opening, or stop it for good.
TEST_F(StoreSettingsTest, ASettingsFileThatIsNoRegularFileIsRefusedWithoutWaiting)
{
    // make is a captureless lambda converted to a function pointer. An ASSERT_EQ inside it returns
    // only from the lambda, so the loop goes on after a failed creation.
    struct NotAFile {
        const char* why;
        void (*make)(const std::string& path);
    };
    const NotAFile cases[] = {
        {"a FIFO without a writer", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
        {"a directory", [](const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); }},
    };
    // The settings directory is made once, because each case creates its own special file at
    // DefaultFile().
    tree.Dir("home/.config/vellumir");
    for (const NotAFile& c : cases) {
        SCOPED_TRACE(c.why);
        c.make(DefaultFile());
        EXPECT_EQ(FailureOf(), "Cannot read the settings file " + DefaultFile() + ": it is not a regular file");
        // remove deletes the FIFO or the empty directory, so the next case can create its own at
        // the same path.
        ASSERT_EQ(remove(DefaultFile().c_str()), 0);
    }
}

}  // namespace
