#include "driver.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)reserved; // unload by FreeLibrary and process exit are handled alike
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        DisableThreadLibraryCalls(instance);
        break;
    case DLL_PROCESS_DETACH:
        CloseDriverDevice();
        break;
    default:
        break;
    }
    return TRUE;
}
