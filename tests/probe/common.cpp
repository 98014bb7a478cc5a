#include "common.h"

#include <cstdio>
#include <cstdlib>
#include <cwchar>

namespace probe {

DWORD step_ms()
{
    static const DWORD bound = [] {
        wchar_t text[16] = {};
        DWORD length = GetEnvironmentVariableW(L"TOLVANE_STEP_SECONDS", text, 16);
        unsigned long seconds = length > 0 && length < 16 ? std::wcstoul(text, nullptr, 10) : 0;
        return seconds > 0 && seconds < 86400 ? static_cast<DWORD>(seconds * 1000) : DWORD{60000};
    }();
    return bound;
}

std::string utf8(std::wstring_view text)
{
    if (text.empty())
        return {};
    int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::string json_string(std::wstring_view text)
{
    std::string out = "\"";
    for (wchar_t c : text) {
        if (c == L'"' || c == L'\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            out += escape;
        }
    }
    return out + "\"";
}

void print_line(const std::string& line)
{
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    // The harness may be waiting for this line while the probe keeps running.
    std::fflush(stdout);
}

} // namespace probe
