// Which AES and SHA-1 forms the library uses on this processor. The library
// tells no caller, so the tool asks the library's own probe, compiled in
// beside it.
#include "processor_forms.h"

#include "crypto/cpuid.h"

namespace tv::cli {

std::string ProcessorForms() {
    std::string aes = "AES: the table form";
    if (HasAesInstructions() == 1) {
        aes = "AES: the processor's AES instructions";
    } else if (ProcessorHasAes()) {
        aes += " (the library uses AES instructions on Intel processors only)";
    }
    return aes + "; SHA-1: " +
           (HasShaInstructions() == 1 ? "the processor's SHA instructions" : "the plain form");
}

} // namespace tv::cli
