/*
 * Keeps one run's store figures. Reset clears them; Watch, on its first call that finds a store in
 * g_folderManager, connects the message counter and asks for the duplicate-count interface.
 * Release reads the duplicate count before dropping the store, and Messages reports the counter's
 * tally.
 */
#include "engine/run_count.h"

#include "store/holders.h"

void RunCount::Reset()
{
    m_counterTried = false;
    m_countingWorked = false;
    m_messageCounter.Reset();
    m_duplicates = ComPtr<IStoreDuplicates>();
    m_alreadyThere.reset();
}

void RunCount::Watch()
{
    if (m_counterTried || g_folderManager.IsEmpty()) {
        return;
    }
    m_counterTried = true;
    m_countingWorked =
        m_counterConnection.Connect(g_folderManager.GetInterfacePtr(), IID_IOEFolderManagerEvents, &m_messageCounter);
    m_duplicates = g_folderManager.As<IStoreDuplicates>();
}

void RunCount::Release()
{
    LONGLONG count = 0;
    if (m_duplicates && SUCCEEDED(m_duplicates->GetDuplicateCount(&count))) {
        m_alreadyThere = count;
    }
    m_duplicates = ComPtr<IStoreDuplicates>();
    // g_folderManager lets go first, so the reference the connection holds is the one still
    // keeping the store until Disconnect releases it.
    g_folderManager = OEFolderManagerWrapper();
    m_counterConnection.Disconnect();
}

std::optional<std::int64_t> RunCount::Messages() const
{
    if (!m_counterTried) {
        return 0;  // no store instance was had, so none can have made a message
    }
    if (!m_countingWorked) {
        return std::nullopt;
    }
    return m_messageCounter.Count();
}
