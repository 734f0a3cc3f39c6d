// A header of the tool's commands, the folder above its text.
#pragma once
