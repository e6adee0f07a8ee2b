// What a front end tells at the end of a run besides the rows: the messages the store took, and
// those it took without storing since their folders held them already.
//
// The counter listens to the store's folder manager from the first drain that finds one until
// Release; it holds the store as long, so the store's last release, where it makes the run
// durable (and may still tell of messages), happens in Release.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/message_counter.h"
#include "platform/com_ptr.h"
#include "store/store_duplicates.h"

class RunCount {
public:
    RunCount() = default;
    RunCount(const RunCount&) = delete;
    RunCount& operator=(const RunCount&) = delete;
    ~RunCount() = default;

    // Forgets the last run; at the start of each.
    void Reset();
    // Starts listening to g_folderManager once it holds a store; called from every drain.
    void Watch();
    // Reads what the store tells at the end, then lets the store go: g_folderManager's hold on it
    // and the counter's.
    void Release();

    // In the store: 0 when the run had no store, unknown when the store tells no new messages.
    std::optional<std::int64_t> Messages() const;
    // Unknown when the store does not tell.
    std::optional<std::int64_t> AlreadyThere() const { return m_alreadyThere; }

private:
    StoreMessageCounter m_messageCounter;
    EventConnection m_counterConnection;    // after the counter: undone before the counter goes
    ComPtr<IStoreDuplicates> m_duplicates;  // released with the store, the count read first
    std::optional<std::int64_t> m_alreadyThere;
    bool m_counterTried = false;
    bool m_countingWorked = false;
};
