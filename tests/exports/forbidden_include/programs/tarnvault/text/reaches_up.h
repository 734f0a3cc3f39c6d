// The tool's text reaching up to its commands: refused.
#pragma once

#include "commands/commands.h"
