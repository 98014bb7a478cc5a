#include "platform/unix/regional.h"

#include "core/localepattern.h"
#include "platform/regional.h"

#include <clocale>
#include <cwchar>
#include <cwctype>
#include <langinfo.h>
// newlocale and uselocale are POSIX: <locale.h> declares them, <clocale> need not.
#include <locale.h> // NOLINT(modernize-deprecated-headers)

namespace {

class Locale {
public:
    explicit Locale(const char* name) : handle_(newlocale(LC_CTYPE_MASK | LC_TIME_MASK, name, nullptr))
    {
        if (handle_ == nullptr)
            handle_ = newlocale(LC_CTYPE_MASK | LC_TIME_MASK, "C", nullptr);
    }
    ~Locale()
    {
        if (handle_ != nullptr)
            freelocale(handle_);
    }
    Locale(const Locale&) = delete;
    Locale& operator=(const Locale&) = delete;

    locale_t Get() const { return handle_; }

private:
    locale_t handle_;
};

// Makes a locale current for this thread while it lives.
class ThreadLocale {
public:
    explicit ThreadLocale(locale_t locale) : previous_(uselocale(locale)) {}
    ~ThreadLocale() { uselocale(previous_); }
    ThreadLocale(const ThreadLocale&) = delete;
    ThreadLocale& operator=(const ThreadLocale&) = delete;

private:
    locale_t previous_;
};

void AppendCodePoint(Text& out, char32_t cp)
{
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp > 0xFFFF ? 0xFFFD : cp));
    }
}

// Decodes in the codeset of the current thread locale; a bad byte becomes U+FFFD.
Text Decode(const char* bytes)
{
    Text out;
    std::mbstate_t state{};
    const char* at = bytes;
    std::size_t left = std::char_traits<char>::length(bytes);
    while (left > 0) {
        wchar_t wide = 0;
        const std::size_t used = std::mbrtowc(&wide, at, left, &state);
        if (used == static_cast<std::size_t>(-1) || used == static_cast<std::size_t>(-2)) {
            out.push_back(u'\uFFFD');
            state = {};
            ++at;
            --left;
            continue;
        }
        AppendCodePoint(out, static_cast<char32_t>(wide));
        const std::size_t step = used == 0 ? 1 : used;
        at += step;
        left -= step;
    }
    return out;
}

Text Lowercase(const Text& text)
{
    Text out;
    for (char16_t unit : text) {
        const bool surrogate = unit >= 0xD800 && unit <= 0xDFFF;
        out.push_back(surrogate ? unit : static_cast<char16_t>(std::towlower(static_cast<wint_t>(unit))));
    }
    return out;
}

} // namespace

TFormatSettings ReadLocaleTimeSettings(const char* name)
{
    const Locale locale(name);
    TFormatSettings settings;
    if (locale.Get() == nullptr)
        return settings;
    const ThreadLocale current(locale.Get());

    const auto time = TimePatternFromStrftime(Decode(nl_langinfo(T_FMT)), Decode(nl_langinfo(T_FMT_AMPM)));
    settings.LongTimeFormat = time.pattern;
    settings.TimeSeparator = time.separator;
    settings.TimeAMString = Decode(nl_langinfo(AM_STR));
    settings.TimePMString = Decode(nl_langinfo(PM_STR));
    if (time.lowercaseDesignator) {
        settings.TimeAMString = Lowercase(settings.TimeAMString);
        settings.TimePMString = Lowercase(settings.TimePMString);
    }
    return settings;
}

TFormatSettings ReadRegionalSettings()
{
    return ReadLocaleTimeSettings("");
}
