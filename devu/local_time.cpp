// Local time of the report dates: UTC shifted by the zone's offset wherever
// the zone allows it, the platform's conversion everywhere else.
#include <cstdint>
#include <cstring>
#include <ctime>

#include "devu_text.h"
#include "local_time.h"

// Local time is UTC shifted by the zone's offset, which changes only at the
// zone's transitions. An hour whose first and last second have the same
// offset, and convert exactly as UTC shifted by it, holds no transition: its
// seconds are then converted by arithmetic. Any other hour goes to the
// platform each time.
struct hour_offset_t {
    int64_t hour;  // secs / 3600, rounded down; INT64_MIN while unused
    bool plain;    // the whole hour has the offset below
    long gmtoff;
    int isdst;
    const char *zone;
};

enum { HOUR_CACHE = 4, SECS_PER_HOUR = 3600, SECS_PER_DAY = 86400 };
static hour_offset_t g_hours[HOUR_CACHE] = {{INT64_MIN, false, 0, 0, nullptr},
                                            {INT64_MIN, false, 0, 0, nullptr},
                                            {INT64_MIN, false, 0, 0, nullptr},
                                            {INT64_MIN, false, 0, 0, nullptr}};
// Cleared for good when a conversion does not match the arithmetic (a zone
// with leap seconds).
static bool g_shift_ok = true;

static int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The calendar date of the last local day converted: most times of a run
// fall on a few days.
struct day_date_t {
    int64_t days;  // since 1970; INT64_MIN while unused
    int wday, year, mon, mday, yday;
};
static day_date_t g_day = {INT64_MIN, 0, 0, 0, 0, 0};

static void date_of_day(int64_t days, day_date_t *d) {
    static const int year_day[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    d->days = days;
    d->wday = (int)(((days + 4) % 7 + 7) % 7);
    int64_t z = days + 719468;
    int64_t era = floor_div(z, 146097);
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int mday = (int)(doy - (153 * mp + 2) / 5 + 1);
    int mon = (int)(mp < 10 ? mp + 3 : mp - 9);
    int64_t year = yoe + era * 400 + (mon <= 2 ? 1 : 0);
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    d->year = (int)(year - 1900);
    d->mon = mon - 1;
    d->mday = mday;
    d->yday = year_day[mon - 1] + mday - 1 + (leap && mon > 2 ? 1 : 0);
}

// Broken-down time of secs shifted by off, on the proleptic Gregorian
// calendar (days to civil date after H. Hinnant's algorithm).
static void shifted_time(int64_t secs, long off, struct tm *out) {
    int64_t local = secs + off;
    int64_t days = floor_div(local, SECS_PER_DAY);
    int rem = (int)(local - days * SECS_PER_DAY);
    out->tm_hour = rem / 3600;
    out->tm_min = rem / 60 % 60;
    out->tm_sec = rem % 60;
    if (g_day.days != days)
        date_of_day(days, &g_day);
    out->tm_wday = g_day.wday;
    out->tm_year = g_day.year;
    out->tm_mon = g_day.mon;
    out->tm_mday = g_day.mday;
    out->tm_yday = g_day.yday;
}

static bool same_fields(const struct tm &a, const struct tm &b) {
    return a.tm_sec == b.tm_sec && a.tm_min == b.tm_min && a.tm_hour == b.tm_hour &&
           a.tm_mday == b.tm_mday && a.tm_mon == b.tm_mon && a.tm_year == b.tm_year &&
           a.tm_wday == b.tm_wday && a.tm_yday == b.tm_yday;
}

// localtime_r reads the zone that tzset read last.
static bool platform_time(int64_t secs, struct tm *out) {
    time_t t = (time_t)secs;
    return localtime_r(&t, out) != nullptr;
}

// The last seconds converted: a record's dates recur on each of its lines,
// and records in a row share their seconds.
struct second_tm_t {
    int64_t secs;
    bool used;
    struct tm tm;
};

enum { SECOND_CACHE = 2 };
static second_tm_t g_seconds[SECOND_CACHE];
static int g_second_next = 0;

static void forget_hours(void) {
    for (hour_offset_t &h : g_hours)
        h.hour = INT64_MIN;
    for (second_tm_t &c : g_seconds)
        c.used = false;
    g_shift_ok = true;
}

// A new zone: nothing learnt of the old one holds.
void reset_local_time(void) {
    tzset();
    forget_hours();
    forget_time_texts();
}

// True when the platform's conversion of secs is UTC shifted by its offset.
static bool probe_shift(int64_t secs, struct tm *got) {
    struct tm calc;
    if (!platform_time(secs, got))
        return false;
    shifted_time(secs, got->tm_gmtoff, &calc);
    if (same_fields(*got, calc))
        return true;
    g_shift_ok = false;
    return false;
}

static void learn_hour(hour_offset_t *h, int64_t hour) {
    struct tm first = {}, last = {};
    h->hour = hour;
    h->plain = g_shift_ok && probe_shift(hour * SECS_PER_HOUR, &first) &&
               probe_shift(hour * SECS_PER_HOUR + SECS_PER_HOUR - 1, &last) &&
               first.tm_gmtoff == last.tm_gmtoff && first.tm_isdst == last.tm_isdst &&
               first.tm_zone == last.tm_zone;
    h->gmtoff = first.tm_gmtoff;
    h->isdst = first.tm_isdst;
    h->zone = first.tm_zone;
}

// Beyond some 34,000 years the arithmetic could overflow; the platform
// handles (or rejects) such times itself.
static const int64_t SHIFT_RANGE = (int64_t)1 << 40;

bool local_time_of(int64_t secs, struct tm *out) {
    if (secs < -SHIFT_RANGE || secs > SHIFT_RANGE)
        return platform_time(secs, out);
    for (const second_tm_t &c : g_seconds) {
        if (c.used && c.secs == secs) {
            *out = c.tm;
            return true;
        }
    }
    int64_t hour = floor_div(secs, SECS_PER_HOUR);
    hour_offset_t *h = &g_hours[hour & (HOUR_CACHE - 1)];
    if (h->hour != hour)
        learn_hour(h, hour);
    if (!h->plain || !g_shift_ok)
        return platform_time(secs, out);
    shifted_time(secs, h->gmtoff, out);
    out->tm_isdst = h->isdst;
    out->tm_gmtoff = h->gmtoff;
    out->tm_zone = h->zone;
    second_tm_t &c = g_seconds[g_second_next];
    g_second_next = (g_second_next + 1) % SECOND_CACHE;
    c.secs = secs;
    c.used = true;
    c.tm = *out;
    return true;
}
