// The key derivation rows: DeriveVaultKey in the selected and the plain
// SHA-1 form beside OpenSSL's PBKDF2.
#pragma once

namespace tv::bench {

// derive/ours, /ours_plain and /openssl.
void RegisterDeriveRows();

} // namespace tv::bench
