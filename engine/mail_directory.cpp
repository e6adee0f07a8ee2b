/*
 * Builds source folder trees by listing directories. FoldersIn looks at each entry of one
 * directory. Directories ending in ".sbd" are held aside as holders of sub-folders. Other
 * directories count as Maildir folders when they contain cur/, and files count as mbox folders
 * when their first bytes say so. Each folder made then takes its NAME.sbd/ as its children, by
 * recursing through FoldersIn, and a NAME.sbd/ left over becomes a folder without messages of its
 * own. Each entry passed over adds a line to the notes of the tree's top, which every level gets
 * by reference.
 */
#include "engine/mail_directory.h"

#include <algorithm>
#include <array>
#include <set>
#include <string_view>

#include "engine/directory_listing.h"
#include "platform/wide_print.h"

namespace {

constexpr std::u16string_view kSubFolders = u".sbd";

void SkipNotMail(const std::u16string& path, std::vector<std::u16string>& notes)
{
    notes.push_back(FormatWide(u"Skipping %s: not a mail folder\n", path.c_str()));
}

// path serves both as the row text and as the file to read; MboxFolders rewrites the row text for
// a single file.
SourceFolder MboxFolder(std::u16string name, const std::u16string& path)
{
    SourceFolder folder;
    folder.name = std::move(name);
    folder.path = path;
    folder.messages = SourceFolder::Messages::Mbox;
    folder.messagePath = path;
    return folder;
}

// Declared ahead because AddSubFolders and FoldersIn call each other.
std::vector<SourceFolder> FoldersIn(const std::u16string& directory, std::vector<std::u16string>& notes);

// NAME.sbd/ beside the folder NAME holds its sub-folders.
void AddSubFolders(SourceFolder& folder, const std::set<std::u16string>& subFolderDirectories,
                   const std::u16string& directory, std::vector<std::u16string>& notes)
{
    // Example: the folder "Inbox" looks for "Inbox.sbd" among this directory's .sbd directories,
    // and a match is walked as a directory of its own.
    const std::u16string subFolders = folder.name + std::u16string(kSubFolders);
    if (subFolderDirectories.contains(subFolders)) {
        folder.children = FoldersIn(directory + u'/' + subFolders, notes);
    }
}

std::vector<SourceFolder> FoldersIn(const std::u16string& directory, std::vector<std::u16string>& notes)
{
    const std::optional<std::vector<DirectoryEntry>> entries = ListDirectory(directory);
    // A directory that cannot be listed yields no folders, only a note; at the top this leaves an
    // empty tree.
    if (!entries) {
        notes.push_back(FormatWide(u"Skipping %s: cannot list it\n", directory.c_str()));
        return {};
    }
    std::set<std::u16string> files;
    std::set<std::u16string> subFolderDirectories;
    // This first pass lets the second one ask whether a NAME.sbd/ or a NAME.msf lies beside any
    // entry, whatever the listing order.
    for (const DirectoryEntry& entry : *entries) {
        (entry.directory ? subFolderDirectories : files).insert(entry.name);
    }
    // Only directories ending in ".sbd" stay; any other directory is judged in the second pass as
    // a possible Maildir folder.
    std::erase_if(subFolderDirectories,
                  [](const std::u16string& name) { return !std::u16string_view(name).ends_with(kSubFolders); });
    std::set<std::u16string> foldersMade;
    std::vector<SourceFolder> folders;
    for (const DirectoryEntry& entry : *entries) {
        const std::u16string path = directory + u'/' + entry.name;
        if (entry.directory) {
            // A NAME.sbd/ is never a folder by itself here; it is reached through AddSubFolders or
            // through the loop after this one.
            if (subFolderDirectories.contains(entry.name)) {
                continue;
            }
            // A directory without cur/ is skipped together with everything under it.
            if (!IsDirectory(path + u"/cur")) {
                SkipNotMail(path, notes);
                continue;
            }
            SourceFolder folder;
            folder.name = entry.name;
            folder.path = path;
            folder.messages = SourceFolder::Messages::MessageFiles;
            folder.messagePath = path + u"/cur";
            AddSubFolders(folder, subFolderDirectories, directory, notes);
            foldersMade.insert(folder.name);
            folders.push_back(std::move(folder));
            continue;
        }
        // Thunderbird's own files, .msf summaries included, are passed over without a note.
        if (IsThunderbirdOwnFile(entry.name)) {
            continue;
        }
        const FileKind kind = KindOfMailFile(path);
        // An empty file counts as a folder only with its summary beside it: "Trash" of zero bytes
        // beside "Trash.msf" is kept, and without "Trash.msf" it is noted and skipped. A file that
        // cannot be opened or read comes back as Mbox and is kept.
        if (kind == FileKind::NotMail || (kind == FileKind::EmptyFile && !files.contains(entry.name + u".msf"))) {
            SkipNotMail(path, notes);
            continue;
        }
        SourceFolder folder = MboxFolder(entry.name, path);
        AddSubFolders(folder, subFolderDirectories, directory, notes);
        foldersMade.insert(folder.name);
        folders.push_back(std::move(folder));
    }
    // A NAME.sbd/ without a folder NAME beside it (a parent folder that holds no mail of its own).
    for (const std::u16string& subFolders : subFolderDirectories) {
        // Example: "Archives.sbd" gives the name "Archives"; the ends_with filter above makes sure
        // the suffix is there to cut.
        const std::u16string name = subFolders.substr(0, subFolders.size() - kSubFolders.size());
        // A NAME.sbd/ already taken as the children of NAME is not walked a second time.
        if (!foldersMade.contains(name)) {
            SourceFolder folder;
            folder.name = name;
            folder.path = directory + u'/' + subFolders;
            // Such a folder keeps Messages::None, and its row shows the .sbd directory.
            folder.children = FoldersIn(folder.path, notes);
            folders.push_back(std::move(folder));
        }
    }
    // Compares UTF-16 code units, so "Zeta" sorts before "alpha" and the listing's own order does
    // not matter.
    std::sort(folders.begin(), folders.end(),
              [](const SourceFolder& a, const SourceFolder& b) { return a.name < b.name; });
    return folders;
}

std::u16string WithoutMboxSuffix(const std::u16string& name)
{
    constexpr std::u16string_view suffix = u".mbox";
    // A name that is exactly ".mbox" keeps its suffix, since cutting it would leave an empty
    // folder name.
    const bool strip = name.size() > suffix.size() && std::u16string_view(name).ends_with(suffix);
    return strip ? name.substr(0, name.size() - suffix.size()) : name;
}

}  // namespace

bool IsThunderbirdOwnFile(const std::u16string& name)
{
    constexpr std::array<std::u16string_view, 7> kOwnFiles{u"filterlog.html",  u"msgFilterRules.dat", u"popstate.dat",
                                                           u"folderTree.json", u"virtualFolders.dat", u"session.json",
                                                           u"panacea.dat"};
    return std::u16string_view(name).ends_with(u".msf") ||
           std::find(kOwnFiles.begin(), kOwnFiles.end(), name) != kOwnFiles.end();
}

SourceFolder MailDirectoryFolders(const std::u16string& path)
{
    SourceFolder top;
    top.path = path;
    // Notes from every depth gather in this one vector.
    top.children = FoldersIn(path, top.notes);
    return top;
}

SourceFolder MboxFolders(const std::u16string& path)
{
    SourceFolder top;
    top.path = path;
    // A path that is not a directory is taken as one mbox file without checking its kind here;
    // FolderMessages checks it when the folder is read.
    if (!IsDirectory(path)) {
        // The top's row names the file; the folder's, below it, the store folder the file fills.
        SourceFolder folder = MboxFolder(WithoutMboxSuffix(LastComponent(path)), path);
        // Example: "/mail/Saved.mbox" shows the row "/mail/Saved.mbox as folder Saved", while
        // messagePath still names the file.
        folder.path = FormatWide(u"%s as folder %s", path.c_str(), folder.name.c_str());
        top.children.push_back(std::move(folder));
        return top;
    }
    const std::optional<std::vector<DirectoryEntry>> entries = ListDirectory(path);
    if (!entries) {
        top.notes.push_back(FormatWide(u"Skipping %s: cannot list it\n", path.c_str()));
        return top;
    }
    for (const DirectoryEntry& entry : *entries) {
        const std::u16string filePath = path + u'/' + entry.name;
        // Unlike FoldersIn, this loop walks no sub-directories and only notes them as skipped, and
        // it keeps an empty file, or one it cannot read, as a folder.
        if (entry.directory || KindOfMailFile(filePath) == FileKind::NotMail) {
            SkipNotMail(filePath, top.notes);
            continue;
        }
        // No sorting here: the folders follow the listing's order.
        top.children.push_back(MboxFolder(WithoutMboxSuffix(entry.name), filePath));
    }
    return top;
}
