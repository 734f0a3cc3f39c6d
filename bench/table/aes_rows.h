// The AES block rows: each form beside its reference.
#pragma once

namespace tv::bench {

// aes_table/ours and /openssl, aes_ni/ours and /round_chain.
void RegisterAesRows();

} // namespace tv::bench
