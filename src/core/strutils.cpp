#include "core/strutils.h"

Text IntToStr(std::int32_t value)
{
    // Widened first, so that the lowest value negates without overflow.
    std::int64_t magnitude = value;
    const bool negative = magnitude < 0;
    if (negative)
        magnitude = -magnitude;
    Text digits;
    do {
        digits.insert(digits.begin(), static_cast<char16_t>(u'0' + magnitude % 10));
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative)
        digits.insert(digits.begin(), u'-');
    return digits;
}

Text AnsiReplaceStr(const Text& text, const Text& oldPart, const Text& newPart)
{
    if (oldPart.empty())
        return text;
    Text result;
    result.reserve(text.size());
    std::size_t from = 0;
    for (std::size_t hit = text.find(oldPart); hit != Text::npos; hit = text.find(oldPart, from)) {
        result.append(text, from, hit - from);
        result += newPart;
        from = hit + oldPart.size();
    }
    result.append(text, from, Text::npos);
    return result;
}
