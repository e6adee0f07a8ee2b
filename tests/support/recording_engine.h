// An import engine whose view records what a user would see: rows with the history of their
// progress texts, the progress bar's range and positions, and every drain of the event queue.
// It can press Stop from inside a drain, as the dialog's button would.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/import_engine.h"

class RecordingEngine : public ImportEngine {
public:
    struct Row {
        std::u16string directory;
        std::vector<std::u16string> progress;  // every column-1 text, in order

        // The column-1 text the row shows now.
        std::u16string Progress() const { return progress.empty() ? std::u16string() : progress.back(); }
    };

    // Texts of the two edits.
    std::u16string pathText;
    std::u16string sentText = u"Sent";

    std::vector<Row> rows;
    int clears = 0;
    std::vector<int> editsRead;  // control IDs, in order of reading
    std::vector<std::int32_t> ranges;
    std::vector<std::int32_t> positions;
    int drains = 0;
    std::vector<std::u16string> logLines;  // as the view receives them

    // Stop is pressed during the drain with this number (counting from 1, over the whole run) ...
    std::optional<int> stopAtDrain;
    // ... or during the drain that follows the import pass's progress step to this position.
    std::optional<std::int32_t> stopAtPosition;
    // Runs inside every drain, after the stop rules; gets the drain's number.
    std::function<void(int)> onDrain;
    // Runs when the progress range is set, which happens between the two passes.
    std::function<void()> onRange;

    // Fills the edits and runs DoImport.
    void Run(const std::u16string& path, const std::u16string& sentName = u"Sent");

    // Final texts of every row: column 0 and the column-1 text it shows now.
    std::vector<std::pair<std::u16string, std::u16string>> FinalRows() const;
    const Row* FindRow(const std::u16string& directory) const;

protected:
    void DeleteAllRows() override;
    std::u16string ReadEditText(int controlId) override;
    void InsertRow(std::int32_t row, const std::u16string& directoryText) override;
    void SetRowProgress(std::int32_t row, const std::u16string& progressText) override;
    void SetProgressRange(std::int32_t upper) override;
    void SetProgressPos(std::int32_t position) override;
    void PumpMessages() override;
    void AddLogLine(const std::u16string& line) override;

private:
    bool m_rangeSet = false;  // the analysis pass is over: positions are now steps
    bool m_steppedSinceDrain = false;
};
