// Whether the stop under way is half of a restart. systemd stops a service
// the same way for a restart and for a plain stop (SIGTERM); only the job it
// runs for the unit tells them apart. A restart keeps the service's
// descriptor store for the next start; a plain stop empties it.
#pragma once

namespace tv::standin {

// True when this process is a systemd service's main process, the job its
// unit runs is a restart (systemctl restart, try-restart, reload-or-restart,
// a package upgrade's restart) and the unit's descriptor store takes at
// least descriptors. False otherwise, or when systemd cannot be asked.
bool RestartComing(unsigned descriptors);

} // namespace tv::standin
