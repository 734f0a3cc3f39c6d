// The SHA-1 rows: hashing in the selected or the plain form beside
// OpenSSL, and one compression with and without its schedule wipe.
#pragma once

namespace tv::bench {

// sha1_1m/ours and /openssl, sha1_64/ours and /openssl,
// compress/with_wipe and /without_wipe.
void RegisterSha1Rows();
// The plain form beside OpenSSL, for a child process started with OpenSSL's
// SHA instructions masked: sha1_1m/ours_plain and sha1_1m/openssl.
void RegisterPlainSha1Rows();

} // namespace tv::bench
