// The user's overrides in HKCU\Control Panel\International, read back
// through the reader. A process keeps the values it read first, so every
// reading happens in a child: this same executable started with --print.
#include "core/text.h"
#include "core/timeformat.h"
#include "platform/regional.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <windows.h>

namespace {

constexpr wchar_t kInternational[] = L"Control Panel\\International";

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

std::optional<std::wstring> ReadValue(const wchar_t* name)
{
    DWORD bytes = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, kInternational, name, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    std::wstring value(bytes / sizeof(wchar_t), L'\0');
    if (RegGetValueW(HKEY_CURRENT_USER, kInternational, name, RRF_RT_REG_SZ, nullptr, value.data(), &bytes) !=
        ERROR_SUCCESS)
        return std::nullopt;
    value.resize(wcslen(value.c_str()));
    return value;
}

void WriteValue(const wchar_t* name, const std::wstring& value)
{
    const DWORD bytes = static_cast<DWORD>(value.size() + 1) * DWORD{sizeof(wchar_t)};
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kInternational, name, REG_SZ, value.c_str(), bytes), ERROR_SUCCESS);
}

// Sets the user's time overrides for one test and puts the old ones back.
class UserOverrides {
public:
    explicit UserOverrides(const std::map<std::wstring, std::wstring>& values)
    {
        for (const auto& [name, value] : values) {
            saved_[name] = ReadValue(name.c_str());
            WriteValue(name.c_str(), value);
        }
    }
    ~UserOverrides()
    {
        for (const auto& [name, value] : saved_) {
            if (value)
                WriteValue(name.c_str(), *value);
            else
                RegDeleteKeyValueW(HKEY_CURRENT_USER, kInternational, name.c_str());
        }
    }
    UserOverrides(const UserOverrides&) = delete;
    UserOverrides& operator=(const UserOverrides&) = delete;

private:
    std::map<std::wstring, std::optional<std::wstring>> saved_;
};

// The time texts that a fresh process writes for 15:07:09 and for 09:05:03,
// and the separator it read.
std::string ChildTimeTexts()
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0))
        return "CreatePipe failed";
    Handle reader(readEnd);
    Handle writer(writeEnd);
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(path) + L"\" --print";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
        return "CreateProcess failed";
    Handle child(process.hProcess);
    Handle thread(process.hThread);
    writer.reset();

    std::string output;
    char buffer[256];
    DWORD got = 0;
    while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0)
        output.append(buffer, got);
    WaitForSingleObject(process.hProcess, 10'000);
    return output;
}

int PrintTimeTexts()
{
    const TFormatSettings settings = ReadRegionalSettings();
    const std::string text =
        ToUtf8(TimeToStr(EncodeDateTime(2026, 12, 15, 15, 7, 9), settings) + u"|" +
               TimeToStr(EncodeDateTime(2026, 3, 9, 9, 5, 3), settings) + u"|" + settings.TimeSeparator);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

} // namespace

TEST(ReadRegionalSettings, FollowsTheUsersOverrides)
{
    struct Case {
        std::map<std::wstring, std::wstring> overrides;
        std::string expected;
    };
    const Case cases[] = {
        {{{L"sTimeFormat", L"HH:mm:ss"}}, "15:07:09|09:05:03|:"},
        // Windows (and Wine) take the separator from the time format itself.
        {{{L"sTimeFormat", L"HH.mm.ss"}}, "15.07.09|09.05.03|."},
        {{{L"sTimeFormat", L"h:mm:ss tt"}, {L"s1159", L"a. m."}, {L"s2359", L"p. m."}},
         "3:07:09 p. m.|9:05:03 a. m.|:"},
        {{{L"sTimeFormat", L"tt hh:mm"}, {L"s1159", L"午前"}, {L"s2359", L"午後"}}, "午後 03:07|午前 09:05|:"},
        // What Windows derives as the separator of this one is its own affair.
        {{{L"sTimeFormat", L"HH'h'mm"}}, "15h07|09h05|"},
    };
    for (const auto& c : cases) {
        const UserOverrides overrides(c.overrides);
        EXPECT_EQ(ChildTimeTexts().substr(0, c.expected.size()), c.expected);
    }
}

int main(int argc, char** argv)
{
    if (argc == 2 && std::string(argv[1]) == "--print")
        return PrintTimeTexts();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
