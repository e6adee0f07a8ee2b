// The component's former name for the one smart pointer, ComPtr; the store session still spells
// it so. Everything else in the component uses ComPtr from platform/com_ptr.h.
#pragma once

#include "platform/com_ptr.h"

namespace vellumir::store {

template <class T>
using ComRef = ComPtr<T>;

}  // namespace vellumir::store
