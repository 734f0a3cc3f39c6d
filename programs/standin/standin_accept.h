// The stand-in's connections as they come, until a stop signal.
#pragma once

#include "connections.h"

namespace tv::standin::program {

// SIGTERM, SIGINT and SIGHUP ask for the stop; SIGPIPE is ignored.
bool CatchStopSignals();
// Accepts connections until a stop signal: 0, or 1 when polling failed.
int ServeUntilStopped(int listener, Service* serving);
// Serves new connections for up to milliseconds; stop signals that come
// meanwhile change nothing.
void AcceptFor(int listener, int milliseconds, Service* serving);

} // namespace tv::standin::program
