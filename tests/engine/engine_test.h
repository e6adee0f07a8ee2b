// What the engine tests share: a scripted store, a fixture tree, a recording view, and helpers
// that spell the texts a user sees.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "store/com_error.h"
#include "tests/support/fake_store.h"
#include "tests/support/fixture_tree.h"
#include "tests/support/recording_engine.h"
#include "tests/support/stdout_capture.h"

namespace engine_test {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Pair;

// "(0 / n)" ... "(n-1 / n)" and then the final text: a directory walked to its end.
std::vector<std::u16string> Steps(int count, const std::u16string& final);
std::vector<std::u16string> StepsUpTo(int last, int count);

std::string Processing(const std::string& path);
std::string Processed(const std::string& path, int messages);

enum class Placement { Last, NotLast };

// Makes an entry (a directory or an empty file) named prefix + a number in parent, trying numbers
// until the platform's enumeration yields it where asked. Gives the name, or none when no number
// out of many would do on this file system.
std::optional<std::string> PlaceEntry(FixtureTree& tree, const std::string& parent, const std::string& prefix,
                                      bool directory, Placement where);

// Position of name in the enumeration of the directory.
int IndexOf(const std::u16string& directory, const std::u16string& name);

int OpenDescriptors();

class EngineTest : public ::testing::Test {
protected:
    // Runs an import over path with the Sent name, capturing standard output into log.
    void Run(const std::u16string& path, const std::u16string& sentName = u"Sent");
    // Runs and expects the run to leave with com_error; gives it.
    std::optional<com_error> RunExpectingFailure(const std::u16string& path, const std::u16string& sentName = u"Sent");
    void ExpectBalanced();

    std::u16string W(std::string_view relative) const { return tree.WidePath(relative); }
    std::string N(std::string_view relative) const { return tree.Path(relative); }
    std::vector<std::u16string> MessagesIn(const std::vector<std::u16string>& folder) const;

    // Declared first, so that it goes last: it empties g_folderManager before its objects go.
    fake::FakeStore store;
    FixtureTree tree;
    RecordingEngine engine;
    std::string log;
};

}  // namespace engine_test
