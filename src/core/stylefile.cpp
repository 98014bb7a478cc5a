#include "core/stylefile.h"

#include <zlib.h>

#include <cstring>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

namespace {

constexpr std::size_t kSignatureLength = sizeof kStyleSignature - 1;
constexpr std::string_view kFormatLine = "TOLVANE-STYLE 1";

std::variant<std::string, TStyleError> Inflate(std::span<const std::uint8_t> stream)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return TStyleError{"zlib could not start"};
    const std::unique_ptr<z_stream, decltype(&inflateEnd)> end{&z, inflateEnd};

    std::string data;
    unsigned char chunk[16384];
    // zlib reads its input through a non-const pointer, and never writes it.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast)
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    for (;;) {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        const int result = inflate(&z, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END)
            return TStyleError{"the style data does not decompress"};
        data.append(reinterpret_cast<const char*>(chunk), sizeof chunk - z.avail_out);
        if (data.size() > kStyleDataLimit)
            return TStyleError{"the style data is larger than a style may be"};
        if (result == Z_STREAM_END)
            break;
        if (z.avail_in == 0 && z.avail_out != 0)
            return TStyleError{"the style data ends early"};
    }
    if (z.avail_in != 0)
        return TStyleError{"bytes follow the style data"};
    return data;
}

std::optional<std::uint32_t> ParseColor(std::string_view text)
{
    if (text.size() != 7 || text[0] != '#')
        return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text.substr(1)) {
        value <<= 4;
        if (c >= '0' && c <= '9')
            value |= static_cast<std::uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            value |= static_cast<std::uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            value |= static_cast<std::uint32_t>(c - 'A' + 10);
        else
            return std::nullopt;
    }
    return value;
}

std::optional<int> ParseLength(std::string_view text)
{
    if (text.empty() || text.size() > 3)
        return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::variant<TStyleData, TStyleError> Parse(std::string_view data)
{
    std::map<std::string, std::string, std::less<>> values;
    bool first = true;
    while (!data.empty()) {
        const std::size_t end = std::min(data.find('\n'), data.size());
        std::string_view line = data.substr(0, end);
        data.remove_prefix(std::min(end + 1, data.size()));
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (first) {
            if (line != kFormatLine)
                return TStyleError{"the style data is not of a known format or version"};
            first = false;
            continue;
        }
        if (line.empty() || line.front() == '#')
            continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos || equals == 0)
            return TStyleError{"a line of the style data is not key=value"};
        if (!values.emplace(std::string(line.substr(0, equals)), std::string(line.substr(equals + 1))).second)
            return TStyleError{"a key appears twice in the style data"};
    }
    if (first)
        return TStyleError{"the style data is empty"};

    TStyleData style;
    const auto name = values.find("Name");
    const auto version = values.find("Version");
    if (name == values.end() || name->second.empty() || version == values.end())
        return TStyleError{"the style data has no name or version"};
    style.Name = FromUtf8(name->second);
    style.Version = FromUtf8(version->second);

    const std::pair<const char*, std::uint32_t TStyleColors::*> colors[] = {
        {"Color.Window", &TStyleColors::Window},
        {"Color.StaticText", &TStyleColors::StaticText},
        {"Color.StaticTextDisabled", &TStyleColors::StaticTextDisabled},
        {"Color.Border", &TStyleColors::Border},
        {"Color.Caption", &TStyleColors::Caption},
        {"Color.CaptionInactive", &TStyleColors::CaptionInactive},
        {"Color.CaptionText", &TStyleColors::CaptionText},
        {"Color.CaptionTextInactive", &TStyleColors::CaptionTextInactive},
        {"Color.ButtonHot", &TStyleColors::ButtonHot},
        {"Color.ButtonPressed", &TStyleColors::ButtonPressed},
        {"Color.CloseHot", &TStyleColors::CloseHot},
        {"Color.Glyph", &TStyleColors::Glyph},
    };
    for (const auto& [key, member] : colors) {
        const auto found = values.find(key);
        const auto color = found == values.end() ? std::nullopt : ParseColor(found->second);
        if (!color)
            return TStyleError{std::string("the style data lacks a valid ") + key};
        style.Colors.*member = *color;
    }
    const std::pair<const char*, int TStyleData::*> lengths[] = {
        {"Metric.CaptionHeight", &TStyleData::CaptionHeight},
        {"Metric.BorderWidth", &TStyleData::BorderWidth},
    };
    for (const auto& [key, member] : lengths) {
        const auto found = values.find(key);
        if (found == values.end())
            continue;
        const auto length = ParseLength(found->second);
        if (!length)
            return TStyleError{std::string("the style data has an invalid ") + key};
        style.*member = *length;
    }
    return style;
}

} // namespace

std::variant<TStyleData, TStyleError> ReadStyleFile(std::span<const std::uint8_t> file)
{
    if (file.size() < kSignatureLength || std::memcmp(file.data(), kStyleSignature, kSignatureLength) != 0)
        return TStyleError{"the file does not begin with the style signature"};
    auto data = Inflate(file.subspan(kSignatureLength));
    if (auto* error = std::get_if<TStyleError>(&data))
        return *error;
    return Parse(std::get<std::string>(data));
}
