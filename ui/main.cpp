// The program's entry point: the class library runs the application object.
#include <cstdio>

#include "platform/dialogs/win_app.h"
#include "resources/module.h"

int main(int argc, char** argv)
{
    // The log on standard output is read while the program runs (tail -f of a redirected log)
    // and after it was killed: every line goes out as it ends.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    return AfxWinMain(VellumirResources(), argc, argv);
}
