// Loop devices over a served disk, for root's kernel mount of a folder.
#pragma once

#include <string>

namespace tv::linuxmount {

// A free loop device set up over the disk in direct-I/O mode, which clears
// itself when its last user (the mount) lets go. Its descriptor, or -1
// with a sentence in error.
int AttachLoop(const std::string& disk, bool readOnly, std::string& error);

// "/dev/loop3" for a loop device's descriptor.
std::string LoopDeviceName(int loop);

// Every loop request is one round trip to the stand-in: a deeper readahead
// makes fewer, larger ones for sequential reads (best effort).
void DeepenReadahead(const std::string& device);

} // namespace tv::linuxmount
