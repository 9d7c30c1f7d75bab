// The ICC profile of a PNG file's iCCP chunk (libpng's png_get_iCCP), read
// apart from the pixels so that the encoder can carry it into the JPEG file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qrl_tools {

// Fills `profile` (empty when the file has no iCCP chunk). Returns an empty
// string on success, else the reason (also when the build has no libpng).
std::string read_png_icc_profile(const std::string &path, std::vector<uint8_t> &profile);

} // namespace qrl_tools
