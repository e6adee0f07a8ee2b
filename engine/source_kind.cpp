#include "engine/source_kind.h"

#include <algorithm>

#include "engine/directory_listing.h"
#include "engine/mail_directory.h"

namespace {

bool MarksMailDirectory(const DirectoryEntry& entry)
{
    const std::u16string_view name = entry.name;
    if (entry.directory) {
        return name.ends_with(u".sbd");
    }
    return name.ends_with(u".msf") || name == u"msgFilterRules.dat" || name == u"popstate.dat";
}

bool HoldsOnlyMboxFiles(const std::vector<DirectoryEntry>& entries)
{
    bool anyFile = false;
    for (const DirectoryEntry& entry : entries) {
        if (entry.directory) {
            continue;
        }
        if (!std::u16string_view(entry.name).ends_with(u".mbox")) {
            return false;
        }
        anyFile = true;
    }
    return anyFile;
}

}  // namespace

SourceKind DetectSourceKind(const std::u16string& path)
{
    const PathKind kind = KindOfPath(path);
    // A file that is no mbox cannot be imported as one: the export tree's walk says it cannot
    // open it as a directory, as it always has.
    if (kind == PathKind::File && KindOfMailFile(path) == FileKind::Mbox) {
        return SourceKind::Mbox;
    }
    // Nothing there, or a directory that cannot be listed: walked as an export tree, whose row
    // says so as it always has.
    const std::optional<std::vector<DirectoryEntry>> entries =
        kind == PathKind::Directory ? ListDirectory(path) : std::nullopt;
    if (!entries) {
        return SourceKind::ExportTree;
    }
    const auto has = [&entries](auto predicate) { return std::any_of(entries->begin(), entries->end(), predicate); };
    if (has([](const DirectoryEntry& entry) { return !entry.directory && entry.name == u"prefs.js"; })) {
        return SourceKind::Profile;
    }
    if (has(MarksMailDirectory)) {
        return SourceKind::MailDirectory;
    }
    return HoldsOnlyMboxFiles(*entries) ? SourceKind::Mbox : SourceKind::ExportTree;
}

std::optional<SourceKind> SourceKindNamed(std::string_view name)
{
    if (name == "export") {
        return SourceKind::ExportTree;
    }
    if (name == "profile") {
        return SourceKind::Profile;
    }
    if (name == "maildir") {
        return SourceKind::MailDirectory;
    }
    if (name == "mbox") {
        return SourceKind::Mbox;
    }
    return std::nullopt;
}
