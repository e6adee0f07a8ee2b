#include "platform/synchapi.h"

#include <cstdlib>

namespace {

// A lock that cannot be set up or used leaves the process no sound way on.
void Check(int status)
{
    if (status != 0) {
        std::abort();
    }
}

}  // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION section)
{
    pthread_mutexattr_t attributes;
    Check(pthread_mutexattr_init(&attributes));
    Check(pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE));
    Check(pthread_mutex_init(&section->mutex, &attributes));
    pthread_mutexattr_destroy(&attributes);
}

void EnterCriticalSection(LPCRITICAL_SECTION section) { Check(pthread_mutex_lock(&section->mutex)); }

void LeaveCriticalSection(LPCRITICAL_SECTION section) { Check(pthread_mutex_unlock(&section->mutex)); }

void DeleteCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_destroy(&section->mutex); }
