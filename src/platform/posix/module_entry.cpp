// The shared object's load and unload, delivered to the library's DllMain as
// the Windows loader would. This object defines no symbol that anything
// references, so programs linking the static archive never pull it in; the
// shared object is built from every object and always has it.
#include "layer.h"
#include "win32.h"

#include <dlfcn.h>

namespace {

const char moduleAnchor = 0;

// The module handle: the shared object's load address, as on Windows.
HMODULE ThisModule() {
    Dl_info info{};
    if (dladdr(&moduleAnchor, &info) != 0 && info.dli_fbase != nullptr) {
        return info.dli_fbase;
    }
    return const_cast<char*>(&moduleAnchor);
}

__attribute__((constructor)) void OnLoad() {
    DllMain(ThisModule(), DLL_PROCESS_ATTACH, nullptr);
}

__attribute__((destructor)) void OnUnload() {
    DllMain(ThisModule(), DLL_PROCESS_DETACH, nullptr);
    tv::platform::ReleaseLayerState();
}

} // namespace

// The library's last word at unload: the layer's tables go with it.
void tv::platform::ReleaseLayerState() {
    ReleaseHandleTable();
    ReleaseLockedPages();
    ReleaseControls();
}
