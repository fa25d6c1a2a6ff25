/*
 * Tests the UTF-8 and UTF-16 conversion helpers against expected results computed with Python,
 * whose lenient decoding replaces each bad part with U+FFFD and whose strict decoding sets the
 * well-formed flag. One shared case table drives three checks: conversion to UTF-16, validation,
 * and the code-point iterator. A second pass over the same table drives the strict decoder.
 * Further tests cover encoding single code points, UTF-16 to UTF-8 with lone surrogates, a zero
 * unit ending the text, round trips, iterator stepping and the ASCII-only digit and space checks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "math/Utf.h"
#include "support/LogCapture.h"

namespace kelpa {
namespace {

// Takes unsigned byte values so that bytes above 0x7F can be written without casts to char.
std::string bytes(std::initializer_list<unsigned char> list) { return std::string(list.begin(), list.end()); }

// One table row. The lenient conversion must give `units`, and `wellFormed` says whether the
// strict checks accept the whole input.
struct DecodeCase {
    std::string input;
    std::u16string units;
    bool wellFormed;
};

// Expected units computed offline with Python:
//   [u16 for u16 in input.decode('utf-8', 'replace').encode('utf-16-le') as little-endian units]
// wellFormed is whether input.decode('utf-8') succeeds (strict).
const std::vector<DecodeCase> decodeCases = {
    {"", u"", true},
    {bytes({0x41, 0xC3, 0xA9}), {0x0041, 0x00E9}, true},
    {bytes({0xF0, 0x9F, 0x98, 0x80}), {0xD83D, 0xDE00}, true},
    {bytes({0xE2, 0x82, 0xAC}), {0x20AC}, true},
    // the first and last code point of each length, and both sides of the surrogates
    {bytes({0xC2, 0x80}), {0x0080}, true},
    {bytes({0xDF, 0xBF}), {0x07FF}, true},
    {bytes({0xE0, 0xA0, 0x80}), {0x0800}, true},
    {bytes({0xED, 0x9F, 0xBF}), {0xD7FF}, true},
    {bytes({0xEE, 0x80, 0x80}), {0xE000}, true},
    {bytes({0xEF, 0xBF, 0xBF}), {0xFFFF}, true},
    {bytes({0xF0, 0x90, 0x80, 0x80}), {0xD800, 0xDC00}, true},
    {bytes({0xF4, 0x8F, 0xBF, 0xBF}), {0xDBFF, 0xDFFF}, true},
    // Latin-1 "Müller": one replacement, the rest of the name survives
    {bytes({0x4D, 0xFC, 0x6C, 0x6C, 0x65, 0x72}), {0x004D, 0xFFFD, 0x006C, 0x006C, 0x0065, 0x0072}, false},
    // overlong forms
    {bytes({0xC0, 0xAF}), {0xFFFD, 0xFFFD}, false},
    {bytes({0xC1, 0x81}), {0xFFFD, 0xFFFD}, false},
    {bytes({0xE0, 0x80, 0xAF}), {0xFFFD, 0xFFFD, 0xFFFD}, false},
    {bytes({0xF0, 0x80, 0x80, 0xAF}), {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}, false},
    // an encoded surrogate and a value above U+10FFFF
    {bytes({0xED, 0xA0, 0x80}), {0xFFFD, 0xFFFD, 0xFFFD}, false},
    {bytes({0xF4, 0x90, 0x80, 0x80}), {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}, false},
    // a lead byte followed by a byte of the wrong form: the byte is kept
    {bytes({0xC3, 0x41}), {0xFFFD, 0x0041}, false},
    {bytes({0xE2, 0x82, 0x41}), {0xFFFD, 0x0041}, false},
    {bytes({0xE1, 0x80, 0xE1, 0x80, 0x80}), {0xFFFD, 0x1000}, false},
    // truncated at the end: one replacement for the whole stub
    {bytes({0xE2, 0x82}), {0xFFFD}, false},
    {bytes({0xF0, 0x9F, 0x98}), {0xFFFD}, false},
    {bytes({0xF1, 0x80, 0x80}), {0xFFFD}, false},
    {bytes({0xC3}), {0xFFFD}, false},
    // stray continuation bytes and bytes that never occur
    {bytes({0x61, 0x80, 0xBF, 0x62}), {0x0061, 0xFFFD, 0xFFFD, 0x0062}, false},
    {bytes({0xF8, 0x88, 0x80, 0x80, 0x80}), {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}, false},
    {bytes({0xFE, 0xFF}), {0xFFFD, 0xFFFD}, false},
};

// Each case must give the same UTF-16 units from the direct conversion and from re-encoding the
// iterator's code points, so the two decoding paths replace bad bytes in the same places.
TEST(Utf, DecodesLikePythonReplaceAndValidatesLikeStrict) {
    for (const auto& c : decodeCases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        EXPECT_EQ(utfStrToU16(c.input), c.units);
        EXPECT_EQ(utfIsValid(c.input), c.wellFormed);

        // The iterator reads the same code points as the conversion.
        std::u16string iterated;
        // Code points above U+FFFF become a surrogate pair. For example, 0x1F600 minus 0x10000 is
        // 0xF600: shifted right by 10 it gives 0x3D, so the high unit is 0xD83D, and its low 10
        // bits are 0x200, so the low unit is 0xDE00. Masking cp directly gives the same low bits,
        // because the low 10 bits of 0x10000 are zero.
        for (char32_t cp : utfChars(c.input)) {
            if (cp > 0xFFFF) {
                iterated += char16_t(0xD800 + ((cp - 0x10000) >> 10));
                iterated += char16_t(0xDC00 + (cp & 0x3FF));
            } else {
                iterated += char16_t(cp);
            }
        }
        EXPECT_EQ(iterated, c.units);
    }
}

// The strict scanner must run to the end exactly for the well-formed cases. Where it stops,
// decoding one code point at that position must fail and leave the pointer where it was.
TEST(Utf, StrictDecoderStopsAtTheFirstIllFormedByte) {
    for (const auto& c : decodeCases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        const char* pos = c.input.data();
        const char* end = pos + c.input.size();
        const char* stop = utfFindRowDataEnd(pos, end);
        EXPECT_EQ(stop == end, c.wellFormed);
        if (stop != end) {
            const char* at = stop;
            EXPECT_FALSE(utfCharFromRowData(at, end));
            EXPECT_EQ(at, stop) << "a failed decode must not move";
        }
    }

    // Only the decodable part of a sequence counts: E2 82 AC cut before its
    // last byte decodes to nothing.
    const std::string euro = bytes({0xE2, 0x82, 0xAC});
    const char* pos = euro.data();
    // Given only the first two of the three bytes, the decoder must fail without moving. Given all
    // three, it yields U+20AC and moves past them.
    EXPECT_FALSE(utfCharFromRowData(pos, euro.data() + 2));
    EXPECT_EQ(pos, euro.data());
    EXPECT_EQ(utfCharFromRowData(pos, euro.data() + 3), U'\u20AC');
    EXPECT_EQ(pos, euro.data() + 3);

    // A null range is an accepted input and decodes to nothing.
    const char* null = nullptr;
    EXPECT_FALSE(utfCharFromRowData(null, null));
}

// Expected bytes computed offline with Python: chr(c).encode('utf-8').
TEST(Utf, EncodesScalarValuesAndRefusesTheRest) {
    // Covers the first and last code point of each encoded length and both sides of the surrogate
    // range. Each one must be valid, encode to the expected bytes and be appended after an
    // existing "x".
    const std::vector<std::pair<char32_t, std::string>> encoded = {
        {0x0000, std::string(1, '\0')},
        {0x0041, "A"},
        {0x007F, bytes({0x7F})},
        {0x0080, bytes({0xC2, 0x80})},
        {0x07FF, bytes({0xDF, 0xBF})},
        {0x0800, bytes({0xE0, 0xA0, 0x80})},
        {0x20AC, bytes({0xE2, 0x82, 0xAC})},
        {0xD7FF, bytes({0xED, 0x9F, 0xBF})},
        {0xE000, bytes({0xEE, 0x80, 0x80})},
        {0xFFFD, bytes({0xEF, 0xBF, 0xBD})},
        {0x10000, bytes({0xF0, 0x90, 0x80, 0x80})},
        {0x1F600, bytes({0xF0, 0x9F, 0x98, 0x80})},
        {0x10FFFF, bytes({0xF4, 0x8F, 0xBF, 0xBF})},
    };
    for (const auto& [c, expected] : encoded) {
        SCOPED_TRACE(c);
        EXPECT_TRUE(utfIsValid(c));
        EXPECT_EQ(utfChar2String(c), expected);
        std::string s = "x";
        EXPECT_TRUE(utfAppend(s, c));
        EXPECT_EQ(s, "x" + expected);
        // Zero is skipped because failure is checked here as a false result, so a decoded U+0000
        // would look the same as a failed decode.
        if (c != 0) {
            const char* pos = expected.data();
            EXPECT_EQ(utfCharFromRowData(pos, pos + expected.size()), c);
            EXPECT_EQ(pos, expected.data() + expected.size());
        }
    }

    // Surrogates and values above U+10FFFF are refused: encoding gives an empty string, and
    // appending returns false and leaves the target unchanged.
    for (char32_t c : {char32_t(0xD800), char32_t(0xDBFF), char32_t(0xDC00), char32_t(0xDFFF),
                       char32_t(0x110000), char32_t(0xFFFFFFFF)}) {
        SCOPED_TRACE(c);
        EXPECT_FALSE(utfIsValid(c));
        EXPECT_EQ(utfChar2String(c), "");
        std::string s = "x";
        EXPECT_FALSE(utfAppend(s, c));
        EXPECT_EQ(s, "x");
    }
}

// Expected bytes computed offline with Python:
//   units as little-endian bytes .decode('utf-16-le', 'replace').encode('utf-8')
TEST(Utf, Utf16ToStrReplacesLoneSurrogatesLikePython) {
    // A lone surrogate becomes one U+FFFD. A high surrogate followed by something other than a low
    // one is replaced, and the next unit is then read on its own, so a valid pair after it still
    // comes through.
    const std::vector<std::pair<std::u16string, std::string>> cases = {
        {u"", ""},
        {{0x00E9, 0x20AC, 0xFFFF}, bytes({0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xEF, 0xBF, 0xBF})},
        {{0xD83D, 0xDE00}, bytes({0xF0, 0x9F, 0x98, 0x80})},
        {{0xDBFF, 0xDFFF}, bytes({0xF4, 0x8F, 0xBF, 0xBF})},
        {{0xD83D}, bytes({0xEF, 0xBF, 0xBD})},
        {{0x0041, 0xDC00, 0x0042}, bytes({0x41, 0xEF, 0xBF, 0xBD, 0x42})},
        {{0xD800, 0x0041}, bytes({0xEF, 0xBF, 0xBD, 0x41})},
        {{0x0041, 0xD800}, bytes({0x41, 0xEF, 0xBF, 0xBD})},
        {{0xDC00, 0xD800, 0xDC00}, bytes({0xEF, 0xBF, 0xBD, 0xF0, 0x90, 0x80, 0x80})},
        {{0xD800, 0xD800, 0xDC00}, bytes({0xEF, 0xBF, 0xBD, 0xF0, 0x90, 0x80, 0x80})},
    };
    for (const auto& [units, expected] : cases) {
        SCOPED_TRACE(testing::PrintToString(expected));
        EXPECT_EQ(utf16ToStr(units), expected);
    }
}

// Conversion to UTF-16 stops at the first zero byte and logs a warning, a trailing zero makes the
// text invalid, and conversion back to UTF-8 also stops at a zero unit.
TEST(Utf, ZeroEndsTheTextInBothDirections) {
    test::LogCapture capture;
    EXPECT_EQ(utfStrToU16(std::string("ab\0cd", 5)), u"ab");
    EXPECT_TRUE(capture.contains(plog::warning, "zero byte"));
    EXPECT_FALSE(utfIsValid(std::string("ab\0", 3)));

    EXPECT_EQ(utf16ToStr(std::u16string(u"ab\0cd", 5)), "ab");
    EXPECT_EQ(utf16ToStr(std::u16string(u"ab\0", 3)), "ab");
}

TEST(Utf, WellFormedTextRoundTripsThroughUtf16) {
    // Mixes sequences of one, two, three and four bytes, so the round trip goes through surrogate
    // pairs.
    const std::string text = "plain ASCII, Müller, 20 €, 𝄞 and 😀";
    EXPECT_TRUE(utfIsValid(text));
    EXPECT_EQ(utf16ToStr(utfStrToU16(text)), text);
    EXPECT_EQ(utfStrToU16(text), u"plain ASCII, Müller, 20 €, 𝄞 and 😀");
}

// The invalid byte is read as a single replacement, and the end iterator sits at the end of the
// data.
TEST(Utf, IteratorStepsReplacesAndStopsAtZero) {
    const std::string text = bytes({0x61, 0x62, 0xFF, 0x63});
    const auto chars = utfChars(text);
    std::u32string seen;
    for (char32_t c : chars) seen += c;
    EXPECT_EQ(seen, U"ab\uFFFDc");
    EXPECT_EQ(chars.end().position(), text.data() + text.size());

    auto it = chars.begin();
    EXPECT_EQ(*(it + 2), utfReplacementChar);
    EXPECT_EQ(it + 0, it);
    // Adding a negative count does not move the iterator. Adding more steps than remain stops at
    // end, and dereferencing end gives 0.
    EXPECT_EQ(it + -1, it);
    EXPECT_EQ(it + 100, chars.end());
    EXPECT_EQ(*chars.end(), 0U);

    auto before = it++;
    EXPECT_EQ(*before, U'a');
    EXPECT_EQ(*it, U'b');
    EXPECT_EQ(*++it, utfReplacementChar);

    auto atEnd = chars.end();
    // Incrementing at the end must leave the iterator equal to end.
    ++atEnd;
    EXPECT_EQ(atEnd, chars.end()) << "stepping at the end stays put";

    const std::string zero("x\0y", 3);
    // The zero byte ends the iteration, so the end position is the zero byte at offset 1, and the
    // "y" after it is never reached.
    EXPECT_EQ(utfChars(zero).end().position(), zero.data() + 1);
    EXPECT_EQ(utfChars(zero).begin() + 5, utfChars(zero).end());

    const std::string empty;
    EXPECT_EQ(utfChars(empty).begin(), utfChars(empty).end());
}

TEST(Utf, DigitsAndSpacesAreAsciiOnly) {
    // Over the first 0x200 code points, only the ten ASCII digits and the six C whitespace
    // characters are accepted.
    for (char32_t c = 0; c < 0x200; ++c) {
        EXPECT_EQ(utfIsDigit(c), c >= U'0' && c <= U'9') << c;
        EXPECT_EQ(utfIsSpace(c), c == U' ' || c == U'\t' || c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r')
            << c;
    }
    // Two code points beyond the loop's range, both outside ASCII, are also rejected.
    EXPECT_FALSE(utfIsDigit(0x0663));
    EXPECT_FALSE(utfIsSpace(0x3000));
}

}  // namespace
}  // namespace kelpa
