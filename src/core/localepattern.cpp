#include "core/localepattern.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

bool IsAsciiLetter(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool NeedsQuoting(char16_t c)
{
    return IsAsciiLetter(c) || c == u':' || c == u'\'' || c == u'"';
}

// Appends text so that our pattern language writes it back unchanged.
void AppendLiteral(Text& out, std::u16string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        if (!NeedsQuoting(text[i])) {
            out.push_back(text[i++]);
            continue;
        }
        // A quoted run may hold anything but its own quote character.
        const char16_t quote = text[i] == u'\'' ? u'"' : u'\'';
        out.push_back(quote);
        while (i < text.size() && text[i] != quote && (NeedsQuoting(text[i]) || text[i] == u' '))
            out.push_back(text[i++]);
        out.push_back(quote);
    }
}

std::size_t RunLength(std::u16string_view text, std::size_t at)
{
    std::size_t end = at;
    while (end < text.size() && text[end] == text[at])
        ++end;
    return end - at;
}

} // namespace

Text TimePatternFromWindows(std::u16string_view picture)
{
    Text out;
    std::size_t i = 0;
    while (i < picture.size()) {
        const char16_t c = picture[i];
        if (c == u'\'' && i + 1 < picture.size() && picture[i + 1] == u'\'') {
            AppendLiteral(out, u"'");
            i += 2;
            continue;
        }
        if (c == u'\'') {
            Text literal;
            ++i;
            while (i < picture.size()) {
                if (picture[i] == u'\'') {
                    if (i + 1 < picture.size() && picture[i + 1] == u'\'') {
                        literal.push_back(u'\'');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                literal.push_back(picture[i++]);
            }
            AppendLiteral(out, literal);
            continue;
        }
        const std::size_t run = RunLength(picture, i);
        const std::size_t width = std::min<std::size_t>(run, 2);
        switch (c) {
        case u'h':
        case u'H':
            out.append(width, u'h');
            break;
        case u'm':
            out.append(width, u'n');
            break;
        case u's':
            out.append(width, u's');
            break;
        case u't':
            out += u"ampm";
            break;
        case u':':
            out.append(run, u':');
            break;
        default:
            AppendLiteral(out, picture.substr(i, run));
            break;
        }
        i += run;
    }
    return out;
}

namespace {

enum class Kind { Hour, Minute, Second, Designator, Literal, Dropped };

struct Item {
    Kind kind = Kind::Literal;
    bool twoDigits = false;
    Text text;              // Literal only
    bool separator = false; // Literal only: written as the time separator
};

bool IsNumeric(Kind kind)
{
    return kind == Kind::Hour || kind == Kind::Minute || kind == Kind::Second;
}

bool IsSpace(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == 0x00A0 || c == 0x202F;
}

struct Parser {
    std::u16string_view ampmFormat;
    bool lowercase = false;
    std::vector<Item> items;

    void AddLiteral(std::u16string_view text)
    {
        if (!items.empty() && items.back().kind == Kind::Literal)
            items.back().text += text;
        else {
            Item item;
            item.text = text;
            items.push_back(std::move(item));
        }
    }

    void Parse(std::u16string_view format, int depth)
    {
        std::size_t i = 0;
        while (i < format.size()) {
            if (format[i] != u'%') {
                const auto next = std::min(format.find(u'%', i), format.size());
                AddLiteral(format.substr(i, next - i));
                i = next;
                continue;
            }
            ++i;
            char16_t padding = 0;
            while (i < format.size() && (format[i] == u'-' || format[i] == u'_' || format[i] == u'0' ||
                                         format[i] == u'^' || format[i] == u'#')) {
                if (format[i] != u'^' && format[i] != u'#')
                    padding = format[i];
                ++i;
            }
            while (i < format.size() && format[i] >= u'0' && format[i] <= u'9')
                ++i;
            if (i < format.size() && (format[i] == u'E' || format[i] == u'O'))
                ++i;
            if (i >= format.size()) {
                AddLiteral(u"%");
                break;
            }
            Directive(format[i++], padding, depth);
        }
    }

    void Field(Kind kind, bool twoDigits, char16_t padding)
    {
        if (padding == u'-' || padding == u'_')
            twoDigits = false;
        else if (padding == u'0')
            twoDigits = true;
        Add(kind, twoDigits);
    }

    void Add(Kind kind, bool twoDigits = false)
    {
        Item item;
        item.kind = kind;
        item.twoDigits = twoDigits;
        items.push_back(std::move(item));
    }

    void Directive(char16_t d, char16_t padding, int depth)
    {
        switch (d) {
        case u'H':
        case u'I':
            Field(Kind::Hour, true, padding);
            break;
        case u'k':
        case u'l':
            Field(Kind::Hour, false, padding);
            break;
        case u'M':
            Field(Kind::Minute, true, padding);
            break;
        case u'S':
            Field(Kind::Second, true, padding);
            break;
        case u'p':
            Add(Kind::Designator);
            break;
        case u'P':
            lowercase = true;
            Add(Kind::Designator);
            break;
        case u'R':
            Parse(u"%H:%M", depth + 1);
            break;
        case u'T':
            Parse(u"%H:%M:%S", depth + 1);
            break;
        case u'r':
            // A locale's T_FMT_AMPM that names %r itself must not loop.
            Parse(depth == 0 && !ampmFormat.empty() ? ampmFormat : u"%I:%M:%S %p", depth + 1);
            break;
        case u'%':
            AddLiteral(u"%");
            break;
        default:
            Add(Kind::Dropped);
            break;
        }
    }
};

void DropWithJoiningSpace(std::vector<Item>& items)
{
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].kind != Kind::Dropped)
            continue;
        if (i > 0 && items[i - 1].kind == Kind::Literal && !items[i - 1].text.empty() &&
            IsSpace(items[i - 1].text.back())) {
            Text& before = items[i - 1].text;
            while (!before.empty() && IsSpace(before.back()))
                before.pop_back();
        } else if (i + 1 < items.size() && items[i + 1].kind == Kind::Literal) {
            Text& after = items[i + 1].text;
            after.erase(0, std::min(after.size(), after.find_first_not_of(u" \t\n\u00A0\u202F")));
        }
    }
    std::erase_if(items, [](const Item& item) {
        return item.kind == Kind::Dropped || (item.kind == Kind::Literal && item.text.empty());
    });
}

// The single character that separates every pair of adjacent numeric fields.
char16_t FindSeparator(std::vector<Item>& items)
{
    std::vector<const Text*> gaps;
    for (std::size_t i = 0; i + 2 < items.size(); ++i) {
        if (IsNumeric(items[i].kind) && items[i + 1].kind == Kind::Literal && IsNumeric(items[i + 2].kind))
            gaps.push_back(&items[i + 1].text);
    }
    if (gaps.empty() || gaps.front()->size() != 1)
        return u':';
    const Text first = *gaps.front();
    const char16_t separator = first.front();
    const bool uniform = std::all_of(gaps.begin(), gaps.end(), [&](const Text* gap) { return *gap == first; });
    if (!uniform || (separator >= 0xD800 && separator <= 0xDFFF))
        return u':';
    for (std::size_t i = 0; i + 2 < items.size(); ++i) {
        if (IsNumeric(items[i].kind) && items[i + 1].kind == Kind::Literal && IsNumeric(items[i + 2].kind))
            items[i + 1].separator = true;
    }
    return separator;
}

bool IsTwelveHour(std::u16string_view format)
{
    for (std::size_t i = format.find(u'%'); i != std::u16string_view::npos && i + 1 < format.size();
         i = format.find(u'%', i + 2)) {
        const char16_t d = format[i + 1];
        if (d == u'I' || d == u'l' || d == u'p' || d == u'P' || d == u'r')
            return true;
    }
    return false;
}

} // namespace

StrftimeTimePattern TimePatternFromStrftime(std::u16string_view timeFormat, std::u16string_view timeFormatAmPm)
{
    std::u16string_view format = timeFormat.empty() ? u"%H:%M:%S" : timeFormat;
    if (IsTwelveHour(format) && !timeFormatAmPm.empty())
        format = timeFormatAmPm;

    Parser parser;
    parser.ampmFormat = timeFormatAmPm;
    parser.Parse(format, format == timeFormatAmPm ? 1 : 0);
    DropWithJoiningSpace(parser.items);

    StrftimeTimePattern result;
    result.separator = FindSeparator(parser.items);
    result.lowercaseDesignator = parser.lowercase;
    for (const Item& item : parser.items) {
        switch (item.kind) {
        case Kind::Hour:
            result.pattern += item.twoDigits ? u"hh" : u"h";
            break;
        case Kind::Minute:
            result.pattern += item.twoDigits ? u"nn" : u"n";
            break;
        case Kind::Second:
            result.pattern += item.twoDigits ? u"ss" : u"s";
            break;
        case Kind::Designator:
            result.pattern += u"ampm";
            break;
        case Kind::Literal:
            if (item.separator)
                result.pattern += u":";
            else
                AppendLiteral(result.pattern, item.text);
            break;
        case Kind::Dropped:
            break;
        }
    }
    if (result.pattern.empty())
        result.pattern = u"hh:nn:ss";
    return result;
}
