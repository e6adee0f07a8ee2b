/*
 * Edits the store's settings through the folder manager's settings interface: each setting is read
 * with its value and origin, the edits for the store (a directory or a server address), the CA
 * file and the folder prefix are filled, and OK writes back only what differs from what was shown.
 * A setting from the environment is shown read-only and is never written. ShowSettings runs from
 * OnInitDialog and keeps the values shown, which Changes and OnOK compare with; a failed read
 * leaves the dialog open with the failure where the file's path would be.
 */
#include "ui/store_dlg.h"

#include <exception>
#include <tuple>

#include "platform/dialogs/shell.h"
#include "platform/dialogs/win_app.h"
#include "platform/objbase.h"
#include "platform/owned_bstr.h"
#include "resources/resource.h"
#include "store/com_error.h"
#include "store/failure_text.h"
#include "store/oe_interfaces.h"
#include "store/string_conversions.h"

namespace {

// Reads into a buffer one longer than the length, for the terminating zero, then cuts it to the
// count actually copied.
std::u16string TextOf(const CWnd& edit)
{
    const int length = edit.GetWindowTextLengthW();
    std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
    text.resize(static_cast<std::size_t>(edit.GetWindowTextW(text.data(), length + 1)));
    return text;
}

// The scheme tells a server's address from a directory, as the store tells them apart.
bool IsServerAddress(const std::u16string& location)
{
    const auto startsWith = [&](std::u16string_view scheme) {
        if (location.size() < scheme.size()) {
            return false;
        }
        for (std::size_t i = 0; i < scheme.size(); ++i) {
            const char16_t c = location[i];
            if ((c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c) != scheme[i]) {
                return false;
            }
        }
        return true;
    };
    return startsWith(u"imap://") || startsWith(u"imaps://");
}

// The text beside an edit: the origin the store gave for an environment setting, store.conf for a
// setting from the file, otherwise default, or not set when the value is empty.
std::u16string OriginText(StoreSettingSource source, const std::u16string& origin, bool empty)
{
    switch (source) {
    case STORE_SETTING_ENVIRONMENT:
        return u"set by " + origin + u" (not written)";
    case STORE_SETTING_FILE:
        return u"from store.conf";
    default:
        return empty ? u"not set" : u"default";
    }
}

}  // namespace

CStoreDlg::CStoreDlg(CWnd* parent) : CDialog(IDD_STORE, parent) {}

CStoreDlg::~CStoreDlg() = default;

const MessageMap* CStoreDlg::GetThisMessageMap()
{
    static constexpr MessageMapEntry entries[] = {
        MapCommand<&CStoreDlg::OnBnClickedKind>(BN_CLICKED, IDC_STORE_MAILDIR),
        MapCommand<&CStoreDlg::OnBnClickedKind>(BN_CLICKED, IDC_STORE_SERVER),
        MapCommand<&CStoreDlg::OnBnClickedBrowse>(BN_CLICKED, IDC_STORE_BROWSE),
    };
    static const MessageMap map{CDialog::GetThisMessageMap(), entries};
    return &map;
}

void CStoreDlg::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_STORE_MAILDIR, m_maildirButton);
    DDX_Control(dx, IDC_STORE_SERVER, m_serverButton);
    DDX_Control(dx, IDC_STORE_DIRECTORY, m_directoryEdit);
    DDX_Control(dx, IDC_STORE_ADDRESS, m_addressEdit);
    DDX_Control(dx, IDC_STORE_CA_FILE, m_caFileEdit);
    DDX_Control(dx, IDC_STORE_PREFIX, m_prefixEdit);
}

BOOL CStoreDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    ShowSettings();
    return TRUE;
}

void CStoreDlg::ShowSettings()
{
    std::u16string fileLine;
    try {
        // On failure m_settings stays empty, which OnOK checks before it writes.
        if (const HRESULT hr = CoCreateInstance(CLSID_OEFolderManager, nullptr, CLSCTX_ALL, IID_IStoreSettingsFile,
                                                m_settings.ReceiveVoid());
            FAILED(hr)) {
            RaiseError(hr);
        }
        OwnedBstr path;
        if (const HRESULT hr = m_settings->GetSettingsFilePath(path.Receive()); FAILED(hr)) {
            RaiseErrorAfterCall(hr, m_settings.Get(), IID_IStoreSettingsFile);
        }
        fileLine = u"Settings file: " + BstrToWide(path.Get());
        // Read but not shown yet: which edit shows it depends on its kind, decided below.
        m_store = ReadSetting(u"store");
        m_caFile = ShowSetting(u"tls-ca-file", m_caFileEdit, IDC_STORE_CA_FILE_FROM);
        m_prefix = ShowSetting(u"folder-prefix", m_prefixEdit, IDC_STORE_PREFIX_FROM);
    } catch (const std::exception& failure) {
        // The dialog stays, to show the failure; OK meets it again and writes nothing.
        fileLine = FailureText(failure);
    }
    GetDlgItem(IDC_STORE_FILE)->SetWindowTextW(fileLine.c_str());
    // A value without an imap or imaps scheme, an empty one included, is shown as a directory.
    m_shownServer = IsServerAddress(m_store.value);
    CEdit& storeEdit = m_shownServer ? m_addressEdit : m_directoryEdit;
    storeEdit.SetWindowTextW(m_store.value.c_str());
    storeEdit.SetReadOnly(m_store.fromEnvironment);
    GetDlgItem(m_shownServer ? IDC_STORE_ADDRESS_FROM : IDC_STORE_DIRECTORY_FROM)
        ->SetWindowTextW(m_store.origin.c_str());
    (m_shownServer ? m_serverButton : m_maildirButton).SetCheck(BST_CHECKED);
    // The kind of store is the store setting's: fixed with it.
    m_maildirButton.EnableWindow(!m_store.fromEnvironment);
    m_serverButton.EnableWindow(!m_store.fromEnvironment);
    EnableForKind();
}

CStoreDlg::Shown CStoreDlg::ReadSetting(const char16_t* key) const
{
    const OwnedBstr name(SysAllocString(key));
    OwnedBstr value;
    OwnedBstr origin;
    StoreSettingSource source = STORE_SETTING_DEFAULT;
    // A call that leaves source unset gives the default.
    if (const HRESULT hr = m_settings->GetSetting(name.Get(), value.Receive(), &source, origin.Receive()); FAILED(hr)) {
        RaiseErrorAfterCall(hr, m_settings.Get(), IID_IStoreSettingsFile);
    }
    std::u16string text = BstrToWide(value.Get());
    std::u16string originText = OriginText(source, BstrToWide(origin.Get()), text.empty());
    return {std::move(text), std::move(originText), source == STORE_SETTING_ENVIRONMENT};
}

CStoreDlg::Shown CStoreDlg::ShowSetting(const char16_t* key, CEdit& edit, int originId)
{
    Shown shown = ReadSetting(key);
    GetDlgItem(originId)->SetWindowTextW(shown.origin.c_str());
    edit.SetWindowTextW(shown.value.c_str());
    edit.SetReadOnly(shown.fromEnvironment);
    return shown;
}

bool CStoreDlg::ServerChosen() const { return m_serverButton.GetCheck() == BST_CHECKED; }

void CStoreDlg::EnableForKind()
{
    const bool server = ServerChosen();
    m_directoryEdit.EnableWindow(!server);
    // Browse fills the directory edit, so it is off both for a server and for a store fixed by the
    // environment.
    GetDlgItem(IDC_STORE_BROWSE)->EnableWindow(!server && !m_store.fromEnvironment);
    m_addressEdit.EnableWindow(server);
    m_caFileEdit.EnableWindow(server);
    m_prefixEdit.EnableWindow(server);
}

void CStoreDlg::OnBnClickedKind() { EnableForKind(); }

void CStoreDlg::OnBnClickedBrowse()
{
    BROWSEINFOW browse{};
    browse.lpszTitle = u"Pick the Store's Directory";
    // No owner and no root are given; a cancel gives a null item and changes nothing.
    PIDLIST_ABSOLUTE item = SHBrowseForFolderW(&browse);
    if (item == nullptr) {
        return;
    }
    WCHAR path[MAX_PATH];
    if (SHGetPathFromIDListW(item, path)) {
        m_directoryEdit.SetWindowTextW(path);
    }
    // The item list belongs to the shell's allocator and is freed with it, whether or not a path
    // came of it.
    IMalloc* allocator = nullptr;
    if (SUCCEEDED(SHGetMalloc(&allocator))) {
        allocator->Free(item);
        allocator->Release();
    }
}

// Pairs of key and new text, in the order store, tls-ca-file, folder-prefix; an unedited dialog
// gives none. The store is written when its kind or its text changed: a directory switched to a
// server with the same text is still written.
std::vector<std::pair<std::u16string, std::u16string>> CStoreDlg::Changes() const
{
    std::vector<std::pair<std::u16string, std::u16string>> changes;
    const bool server = ServerChosen();
    if (!m_store.fromEnvironment) {
        const std::u16string store = TextOf(server ? m_addressEdit : m_directoryEdit);
        if (server != m_shownServer || store != m_store.value) {
            changes.emplace_back(u"store", store);
        }
    }
    if (!server) {
        return changes;  // the server's settings stay for a later change back
    }
    // Compared with the value shown, so a default left as it is stays unwritten, while clearing a
    // value writes it empty.
    for (const auto& [key, edit, shown] : {std::tuple{u"tls-ca-file", &m_caFileEdit, &m_caFile},
                                           std::tuple{u"folder-prefix", &m_prefixEdit, &m_prefix}}) {
        if (const std::u16string text = TextOf(*edit); !shown->fromEnvironment && text != shown->value) {
            changes.emplace_back(key, text);
        }
    }
    return changes;
}

void CStoreDlg::OnOK()
{
    // Checked before anything is written: an address without its scheme would come back as a
    // directory.
    if (ServerChosen() && !IsServerAddress(TextOf(m_addressEdit))) {
        AfxMessageBox(u"The mail server's address is imaps://user@host or imap://user@host, with :port after the "
                      u"host where the server listens on another port",
                      MB_ICONERROR | MB_OK);
        return;
    }
    const auto changes = Changes();
    try {
        // Without the interface from ShowSettings, a class-not-registered error is shown and the
        // dialog stays open.
        if (!m_settings) {
            RaiseError(REGDB_E_CLASSNOTREG);
        }
        // texts owns every string until the call returns; keys and values hold their pointers, key
        // i paired with value i.
        std::vector<OwnedBstr> texts;
        std::vector<BSTR> keys;
        std::vector<BSTR> values;
        for (const auto& [key, value] : changes) {
            keys.push_back(texts.emplace_back(WideToBstr(key.c_str())).Get());
            values.push_back(texts.emplace_back(WideToBstr(value.c_str())).Get());
        }
        // All changes go in one call, which is made even when there are none.
        if (const HRESULT hr = m_settings->WriteSettings(static_cast<ULONG>(keys.size()), keys.data(), values.data());
            FAILED(hr)) {
            RaiseErrorAfterCall(hr, m_settings.Get(), IID_IStoreSettingsFile);
        }
    } catch (const std::exception& failure) {
        // The dialog stays open with what was typed, to correct it or cancel.
        AfxMessageBox(FailureText(failure).c_str(), MB_ICONERROR | MB_OK);
        return;
    }
    CDialog::OnOK();
}
