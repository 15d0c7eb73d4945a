#include "PrintableText.h"

std::string PrintableText(const std::string& text)
{
    static const char Digits[] = "0123456789abcdef";
    std::string printable;
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            printable += c;
            continue;
        }
        printable += "\\x";
        printable += Digits[byte >> 4];
        printable += Digits[byte & 0x0F];
    }
    return printable;
}
