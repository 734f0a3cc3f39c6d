// The stand-in's connections as they come, until a stop signal.
#pragma once

#include "connections.h"

namespace tv::standin::program {

// SIGTERM, SIGINT and SIGHUP ask for the stop; SIGPIPE is ignored.
bool CatchStopSignals();
// What ServeUntilStopped ends with, besides an exit code, when a successor
// has taken every vault and the socket over.
constexpr int HandedOver = -1;

// Accepts connections until a stop signal: 0, or 1 when polling failed; or
// HandedOver once a successor knocking on successors (-1: none listened
// for) has taken every vault, waiting up to waitSeconds for what is under way.
int ServeUntilStopped(int listener, int successors, int waitSeconds, Service* serving);
// Serves new connections for up to milliseconds; stop signals that come
// meanwhile change nothing.
void AcceptFor(int listener, int milliseconds, Service* serving);

} // namespace tv::standin::program
