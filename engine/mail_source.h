// The sources of mail other than an export tree (a Thunderbird mail directory, mbox files, a
// whole profile made of several mail directories), as the import run walks them: a tree of
// folders, and per folder its messages one at a time. The run takes them in the same order of
// calls as the walk of an export tree, so rows, progress, Stop, target folders and the store
// calls are the same for every source.
//
// A source is built once per run as a SourceFolder tree. Its top stands for the store's root
// folder; each child below it becomes the store folder of its name under its parent's (at the top,
// "Inbox" and the Sent name are resolved as an export tree's top-level directories are). A
// source made of several mail directories puts the folders of each under a top of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/mbox_reader.h"
#include "engine/scoped_handles.h"

struct SourceFolder {
    enum class Messages { None, Mbox, MessageFiles };

    std::u16string name;  // the store folder's name under its parent's; the top's is not used
    std::u16string path;  // what its row and log lines show
    Messages messages = Messages::None;
    // Mbox: the mbox file. MessageFiles: the directory whose every regular file is one message
    // (a Maildir folder's cur/).
    std::u16string messagePath;
    std::vector<SourceFolder> children;  // walked after the folder's own messages
    // The top's alone: a log line for each file, directory or account the source passed over while
    // it was built, written when the run starts.
    std::vector<std::u16string> notes;
};

struct SourceMessage {
    // In log lines: "<mbox file>:<n>", n from 1; a message file's own name.
    std::u16string name;
    // A message of an mbox: its bytes, unchanged (empty when too large).
    std::string bytes;
    std::uint64_t size = 0;
    bool tooLarge = false;
    // A message file in the folder's messagePath, named name, which the run reads itself.
    bool inFile = false;
};

// The messages of one folder, in order.
class FolderMessages {
public:
    // NotMbox: an mbox folder's file does not start as an mbox; none of it is read.
    enum class Result { Message, End, CannotOpen, ReadFailed, NotMbox };

    explicit FolderMessages(const SourceFolder& folder);

    // keep false: only finds the message (for counting), its bytes not kept.
    Result Next(SourceMessage& message, bool keep);
    // The name of what a CannotOpen or ReadFailed was about: the mbox file or the directory.
    std::u16string FailedName() const;

private:
    Result NextInMbox(SourceMessage& message, bool keep);
    Result NextFile(SourceMessage& message);

    const SourceFolder& m_folder;
    std::u16string m_mboxName;
    std::unique_ptr<FileHandle> m_file;
    std::optional<MboxReader> m_reader;
    std::optional<std::vector<std::u16string>> m_files;  // the message files, listed at the first call
    std::size_t m_next = 0;
    std::int32_t m_number = 0;
};

// The last component of path.
std::u16string LastComponent(const std::u16string& path);
