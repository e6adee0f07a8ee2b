#include "store/holders.h"

// The program-wide holder, defined here for test programs, which have no main dialog of their own.
OEFolderManagerWrapper g_folderManager;
