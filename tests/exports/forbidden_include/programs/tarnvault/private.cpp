// The tool reaching into the platform layer's private plumbing: refused.
#include "platform/posix/plumbing.h"
