// The test build's fault switch: TOLVANE_FAULT=<point>[:<kind>] makes that
// point fail once, where kind is "error" (the default), "nested" or "abort".
#include "platform/classes.h"
#include "platform/faults.h"

#include <cstdlib>
#include <exception>
#include <string>

void FaultPoint(std::string_view where)
{
    const char* setting = std::getenv("TOLVANE_FAULT");
    if (setting == nullptr)
        return;
    const std::string fault = setting;
    const std::string point = fault.substr(0, fault.find(':'));
    const std::string kind = fault.find(':') == std::string::npos ? "error" : fault.substr(fault.find(':') + 1);
    // Only the first time, so that the next try shows the program going on.
    static bool fired = false;
    if (point != where || fired)
        return;
    fired = true;
    if (kind == "abort")
        throw EAbort();
    if (kind == "nested") {
        try {
            throw Exception(u"Injected inner failure");
        } catch (...) {
            std::throw_with_nested(Exception(u"Injected outer failure"));
        }
    }
    throw Exception(u"Injected failure");
}
