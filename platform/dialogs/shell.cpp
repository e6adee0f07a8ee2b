#include "platform/dialogs/shell.h"

#include <QDesktopServices>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QUrl>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/com_object.h"
#include "platform/dialogs/desktop.h"
#include "platform/dialogs/module_state.h"
#include "platform/file_names.h"

// An item identifier here is one block from the shell's allocator: the length of a file-system
// path in UTF-16 units, then the path.
struct ITEMIDLIST {
    DWORD length;
};

namespace {

// The shell's task allocator: the C heap. One object for the process; its count is kept only
// so that references balance.
class TaskAllocator final : public OwnedComObject<ComInterfaces<ComInterface<IMalloc, IID_IMalloc>>, IMalloc> {
public:
    void* Alloc(std::size_t size) override { return std::malloc(size); }
    void Free(void* block) override { std::free(block); }
};

TaskAllocator& Allocator()
{
    static TaskAllocator allocator;
    return allocator;
}

PIDLIST_ABSOLUTE MakeItem(const std::u16string& path)
{
    const std::size_t bytes = sizeof(ITEMIDLIST) + (path.size() + 1) * sizeof(WCHAR);
    void* block = Allocator().Alloc(bytes);
    if (block == nullptr) {
        return nullptr;
    }
    auto* item = static_cast<ITEMIDLIST*>(block);
    item->length = static_cast<DWORD>(path.size());
    std::memcpy(item + 1, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
    return item;
}

std::optional<std::u16string> PickFolderWithQt(const std::u16string& title)
{
    // Not application-modal: the picker has no owner, so the other windows stay usable.
    QFileDialog picker(nullptr, QString::fromStdU16String(title), QStringLiteral("/"));
    picker.setFileMode(QFileDialog::Directory);
    picker.setOption(QFileDialog::ShowDirsOnly);
    picker.setWindowModality(Qt::NonModal);
    QEventLoop loop;
    QObject::connect(&picker, &QDialog::finished, &loop, &QEventLoop::quit);
    picker.show();
    loop.exec();
    if (picker.result() != QDialog::Accepted || picker.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return DecodeFileName(QFile::encodeName(picker.selectedFiles().constFirst()).toStdString());
}

bool OpenUrlWithQt(const std::u16string& url)
{
    return QDesktopServices::openUrl(QUrl(QString::fromStdU16String(url), QUrl::StrictMode));
}

// ShellExecuteW reports success with any value above 32.
constexpr int succeeded = 33;

HINSTANCE ShellResult(int code) { return reinterpret_cast<HINSTANCE>(static_cast<UINT_PTR>(code)); }

}  // namespace

HRESULT SHGetMalloc(IMalloc** allocator)
{
    if (allocator == nullptr) {
        return E_INVALIDARG;
    }
    Allocator().AddRef();
    *allocator = &Allocator();
    return S_OK;
}

PIDLIST_ABSOLUTE SHBrowseForFolderW(BROWSEINFOW* info)
{
    if (info == nullptr || info->pidlRoot != nullptr || info->ulFlags != 0 || info->lpfn != nullptr) {
        return nullptr;
    }
    const std::u16string title = info->lpszTitle == nullptr ? std::u16string() : std::u16string(info->lpszTitle);
    const auto& service = GetDesktopServices().pickFolder;
    std::optional<std::u16string> path;
    {
        LoopScope pickerLoop(LoopKind::Foreign, nullptr);
        path = service ? service(title) : PickFolderWithQt(title);
    }
    return path ? MakeItem(*path) : nullptr;
}

BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE item, LPWSTR path)
{
    if (path == nullptr) {
        return FALSE;
    }
    path[0] = u'\0';
    if (item == nullptr || item->length + 1 > MAX_PATH) {
        return FALSE;
    }
    std::memcpy(path, item + 1, (item->length + 1) * sizeof(WCHAR));
    return TRUE;
}

HINSTANCE ShellExecuteW(HWND, LPCWSTR operation, LPCWSTR file, LPCWSTR, LPCWSTR, int)
{
    if (operation != nullptr && std::u16string_view(operation) != u"open") {
        return ShellResult(SE_ERR_NOASSOC);
    }
    const std::u16string address = file == nullptr ? std::u16string() : std::u16string(file);
    const QUrl url(QString::fromStdU16String(address), QUrl::StrictMode);
    // Only an address with a scheme is opened: a bare path could name a program.
    if (address.empty() || !url.isValid() || url.scheme().isEmpty()) {
        return ShellResult(SE_ERR_FNF);
    }
    const auto& service = GetDesktopServices().openUrl;
    const bool opened = service ? service(address) : OpenUrlWithQt(address);
    return ShellResult(opened ? succeeded : SE_ERR_NOASSOC);
}
