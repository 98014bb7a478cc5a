// Number and string helpers of the run-time library.
#pragma once

#include "core/text.h"

#include <cstdint>

// The value in decimal with the fewest digits; "-" only for negative values.
Text IntToStr(std::int32_t value);

// Every occurrence of oldPart, found from left to right without overlap and
// matched exactly (case-sensitive), replaced by newPart. An empty oldPart
// matches nothing: the text comes back unchanged.
Text AnsiReplaceStr(const Text& text, const Text& oldPart, const Text& newPart);
