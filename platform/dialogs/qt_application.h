// The Qt application under the class library. Every event that Qt dispatches passes through
// notify, which is where the innermost modal loop's dialog pre-translates its input, where the
// window-level keys (Alt+Space, Alt+F4) reach a dialog, and where the paints of a drain are paced.
#pragma once

#include <QApplication>

class QtWinApplication : public QApplication {
public:
    QtWinApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};
