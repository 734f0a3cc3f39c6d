// The AES and SHA-1 forms the library selects on this processor, in words.
#pragma once

#include <string>

namespace cli {

std::string ProcessorForms();

} // namespace cli
