/*
 * Unit tests for the reference-counting, time, version and text helpers. CountedRef is checked for
 * exact deletion counts with both a virtual Counter base and a plain Counted base. TimeStamp, the
 * calibrated clock and StopWatch are checked against the wall clock or against a TestClock placed
 * behind the clock source. TimeZone, SimulatedTime and CharacterLocale each change process-wide
 * state (TZ, the clock source, LC_CTYPE) in their constructor and restore it in their destructor,
 * so a test's changes end with its scope.
 */
#include "hostlink/clock.h"
#include "hostlink/counted.h"
#include "hostlink/text.h"
#include "hostlink/timeutil.h"
#include "hostlink/versioninfo.h"

#include "platform/clock.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <thread>

using namespace hostlink;
using namespace std::chrono_literals;

namespace {

// Counts its own destruction into the caller's int, which is how the tests see when CountedRef
// deletes.
struct Tracked : Counter {
    explicit Tracked(int& deletions) : deletions_(deletions) {}
    ~Tracked() override { ++deletions_; }
    int& deletions_;
};

// Assigning the same object again, to itself or through assign, leaves the count at 2. Release
// empties b, but a still holds the object, so it is deleted only when a leaves the block.
TEST(CountedRef, LastHolderDeletesAndSameObjectAssignmentIsHarmless) {
    int deletions = 0;
    auto* object = new Tracked(deletions);
    {
        CountedRef<Tracked> a(object);
        EXPECT_EQ(object->referenceCount(), 1u);
        CountedRef<Tracked> b = a;
        EXPECT_EQ(object->referenceCount(), 2u);
        b = a;  // same object
        a = a;  // self
        EXPECT_EQ(object->referenceCount(), 2u);
        a.assign(object);
        EXPECT_EQ(object->referenceCount(), 2u);
        b.release();
        EXPECT_FALSE(b);
        EXPECT_EQ(deletions, 0);
    }
    EXPECT_EQ(deletions, 1);
}

TEST(CountedRef, ReassignmentReleasesTheOldObject) {
    int deletions = 0;
    CountedRef<Tracked> ref(new Tracked(deletions));
    // Assigning a new reference deletes the old object at once. The new object ends with a count
    // of 1, so it carries no hold beyond ref's.
    ref = CountedRef<Tracked>::fromImplementation(new Tracked(deletions));
    EXPECT_EQ(deletions, 1);
    EXPECT_EQ(ref->referenceCount(), 1u);
    ref.release();
    EXPECT_EQ(deletions, 2);
}

// Plain's destructor is not virtual, yet releasing the last CountedRef<Plain> still runs it, as
// deletions shows.
struct Plain : Counted {
    explicit Plain(int& deletions) : deletions_(deletions) {}
    ~Plain() { ++deletions_; }
    int& deletions_;
};

TEST(CountedRef, HoldsObjectsCountedWithoutAVirtualTable) {
    int deletions = 0;
    CountedRef<Plain> a(new Plain(deletions));
    CountedRef<Plain> b(a);
    a.release();
    EXPECT_EQ(deletions, 0);
    b = CountedRef<Plain>();
    EXPECT_EQ(deletions, 1);
}

// Sets TZ for the length of a test.
class TimeZone {
public:
    // Keeps the old TZ, if there was one, so the destructor can put it back or unset it. tzset
    // makes the local-time functions reread TZ.
    explicit TimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ"))
            saved_ = old, hadOne_ = true;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZone() {
        if (hadOne_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string saved_;
    bool hadOne_ = false;
};

// timegm reads the fields as UTC whatever TZ says, so each case below is a fixed instant. tm
// counts years from 1900 and months from 0.
std::time_t utc(int year, int month, int day, int hour, int minute) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    return timegm(&t);
}

// EST5 lies five hours behind UTC and CET-1 one hour ahead, since POSIX TZ offsets have the
// opposite sign. So 23:30 on 31 May UTC becomes 00:30 on 1 June, crossing a month.
TEST(TimeStamp, FormatsLocalTimeWithEnglishMonths) {
    const struct {
        const char* zone;
        std::time_t when;
        const char* text;
    } cases[] = {
        {"UTC", utc(2008, 3, 5, 9, 7), "2008-mar-05 09:07"},
        {"UTC", utc(1999, 12, 31, 23, 59), "1999-dec-31 23:59"},
        {"UTC", utc(2024, 1, 1, 0, 0), "2024-jan-01 00:00"},
        {"EST5", utc(2008, 3, 5, 9, 7), "2008-mar-05 04:07"},
        {"CET-1", utc(2008, 5, 31, 23, 30), "2008-jun-01 00:30"},
    };
    for (const auto& c : cases) {
        TimeZone zone(c.zone);
        EXPECT_EQ(TimeStamp(c.when).toString(), c.text) << c.zone;
    }
}

TEST(TimeStamp, NowIsTheCurrentLocalMinute) {
    TimeZone zone("UTC");
    const std::time_t before = std::time(nullptr);
    const std::string now = TimeStamp().toString();
    const std::time_t after = std::time(nullptr);
    // The minute can turn between the two time() calls, so the text from either side is accepted.
    EXPECT_TRUE(now == TimeStamp(before).toString() || now == TimeStamp(after).toString()) << now;
}

TEST(Clock, CalibratedTimeFollowsTheWallClock) {
    EXPECT_EQ(calibrateTimeBase(), 1u);  // nanoseconds
    EXPECT_TRUE(clockCalibrated());
    const platform::WallTime wall = platform::wallTime();
    const ClockTime now = nowTime();
    const int64_t differenceMs = (now.seconds - wall.seconds) * 1000 +
                                 (static_cast<int64_t>(now.nanoseconds) - wall.nanoseconds) / 1'000'000;
    EXPECT_LT(std::llabs(differenceMs), 50);
    EXPECT_LT(now.nanoseconds, 1'000'000'000u);
    const uint32_t ms = MillisecondClock();
    const uint32_t expected = static_cast<uint32_t>(static_cast<uint64_t>(now.seconds) * 1000 +
                                                    now.nanoseconds / 1'000'000);
    // MillisecondClock is cut to 32 bits, and expected is cut the same way, so the unsigned
    // difference stays small even across a wrap.
    EXPECT_LT(ms - expected, 50u);
}

// Puts a test clock behind the calibrated clock for the length of a test.
class SimulatedTime {
public:
    // Installs the test clock, starting at origin, as the source of the calibrated clock; the
    // destructor removes it by passing nullptr.
    explicit SimulatedTime(std::chrono::nanoseconds origin) : clock(origin) { setClockSource(&clock); }
    ~SimulatedTime() { setClockSource(nullptr); }
    platform::TestClock clock;
};

TEST(StopWatch, CountsSimulatedTimeAcrossSecondBoundaries) {
    // Whole milliseconds come out exactly wherever in a second the watch
    // started.  Within a millisecond the figure is cut from the seconds and
    // the nanoseconds apart, so a borrow from the seconds may round it up.
    const struct {
        std::chrono::nanoseconds advance;
        uint32_t elapsed;
        bool exact;
    } steps[] = {
        {0ms, 0, true},
        {99ms, 99, true},
        {1ms, 100, true},
        {999'500us, 1099, false},
        {500us, 1100, true},
        {950ms, 2050, true},
        // 2.999 s in all: the nanoseconds are below the start's unless the
        // watch started in the first millisecond of a second.
        {949ms, 2999, true},
        {3600s, 3'602'999, true},
    };
    // Starting at 0 puts the watch at the very start of a second. The 999.5 ms step then lands at
    // 1099.5 ms and may read 1099 or 1100, while the next half millisecond makes it exactly 1100.
    SimulatedTime time(std::chrono::nanoseconds(0));
    const uint32_t startMs = MillisecondClock();
    StopWatch watch;
    for (const auto& step : steps) {
        time.clock.advance(step.advance);
        const uint32_t elapsed = watch.elapsed();
        if (step.exact)
            EXPECT_EQ(elapsed, step.elapsed);
        else
            EXPECT_TRUE(elapsed == step.elapsed || elapsed == step.elapsed + 1) << elapsed;
        // Both readings are cut to whole milliseconds of the wall time.
        const uint32_t ms = MillisecondClock() - startMs;
        EXPECT_TRUE(ms == step.elapsed || ms == step.elapsed + 1) << ms;
    }
}

TEST(StopWatch, MeasuresElapsedMilliseconds) {
    // copy keeps watch's start and later starts 30 ms on, so after 5 more ms they read 35 and 5.
    SimulatedTime time(std::chrono::seconds(1'700'000'000));
    StopWatch watch;
    StopWatch copy = watch;  // a handle on the same start
    time.clock.advance(30ms);
    EXPECT_EQ(watch.elapsed(), 30u);
    EXPECT_EQ(copy.elapsed(), 30u);
    StopWatch later;
    time.clock.advance(5ms);
    EXPECT_EQ(later.elapsed(), 5u);
    EXPECT_EQ(copy.elapsed(), 35u);
}

TEST(VersionInfo, ProgramWithoutATableIsNotValidAndAnswersEmpty) {
    // This test program has no version table, so the default VersionInfo is invalid and every
    // query is empty, as it is for an explicit null table.
    VersionInfo<> info;
    EXPECT_FALSE(info.isValid());
    EXPECT_TRUE(info.companyName().empty());
    EXPECT_TRUE(info.productName().empty());
    EXPECT_TRUE(info.query("FileVersion").empty());
    VersionInfo<std::string> none(static_cast<const zyk_version_entry*>(nullptr));
    EXPECT_FALSE(none.isValid());
    EXPECT_TRUE(none.legalCopyright().empty());
}

// Switches LC_CTYPE for the length of a test.
class CharacterLocale {
public:
    // The current LC_CTYPE name is copied at once because a later setlocale call may overwrite the
    // string it returned. ok tells whether the requested locale exists.
    explicit CharacterLocale(const char* name) : saved_(std::setlocale(LC_CTYPE, nullptr)) {
        ok_ = std::setlocale(LC_CTYPE, name) != nullptr;
    }
    ~CharacterLocale() { std::setlocale(LC_CTYPE, saved_.c_str()); }
    bool ok() const { return ok_; }

private:
    std::string saved_;
    bool ok_ = false;
};

TEST(Text, RejectedBytesAreWidenedBySignExtension) {
    CharacterLocale locale("C");
    // In the C locale, bytes above 0x7F do not convert; here each comes out as 0xFF00 plus the
    // byte.
    const std::wstring wide = toWide("a\xE9\x80z");
    EXPECT_EQ(wide, (std::wstring{L'a', wchar_t(0xFFE9), wchar_t(0xFF80), L'z'}));
    // And narrowed back byte for byte.
    EXPECT_EQ(toNarrow(wide), "a\xE9\x80z");
}

TEST(Text, ConvertsThroughTheLocale) {
    CharacterLocale locale("C.UTF-8");
    if (!locale.ok())
        GTEST_SKIP() << "no C.UTF-8 locale";
    EXPECT_EQ(toWide("caf\xC3\xA9"), L"caf\u00e9");
    EXPECT_EQ(toNarrow(L"caf\u00e9"), "caf\xC3\xA9");
    EXPECT_EQ(toWide(std::string("a\0b", 3)), std::wstring(L"a\0b", 3));
    EXPECT_EQ(toWide(""), L"");
}

TEST(Text, WideCharacterHelpers) {
    EXPECT_EQ(wideTextLength(L"pipe"), 4u);
    EXPECT_EQ(wideTextLength(L""), 0u);
    EXPECT_EQ(wideTextLength(nullptr), 0u);
    EXPECT_TRUE(isWideSpace(L' '));
    EXPECT_TRUE(isWideSpace(L'\t'));
    EXPECT_FALSE(isWideSpace(L'x'));
    EXPECT_EQ(lowerWideChar(L'Q'), L'q');
    EXPECT_EQ(lowerWideChar(L'7'), L'7');
}

}  // namespace
