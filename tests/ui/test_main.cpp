// The window tests run headless (offscreen) unless QT_QPA_PLATFORM asks for a real X server (xcb),
// in the C locale, with the program's resources, and keep the logs of their runs in a state
// directory of their own.
#include <gtest/gtest.h>

#include <QLocale>
#include <QTemporaryDir>
#include <clocale>

#include "platform/dialogs/qt_application.h"
#include "platform/dialogs/win_app.h"
#include "resources/module.h"

namespace {

// Any platform other than xcb (unset, or one the tests were never made for) becomes offscreen.
void ChoosePlatform()
{
    if (qgetenv("QT_QPA_PLATFORM") != "xcb") {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
}

}  // namespace

int main(int argc, char** argv)
{
    ChoosePlatform();
    qputenv("LC_ALL", "C");
    const QTemporaryDir state;
    if (!state.isValid()) {
        return 1;
    }
    qputenv("XDG_STATE_HOME", state.path().toLocal8Bit());
    std::setlocale(LC_ALL, "C");
    ::testing::InitGoogleTest(&argc, argv);
    int qtArgc = 1;
    QtWinApplication application(qtArgc, argv);
    QLocale::setDefault(QLocale::c());
    AfxWinInit(VellumirResources());
    const int result = RUN_ALL_TESTS();
    AfxWinTerm();
    return result;
}
