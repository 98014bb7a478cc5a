// The time text and the composed name for any pattern, designators,
// separator and time of day. A name must keep its prefix and date, and
// ReplaceColons must keep its length and leave no colon.
#include "core/composer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// Splits the input into UTF-16 texts at each 0x0000 unit.
std::vector<Text> Texts(const std::uint8_t* data, std::size_t size)
{
    std::vector<Text> texts(1);
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const auto unit = static_cast<char16_t>(data[i] | data[i + 1] << 8);
        if (unit == 0)
            texts.emplace_back();
        else
            texts.back().push_back(unit);
    }
    return texts;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 6)
        return 0;
    std::uint32_t reading = 0;
    for (int i = 3; i >= 0; --i)
        reading = reading << 8 | data[i];
    const std::uint32_t millis = reading % 86'400'000u;
    const auto separator = static_cast<char16_t>(data[4] | data[5] << 8);
    auto texts = Texts(data + 6, size - 6);
    texts.resize(3);

    TFormatSettings settings{texts[0], separator, texts[1], texts[2]};
    const TDateTime moment =
        EncodeDateTime(2026, 3, 9, millis / 3'600'000, millis / 60'000 % 60, millis / 1000 % 60, millis % 1000);
    const Text name = ComposeFileName(moment, settings);
    const Text head = u"Archi 2026-3-9 ";
    if (!name.starts_with(head))
        std::abort();
    const Text finished = ReplaceColons(name);
    if (finished.size() != name.size() || finished.find(u':') != Text::npos)
        std::abort();
    return 0;
}
