/*
 * Converts bytes to base64 text and back. Encoding packs each run of up to three bytes into a
 * 24-bit group and emits four alphabet characters, with "=" padding a short final run. Decoding
 * shifts each character's 6-bit value into an accumulator and emits a byte whenever eight bits are
 * pending, without checking group boundaries.
 */
#include "data/Base64.h"

#include <algorithm>

namespace kelpa {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of an alphabet character, or -1 for any other character, "=" included, which the
// decoder then treats as the end.
int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::string base64Encode(const std::vector<uint8_t>& bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        uint32_t group = uint32_t(bytes[i]) << 16;
        if (n > 1) group |= uint32_t(bytes[i + 1]) << 8;
        if (n > 2) group |= bytes[i + 2];
        // Only the first n + 1 characters carry bits. For a single last byte 0x4D, group is
        // 0x4D0000, giving alphabet indexes 19 and 16 followed by "==".
        for (size_t k = 0; k < 4; ++k) text += k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 63] : '=';
    }
    return text;
}

std::vector<uint8_t> base64Decode(const std::string& text) {
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        const int value = sextet(c);
        if (value < 0) {
            if (isSpace(c)) continue;
            break;
        }
        // Older bits shift out of the 32-bit word, but at most 13 pending bits matter at any time.
        // After two characters count is 12, so a byte is emitted and count drops to 4.
        bits = (bits << 6) | uint32_t(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes.push_back(uint8_t(bits >> count));
        }
    }
    return bytes;
}

}  // namespace kelpa
