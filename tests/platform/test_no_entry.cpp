// A library that loads but serves no class: it lacks DllGetClassObject.
extern "C" int TestLibraryWithoutEntryPoint() { return 0; }
