// The dialog library's tests run headless (offscreen), in the C locale; each test sets up the
// resource module it needs.
#include <gtest/gtest.h>

#include <QLocale>
#include <clocale>

#include "platform/dialogs/qt_application.h"
#include "platform/dialogs/win_app.h"

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("LC_ALL", "C");
    std::setlocale(LC_ALL, "C");
    ::testing::InitGoogleTest(&argc, argv);
    int qtArgc = 1;
    QtWinApplication application(qtArgc, argv);
    QLocale::setDefault(QLocale::c());
    const int result = RUN_ALL_TESTS();
    AfxWinTerm();
    return result;
}
