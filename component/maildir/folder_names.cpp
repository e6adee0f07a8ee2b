#include "component/maildir/folder_names.h"

#include "platform/utf8.h"

namespace vellumir::component {

namespace {

constexpr std::size_t kMaxNameBytes = 255;

bool HasControlCharacter(std::u16string_view name)
{
    for (char16_t unit : name) {
        if (unit < 0x20) {
            return true;
        }
    }
    return false;
}

bool IsReservedName(std::u16string_view name)
{
    return name.empty() || name == u"." || name == u".." || name == u".maildir";
}

}  // namespace

bool IsInboxName(std::u16string_view name)
{
    constexpr std::u16string_view inbox = u"inbox";
    if (name.size() != inbox.size()) {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        char16_t unit = name[i];
        if (unit >= u'A' && unit <= u'Z') {
            unit = static_cast<char16_t>(unit - u'A' + u'a');
        }
        if (unit != inbox[i]) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> DiskNameOf(std::u16string_view name, NameLevel level)
{
    if (IsReservedName(name) || HasControlCharacter(name) || name.find(u'/') != std::u16string_view::npos) {
        return std::nullopt;
    }
    // The server refuses a top-level name that starts with '~' (it would read as a home
    // directory) and lists such a directory as not selectable.
    if (level == NameLevel::TopLevel && name.front() == u'~') {
        return std::nullopt;
    }
    std::optional<std::string> diskName = Utf16ToUtf8(name);
    if (!diskName || diskName->size() > kMaxNameBytes) {
        return std::nullopt;
    }
    return diskName;
}

std::optional<std::u16string> FolderNameOf(std::string_view diskName, NameLevel level)
{
    std::optional<std::u16string> name = Utf8ToUtf16(diskName);
    if (!name || !DiskNameOf(*name, level)) {
        return std::nullopt;
    }
    return name;
}

}  // namespace vellumir::component
