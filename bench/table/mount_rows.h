// The mounting rows: MountDisk against the Linux stand-in (--no-drives, so
// that a mount costs only what the driver's protocol costs), beside one
// request of a mount's size to a device that answers at once.
#pragma once

#include <filesystem>

namespace tv::bench {

// Starts the stand-in with a device folder in `work`, makes the vault it
// mounts there and mounts it once (the library's driver handle opens then
// and stays on the stand-in), and opens the do-nothing device. A row whose
// part failed reports that it was skipped.
void PrepareMountRows(const std::filesystem::path& work);
// mount/ours and mount/do_nothing_device.
void RegisterMountRows();
// Closes the device and stops the stand-in.
void FinishMountRows();

} // namespace tv::bench
