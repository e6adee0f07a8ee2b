#include "tests/support/recording_engine.h"

#include <algorithm>

void RecordingEngine::Run(const std::u16string& path, const std::u16string& sentName)
{
    pathText = path;
    sentText = sentName;
    DoImport();
}

std::vector<std::pair<std::u16string, std::u16string>> RecordingEngine::FinalRows() const
{
    std::vector<std::pair<std::u16string, std::u16string>> final;
    for (const Row& row : rows) {
        final.emplace_back(row.directory, row.Progress());
    }
    return final;
}

const RecordingEngine::Row* RecordingEngine::FindRow(const std::u16string& directory) const
{
    const auto found =
        std::find_if(rows.begin(), rows.end(), [&](const Row& row) { return row.directory == directory; });
    return found == rows.end() ? nullptr : &*found;
}

void RecordingEngine::DeleteAllRows()
{
    rows.clear();
    ++clears;
    m_rangeSet = false;
}

std::u16string RecordingEngine::ReadEditText(int controlId)
{
    editsRead.push_back(controlId);
    return controlId == IDC_PATH ? pathText : controlId == IDC_SENT ? sentText : std::u16string();
}

void RecordingEngine::InsertRow(std::int32_t row, const std::u16string& directoryText)
{
    // Like the list control: an index past the end appends.
    const auto index = std::clamp<std::int32_t>(row, 0, static_cast<std::int32_t>(rows.size()));
    rows.insert(rows.begin() + index, Row{directoryText, {}});
}

void RecordingEngine::SetRowProgress(std::int32_t row, const std::u16string& progressText)
{
    if (row >= 0 && row < static_cast<std::int32_t>(rows.size())) {
        rows[static_cast<std::size_t>(row)].progress.push_back(progressText);
    }
}

void RecordingEngine::SetProgressRange(std::int32_t upper)
{
    ranges.push_back(upper);
    m_rangeSet = true;
    if (onRange) {
        onRange();
    }
}

void RecordingEngine::SetProgressPos(std::int32_t position)
{
    positions.push_back(position);
    m_steppedSinceDrain = m_rangeSet;
}

void RecordingEngine::PumpMessages()
{
    ++drains;
    if (stopAtDrain && *stopAtDrain == drains) {
        m_stopRequested = true;
    }
    if (stopAtPosition && m_steppedSinceDrain && positions.back() == *stopAtPosition) {
        m_stopRequested = true;
    }
    m_steppedSinceDrain = false;
    if (onDrain) {
        onDrain(drains);
    }
}

void RecordingEngine::AddLogLine(const std::u16string& line) { logLines.push_back(line); }
