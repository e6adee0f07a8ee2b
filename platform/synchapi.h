// Critical sections: recursive locks between the threads of one process.
#pragma once

#include <pthread.h>

#include "platform/windef.h"

// Must be initialised before use and deleted once no thread uses it any more.
// The thread that holds it may enter it again; every enter needs its leave.
struct CRITICAL_SECTION {
    pthread_mutex_t mutex;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

void InitializeCriticalSection(LPCRITICAL_SECTION section);
void EnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);
