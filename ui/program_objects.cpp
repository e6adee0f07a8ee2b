// The program's static objects, in the order they must be constructed: the application object,
// then the folder-manager holder, whose construction initialises COM on the main thread before
// InitInstance runs. They are destroyed in reverse order at exit.
#include "store/holders.h"
#include "ui/vellumir_app.h"

CVellumirApp theApp;
OEFolderManagerWrapper g_folderManager;
