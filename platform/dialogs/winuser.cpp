/*
 * Integer helpers: MulDiv's rounded scaling and GetSystemMetrics' fixed answers.
 */
#include "platform/dialogs/winuser.h"

#include <cstdlib>
#include <limits>

int MulDiv(int a, int b, int c)
{
    if (c == 0) {
        return -1;
    }
    // The product is taken in 64 bits, so no int inputs overflow. For example, MulDiv(7, 3, 2)
    // gives (21 + 1) / 2 = 11, and MulDiv(-7, 3, 2) gives -11.
    const long long product = static_cast<long long>(a) * b;
    const long long half = std::llabs(static_cast<long long>(c)) / 2;
    const bool negative = (product < 0) != (c < 0);
    const long long magnitude = (std::llabs(product) + half) / std::llabs(static_cast<long long>(c));
    const long long result = negative ? -magnitude : magnitude;
    if (result > std::numeric_limits<int>::max() || result < std::numeric_limits<int>::min()) {
        return -1;
    }
    return static_cast<int>(result);
}

int GetSystemMetrics(int index)
{
    switch (index) {
    case SM_CXICON:
    case SM_CYICON:
        // Only the icon size is known, at 32 pixels; every other index gives 0.
        return 32;
    default:
        return 0;
    }
}
