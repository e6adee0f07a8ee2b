// The program's entry point: the class library runs the application object.
#include "platform/dialogs/win_app.h"
#include "resources/module.h"

int main(int argc, char** argv)
{
    return AfxWinMain(VellumirResources(), argc, argv);
}
