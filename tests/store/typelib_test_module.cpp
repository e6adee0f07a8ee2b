// A library that describes a small type library of its own while it loads, as a component does.
// It is linked against nothing: RegisterTypeLibInProcess resolves against the program that loads it.
#include "platform/typelib.h"
#include "tests/store/typelib_test_ids.h"

namespace {

struct RegisterOnLoad {
    RegisterOnLoad()
    {
        RegisterTypeLibInProcess({kModuleLibid,
                                  1,
                                  0,
                                  0,
                                  u"ModuleLibrary",
                                  {{kModuleEventsIid, u"IModuleEvents", {{u"OnPing", 7}, {u"OnPong", 8}}}}});
    }
} g_registerOnLoad;

}  // namespace
