#pragma once

// UTF-8 text in memory, UTF-16 in the data file. The single-character
// decoder is strict: it accepts only well-formed UTF-8 (no overlong forms, no
// encoded surrogates, nothing above U+10FFFF). The conversions and the
// code-point iteration never fail: each ill-formed sequence becomes one
// U+FFFD, so a stray byte costs one character and never the rest of the text.
// A zero byte (or zero unit) ends the text.

#include <optional>
#include <string>

namespace kelpa {

constexpr char32_t utfReplacementChar = 0xFFFD;

// Decodes the well-formed code point at pos and moves pos past it. Gives
// nothing and leaves pos unchanged at end, at a zero byte and at an ill-formed
// or truncated sequence.
std::optional<char32_t> utfCharFromRowData(const char*& pos, const char* end);

// A Unicode scalar value: below 0xD800, or 0xE000 up to 0x10FFFF.
bool utfIsValid(char32_t c);

// The position at which strict decoding from begin first gives nothing.
const char* utfFindRowDataEnd(const char* begin, const char* end);

// The UTF-8 bytes of c; empty when c is not a scalar value.
std::string utfChar2String(char32_t c);

// Appends the UTF-8 bytes of c; true when that added any byte.
bool utfAppend(std::string& s, char32_t c);

// True when the whole of s is well-formed UTF-8 without a zero byte.
bool utfIsValid(const std::string& s);

// The code points of one UTF-8 string, ill-formed sequences read as U+FFFD.
// The view holds only a pointer; the string must outlive it.
class UtfCharsIterable {
public:
    class ConstIterator {
    public:
        ConstIterator(const char* pos, const char* end) : pos_(pos), end_(end) {}

        // The code point here; 0 at the end of the text.
        char32_t operator*() const;
        bool operator==(const ConstIterator& other) const { return pos_ == other.pos_; }
        bool operator!=(const ConstIterator& other) const { return pos_ != other.pos_; }
        ConstIterator& operator++();
        ConstIterator operator++(int);
        // A copy moved forward by up to n code points (never past the end).
        ConstIterator operator+(int n) const;

        const char* position() const { return pos_; }

    private:
        const char* pos_;
        const char* end_;
    };

    explicit UtfCharsIterable(const std::string& s) : text_(&s) {}

    ConstIterator begin() const;
    // At the first zero byte, or one past the last byte.
    ConstIterator end() const;

private:
    const std::string* text_;
};

UtfCharsIterable utfChars(const std::string& s);

// UTF-16 of s up to its first zero byte; ill-formed sequences become U+FFFD.
std::u16string utfStrToU16(const std::string& s);

// UTF-8 of u up to its first zero unit; lone surrogates become U+FFFD.
std::string utf16ToStr(const std::u16string& u);

// An ASCII digit, 0x30 to 0x39.
bool utfIsDigit(char32_t c);

// One of tab, line feed, vertical tab, form feed, carriage return, space.
bool utfIsSpace(char32_t c);

}  // namespace kelpa
