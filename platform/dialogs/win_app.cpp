/*
 * Runs the application object on top of Qt. AfxWinMain makes the Qt application with only a
 * program name. AfxWinInit then records the resource module in the shared module state and names
 * the Qt application from the module's version block. After that, the registered CWinApp runs
 * InitInstance and then either Run or ExitInstance. The CWinApp constructor registers itself in
 * the module state, which is how AfxGetApp, AfxGetMainWnd and AfxMessageBox find it, and
 * AfxWinTerm clears the state's pacer, icons and bitmaps before the Qt application is destroyed.
 * Message boxes go to the desktop service when one is set, else to a local Qt dialog.
 */
#include "platform/dialogs/win_app.h"

#include <QApplication>
#include <QMessageBox>

#include "platform/dialogs/desktop.h"
#include "platform/dialogs/module_state.h"
#include "platform/dialogs/paint_pacer.h"
#include "platform/dialogs/qt_application.h"

namespace {

QString ToQString(std::u16string_view text)
{
    // fromUtf16 takes the length explicitly, so the view needs no terminating null.
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

QMessageBox::Icon MessageIcon(UINT type)
{
    // Only the icon bits pick the icon. For example, MB_ICONWARNING | MB_OK gives 0x30 & 0xF0 =
    // 0x30, which is Warning, and a type with no icon bits gives NoIcon.
    switch (type & MB_ICONMASK) {
    case MB_ICONERROR:
        return QMessageBox::Critical;
    case MB_ICONWARNING:
        return QMessageBox::Warning;
    case MB_ICONINFORMATION:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

int ShowMessageBox(const std::u16string& text, const std::u16string& caption, UINT type)
{
    QMessageBox box(MessageIcon(type), ToQString(caption), ToQString(text), QMessageBox::Ok);
    box.exec();
    // The box has only an OK button, so IDOK is returned however it is closed.
    return IDOK;
}

QString VersionText(const WORD (&version)[4])
{
    return QStringLiteral("%1.%2.%3.%4").arg(version[0]).arg(version[1]).arg(version[2]).arg(version[3]);
}

}  // namespace

CWinApp::CWinApp(LPCWSTR appName)
{
    if (appName != nullptr) {
        m_appName = appName;
        // m_pszAppName points into m_appName, so it stays valid while this object lives. A null
        // appName leaves it null, and AfxMessageBox then falls back to Qt's application name.
        m_pszAppName = m_appName.c_str();
    }
    // A CWinApp constructed later replaces the one registered before it.
    GetModuleState().app = this;
}

CWinApp::~CWinApp()
{
    // Clearing only when this object is still registered keeps a newer application object in place
    // when an older one is destroyed.
    if (GetModuleState().app == this) {
        GetModuleState().app = nullptr;
    }
}

const MessageMap* CWinApp::GetThisMessageMap()
{
    static const MessageMap map{CCmdTarget::GetThisMessageMap(), {}};
    return &map;
}

BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::Run()
{
    // exec returns when the Qt event loop quits, and ExitInstance's result then becomes the exit
    // code.
    QApplication::exec();
    return ExitInstance();
}

int CWinApp::ExitInstance() { return 0; }

void CWinApp::SetRegistryKey(LPCWSTR key)
{
    // A null key stores an empty string, so m_pszRegistryKey is not null after this call.
    m_registryKey = key == nullptr ? std::u16string() : std::u16string(key);
    m_pszRegistryKey = m_registryKey.c_str();
}

void CWinApp::OnHelp() {}

CWinAppEx::CWinAppEx(BOOL resourceSmartUpdate) : m_bResourceSmartUpdate(resourceSmartUpdate) {}

CWinApp* AfxGetApp() { return GetModuleState().app; }

CWnd* AfxGetMainWnd()
{
    CWinApp* app = AfxGetApp();
    return app == nullptr ? nullptr : app->m_pMainWnd;
}

HINSTANCE AfxGetResourceHandle() { return GetModuleState().resources; }

void AfxEnableControlContainer() { GetModuleState().controlContainerEnabled = true; }

bool AfxControlContainerEnabled() { return GetModuleState().controlContainerEnabled; }

int AfxMessageBox(LPCWSTR text, UINT type)
{
    const CWinApp* app = AfxGetApp();
    const std::u16string caption = app != nullptr && app->m_pszAppName != nullptr
                                       ? std::u16string(app->m_pszAppName)
                                       : QCoreApplication::applicationName().toStdU16String();
    const std::u16string message = text == nullptr ? std::u16string() : std::u16string(text);
    const auto& service = GetDesktopServices().messageBox;
    LoopScope messageLoop(LoopKind::Foreign, nullptr);
    return service ? service(message, caption, type) : ShowMessageBox(message, caption, type);
}

BOOL AfxWinInit(HINSTANCE module)
{
    ModuleState& state = GetModuleState();
    state.resources = module;
    // The module is recorded even when null, so AfxGetResourceHandle then gives null and the Qt
    // application names are left as they were.
    if (module == nullptr) {
        return FALSE;
    }
    const VersionResource& version = module->version;
    QCoreApplication::setApplicationName(ToQString(version.productName));
    QCoreApplication::setApplicationVersion(VersionText(version.productVersion));
    QCoreApplication::setOrganizationName(ToQString(version.companyName));
    return TRUE;
}

void AfxWinTerm()
{
    ModuleState& state = GetModuleState();
    state.pacer.reset();
    state.icons.clear();
    state.bitmaps.clear();
}

int AfxWinMain(HINSTANCE module, int argc, char** argv)
{
    // Qt is not given the command line either: the program takes no arguments, Qt's included.
    static char fallbackName[] = "vellumir";
    // Qt needs an argv[0]; the fallback name stands in when the caller passes none.
    char* programName = argc > 0 && argv != nullptr && argv[0] != nullptr ? argv[0] : fallbackName;
    // Qt sees only the program name, never the caller's further arguments.
    int qtArgc = 1;
    char* qtArgv[] = {programName, nullptr};
    QtWinApplication qtApplication(qtArgc, qtArgv);
    AfxWinInit(module);
    // Term is declared after qtApplication, so AfxWinTerm runs on every return, including the
    // early one, and before the Qt application is destroyed.
    struct Term {
        ~Term() { AfxWinTerm(); }
    } term;
    CWinApp* app = AfxGetApp();
    // Without a registered application object, nothing runs and the exit code is -1.
    if (app == nullptr) {
        return -1;
    }
    // When InitInstance returns FALSE, the event loop is skipped and ExitInstance's result is the
    // exit code.
    return app->InitInstance() ? app->Run() : app->ExitInstance();
}
