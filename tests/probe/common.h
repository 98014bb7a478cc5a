// What the probe and the tests' sample window share: how long a step may
// take and the waits bounded by it, the probe's two kinds of failure, and
// text written as UTF-8 and as JSON, one line of it per answer.
#pragma once

#include <windows.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace probe {

// How long another process may take over one step before the probe gives
// up: the tests' own bound (TOLVANE_STEP_SECONDS, a minute unless set), as
// they run on slow machines busy with other work and only a program that is
// wrong should ever reach it.
DWORD step_ms();

constexpr DWORD kPollMs = 50;

// Every wait of the probe: the condition is looked at once more after the
// time has run out, so that a poll that slept past the end still sees what
// came in time; with no time at all it is looked at once.
template <typename Condition>
bool wait_for(Condition condition, DWORD timeout_ms, DWORD poll_ms = 1)
{
    const ULONGLONG deadline = GetTickCount64() + timeout_ms;
    for (;;) {
        const bool late = GetTickCount64() >= deadline;
        if (condition())
            return true;
        if (late)
            return false;
        Sleep(poll_ms);
    }
}

struct UsageError {
    std::string message;
};

struct Failure {
    std::string message;
};

std::string utf8(std::wstring_view text);

// Everything outside printable ASCII is escaped, so the output is the same
// bytes whatever code page the console or Wine's Unix locale has.
std::string json_string(std::wstring_view text);

class JsonObject {
public:
    JsonObject& raw(const char* key, const std::string& value)
    {
        if (body_.size() > 1)
            body_ += ", ";
        body_ += '"';
        body_ += key;
        body_ += "\": ";
        body_ += value;
        return *this;
    }
    JsonObject& number(const char* key, long long value) { return raw(key, std::to_string(value)); }
    JsonObject& unsigned_number(const char* key, unsigned long long value) { return raw(key, std::to_string(value)); }
    JsonObject& flag(const char* key, bool value) { return raw(key, value ? "true" : "false"); }
    JsonObject& text(const char* key, std::wstring_view value) { return raw(key, json_string(value)); }
    JsonObject& numbers(const char* key, std::initializer_list<long long> values)
    {
        // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict)
        // about "[" + std::string.
        std::string list(1, '[');
        for (long long value : values) {
            if (list.size() > 1)
                list.append(", ");
            list.append(std::to_string(value));
        }
        list.push_back(']');
        return raw(key, list);
    }
    JsonObject& rect(const char* key, const RECT& r) { return numbers(key, {r.left, r.top, r.right, r.bottom}); }
    std::string str() const { return body_ + "}"; }

private:
    std::string body_ = "{";
};

void print_line(const std::string& line);

} // namespace probe
