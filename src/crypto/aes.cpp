// The active AES form. It starts as the table form, which runs on every
// processor; SelectAesForm may change it.
#include "aes.h"

#include "aes_forms.h"

constinit std::atomic<const AesForm*> AesActiveForm{&AesTableForm};

static_assert(std::atomic<const AesForm*>::is_always_lock_free,
              "the choice of form is a single pointer-sized store");
