/*
 * Decodes UTF-8 from std::string and converts between UTF-8 and UTF-16, with scanSequence as the
 * one decoding step and appendUtf8 as the one encoder. The strict path (utfCharFromRowData,
 * utfFindRowDataEnd, utfIsValid on strings) stops at the first ill-formed sequence. The lenient
 * path (decodeOrReplace, used by the iterator and utfStrToU16) substitutes utfReplacementChar and
 * goes on. For both paths, atTextEnd makes a zero byte end the text, so bytes after it are never
 * decoded.
 */
#include "math/Utf.h"

#include <cstring>

#include "math/Log.h"

namespace kelpa {
namespace {

// One step of decoding: how many bytes the sequence at a position spans and,
// when it is well-formed, its code point. An ill-formed sequence spans its
// maximal subpart (the longest prefix of some well-formed sequence, at least
// one byte), so each one is replaced by exactly one U+FFFD, as Unicode advises.
struct Sequence {
    int length;
    bool wellFormed;
    char32_t value;
};

Sequence scanSequence(const unsigned char* p, const unsigned char* end) {
    const unsigned char lead = p[0];
    if (lead < 0x80) return {1, true, lead};

    // Narrowing the range of the second byte is what rules out overlong forms
    // (E0, F0), encoded surrogates (ED) and values above U+10FFFF (F4).
    int continuations;
    unsigned char low = 0x80, high = 0xBF;
    char32_t value;
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuations = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuations = 2;
        value = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuations = 3;
        value = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {1, false, 0};  // a continuation byte, C0, C1 or F5 to FF
    }

    for (int i = 1; i <= continuations; ++i) {
        // The returned length i counts the lead byte plus the continuations that fitted: for E2 82
        // followed by 'A' it is 2, so 'A' is decoded next rather than swallowed.
        if (p + i == end || p[i] < low || p[i] > high) return {i, false, 0};
        // Each continuation adds six payload bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
        value = (value << 6) | (p[i] & 0x3F);
        // Only the second byte has a narrowed range; later continuations take the full 80 to BF.
        low = 0x80;
        high = 0xBF;
    }
    return {continuations + 1, true, value};
}

// A null pointer counts as an empty text, so callers need no separate null check.
bool atTextEnd(const char* pos, const char* end) { return !pos || pos == end || *pos == 0; }

const char* findTextEnd(const char* begin, const char* end) {
    if (!begin || begin == end) return begin;
    // end() must equal where decodeOrReplace stops advancing, the first zero byte; otherwise a
    // begin != end loop would never reach it.
    const void* zero = std::memchr(begin, 0, static_cast<size_t>(end - begin));
    return zero ? static_cast<const char*>(zero) : end;
}

// Decodes the code point at pos, or U+FFFD for an ill-formed sequence, and
// moves past it. Nothing only at the end of the text.
std::optional<char32_t> decodeOrReplace(const char*& pos, const char* end) {
    if (atTextEnd(pos, end)) return std::nullopt;
    const Sequence s = scanSequence(reinterpret_cast<const unsigned char*>(pos),
                                    reinterpret_cast<const unsigned char*>(end));
    pos += s.length;
    return s.wellFormed ? s.value : utfReplacementChar;
}

// No range check here: utfAppend filters through utfIsValid, and utf16ToStr passes only paired
// values, non-surrogate units or the replacement character.
void appendUtf8(std::string& s, char32_t c) {
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (c >> 18));
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool isHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::optional<char32_t> utfCharFromRowData(const char*& pos, const char* end) {
    if (atTextEnd(pos, end)) return std::nullopt;
    const Sequence s = scanSequence(reinterpret_cast<const unsigned char*>(pos),
                                    reinterpret_cast<const unsigned char*>(end));
    // pos stays on the ill-formed sequence, so utfFindRowDataEnd returns where it starts.
    if (!s.wellFormed) return std::nullopt;
    pos += s.length;
    return s.value;
}

bool utfIsValid(char32_t c) { return c < 0xD800 || (c >= 0xE000 && c <= 0x10FFFF); }

const char* utfFindRowDataEnd(const char* begin, const char* end) {
    const char* pos = begin;
    // Advances until the strict decoder refuses: at the end, at a zero byte or at the first
    // ill-formed sequence.
    while (utfCharFromRowData(pos, end)) {
    }
    return pos;
}

std::string utfChar2String(char32_t c) {
    std::string s;
    utfAppend(s, c);
    return s;
}

bool utfAppend(std::string& s, char32_t c) {
    if (!utfIsValid(c)) return false;
    appendUtf8(s, c);
    return true;
}

bool utfIsValid(const std::string& s) {
    const char* end = s.data() + s.size();
    return utfFindRowDataEnd(s.data(), end) == end;
}

char32_t UtfCharsIterable::ConstIterator::operator*() const {
    // The copy keeps dereferencing from moving the iterator; at the end the result is 0.
    const char* pos = pos_;
    return decodeOrReplace(pos, end_).value_or(0);
}

UtfCharsIterable::ConstIterator& UtfCharsIterable::ConstIterator::operator++() {
    decodeOrReplace(pos_, end_);
    return *this;
}

UtfCharsIterable::ConstIterator UtfCharsIterable::ConstIterator::operator++(int) {
    ConstIterator before = *this;
    ++*this;
    return before;
}

UtfCharsIterable::ConstIterator UtfCharsIterable::ConstIterator::operator+(int n) const {
    ConstIterator moved = *this;
    // Stops early when the text ends, so moving past the end yields end().
    for (int i = 0; i < n && decodeOrReplace(moved.pos_, moved.end_); ++i) {
    }
    return moved;
}

UtfCharsIterable::ConstIterator UtfCharsIterable::begin() const {
    return ConstIterator(text_->data(), text_->data() + text_->size());
}

UtfCharsIterable::ConstIterator UtfCharsIterable::end() const {
    const char* textEnd = findTextEnd(text_->data(), text_->data() + text_->size());
    return ConstIterator(textEnd, textEnd);
}

UtfCharsIterable utfChars(const std::string& s) { return UtfCharsIterable(s); }

std::u16string utfStrToU16(const std::string& s) {
    std::u16string units;
    units.reserve(s.size());
    const char* pos = s.data();
    const char* end = pos + s.size();
    // Ends at the end of the text or at a zero byte; only the zero byte leaves pos short of end.
    while (const auto c = decodeOrReplace(pos, end)) {
        if (*c <= 0xFFFF) {
            units += static_cast<char16_t>(*c);
        } else {
            // U+1F600 minus 0x10000 is 0xF600, giving the high unit D83D and the low unit DE00
            // (0x1F600 & 0x3FF is 0x200, since 0x10000 is a multiple of 0x400).
            units += static_cast<char16_t>(0xD800 + ((*c - 0x10000) >> 10));
            units += static_cast<char16_t>(0xDC00 + (*c & 0x3FF));
        }
    }
    if (pos != end) {
        LOG_WARNING << "Text ends at a zero byte; " << (end - pos) << " bytes from it on are dropped";
    }
    return units;
}

std::string utf16ToStr(const std::u16string& u) {
    std::string s;
    s.reserve(u.size());
    for (size_t i = 0; i < u.size() && u[i] != 0; ++i) {
        const char16_t unit = u[i];
        // The i + 1 bound keeps a high surrogate in the last position from reading past the
        // string; it is then replaced like a lone surrogate.
        if (isHighSurrogate(unit) && i + 1 < u.size() && isLowSurrogate(u[i + 1])) {
            // The inverse of the split in utfStrToU16: D83D DE00 gives (0x3D << 10) + 0x200 +
            // 0x10000 = 0x1F600.
            appendUtf8(s, ((char32_t(unit) - 0xD800) << 10) + (char32_t(u[i + 1]) - 0xDC00) + 0x10000);
            ++i;
        } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
            appendUtf8(s, utfReplacementChar);
        } else {
            appendUtf8(s, unit);
        }
    }
    return s;
}

bool utfIsDigit(char32_t c) { return c >= 0x30 && c <= 0x39; }

// ASCII only: space, then tab, line feed, vertical tab, form feed and carriage return (09 to 0D).
bool utfIsSpace(char32_t c) { return c == 0x20 || (c >= 0x09 && c <= 0x0D); }

}  // namespace kelpa
