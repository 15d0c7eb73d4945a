/*
 * Builds one setting's number digit by digit in 64 bits, testing it against a limit that depends
 * on notation and sign. The sign is applied last, and value is written only after every test has
 * passed, so a caller may preset a default.
 */
#include "IniInteger.h"

namespace {

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

bool ParseIniInteger(const char* text, int32_t& value)
{
    const char* p = text;
    while (*p == ' ' || *p == '\t')
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }

    bool hex = false;
    if (*p == '$') {
        hex = true;
        ++p;
    } else if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        hex = true;
        p += 2;
    }

    const uint64_t radix = hex ? 16 : 10;
    // A decimal must fit a signed 32-bit value, so -2147483648 passes and 2147483648 fails.
    // Hexadecimal may fill all 32 bits: "$FFFFFFFF" gives -1.
    const uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    uint64_t magnitude = 0;
    int digits = 0;
    for (; *p != '\0'; ++p, ++digits) {
        const int digit = HexDigitValue(*p);
        if (digit < 0 || static_cast<uint64_t>(digit) >= radix)
            return false;
        magnitude = magnitude * radix + static_cast<uint64_t>(digit);
        // Tested after each digit, so the 64-bit product cannot overflow however long the text is.
        if (magnitude > limit)
            return false;
    }
    // A lone sign, "$" or "0x" ends here.
    if (digits == 0)
        return false;

    uint32_t bits = static_cast<uint32_t>(magnitude);
    // Unsigned negation also handles 0x80000000, whose negative has no positive int32_t
    // counterpart.
    if (negative)
        bits = 0u - bits;
    value = static_cast<int32_t>(bits);
    return true;
}
