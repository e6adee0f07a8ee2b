// Pictures of the window for the documentation: the main dialog after a real import of TREE into
// the store component's store (VELLUMIR_STORE, a fresh temporary one unless set), the About box,
// the log window of that import (its file kept in XDG_STATE_HOME, a fresh temporary one unless
// set) and the store dialog showing a mail server set in a sample store.conf, written as PNG files
// into OUTPUT_DIRECTORY.
//
//     QT_QPA_PLATFORM=offscreen vellumir_screenshots TREE OUTPUT_DIRECTORY
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/dialogs/commctrl.h"
#include "platform/dialogs/desktop.h"
#include "platform/dialogs/qt_application.h"
#include "platform/dialogs/win_app.h"
#include "resources/module.h"
#include "resources/resource.h"
#include "ui/vellumir_dlg.h"

namespace {

// Renders the widget with grab() and prints each written path on standard output.
bool Save(QWidget* window, const QDir& directory, const QString& name)
{
    const QString path = directory.filePath(name);
    if (!window->grab().save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// A main dialog that drives itself with timers. It imports, photographs the dialog, then opens and
// photographs the About box, the log window and the store dialog in turn, and finally ends itself.
class PhotographedDialog : public CVellumirDlg {
public:
    PhotographedDialog(QString tree, QDir output) : m_tree(std::move(tree)), m_output(std::move(output)) {}

    bool saved = true;

protected:
    BOOL OnInitDialog() override
    {
        const BOOL focus = CVellumirDlg::OnInitDialog();
        // The 100 ms delay lets the dialog's modal loop start and show the window before the
        // script touches it.
        QTimer::singleShot(100, [this] { ImportThenPhotograph(); });
        return focus;
    }

private:
    void ImportThenPhotograph()
    {
        m_pathEdit.SetWindowTextW(reinterpret_cast<const WCHAR*>(m_tree.utf16()));
        // In this dialog layer the control's window handle is its QPushButton, so click() runs
        // OnBnClickedImport. The run happens inside that handler, so the import has ended by the
        // time click() returns.
        static_cast<QPushButton*>(m_importButton.GetSafeHwnd())->click();
        // Each timer is armed before the SendMessage that opens a modal box, because SendMessage
        // does not return until that box closes. The timer fires inside the box's own loop.
        QTimer::singleShot(200, [this] {
            saved = Save(GetSafeHwnd(), m_output, QStringLiteral("main-dialog.png")) && saved;
            QTimer::singleShot(200, [this] { PhotographAboutBox(); });
            SendMessage(WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
        });
    }

    void PhotographAboutBox()
    {
        PhotographWindow(QStringLiteral("About Vellumir"), QStringLiteral("about-box.png"));
        QTimer::singleShot(200, [this] {
            PhotographWindow(QStringLiteral("Vellumir Log"), QStringLiteral("log-window.png"));
            QTimer::singleShot(200, [this] { PhotographStoreDialog(); });
            ShowSampleStoreSettings();
            SendMessage(WM_SYSCOMMAND, IDM_STORE, 0);
            // This is reached once the store dialog has been photographed and closed, which lets
            // the modal SendMessage return. Then the main dialog ends and DoModal in main returns.
            EndDialog(IDOK);
        });
        SendMessage(WM_SYSCOMMAND, IDM_SHOWLOG, 0);
    }

    void PhotographWindow(const QString& title, const QString& name)
    {
        // Every visible top-level window with the title is saved and closed. Finding none counts
        // as a failure, so the exit status shows a missing picture.
        bool found = false;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->isVisible() && window->windowTitle() == title) {
                saved = Save(window, m_output, name) && saved;
                window->close();
                found = true;
            }
        }
        if (!found) {
            std::fprintf(stderr, "no window %s to photograph\n", qPrintable(title));
            saved = false;
        }
    }

    // The store dialog shows what the settings say: a store.conf of its own, and no variable.
    void ShowSampleStoreSettings()
    {
        // The sample settings live beside the pictures and are wiped first, so a store.conf left
        // by an earlier run cannot mix in.
        const QString config = m_output.filePath(QStringLiteral(".store-dialog-config"));
        QDir(config).removeRecursively();
        QDir().mkpath(config + QStringLiteral("/vellumir"));
        QFile settings(config + QStringLiteral("/vellumir/store.conf"));
        if (settings.open(QIODevice::WriteOnly)) {
            settings.write(
                "# Imports go to the mail server.\nstore=imaps://me@mail.example.org\nfolder-prefix=Imported\n");
        }
        m_sampleConfig = config;
        // XDG_CONFIG_HOME is pointed at the sample, and the store variables used by the finished
        // import are cleared. The store dialog then shows the file's values as settings, not as
        // read-only environment values.
        setenv("XDG_CONFIG_HOME", config.toLocal8Bit().constData(), 1);
        unsetenv("VELLUMIR_STORE");
        unsetenv("VELLUMIR_TLS_CA_FILE");
    }

    void PhotographStoreDialog()
    {
        PhotographWindow(QStringLiteral("Store"), QStringLiteral("store-dialog.png"));
        // Removed once photographed, so that only the PNG files remain in the output directory.
        QDir(m_sampleConfig).removeRecursively();
    }

    QString m_tree;
    QDir m_output;
    QString m_sampleConfig;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s TREE OUTPUT_DIRECTORY\n", argv[0]);
        return 2;
    }
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable array, not
    // a string literal.
    char storePattern[] = "/tmp/vellumir-screenshots-XXXXXX";
    // Only set when the caller has not set it, so an existing store can be used for the pictures.
    if (std::getenv("VELLUMIR_STORE") == nullptr) {
        setenv("VELLUMIR_STORE", mkdtemp(storePattern), 1);
    }
    char statePattern[] = "/tmp/vellumir-screenshots-state-XXXXXX";
    if (std::getenv("XDG_STATE_HOME") == nullptr) {
        setenv("XDG_STATE_HOME", mkdtemp(statePattern), 1);
    }
    int qtArgc = 1;
    QtWinApplication application(qtArgc, argv);
    AfxWinInit(VellumirResources());
    const INITCOMMONCONTROLSEX classes{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&classes);
    // Every message box is answered OK at once and its text goes to standard error, so no one has
    // to be there to click.
    const ScopedDesktopServices desktop({.messageBox = [](const std::u16string& text, const std::u16string&, UINT) {
        std::fprintf(stderr, "import failed: %s\n", QString::fromStdU16String(text).toLocal8Bit().constData());
        return IDOK;
    }});
    bool saved = false;
    {
        PhotographedDialog dialog(QString::fromLocal8Bit(argv[1]), QDir(QString::fromLocal8Bit(argv[2])));
        dialog.DoModal();
        saved = dialog.saved;
    }
    AfxWinTerm();
    return saved ? 0 : 1;
}
