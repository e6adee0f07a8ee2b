// The class that the test component library serves, as its clients see it.
#pragma once

#include "platform/unknwn.h"

inline constexpr CLSID CLSID_TestComponent{
    0x5C1E7A10, 0x2B6D, 0x4F0E, {0x9A, 0x31, 0x7D, 0x52, 0x0C, 0x44, 0xE8, 0x19}};

struct ITestValue : IUnknown {
    // The value the library builds into its objects, so a test knows the object came from it.
    virtual int Value() = 0;

protected:
    ~ITestValue() = default;
};

inline constexpr IID IID_ITestValue{0x5C1E7A11, 0x2B6D, 0x4F0E, {0x9A, 0x31, 0x7D, 0x52, 0x0C, 0x44, 0xE8, 0x19}};
inline constexpr int kTestComponentValue = 4711;
