/*
 * Prefixes a command with the wrapper's path; the wrapper executes whatever follows it, unchanged.
 */
#include "support/process/own_mounts.h"

namespace tv::test {

std::vector<std::string> InOwnMountNamespace(const std::vector<std::string>& command) {
    std::vector<std::string> words = {TV_OWN_MOUNTS_BINARY};
    words.insert(words.end(), command.begin(), command.end());
    return words;
}

} // namespace tv::test
