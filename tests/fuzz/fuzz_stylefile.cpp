// Any bytes as a style file: a defined answer, never a crash, a hang or a
// memory bomb (the fuzzer runs with a small memory limit).
#include "core/stylefile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto result = ReadStyleFile(std::span<const std::uint8_t>(data, size));
    if (const auto* style = std::get_if<TStyleData>(&result); style != nullptr && style->Name.empty())
        std::abort();
    return 0;
}
