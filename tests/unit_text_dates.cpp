// The date texts and the octal escaper against the platform's own
// conversion and a plain reference, over zones with and without daylight
// saving, clock changes, and times before 1970 and after 2038.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "devu_out.h"
#include "devu_text.h"
#include "local_time.h"

namespace {

std::string reference_time(int64_t secs, const char *pattern) {
    time_t t = (time_t)secs;
    struct tm *tm = localtime(&t);
    char buf[256];
    if (!tm || strftime(buf, sizeof buf, pattern, tm) == 0)
        return "";
    return buf;
}

std::string reference_render(int64_t secs, int usecs) {
    std::string pattern = reference_time(secs, "%a %b %d %H:%M:%S.%%03d %Y");
    char buf[256];
    snprintf(buf, sizeof buf, pattern.c_str(), usecs / 1000);
    return buf;
}

// The programs read the zone once; a test that switches says so.
void set_zone(const char *zone) {
    setenv("TZ", zone, 1);
    reset_local_time();
}

// The text, checked against the length that comes with it.
std::string text(text_t t) {
    EXPECT_EQ(t.len, strlen(t.ptr));
    return std::string(t.ptr, t.len);
}

const char *const ZONES[] = {
    "UTC",          "Europe/Berlin",    "America/New_York", "Australia/Lord_Howe",
    "Asia/Kolkata", "America/St_Johns", "Pacific/Apia"};

TEST(TextDates, MatchThePlatformInEveryZone) {
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<int64_t> wide(-((int64_t)1 << 31), ((int64_t)1 << 32) - 1);
    for (const char *zone : ZONES) {
        set_zone(zone);
        int64_t t = 1077285787;  // walk a day second by second through hours
        for (int i = 0; i < 200000; i++) {
            int64_t s = i < 100000 ? t + i * 7 : wide(rng);
            int us = (int)(rng() % 1000000);
            ASSERT_EQ(text(render_dmy_time(s)), reference_time(s, "%d-%b-%Y %H:%M:%S"))
                << zone << " " << s;
            ASSERT_EQ(text(render_time(s, us)), reference_render(s, us)) << zone << " " << s;
        }
    }
    set_zone("UTC");
}

TEST(TextDates, FollowClockChangesSecondBySecond) {
    set_zone("Europe/Berlin");
    // Spring and autumn changes of 2004, and the same seconds asked again out of order.
    for (int64_t start : {(int64_t)1080435600 - 7200, (int64_t)1098579600 - 7200}) {
        for (int64_t s = start; s < start + 4 * 3600; s++)
            ASSERT_EQ(text(render_dmy_time(s)), reference_time(s, "%d-%b-%Y %H:%M:%S")) << s;
        for (int64_t s = start + 4 * 3600; s > start; s -= 599)
            ASSERT_EQ(text(render_time(s, 0)), reference_render(s, 0)) << s;
    }
    set_zone("UTC");
}

// Nothing learnt of one zone survives the reset to the next, no TZ included.
TEST(TextDates, FollowTheZoneAfterAReset) {
    set_zone("UTC");
    EXPECT_EQ(text(render_dmy_time(1077285787)), "20-Feb-2004 14:03:07");
    set_zone("Europe/Berlin");
    EXPECT_EQ(text(render_dmy_time(1077285787)), "20-Feb-2004 15:03:07");
    unsetenv("TZ");
    reset_local_time();
    EXPECT_EQ(text(render_dmy_time(1077285787)), reference_time(1077285787, "%d-%b-%Y %H:%M:%S"));
    set_zone("America/New_York");
    EXPECT_EQ(text(render_dmy_time(1077285787)), "20-Feb-2004 09:03:07");
    set_zone("UTC");
}

// The texts written in place are the rendered ones, also for seconds asked
// again after the zone changed under them.
TEST(TextDates, WrittenInPlaceAsRendered) {
    std::mt19937_64 rng(5);
    std::uniform_int_distribution<int64_t> wide(-((int64_t)1 << 31), ((int64_t)1 << 32) - 1);
    for (const char *zone : ZONES) {
        set_zone(zone);
        for (int i = 0; i < 50000; i++) {
            int64_t s = i % 2 ? 1077285787 + i / 8 : wide(rng);
            int us = i % 3 ? (int)(rng() % 1000000) : (int)(rng() % 4000000) - 2000000;
            char room[TIME_ROOM];
            char *end = put_time(room, s, us);
            ASSERT_TRUE(end) << zone << " " << s;
            ASSERT_EQ(std::string(room, end), reference_render(s, us)) << zone << " " << s;
            end = put_dmy_time(room, s);
            ASSERT_TRUE(end) << zone << " " << s;
            ASSERT_EQ(std::string(room, end), reference_time(s, "%d-%b-%Y %H:%M:%S"))
                << zone << " " << s;
        }
    }
    // No calendar date, or a year of five digits: only the rendering writes those.
    char room[TIME_ROOM];
    EXPECT_EQ(put_time(room, INT64_MAX, 0), nullptr);
    EXPECT_EQ(put_dmy_time(room, (int64_t)1 << 40), nullptr);
    EXPECT_EQ(text(render_time((int64_t)1 << 40, 0)), reference_render((int64_t)1 << 40, 0));
    set_zone("UTC");
    EXPECT_EQ(std::string(room, put_time(room, 1077285787, 0)), "Fri Feb 20 14:03:07.000 2004");
    set_zone("Asia/Kolkata");
    EXPECT_EQ(std::string(room, put_time(room, 1077285787, 0)), "Fri Feb 20 19:33:07.000 2004");
    EXPECT_EQ(std::string(room, put_dmy_time(room, 1077285787)), "20-Feb-2004 19:33:07");
    set_zone("UTC");
}

TEST(TextNumbers, EveryDigitCountAsPrintfWritesIt) {
    std::vector<int64_t> values = {0, 1, -1, INT32_MAX, INT32_MIN, UINT32_MAX};
    for (int64_t p = 1; p <= UINT32_MAX; p *= 10)
        for (int64_t d : {-1, 0, 1})
            values.push_back(p + d), values.push_back(-(p + d));
    for (int64_t v : values) {
        char buf[16], want[32];
        if (v >= 0 && v <= UINT32_MAX) {
            snprintf(want, sizeof want, "%u", (unsigned)v);
            ASSERT_EQ(std::string(buf, format_uint(buf, (unsigned)v)), want) << v;
            ASSERT_EQ(std::string(buf, put_uint(buf, (unsigned)v)), want) << v;
        }
        if (v >= INT32_MIN && v <= INT32_MAX) {
            snprintf(want, sizeof want, "%d", (int)v);
            ASSERT_EQ(std::string(buf, format_int(buf, (int)v)), want) << v;
            ASSERT_EQ(std::string(buf, put_int(buf, (int)v)), want) << v;
        }
    }
}

TEST(TextNumbers, EveryAddressOctet) {
    for (unsigned v = 0; v < 256; v++) {
        for (int shift : {0, 8, 16, 24}) {
            uint32_t addr = (v << shift) | (shift ? 7u : 0x0A000000u);
            char want[32], room[IP_ROOM];
            snprintf(want, sizeof want, "%u.%u.%u.%u", addr >> 24, (addr >> 16) & 255,
                     (addr >> 8) & 255, addr & 255);
            ASSERT_EQ(std::string(room, put_ip(room, addr)), want);
            ASSERT_EQ(text(render_ip(addr)), want);
        }
    }
}

std::string reference_escape(const std::string &in, const bool plain[256]) {
    std::string out;
    size_t n = in.size() <= 1280 ? in.size() : 1279;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)in[i];
        if (plain[c]) {
            out += (char)c;
        } else {
            char buf[8];
            snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        }
    }
    return out;
}

TEST(TextEscape, OctalEscapeMatchesAPlainReference) {
    bool plain[256] = {};
    for (int c = 0x28; c <= 0x7E; c++)
        plain[c] = c != 0x5C && c != 0x2C;
    std::mt19937 rng(11);
    for (int round = 0; round < 20000; round++) {
        size_t len = round < 10 ? 1275 + round : rng() % 1400;
        std::string s(len, '\0');
        bool mostly_plain = round % 2 == 0;
        for (auto &ch : s)
            ch = (char)(mostly_plain && rng() % 16 ? 'a' + rng() % 26 : rng() % 256);
        ASSERT_EQ(text(octal_escape((int)len, s.data(), plain)), reference_escape(s, plain)) << len;
    }
}

// In place, the escaper stays within its room of 4 * n + 16 bytes, with
// both writers' tables, over texts whose blanks and commas split their
// groups of sixteen anywhere.
TEST(TextEscape, InPlaceWithinItsRoom) {
    bool csv[256] = {}, ascii[256] = {};
    for (int c = 0x28; c <= 0x7E; c++) {
        csv[c] = c != 0x5C && c != 0x2C;
        ascii[c] = c != 0x5C;
    }
    const char pieces[] = " ,\\\"\x01\xe9";
    std::mt19937 rng(13);
    for (int round = 0; round < 20000; round++) {
        const bool *plain = round % 2 ? csv : ascii;
        size_t len = rng() % 100;
        std::string s(len, 'x');
        for (auto &ch : s)
            ch = rng() % 5 ? (char)('a' + rng() % 26) : pieces[rng() % (sizeof pieces - 1)];
        std::vector<char> room(4 * len + 16 + 8, '#');
        char *end = put_octal_escape(room.data(), (int)len, s.data(), plain);
        ASSERT_EQ(std::string(room.data(), end), reference_escape(s, plain)) << s;
        ASSERT_EQ(std::string(room.end() - 8, room.end()), "########") << s;
    }
}

}  // namespace
