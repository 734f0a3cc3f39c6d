// The choice of SHA-1 form. It follows the processor's feature bits alone;
// the AES form has a rule of its own.
#include "sha1_forms.h"

#include "../base/wipe.h"
#include "cpuid.h"

std::atomic<const Sha1Form*> Sha1ActiveForm{nullptr};

namespace {

const Sha1Form* FormForThisProcessor() {
    return HasShaInstructions() == 1 ? &Sha1ProcessorForm : &Sha1PlainForm;
}

} // namespace

void SelectSha1Form() {
    // Every store on a given processor writes the same value, so relaxed
    // stores and loads are enough.
    Sha1ActiveForm.store(FormForThisProcessor(), std::memory_order_relaxed);
}

const Sha1Form& CurrentSha1Form() {
    const Sha1Form* form = Sha1ActiveForm.load(std::memory_order_relaxed);
    if (form == nullptr) {
        form = FormForThisProcessor();
        Sha1ActiveForm.store(form, std::memory_order_relaxed);
    }
    return *form;
}

void Sha1WipeSchedules(const Sha1Form& form, Sha1Schedule* schedules, size_t count) {
    if (form.usesSchedule) {
        Wipe(schedules, count * sizeof(Sha1Schedule));
    }
}
