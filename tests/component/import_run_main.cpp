// component_import_run <directory> <Sent name> [<stop at>]: one import run of the engine into the
// store that the component's settings name, with the component loaded by class identifier; with
// a third argument, Stop is pressed once the import pass has stepped that far.
// Prints the engine's log lines, then one line per progress row ("<directory>\t<progress>").
// Exit status: 0 when every row ended "Done", 1 when a row ended otherwise, 2 when the run
// failed.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "tests/support/fixture_tree.h"
#include "tests/support/recording_engine.h"

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s <directory> <Sent name> [<stop at>]\n", argv[0]);
        return 2;
    }
    RecordingEngine engine;
    if (argc == 4) {
        engine.stopAtPosition = std::atoi(argv[3]);
    }
    try {
        engine.Run(Wide(argv[1]), Wide(argv[2]));
    } catch (const std::exception& failure) {
        std::fflush(stdout);
        std::fprintf(stderr, "import failed: %s\n", failure.what());
        return 2;
    }
    std::fflush(stdout);
    std::printf("\n");
    bool allDone = true;
    for (const auto& [directory, progress] : engine.FinalRows()) {
        std::printf("%s\t%s\n", Narrow(directory).c_str(), Narrow(progress).c_str());
        allDone = allDone && (progress == u"Done" || directory == u"Analyzing...");
    }
    return allDone ? 0 : 1;
}
