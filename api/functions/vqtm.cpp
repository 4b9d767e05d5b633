// The vqtm_ family: VQ time, calendar fields, the caller's time record,
// text, the current time, the wait and the server-time requests.
//
// Process-wide state (the server time mode, the hourly offset cache, the
// zone-word base, the scratch timestamp) is kept without a lock, like the
// connections: the library runs one request at a time per process.
#include "api/functions/vqtm.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include "api/functions/vqtminternal.h"
#include "api/runtime/apicomm.h"
#include "api/runtime/netclassic.h"
#include "api/runtime/vqconfig.h"
#include "classes/vqtime.h"
#include "classes/vqtzinfo.h"
#include "platform/clock.h"

namespace {

struct OffsetCache {
    int32_t offset = 0;
    int32_t daylight = 0;
    int64_t boundary = 0;
};
OffsetCache offsetcache;

int64_t nowutc() { return vqclock_seconds(); }

// Local wall-clock seconds of a UTC second count, by calendar arithmetic
// over the local broken-down time; -1 when it cannot be had.
int64_t wallclock(int64_t utc) {
    const int32_t u = static_cast<int32_t>(utc);
    const struct tm* t = localtimetz(&u);
    if (t == nullptr) return -1;
    const int32_t dn = daynumber(t->tm_mon + 1, t->tm_mday, t->tm_year + 1900);
    if (dn < 0) return -1;
    return (static_cast<int64_t>(dn) - 719606) * 86400 + t->tm_hour * 3600 + t->tm_min * 60 + t->tm_sec;
}

// The int32 that a two's-complement machine keeps of a wider result.
int32_t wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

bool isblank(char c) { return c == ' '; }

// The word tables. Index 0 of the month tables is a single blank.
const char* const months[] = {" ", "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const longmonths[] = {" ",      "Janary", "February", "March",     "April",   "May",     "June",
                                  "July",   "August", "September", "October", "November", "December"};
const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const longdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const reldays[] = {"Today", "Yesterday"};
const char* const timeunits[] = {"s", "m", "h", "d"};
const int32_t unitseconds[] = {1, 60, 3600, 86400};

template <size_t N>
int32_t lookupin(const char* const (&table)[N], const char* text, int32_t len) {
    if (len <= 0) return -1;
    for (size_t i = 0; i < N; ++i) {
        const char* entry = table[i];
        int32_t k = 0;
        while (k < len && entry[k] != '\0' &&
               std::toupper(static_cast<unsigned char>(entry[k])) == std::toupper(static_cast<unsigned char>(text[k])))
            ++k;
        if (k == len) return static_cast<int32_t>(i);
    }
    return -1;
}

// ---- the parser of vqtm_parsetime -----------------------------------------

struct Parser {
    const char* p;
    bool failed = false;

    void skipblanks() {
        while (isblank(*p)) ++p;
    }
};

// An offset from its sign on: the number (digits and at most one point, in
// the C locale) times the unit of the first letter after the sign, rounded
// half away from zero. False for a missing or unknown unit, no number, or a
// product outside int32.
bool parseoffset(const char* s, int64_t* out) {
    const bool negative = *s == '-';
    const char* q = s + 1;
    while (isblank(*q)) ++q;
    if (!std::isdigit(static_cast<unsigned char>(*q)) && *q != '.') return false;
    double number = 0;
    bool digits = false;
    while (std::isdigit(static_cast<unsigned char>(*q))) {
        number = number * 10 + (*q++ - '0');
        digits = true;
    }
    if (*q == '.') {
        ++q;
        double scale = 0.1;
        while (std::isdigit(static_cast<unsigned char>(*q))) {
            number += (*q++ - '0') * scale;
            scale /= 10;
            digits = true;
        }
    }
    if (!digits) return false;
    const char* u = s + 1;
    while (*u != '\0' && !std::isalpha(static_cast<unsigned char>(*u))) ++u;
    if (*u == '\0') return false;
    const int32_t unit = lookupnametable(vqtm_timeunits, u, 1);
    if (unit < 0) return false;
    double product = number * unitseconds[unit];
    if (negative) product = -product;
    if (!(product >= -2147483648.0 && product <= 2147483647.0)) return false;
    *out = static_cast<int64_t>(product < 0 ? std::ceil(product - 0.5) : std::floor(product + 0.5));
    return true;
}

// One or two digits; -1 when there is none.
int32_t digits2(const char*& p) {
    if (!std::isdigit(static_cast<unsigned char>(*p))) return -1;
    int32_t v = *p++ - '0';
    if (std::isdigit(static_cast<unsigned char>(*p))) v = v * 10 + (*p++ - '0');
    return v;
}

bool isdigitc(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// An absolute time text: an optional date part, a separator, a clock part.
bool parseabsolute(const char* p, int32_t* result) {
    const int64_t now = nowutc();
    const int32_t nowu = static_cast<int32_t>(now);
    const struct tm* lt = localtimetz(&nowu);
    if (lt == nullptr) return false;
    int32_t fields[6] = {lt->tm_mon + 1, lt->tm_mday, lt->tm_year + 1900, 0, 0, 0};

    const bool clockalone = p[0] == ':' || (p[0] != '\0' && p[1] == ':') ||
                            (p[0] != '\0' && isdigitc(p[1]) && p[2] == ':');
    if (!clockalone) {
        bool dayonly = false;
        bool needmonth = false;
        if (isdigitc(*p)) {
            fields[1] = digits2(p);
            if (*p == '\0' || isblank(*p)) {
                dayonly = true;
            } else if (*p == '-') {
                ++p;
                needmonth = true;
            } else {
                return false;
            }
        }
        if (!dayonly) {
            bool hasmonth = false;
            if (!needmonth && *p == '-' && std::isalpha(static_cast<unsigned char>(p[1]))) ++p;
            if (needmonth || std::isalpha(static_cast<unsigned char>(*p))) {
                if (std::strlen(p) < 3) return false;
                const int32_t m = lookupnametable(vqtm_months, p, 3);
                if (m < 1) return false;
                p += 3;
                if (*p != '\0' && !isblank(*p) && *p != '-') return false;
                fields[0] = m;
                hasmonth = true;
            }
            if (hasmonth) {
                // A year of exactly two digits after '-', or after blanks
                // when no ':' follows its digits (else they begin the clock).
                const char* q = p;
                bool candidate = false;
                if (*q == '-') {
                    ++q;
                    candidate = isdigitc(*q);
                    p = q;
                } else if (isblank(*q)) {
                    while (isblank(*q)) ++q;
                    candidate = isdigitc(q[0]) && isdigitc(q[1]) && q[2] != ':';
                }
                if (candidate) {
                    if (!isdigitc(q[0]) || !isdigitc(q[1]) || isdigitc(q[2])) return false;
                    int32_t y = (q[0] - '0') * 10 + (q[1] - '0');
                    y += y < 70 ? 2000 : 1900;
                    if (y > 2037) return false;
                    fields[2] = y;
                    p = q + 2;
                }
            }
        }
        if (*p != '\0' && std::strchr(",-/:|", *p) != nullptr) ++p;
    }

    // The clock: up to three fields of one or two digits separated by ':'.
    while (isblank(*p)) ++p;
    for (int32_t i = 0; i < 3; ++i) {
        const int32_t v = digits2(p);
        if (v >= 0) fields[3 + i] = v;
        if (*p == ':' && i < 2) {
            ++p;
            continue;
        }
        break;
    }
    if (*p != '\0' && !isblank(*p)) return false;
    if (fields[3] > 23 || fields[4] >= 60 || fields[5] >= 60) return false;

    int32_t vq = 0;
    if (vqtm_intsec(&vq, fields) == 0) return false;
    *result = vq;
    return true;
}

bool addoffset(int64_t base, const char* sign, int32_t* result) {
    int64_t offset = 0;
    if (!parseoffset(sign, &offset)) return false;
    const int64_t sum = base + offset;
    if (sum < INT32_MIN || sum > INT32_MAX) return false;
    *result = static_cast<int32_t>(sum);
    return true;
}

// The scratch timestamp of the record functions; built on first use and
// never destroyed, so exit handlers may still convert times.
VQtimestamp& scratch() {
    alignas(VQtimestamp) static unsigned char storage[sizeof(VQtimestamp)];
    static VQtimestamp* s = new (storage) VQtimestamp();
    return *s;
}

}  // namespace

// ---- internal operations --------------------------------------------------

int32_t filltimestruct(VQtimestruct* ts, const VQtimestamp& stamp) {
    int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, dst = -1;
    double second = 0;
    const int32_t status = stamp.getlocalfields(year, month, day, hour, minute, second, dst);
    if (status == 0) {
        ts->year = year;
        ts->month = month;
        ts->day = day;
        ts->hour = hour;
        ts->minute = minute;
        ts->second = second;
    }
    ts->zone = makezoneword(dst);
    return status;
}

void refreshlocaloffset() {
    const int64_t t = nowutc();
    if (t < offsetcache.boundary) return;
    offsetcache.boundary = t - (t % 3600) + 3600;
    const int64_t wall = wallclock(t);
    offsetcache.offset = wall < 0 ? 0 : static_cast<int32_t>(t - wall);
    const int32_t u = static_cast<int32_t>(t);
    const struct tm* lt = localtimetz(&u);
    offsetcache.daylight = lt == nullptr ? -1 : (lt->tm_isdst > 0 ? 1 : (lt->tm_isdst == 0 ? 0 : -1));
}

int32_t cachedlocaloffset() { return offsetcache.offset; }
int32_t cacheddaylightflag() { return offsetcache.daylight; }

struct tm* localtimetz(const int32_t* utcseconds) {
    // The time classes are set up before the zone table is first used; the
    // timestamp is never destroyed, so exit handlers may still convert.
    alignas(VQtimestamp) static unsigned char storage[sizeof(VQtimestamp)];
    static VQtimestamp* initialised = new (storage) VQtimestamp();
    (void)initialised;
    static struct tm record;
    const int32_t u = utcseconds != nullptr ? *utcseconds : 0;
    if (vqtzinfoinstance().utctolocal(u, record) == 0) return &record;
    const time_t t = u;
    struct tm fallback;
    if (localtime_r(&t, &fallback) == nullptr) return nullptr;
    record = fallback;
    return &record;
}

int32_t daynumber(int32_t month, int32_t day, int32_t year) {
    if (month < 1 || month > 12 || day < 1 || day > 31) return -1;
    // In 64 bits: a year from a caller can be any int32.
    int64_t y = year, m = month + 1;
    if (month <= 2) {
        y = static_cast<int64_t>(year) - 1;
        m = month + 13;
    }
    return wrap32(day + 1461 * y / 4 + 153 * m / 5);
}

bool isleapyear(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int32_t monthlength(int32_t month, int32_t year) {
    switch (month) {
        case 4:
        case 6:
        case 9:
        case 11: return 30;
        case 2: return isleapyear(year) ? 29 : 28;
        default: return month >= 1 && month <= 12 ? 31 : 0;
    }
}

void monthabbrev(int32_t month, char* out) {
    std::strcpy(out, month >= 1 && month <= 12 ? months[month] : "***");
}

int32_t fromtimestruct(VQtimestamp& stamp, const VQtimestruct& ts) {
    if (ts.month != 0 || ts.year != 0 || ts.day != 0 || ts.hour != 0 || ts.minute != 0) {
        VQtimestruct copy = ts;
        return stamp.setlocalfields(ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second, vqtm_isdst(&copy));
    }
    return stamp.setutc(ts.second);
}

int32_t bitcount16(uint32_t bits) {
    int32_t n = 0;
    for (bits &= 0xFFFF; bits != 0; bits &= bits - 1) ++n;
    return n;
}

int32_t makezoneword(int32_t daylightstate) {
    static int32_t base = -1;
    if (base < 0) {
        const VQtzinfo& tz = vqtzinfoinstance();
        const int32_t offset = tz._bias + tz._standardbias;
        const int32_t minutes = (offset < 0 ? -offset : offset) / 60;
        base = ((minutes & 0x7FF) << 2) | (offset < 0 ? 1 << 13 : 0) | (tz._dstobserved ? 1 << 14 : 0) | (1 << 15);
    }
    const int32_t state = daylightstate == 0 ? 0 : (daylightstate == 1 ? 1 : 2);
    const uint32_t low = static_cast<uint32_t>(base | state);
    return static_cast<int32_t>(low | (static_cast<uint32_t>(bitcount16(low)) << 16));
}

int32_t lookupnametable(vqtmtable table, const char* text, int32_t len) {
    if (text == nullptr) return -1;
    if (len < 0) len = static_cast<int32_t>(std::strlen(text));
    switch (table) {
        case vqtm_months: return lookupin(months, text, len);
        case vqtm_longmonths: return lookupin(longmonths, text, len);
        case vqtm_days: return lookupin(days, text, len);
        case vqtm_longdays: return lookupin(longdays, text, len);
        case vqtm_reldays: return lookupin(reldays, text, len);
        case vqtm_timeunits: return lookupin(timeunits, text, len);
    }
    return -1;
}

int32_t formattimepattern(int32_t vqtime, const char* pattern, char* out, int32_t outlen) {
    if (out == nullptr || outlen < 1) return -1;
    int32_t fields[6];
    vqtm_secint(vqtime, fields);
    const int32_t room = outlen - 1;
    int32_t n = 0;
    bool dropped = false;
    auto put = [&](const char* s) {
        for (; *s != '\0'; ++s) {
            if (n < room)
                out[n++] = *s;
            else
                dropped = true;
        }
    };
    bool hourseen = false;
    const char* p = pattern != nullptr ? pattern : "";
    while (*p != '\0') {
        if (*p == '\\') {
            ++p;
            if (*p != '\0') {
                const char one[2] = {*p++, '\0'};
                put(one);
            }
            continue;
        }
        const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
        if (std::strchr("MDYHS", letter) == nullptr) {
            const char one[2] = {*p++, '\0'};
            put(one);
            continue;
        }
        int32_t run = 0;
        while (std::toupper(static_cast<unsigned char>(*p)) == letter) {
            ++p;
            ++run;
        }
        int32_t value = 0;
        switch (letter) {
            case 'M':
                if (!hourseen && (run == 3 || run == 4)) {
                    put(run == 3 ? months[fields[0]] : longmonths[fields[0]]);
                    continue;
                }
                value = hourseen ? fields[4] : fields[0];
                break;
            case 'D':
                if (run == 3 || run == 4) {
                    const int32_t wd = ((vqtime / 86400 + 4) % 7 + 7) % 7;
                    put(run == 3 ? days[wd] : longdays[wd]);
                    continue;
                }
                value = fields[1];
                break;
            case 'Y': value = fields[2]; break;
            case 'H':
                hourseen = true;
                value = fields[3];
                break;
            default: value = fields[5]; break;
        }
        char four[16];
        std::snprintf(four, sizeof four, "%04d", static_cast<int>(value % 10000));
        if (run >= 4) {
            put(four);
        } else if (run == 3) {
            put(four + 1);
        } else if (run == 2) {
            put(four + 2);
        } else {
            put(four[2] != '0' ? four + 2 : four + 3);
        }
    }
    out[n] = '\0';
    return dropped ? -1 : 0;
}

// ---- exports --------------------------------------------------------------

VQ_EXPORT int32_t vqtm_systime(void) {
    const int64_t wall = wallclock(nowutc());
    return wall < 0 ? -1 : wrap32(wall);
}

VQ_EXPORT int32_t vqtm_intsec(int32_t* vqtime, int32_t fields[6]) {
    if (vqtime == nullptr || fields == nullptr) return 0;
    *vqtime = 0;
    const int32_t month = fields[0], day = fields[1], year = fields[2];
    const int32_t hour = fields[3], minute = fields[4], second = fields[5];
    if (month < 1 || month > 12 || day < 1) return 0;
    int32_t maxday = 31;
    if (month == 4 || month == 6 || month == 9 || month == 11) maxday = 30;
    if (month == 2) maxday = year % 4 == 0 ? 29 : 28;
    if (day > maxday) return 0;

    if (servertimemode() == 1) {
        if (year < 1970 || year > 2170 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
            second > 59)
            return 0;
        const int64_t dn = daynumber(month, day, year);
        // Dates after 2038 wrap in 32 bits, as the interface's int32 does.
        int32_t w = wrap32(((dn * 24 + hour) * 60 + minute) * 60 + second - 719606LL * 86400);
        refreshlocaloffset();
        int64_t u = static_cast<int64_t>(w) + offsetcache.offset;
        if (u < 0) u = 0;
        const int32_t u32 = wrap32(u);
        const struct tm* lt = localtimetz(&u32);
        if (lt != nullptr && offsetcache.daylight != -1) {
            const int32_t thatflag = lt->tm_isdst > 0 ? 1 : 0;
            if (thatflag != offsetcache.daylight) w = wrap32(static_cast<int64_t>(w) + (offsetcache.daylight - thatflag) * 3600);
        }
        *vqtime = w;
        return w;
    }
    if (year < 1970 || year > 2070) return 0;
    const int64_t dn = daynumber(month, day, year);
    const int32_t w = wrap32((dn - 719606) * 86400 + static_cast<int64_t>(hour) * 3600 +
                             static_cast<int64_t>(minute) * 60 + second);
    *vqtime = w;
    return w;
}

VQ_EXPORT void vqtm_secint(int32_t vqtime, int32_t fields[6]) {
    if (fields == nullptr) return;
    if (vqtime < 0) vqtime = 0;
    if (servertimemode() == 1) {
        refreshlocaloffset();
        int64_t u = static_cast<int64_t>(vqtime) + offsetcache.offset;
        if (u < 0) u = 0;
        const int32_t u32 = wrap32(u);
        const struct tm* lt = localtimetz(&u32);
        if (lt == nullptr) {
            std::memset(fields, 0, 6 * sizeof(int32_t));
            return;
        }
        int32_t year = lt->tm_year + 1900;
        if (year < 1970) year += 100;
        fields[0] = lt->tm_mon + 1;
        fields[1] = lt->tm_mday;
        fields[2] = year;
        fields[3] = lt->tm_hour;
        fields[4] = lt->tm_min;
        fields[5] = lt->tm_sec;
        return;
    }
    int32_t days = vqtime / 86400;
    const int32_t rest = vqtime % 86400;
    int32_t year = 1970;
    while (days - (isleapyear(year) ? 366 : 365) >= 0) days -= isleapyear(year++) ? 366 : 365;
    int32_t month = 1;
    while (month < 12 && days - monthlength(month, year) >= 0) days -= monthlength(month++, year);
    fields[0] = month;
    fields[1] = days + 1;
    fields[2] = year;
    fields[3] = rest / 3600;
    fields[4] = (rest % 3600) / 60;
    fields[5] = rest % 60;
}

VQ_EXPORT int32_t vqtm_formtime(int32_t vqtime, char* text, int32_t len) {
    if (text == nullptr || len < 1) return 0;
    int32_t f[6];
    vqtm_secint(vqtime, f);
    char month[4];
    monthabbrev(f[0], month);
    char year[16];
    std::snprintf(year, sizeof year, "%4d", static_cast<int>(f[2]));
    const size_t yl = std::strlen(year);
    char full[64];
    std::snprintf(full, sizeof full, "%2.2d-%-3s-%2.2s %2.2d:%2.2d:%2.2d", static_cast<int>(f[1]), month,
                  year + (yl > 2 ? yl - 2 : 0), static_cast<int>(f[3]), static_cast<int>(f[4]),
                  static_cast<int>(f[5]));
    std::strncpy(text, full, static_cast<size_t>(len - 1));
    text[len - 1] = '\0';
    return 0;
}

VQ_EXPORT int32_t vqtm_parsetime(const char* text, int32_t reltime, int32_t* vqtime) {
    if (text == nullptr || vqtime == nullptr) return -1;
    if (std::strlen(text) > 99) return -1;
    char copy[100];
    std::strcpy(copy, text);
    const char* p = copy;
    while (isblank(*p)) ++p;

    int32_t result = 0;
    bool ok = false;
    if (*p == '+' || *p == '-') {
        ok = addoffset(reltime, p, &result);
    } else if (*p == '*') {
        const int32_t now = vqtm_systime();
        ++p;
        while (isblank(*p)) ++p;
        if (*p == '+' || *p == '-') {
            ok = addoffset(now, p, &result);
        } else {
            result = now;
            ok = true;
        }
    } else if (isdigitc(*p) || *p == ':') {
        ok = parseabsolute(p, &result);
    } else if (std::isalpha(static_cast<unsigned char>(*p))) {
        int32_t run = 0;
        while (std::isalpha(static_cast<unsigned char>(p[run]))) ++run;
        const int32_t now = vqtm_systime();
        const int32_t today = now - now % 86400;
        int32_t dayword = 0;
        bool isdayword = true;
        const int32_t rel = lookupnametable(vqtm_reldays, p, run);
        if (rel == 0) {
            dayword = today;
        } else if (rel == 1) {
            dayword = today - 86400;
        } else {
            const int32_t k = lookupnametable(vqtm_longdays, p, run);
            if (k >= 0) {
                const int32_t d = (now / 86400 + 4) % 7;
                dayword = (now / 86400 + k - d - (k > d ? 7 : 0)) * 86400;
            } else {
                isdayword = false;
            }
        }
        if (isdayword) {
            p += run;
            while (isblank(*p)) ++p;
            if (*p == '\0') {
                result = dayword;
                ok = true;
            } else if (*p == '+' || *p == '-') {
                ok = addoffset(dayword, p, &result);
            }
        } else {
            ok = parseabsolute(p, &result);
        }
    }
    if (!ok) return -1;
    *vqtime = result;
    return result > 0 ? 0 : -1;
}

VQ_EXPORT int32_t vqtm_getvqtime(VQtimestruct* ts, double* fraction) {
    if (ts == nullptr) return -1;
    VQtimestamp& stamp = scratch();
    const int32_t status = fromtimestruct(stamp, *ts);
    if (status != 0 && status > -30000) return -1;
    double f = 0;
    const int32_t vq = stamp.getvqtime(&f, true);
    if (fraction != nullptr) *fraction = f;
    return vq;
}

VQ_EXPORT double vqtm_getutctime(VQtimestruct* ts) {
    if (ts == nullptr) return 0.0;
    VQtimestamp& stamp = scratch();
    if (fromtimestruct(stamp, *ts) != 0) return 0.0;
    double utc = 0;
    stamp.getutc(utc);
    return utc;
}

VQ_EXPORT int32_t vqtm_setcurtime(VQtimestruct* ts, int32_t withms) {
    if (ts == nullptr) return makezoneword(-1);
    VQtimestamp& stamp = scratch();
    stamp.setcurrent(withms != 0);
    filltimestruct(ts, stamp);
    return ts->zone;
}

VQ_EXPORT int32_t vqtm_settime(VQtimestruct* ts, int32_t year, int32_t month, int32_t day, int32_t hour,
                               int32_t minute, double second) {
    if (ts == nullptr) return -10007;
    ts->year = year;
    ts->month = month;
    ts->day = day;
    ts->hour = hour;
    ts->minute = minute;
    ts->second = second;
    ts->zone = -1;
    VQtimestamp& stamp = scratch();
    const int32_t status = fromtimestruct(stamp, *ts);
    if (status == 0) filltimestruct(ts, stamp);
    return status;
}

VQ_EXPORT int32_t vqtm_setvqtime(VQtimestruct* ts, int32_t vqtime, double fraction) {
    if (ts == nullptr) return -10007;
    if (!(fraction >= 0 && fraction < 1)) return -1;
    VQtimestamp& stamp = scratch();
    const int32_t status = stamp.setvqtime(vqtime, fraction, true);
    if (status == 0) filltimestruct(ts, stamp);
    return status;
}

VQ_EXPORT int32_t vqtm_isdst(VQtimestruct* ts) {
    if (ts == nullptr || ts->zone <= 0) return -1;
    const uint32_t z = static_cast<uint32_t>(ts->zone);
    if (static_cast<int32_t>(z >> 16) != bitcount16(z)) return -1;
    switch (z & 3) {
        case 0: return 0;
        case 1: return 1;
        default: return -1;
    }
}

VQ_EXPORT int32_t vqtm_setdst(VQtimestruct* ts, int32_t dst) {
    const int32_t zone = makezoneword(dst);
    if (ts != nullptr) ts->zone = zone;
    return zone;
}

VQ_EXPORT int32_t vqtm_delay(int32_t milliseconds) {
    // A thread timer never fires sooner than 10 ms; 0 or less is that short
    // wait rather than an endless one.
    const int32_t ms = milliseconds < 10 ? 10 : milliseconds;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return 0;
}

VQ_EXPORT int32_t vqtm_servertime(int32_t* servertime) { return netservertime(servertime); }

VQ_EXPORT int32_t vqtm_syncwithservertime(void) {
    const int32_t r = netsyncservertime();
    return r == 1 ? 0 : r;
}

VQ_EXPORT int32_t vqtm_fastservertime(void) { return fastservertime(); }
