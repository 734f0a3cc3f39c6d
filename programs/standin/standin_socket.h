// Where the stand-in is reached: the device folder, the drives folder
// published in it, and the socket the connections come on.
#pragma once

#include "standin_options.h"

#include <string>

#include <sys/types.h>

namespace tv::standin::program {

// Says what failed, with errno's reason; false.
bool Refuse(const char* what, const std::string& detail = "");

// The device folder: made 0755 whatever the umask, or, when it is there
// already, a real folder that no one but its owner can change.
bool MakeDeviceFolder(const std::string& dir);
// The drives folder where the library and the tool look for it (DIR/drives).
bool PublishDrivesFolder(const Options& options);
// The group of the socket; root's own when the group does not exist.
gid_t SocketGroup(const std::string& name);
// The socket, listening, 0660 owner:group; -1 after a failure, said.
int Listen(const std::string& dir, gid_t group);
// The socket a predecessor handed over, listening already, is this
// process's to remove from now on.
void KeepSocket(const std::string& dir);
// Removes the socket, but only while it is still the one this process made
// (or was handed).
void RemoveSocket();

} // namespace tv::standin::program
