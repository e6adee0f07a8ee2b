// component_delivery_benchmark [messages] [directory]: how long the store takes to deliver
// small messages and make them durable, with the batched flushes the store uses and, for
// comparison, with one flush per message. Not a test: run it by hand, on the disk of interest
// (the directory defaults to the system's temporary directory).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "component/maildir/maildir_store.h"

namespace {

using vellumir::component::BatchLimits;
using vellumir::component::MaildirStore;
using vellumir::component::StoreSettings;

std::string Message(int number)
{
    return "From: someone@example.org\r\nTo: you@example.org\r\nSubject: message " + std::to_string(number) +
           "\r\nDate: Mon, 5 Jan 2004 10:00:00 +0000\r\n\r\n" + std::string(1500, 'x') + "\r\n";
}

double DeliverSeconds(const std::filesystem::path& root, int messages, BatchLimits limits)
{
    const auto start = std::chrono::steady_clock::now();
    {
        MaildirStore store(StoreSettings{root.string(), u"Sent Items", "(none)"}, limits);
        store.Open();
        const LONG folder = store.CreateFolder(MaildirStore::kRootId, u"Bench")->id;
        for (int i = 0; i < messages; ++i) {
            store.Deliver(folder, Message(i));
        }
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    const int messages = argc > 1 ? std::atoi(argv[1]) : 50000;
    const std::filesystem::path base =
        argc > 2 ? std::filesystem::path(argv[2]) : std::filesystem::temp_directory_path();
    const std::filesystem::path root = base / "vellumir-delivery-benchmark";
    std::filesystem::remove_all(root);

    const BatchLimits defaults = vellumir::component::kDefaultBatchLimits;
    for (const BatchLimits limits :
         {defaults, BatchLimits{static_cast<std::size_t>(messages), defaults.bytes * 1024}}) {
        const double seconds = DeliverSeconds(root / "batched", messages, limits);
        std::printf("%d messages, batches of up to %zu messages: %.2f s\n", messages, limits.messages, seconds);
        std::filesystem::remove_all(root / "batched");
    }
    const int single = messages < 2000 ? messages : 2000;
    const double flushed = DeliverSeconds(root / "flushed", single, BatchLimits{1, 1});
    std::printf("%d messages, one flush each: %.2f s (%.2f s for %d at that rate)\n", single, flushed,
                flushed * messages / single, messages);
    std::filesystem::remove_all(root);
    return 0;
}
