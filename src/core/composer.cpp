#include "core/composer.h"

#include "core/strutils.h"

Text ComposeFileName(const TDateTime& moment, const TFormatSettings& settings)
{
    const Text head =
        u"Archi " + IntToStr(YearOf(moment)) + u"-" + IntToStr(MonthOf(moment)) + u"-" + IntToStr(DayOf(moment)) + u" ";
    return head + TimeToStr(moment, settings);
}

Text ComposeFileName()
{
    return ComposeFileName(Now(), FormatSettings);
}

Text ReplaceColons(const Text& text)
{
    return AnsiReplaceStr(text, u":", u".");
}
