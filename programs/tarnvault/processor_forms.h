// The AES and SHA-1 forms the library selects on this processor, in words.
#pragma once

#include <string>

namespace tv::cli {

std::string ProcessorForms();

} // namespace tv::cli
