// A header at the top of the tool's folder, above every sub-folder.
#pragma once
