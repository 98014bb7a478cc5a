"""The names that a click may give: "Archi", the date as year-month-day
without leading zeros, and the long time as the regional settings write it,
every ":" made ".".  One form for every test bed."""

import datetime
import locale
import re
import time

# Any name of that form: no ":" and no line break in it.
NAME = re.compile(r"Archi \d{4}-(?:[1-9]|1[0-2])-(?:[1-9]|[12]\d|3[01]) [^:\n]+")

# Time texts, as patterns with the groups h, m, s and ampm that parse_name reads.
US_TIME = r"(?P<h>1[0-2]|[1-9])\.(?P<m>\d\d)\.(?P<s>\d\d) (?P<ampm>AM|PM)"  # Windows' en-US, h:mm:ss tt
H24_TIME = r"(?P<h>[01]\d|2[0-3])\.(?P<m>\d\d)\.(?P<s>\d\d)"
CLOCK_TIME = r"(?P<h>[01]?\d|2[0-3])\.(?P<m>\d\d)\.(?P<s>\d\d)(?: (?P<ampm>AM|PM))?"  # either of the two


def name(year, month, day, time_text):
    return "Archi %d-%d-%d %s" % (year, month, day, time_text.replace(":", "."))


def parse_name(text, time_pattern=US_TIME):
    """The moment (a naive datetime) in a name whose time text matches
    time_pattern, or None when text is not such a name."""
    match = re.fullmatch(r"Archi (\d{4})-([1-9]|1[0-2])-([1-9]|[12]\d|3[01]) " + time_pattern, text or "")
    if not match:
        return None
    year, month, day = (int(match.group(i)) for i in (1, 2, 3))
    parts = match.groupdict()
    hour = int(parts["h"])
    if parts.get("ampm"):
        hour = hour % 12 + (12 if parts["ampm"].lower().startswith("p") else 0)
    return datetime.datetime(year, month, day, hour, int(parts["m"]), int(parts.get("s") or 0))


# What strftime writes for the directives that strptime does not read.
SPELLED_OUT = {"%T": "%H:%M:%S", "%R": "%H:%M"}


def locale_moment(text, locale_name):
    """The moment (a naive datetime) in a name that the glibc locale gives,
    or None when text is no such name: its time read back with the
    locale's own time format, every ":" in it a "."."""
    match = re.fullmatch(r"Archi (\d{4})-([1-9]|1[0-2])-([1-9]|[12]\d|3[01]) (.+)", text or "")
    if not match:
        return None
    saved = locale.setlocale(locale.LC_ALL)
    locale.setlocale(locale.LC_ALL, locale_name)
    try:
        pattern = locale.nl_langinfo(locale.T_FMT).replace("%r", locale.nl_langinfo(locale.T_FMT_AMPM))
        for directive, spelled in SPELLED_OUT.items():
            pattern = pattern.replace(directive, spelled)
        try:
            moment = datetime.datetime.strptime(match[4], pattern.replace(":", "."))
        except ValueError:
            return None
    finally:
        locale.setlocale(locale.LC_ALL, saved)
    return datetime.datetime(int(match[1]), int(match[2]), int(match[3]), moment.hour, moment.minute, moment.second)


def expected_names(locale_name, start, end):
    """Every name that a click between the two moments (seconds since the
    epoch) may give under that glibc locale, in this process's time zone."""
    saved = locale.setlocale(locale.LC_ALL)
    locale.setlocale(locale.LC_ALL, locale_name)
    try:
        pattern = locale.nl_langinfo(locale.T_FMT)
        names = set()
        for second in range(int(start), int(end) + 1):
            moment = time.localtime(second)
            names.add(name(moment.tm_year, moment.tm_mon, moment.tm_mday, time.strftime(pattern, moment)))
        return names
    finally:
        locale.setlocale(locale.LC_ALL, saved)
