/*
 * Defines the engine tests' shared helpers. Some spell the progress texts and log lines a run is
 * expected to produce. Others create entries until the platform's directory enumeration puts one
 * in the wanted place, and count open descriptors. The EngineTest methods run the RecordingEngine
 * with standard output captured into log, and check afterwards that the store and g_folderManager
 * hold nothing left over.
 */
#include "tests/engine/engine_test.h"

#include <algorithm>
#include <filesystem>
#include <unistd.h>

#include "store/com_error.h"

namespace engine_test {

namespace {

// Widens each byte into one UTF-16 unit, which is right only for ASCII text such as the digits and
// punctuation built here.
std::u16string Ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

}  // namespace

// StepsUpTo(2, 5) gives "(0 / 5)", "(1 / 5)" and "(2 / 5)"; a negative last gives none.
std::vector<std::u16string> StepsUpTo(int last, int count)
{
    std::vector<std::u16string> steps;
    for (int begun = 0; begun <= last; ++begun) {
        steps.push_back(Ascii("(" + std::to_string(begun) + " / " + std::to_string(count) + ")"));
    }
    return steps;
}

std::vector<std::u16string> Steps(int count, const std::u16string& final)
{
    // Steps(3, f) is StepsUpTo(2, 3) followed by f.
    std::vector<std::u16string> steps = StepsUpTo(count - 1, count);
    steps.push_back(final);
    return steps;
}

std::string Processing(const std::string& path) { return "Processing " + path + "\n"; }

std::string Processed(const std::string& path, int messages)
{
    return "Processed " + path + " (" + std::to_string(messages) + " messages)\n";
}

int IndexOf(const std::u16string& directory, const std::u16string& name)
{
    const std::vector<std::u16string> entries = ListEntries(directory);
    const auto found = std::find(entries.begin(), entries.end(), name);
    return found == entries.end() ? -1 : static_cast<int>(found - entries.begin());
}

std::optional<std::string> PlaceEntry(FixtureTree& tree, const std::string& parent, const std::string& prefix,
                                      bool directory, Placement where)
{
    // A name that already exists is skipped. Otherwise the entry is made and kept if whether it
    // lists last matches where; if not, it is removed before the next number is tried.
    for (int number = 0; number < 200; ++number) {
        const std::string name = prefix + std::to_string(number);
        const std::string relative = parent.empty() ? name : parent + "/" + name;
        if (std::filesystem::exists(tree.Path(relative))) {
            continue;
        }
        const std::string path = directory ? tree.Dir(relative) : tree.File(relative);
        const std::vector<std::u16string> entries = ListEntries(tree.WidePath(parent));
        // An empty listing counts as not last.
        const bool last = !entries.empty() && entries.back() == Wide(name);
        if (last == (where == Placement::Last)) {
            return name;
        }
        std::filesystem::remove(path);
    }
    return std::nullopt;
}

int OpenDescriptors()
{
    int count = 0;
    // The count includes the descriptor the iterator itself holds open while it lists the
    // directory.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

void EngineTest::Run(const std::u16string& path, const std::u16string& sentName)
{
    // The capture lives for the whole run, and log is read from it before it goes out of scope.
    const StdoutCapture capture;
    engine.Run(path, sentName);
    log = capture.Text();
}

// An exception other than com_error propagates and leaves log unchanged; on return or a com_error,
// log gets the captured output.
std::optional<com_error> EngineTest::RunExpectingFailure(const std::u16string& path, const std::u16string& sentName)
{
    const StdoutCapture capture;
    std::optional<com_error> failure;
    try {
        engine.Run(path, sentName);
    } catch (const com_error& error) {
        failure = error;
    }
    log = capture.Text();
    return failure;
}

void EngineTest::ExpectBalanced()
{
    EXPECT_TRUE(g_folderManager.IsEmpty());
    EXPECT_THAT(store.Unbalanced(), IsEmpty());
    EXPECT_EQ(store.ObjectsAlive(), 0);
}

std::vector<std::u16string> EngineTest::MessagesIn(const std::vector<std::u16string>& folder) const
{
    // An unknown folder gives an empty list, the same as an empty folder.
    const std::optional<LONG> id = store.FindFolder(folder);
    return id ? store.Messages(*id) : std::vector<std::u16string>{};
}

}  // namespace engine_test
