// The window tests run headless (offscreen), in the C locale, with the program's resources, and
// keep the logs of their runs in a state directory of their own.
#include <gtest/gtest.h>

#include <QLocale>
#include <QTemporaryDir>
#include <clocale>

#include "platform/dialogs/qt_application.h"
#include "platform/dialogs/win_app.h"
#include "resources/module.h"

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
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
