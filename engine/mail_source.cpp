/*
 * Hands out one folder's messages lazily. FolderMessages opens the mbox file, or lists the message
 * directory, at the first Next call. It then keeps the file handle, reader and listing, returning
 * one message per call until End. It holds a reference to the SourceFolder, so that folder must
 * outlive it.
 */
#include "engine/mail_source.h"

#include "engine/directory_listing.h"

namespace {

std::u16string NumberText(std::int32_t number)
{
    // The digits are ASCII, so widening each char to char16_t gives the same text.
    const std::string digits = std::to_string(number);
    return std::u16string(digits.begin(), digits.end());
}

}  // namespace

std::u16string LastComponent(const std::u16string& path)
{
    const std::size_t slash = path.find_last_of(u'/');
    // Only '/' separates components, so "a/b/Inbox" gives "Inbox" while a path with backslashes
    // alone comes back whole.
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

FolderMessages::FolderMessages(const SourceFolder& folder)
    : m_folder(folder), m_mboxName(LastComponent(folder.messagePath))
{
}

FolderMessages::Result FolderMessages::Next(SourceMessage& message, bool keep)
{
    // The reset keeps fields of the previous message out of a result that is not Message.
    message = SourceMessage();
    switch (m_folder.messages) {
    case SourceFolder::Messages::Mbox:
        return NextInMbox(message, keep);
    case SourceFolder::Messages::MessageFiles:
        return NextFile(message);
    case SourceFolder::Messages::None:
        break;
    }
    // A folder with Messages::None, such as one made for a NAME.sbd/ alone, ends at once.
    return Result::End;
}

std::u16string FolderMessages::FailedName() const
{
    return m_folder.messages == SourceFolder::Messages::Mbox ? m_mboxName : m_folder.messagePath;
}

FolderMessages::Result FolderMessages::NextInMbox(SourceMessage& message, bool keep)
{
    if (!m_file) {
        // A file that was not checked before, given as an mbox by its user: envelope lines further
        // on in a file of another kind would make messages of parts of it.
        if (KindOfMailFile(m_folder.messagePath) == FileKind::NotMail) {
            return Result::NotMbox;
        }
        // With share mode 0 the open fails while another holder has the file open, and the folder
        // then reports CannotOpen.
        m_file = std::make_unique<FileHandle>(
            CreateFileW(m_folder.messagePath.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        if (!m_file->IsValid()) {
            return Result::CannotOpen;
        }
        m_reader.emplace(m_file->Get());
    }
    // After a failed open, m_file stays set but no reader was made, so each later call answers
    // CannotOpen again without retrying.
    if (!m_reader) {
        return Result::CannotOpen;
    }
    MboxReader::Message read;
    switch (m_reader->Next(read, keep)) {
    case MboxReader::Result::End:
        return Result::End;
    case MboxReader::Result::ReadFailed:
        return Result::ReadFailed;
    case MboxReader::Result::Message:
        break;
    }
    // Numbering runs from 1 within this folder: the third message of the file "Inbox" is
    // "Inbox:3".
    message.name = m_mboxName + u':' + NumberText(++m_number);
    message.bytes = std::move(read.bytes);
    message.size = read.size;
    message.tooLarge = read.tooLarge;
    return Result::Message;
}

FolderMessages::Result FolderMessages::NextFile(SourceMessage& message)
{
    if (!m_files) {
        const std::optional<std::vector<DirectoryEntry>> entries = ListDirectory(m_folder.messagePath);
        if (!entries) {
            return Result::CannotOpen;
        }
        m_files.emplace();
        for (const DirectoryEntry& entry : *entries) {
            // Directories under cur/ are no messages; the files keep the listing's order and are
            // not read here.
            if (!entry.directory) {
                m_files->push_back(entry.name);
            }
        }
    }
    if (m_next == m_files->size()) {
        return Result::End;
    }
    message.name = (*m_files)[m_next++];
    message.inFile = true;
    return Result::Message;
}
