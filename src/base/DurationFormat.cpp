/*
 * Turns a duration into text by format code, given either in days (FormatDays) or in seconds
 * (FormatSeconds). Each caller splits its value into Parts (whole days, then hours 0..23, minutes,
 * seconds, tenths and milliseconds of the day) and hands them to FormatParts, which picks a printf
 * layout. Code 7, total seconds, is laid out by each caller itself. FormatDays shows negative or
 * NaN input as zero; FormatSeconds lays out the magnitude and puts a '-' in front.
 */
#include "base/DurationFormat.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace qvm {
namespace {

struct Parts {
    std::int64_t days = 0;  // D
    int hours = 0;          // H, 0..23
    int minutes = 0;        // M
    int seconds = 0;        // S
    int tenths = 0;         // T
    int millis = 0;         // MS
};

// Output longer than the 95 characters the buffer holds is cut short by vsnprintf.
__attribute__((format(printf, 1, 2))) QString Printf(const char* format, ...) {
    char buffer[96];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return QString::fromLatin1(buffer);
}

// The shared table of format codes. Codes 7 differ between the two callers and
// are handled by them.
QString FormatParts(std::uint32_t code, const Parts& p) {
    const long long d = p.days;
    const long long totalHours = d * 24 + p.hours;
    switch (code) {
        // Code 0 shows days only when there are any; otherwise it uses code 5's layout, e.g. 1 day
        // 2:03:04 gives "1 02:03:04".
        case 0:
            if (d == 0) {
                return Printf("%2.2d:%2.2d:%2.2d", p.hours, p.minutes, p.seconds);
            }
            [[fallthrough]];
        case 5:
            return Printf("%lld %2.2d:%2.2d:%2.2d", d, p.hours, p.minutes, p.seconds);
        case 1:
            // Days are folded into hours: 1 day 2:03:04 gives "26:03:04"; %2.2 pads to two digits
            // but lets more through.
            return Printf("%2.2lld:%2.2d:%2.2d", totalHours, p.minutes, p.seconds);
        case 2:
            return Printf("%2.2lld:%2.2d", totalHours, p.minutes);
        case 3:
            return Printf("%2.2lld:%2.2d", totalHours * 60 + p.minutes, p.seconds);
        case 4:
            return Printf("%2.2lld:%2.2d:%2.2d.%1.1d", totalHours, p.minutes, p.seconds, p.tenths);
        case 6:
            return Printf("%2.2lld:%2.2d.%1.1d", totalHours * 60 + p.minutes, p.seconds, p.tenths);
        case 8:
            return Printf("%2.2lld:%2.2d:%2.2d.%3.3d", totalHours, p.minutes, p.seconds, p.millis);
        case 9:
            // Code 9 leaves out hours and days: 1:02:03.5 gives "02:03.500".
            return Printf("%2.2d:%2.2d.%3.3d", p.minutes, p.seconds, p.millis);
        default:
            return QStringLiteral("!FORMAT!");
    }
}

}  // namespace

QString FormatDays(std::uint32_t code, double days) {
    double v = (days < 0 || std::isnan(days)) ? 0.0 : days;
    if (v > 1.0e7) {
        v = 1.0e7;  // far beyond any duration shown; keeps the integer maths exact
    }
    Parts p;
    // Worked example: 1.5 days gives days 1 and ms 43200000, so hours 12.
    p.days = v >= 1.0 ? static_cast<std::int64_t>(std::trunc(v)) : 0;
    // The fraction as a time of day, rounded to the nearest millisecond; a
    // fraction that rounds up to midnight carries into the day count.
    auto ms =
        static_cast<std::int64_t>(std::llround((v - static_cast<double>(p.days)) * 86400000.0));
    if (ms >= 86400000) {
        ms -= 86400000;
        p.days += 1;
    }
    p.hours = static_cast<int>(ms / 3600000);
    p.minutes = static_cast<int>(ms / 60000 % 60);
    p.seconds = static_cast<int>(ms / 1000 % 60);
    p.millis = static_cast<int>(ms % 1000);
    // Tenths come from the rounded milliseconds, so they always agree with them.
    p.tenths = p.millis / 100;
    if (code == 7) {
        // Here code 7 counts only the seconds of the time of day, in five columns: 1.5 days gives
        // "43200".
        return Printf("%5d", (p.hours * 60 + p.minutes) * 60 + p.seconds);
    }
    return FormatParts(code, p);
}

QString FormatSeconds(std::uint32_t code, double seconds) {
    if (std::isnan(seconds)) {
        seconds = 0;
    }
    const bool negative = seconds < 0;
    // Adds 0.4 ms before the parts are truncated: 1.9997 becomes 2.0001 and shows as 2 seconds and
    // 0 ms.
    double a = std::fabs(seconds) + 0.0004;
    if (a > 4.0e12) {
        a = 4.0e12;  // far beyond any duration shown; keeps the integer maths exact
    }
    Parts p;
    const double total = std::trunc(a);
    p.days = total >= 86400.0 ? static_cast<std::int64_t>(total / 86400.0) : 0;
    const double f = a - static_cast<double>(p.days) * 86400.0;
    const auto s = static_cast<std::int64_t>(std::trunc(f));
    p.hours = static_cast<int>(s / 3600);
    // Because f is less than a day, s is below 86400 and hours stay within 0..23.
    p.minutes = static_cast<int>((s - std::int64_t{p.hours} * 3600) / 60);
    p.seconds = static_cast<int>(s % 60);
    // Tenths and milliseconds are truncated, not rounded.
    p.tenths = static_cast<int>(std::trunc((f - static_cast<double>(s)) * 10));
    p.millis = static_cast<int>(std::trunc((f - static_cast<double>(s)) * 1000));
    QString text;
    if (code == 7) {
        const std::int64_t allSeconds = ((p.days * 24 + p.hours) * 60 + p.minutes) * 60 + p.seconds;
        // Unlike FormatDays, this count includes the days: 1 day and 1 second gives "86401".
        text = Printf("%2.2lld", static_cast<long long>(allSeconds));
    } else {
        text = FormatParts(code, p);
    }
    // E.g. -90 with code 3: 90.0004 splits into minute 1 and second 30, giving "-01:30".
    return negative ? QLatin1Char('-') + text : text;
}

}  // namespace qvm
