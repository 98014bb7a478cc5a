#include "platform/windows/oserror.h"

#include "core/strutils.h"

Exception OSError(DWORD code)
{
    wchar_t* buffer = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    Text message = u"System Error.  Code: " + IntToStr(static_cast<std::int32_t>(code)) + u".";
    if (length > 0 && buffer != nullptr) {
        Text text = FromWide(buffer, length);
        while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r'))
            text.pop_back();
        message += u"\r\n" + text;
    }
    LocalFree(buffer);
    return Exception(message);
}
