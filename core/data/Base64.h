#pragma once

// Standard base64 (RFC 4648 alphabet, "=" padding) for the user bytes of a
// data set's metadata.

#include <cstdint>
#include <string>
#include <vector>

namespace kelpa {

std::string base64Encode(const std::vector<uint8_t>& bytes);

// Decodes up to the first character that is neither in the alphabet nor white
// space (so padding ends it); leftover bits of an incomplete group are dropped.
std::vector<uint8_t> base64Decode(const std::string& text);

}  // namespace kelpa
