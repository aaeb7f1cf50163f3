// The GPS receiver: the NMEA sentences as the program reads them, and the
// receiver on COM2 of the simulated board giving position and time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "acquisition/acquisition.h"
#include "core/core.h"
#include "host/host.h"
#include "hostpc/product_decoder.h"
#include "platform/platform.h"
#include "sensors/sensors.h"
#include "sim/gps_receiver.h"
#include "tests/core/test_files.h"
#include "tests/engine/run_fixture.h"
#include "tests/support/simulated_instrument.h"

namespace {

// A sentence as tex holds it: without '$' and CR, with its checksum.
std::string with_checksum(const std::string& body) {
    char tail[8];
    // Two digits with a leading zero and capital letters, as NMEA writes them: a checksum of 7
    // becomes *07.
    std::snprintf(tail, sizeof tail, "*%02X", sim::nmea_checksum(body));
    return body + tail;
}

// Sets the position in both forms the program keeps: unsigned with its hemisphere letter, and
// signed with south and west negative. Setting one alone would leave the tests with a state the
// parser never produces.
void set_position(float lat, char ns, float lon, char ew) {
    GPSlatitude = lat;
    GPSNorthSouth = ns;
    GPSlongitude = lon;
    GPSEastWest = ew;
    QRBGPSLat = ns == 'S' ? -lat : lat;
    QRBGPSLong = ew == 'W' ? -lon : lon;
}

TEST(NmeaSentences, PositionSentencesSetThePositionOnlyWhenWholeAndInRange) {
    struct Case {
        const char* name;
        std::string sentence;
        bool truncated;
        // 1 is a valid position, 2 a sound sentence whose receiver reports no fix, 0 a sentence
        // that is not used.
        int result;
        // Kept apart from the result because 2 covers both: a status V sentence with coordinates
        // sets the position, one with empty fields leaves it.
        bool updates;  // the position becomes lat/lon below
        // Degrees and minutes in one number, as in the sentence: 4807.038 is 48 degrees 7.038
        // minutes.
        float lat, lon;
        char ns, ew;
    };
    const Case cases[] = {
        {"north east", with_checksum("GPGLL,4807.038,N,01131.000,E,123519,A,A"), false, 1, true, 4807.038f, 1131.0f,
         'N', 'E'},
        {"south west", with_checksum("GPGLL,4807.038,S,01131.000,W,123519,A,A"), false, 1, true, 4807.038f, 1131.0f,
         'S', 'W'},
        {"no checksum", "GPGLL,3330.000,S,07015.000,W,123519,A", false, 1, true, 3330.0f, 7015.0f, 'S', 'W'},
        {"status V", with_checksum("GPGLL,4807.038,N,01131.000,E,123519,V,N"), false, 2, true, 4807.038f, 1131.0f,
         'N', 'E'},
        {"no fix, empty fields", with_checksum("GPGLL,,,,,123519,V,N"), false, 2, false, 0, 0, 0, 0},
        {"wrong checksum", "GPGLL,4807.038,N,01131.000,E,123519,A,A*00", false, 0, false, 0, 0, 0, 0},
        {"damaged digit", "GPGLL,4907.038,N,01131.000,E,123519,A,A" +
                              with_checksum("GPGLL,4807.038,N,01131.000,E,123519,A,A").substr(38),
         false, 0, false, 0, 0, 0, 0},
        {"truncated at the limit", "GPGLL,4807.038,N,01131.00", true, 0, false, 0, 0, 0, 0},
        {"cut before its status", with_checksum("GPGLL,4807.038,N,01131.000,E"), false, 0, false, 0, 0, 0, 0},
        {"latitude 91", with_checksum("GPGLL,9107.038,N,01131.000,E,123519,A,A"), false, 0, false, 0, 0, 0, 0},
        {"minutes 60", with_checksum("GPGLL,4860.000,N,01131.000,E,123519,A,A"), false, 0, false, 0, 0, 0, 0},
        {"longitude 181", with_checksum("GPGLL,4807.038,N,18101.000,E,123519,A,A"), false, 0, false, 0, 0, 0, 0},
        {"hemisphere X", with_checksum("GPGLL,4807.038,X,01131.000,E,123519,A,A"), false, 0, false, 0, 0, 0, 0},
        {"not a number", with_checksum("GPGLL,48O7.038,N,01131.000,E,123519,A,A"), false, 0, false, 0, 0, 0, 0},
        {"another type", with_checksum("GPZDA,123519.00,05,03,2025,00,00"), false, 0, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A position that occurs in none of the sentences, so that both a missing update and an
        // unwanted one are noticed.
        set_position(1234.5f, 'N', 2345.5f, 'E');
        EXPECT_EQ(parse_GLL(c.sentence.c_str(), c.truncated), c.result);
        if (c.updates) {
            EXPECT_FLOAT_EQ(GPSlatitude, c.lat);
            EXPECT_FLOAT_EQ(GPSlongitude, c.lon);
            EXPECT_EQ(GPSNorthSouth, c.ns);
            EXPECT_EQ(GPSEastWest, c.ew);
            EXPECT_FLOAT_EQ(QRBGPSLat, c.ns == 'S' ? -c.lat : c.lat);
            EXPECT_FLOAT_EQ(QRBGPSLong, c.ew == 'W' ? -c.lon : c.lon);
        } else {
            // A refused sentence must not leave half a position behind, so the fields before the
            // bad one are checked as well as those after it.
            EXPECT_FLOAT_EQ(GPSlatitude, 1234.5f);
            EXPECT_FLOAT_EQ(GPSlongitude, 2345.5f);
            EXPECT_EQ(GPSNorthSouth, 'N');
            EXPECT_FLOAT_EQ(QRBGPSLong, 2345.5f);
        }
    }
}

TEST(NmeaSentences, TimeSentencesSetTheTimeOnlyWhenWholeAndInRange) {
    struct Case {
        const char* name;
        std::string sentence;
        bool truncated;
        int result;
    };
    // A fraction of the second may be there or not. The refused dates include 30 February, which
    // passes a plain check for days up to 31 and fails only against the length of the month.
    const Case cases[] = {
        {"2012-03-05 12:35:19", with_checksum("GPZDA,123519.00,05,03,2012,00,00"), false, 1},
        {"without fraction", with_checksum("GPZDA,123519,05,03,2012,00,00"), false, 1},
        {"wrong checksum", "GPZDA,123519.00,05,03,2012,00,00*7F", false, 0},
        {"truncated", "GPZDA,123519.00,05,03,20", true, 0},
        {"month 13", with_checksum("GPZDA,123519.00,05,13,2012,00,00"), false, 0},
        {"30 February", with_checksum("GPZDA,123519.00,30,02,2012,00,00"), false, 0},
        {"hour 24", with_checksum("GPZDA,243519.00,05,03,2012,00,00"), false, 0},
        {"year 1980", with_checksum("GPZDA,123519.00,05,03,1980,00,00"), false, 0},
        {"empty fields", with_checksum("GPZDA,,,,,,"), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Values the good sentences do not contain; where a sentence is refused they must still be
        // there.
        GPSyear = 99;
        GPSmonth = GPSday = GPShour = GPSminute = GPSsecond = 1;
        EXPECT_EQ(parse_ZDA(c.sentence.c_str(), c.truncated), c.result);
        if (c.result) {
            // The year is kept with two digits, 2012 as 12.
            EXPECT_EQ(GPSyear, 12);
            EXPECT_EQ(GPSmonth, 3);
            EXPECT_EQ(GPSday, 5);
            EXPECT_EQ(GPShour, 12);
            EXPECT_EQ(GPSminute, 35);
            EXPECT_EQ(GPSsecond, 19);
        } else {
            EXPECT_EQ(GPSyear, 99);
            EXPECT_EQ(GPSmonth, 1);
        }
    }
}

// The receiver on COM2, its site at 33 deg 30' S, 70 deg 15' W.
class GpsReceiver : public rmx_test::SimulatedInstrument {
protected:
    void configure(platform::Options& options) override {
        options.gps_latitude = -33.5;
        options.gps_longitude = -70.25;
        // The fixtures below differ from this one in the fault alone, so they override faults()
        // and share the rest.
        options.sim_faults = faults();
    }
    virtual std::string faults() const { return ""; }

    void SetUp() override {
        SimulatedInstrument::SetUp();
        if (HasFatalFailure()) return;
        initialize_GPIO();
        // The port has to be set to the receiver's 4800 baud before a test talks to it. The base
        // SetUp comes first because it provides the board.
        init_com(2, 4800);
        set_position(0.0f, 'N', 0.0f, 'E');
        GPSflag = 0;
    }
    // The pointer is used without a check, so this is for fixtures that have a receiver on the
    // board.
    sim::GpsReceiver& receiver() { return *board().gps_receiver(); }
    // The real-time clock against the receiver's UTC, seconds.
    long long clock_error() { return board().rtc.time_unix() - receiver().true_unix(); }
    // Simulated time in seconds, from a clock in nanoseconds; the limits set with it do not depend
    // on the speed of the machine.
    double virtual_seconds() const { return static_cast<double>(board_ptr()->clock.now()) / 1e9; }
    const sim::Board* board_ptr() const { return sim::active_board(); }
};

TEST_F(GpsReceiver, IsFoundWithItsPositionAndSetsTheClockToUtcWithinASecond) {
    // 5000 seconds behind, so that the check for less than -4000 below can tell an untouched clock
    // from a corrected one.
    board().rtc.set_time_unix(receiver().true_unix() - 5000);
    EXPECT_EQ(GPS(), 1);
    // The site's -33.5 degrees become 33 degrees 30 minutes, written 3330.0 with S; -70.25 becomes
    // 7015.0 with W.
    EXPECT_FLOAT_EQ(GPSlatitude, 3330.0f);
    EXPECT_FLOAT_EQ(GPSlongitude, 7015.0f);
    EXPECT_EQ(GPSNorthSouth, 'S');
    EXPECT_EQ(GPSEastWest, 'W');
    EXPECT_FLOAT_EQ(QRBGPSLat, -3330.0f);
    EXPECT_FLOAT_EQ(QRBGPSLong, -7015.0f);
    // The receiver is left on time output (once the line's last bytes are out).
    ndelay(20);
    EXPECT_TRUE(receiver().sending(sim::GpsReceiver::kZDA));
    EXPECT_FALSE(receiver().sending(sim::GpsReceiver::kGLL));

    // GPS() sets the clock only for a receiver already known (GPSflag).
    EXPECT_LT(clock_error(), -4000);
    GPSflag = 1;
    aktualisiere_GPS();
    // The time sentence gives whole seconds, so a difference of one second is allowed.
    EXPECT_LE(std::llabs(clock_error()), 1);
    EXPECT_EQ(platform::console_row(8).substr(45, 10), "Date:01|01");
}

TEST_F(GpsReceiver, AClockAheadOfUtcIsSetBackAsWell) {
    // An hour ahead: the correction must not be limited to moving the clock forward.
    board().rtc.set_time_unix(receiver().true_unix() + 3600);
    GPSflag = 1;
    aktualisiere_GPS();
    EXPECT_LE(std::llabs(clock_error()), 1);
}

TEST_F(GpsReceiver, BothReceiverTypesAreConfiguredInTheirOwnDialect) {
    struct Case {
        int type;
        const char* time_command;
    };
    // GPSClock selects the dialect. Both commands ask for the same thing, the time sentence and no
    // others, which get_GPS_data then confirms by receiving one.
    for (const Case& c : {Case{0, "$PFEC,GPint,RMC00,GSV00,GSA00,GLL00,GGA00,ZDA01,VTG00"},
                          Case{1, "@NC00000010"}}) {
        SCOPED_TRACE(c.type);
        GPSClock = c.type;
        EXPECT_EQ(GPS(), 1);
        ndelay(20);
        EXPECT_EQ(receiver().last_command(), c.time_command);
        EXPECT_EQ(get_GPS_data(), 1);
    }
    // SetUp does not write this global, so it is put back here for the tests that follow.
    GPSClock = 0;
}

TEST_F(GpsReceiver, WaitingForATimeSentenceThatNeverComesIsBounded) {
    send_to_GPS("@NC01000000");  // position only
    ndelay(1500);                // the time sentences already under way are out
    const double before = virtual_seconds();
    // A year that would be overwritten if a time sentence were taken after all.
    GPSyear = 99;
    EXPECT_EQ(get_GPS_data(), 0);
    EXPECT_EQ(GPSyear, 99);
    // Ten sentences at one a second take about 10 s; the limit leaves 2 s of margin.
    EXPECT_LT(virtual_seconds() - before, 12.0) << "ten sentences, one a second";
}

class GpsWithoutFix : public GpsReceiver {
    std::string faults() const override { return "gps=no-fix"; }
};

TEST_F(GpsWithoutFix, IsFoundWithoutPositionAndKeepsTheLastOne) {
    set_position(4807.038f, 'N', 1131.0f, 'E');
    // The receiver answers, so it counts as found, but its sentences have no coordinates and the
    // position set above stays.
    EXPECT_EQ(GPS(), 2);
    EXPECT_FLOAT_EQ(GPSlatitude, 4807.038f);
    EXPECT_FLOAT_EQ(QRBGPSLong, 1131.0f);
}

TEST_F(GpsWithoutFix, StartupShowsItFoundWithoutPositioningAndKeepsFlagTwo) {
    rmx_startup();
    EXPECT_EQ(GPSflag, 2);
    // Compared up to column 44 only, because the same row shows the date from column 45.
    EXPECT_EQ(platform::console_row(8).substr(0, 44), rmx_test::padded("GPS-Clock: FOUND, positioning not possible").substr(0, 44));
}

class DamagedGps : public GpsReceiver {
    std::string faults() const override { return "gps=damaged"; }
};

TEST_F(DamagedGps, DamagedSentencesChangeNeitherPositionNorClock) {
    set_position(4807.038f, 'N', 1131.0f, 'E');
    board().rtc.set_time_unix(receiver().true_unix() - 5000);
    // Damaged sentences still show that something is connected, so the result is 2 and not 0.
    EXPECT_EQ(GPS(), 2);
    // With the flag at 1 the update is allowed to set the clock, so it is the damage alone that
    // keeps it from doing so.
    GPSflag = 1;
    aktualisiere_GPS();
    EXPECT_FLOAT_EQ(GPSlatitude, 4807.038f);
    EXPECT_EQ(GPSNorthSouth, 'N');
    EXPECT_LT(clock_error(), -4000);
}

class AbsentGps : public GpsReceiver {
    std::string faults() const override { return "gps=absent"; }
};

TEST_F(AbsentGps, StartupShowsItNotFound) {
    rmx_startup();
    EXPECT_EQ(GPSflag, 0);
    EXPECT_EQ(platform::console_row(8), rmx_test::padded("GPS-Clock: NOT FOUND"));
}

// A far end of COM2's cable of the test's own, in place of the receiver.
TEST_F(AbsentGps, AReceiverThatFloodsThePortKeepsNoReaderForever) {
    // With the receiver absent nothing else sends on this cable, so the test decides every byte
    // that arrives.
    sim::SerialCable& cable = board().com(2).cable();
    struct Case {
        const char* name;
        std::string flood;
        int result;
    };
    // Without a dollar sign nothing counts as a receiver, hence 0; with sentence starts it does,
    // hence 2, although none of the sentences is ever complete.
    const Case cases[] = {
        {"noise without a sentence", std::string(3000, 'x'), 0},
        {"sentences without an end", [] {
             std::string s;
             // Twelve times 157 characters without a line end, so a sentence can end only by
             // reaching the reader's length limit or at the next dollar sign.
             for (int i = 0; i < 12; ++i) s += "$GPGLL," + std::string(150, '1');
             return s;
         }(),
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (char ch : c.flood) cable.to_uart(sim::LineEvent::data(static_cast<std::uint8_t>(ch)));
        set_position(4807.038f, 'N', 1131.0f, 'E');
        const double before = virtual_seconds();
        EXPECT_EQ(get_GPS_position(), c.result);
        EXPECT_FLOAT_EQ(GPSlatitude, 4807.038f);
        // At 4800 baud and ten bits a character the 3000 bytes take about 6.3 s and the 1884 bytes
        // about 3.9 s, so even a reader that goes through the whole flood stays below the limit.
        EXPECT_LT(virtual_seconds() - before, 8.0);
        // Drops what has not been sent yet; otherwise the rest of this flood would be read in the
        // next case.
        cable.clear_to_uart();
        ndelay(1200);  // what is left in the UART is read and the line is quiet
        char ch;
        // The body is empty on purpose: each call takes one waiting character, and the loop ends
        // when there is none left.
        while (receive_from_GPS(&ch)) {
        }
    }
}

// The position the receiver gave at startup in the housekeeping records and
// the level-0 header, signed ddmm.mmmm.
class GpsInProducts : public rmx_test::MeasurementRun {
protected:
    void configure(platform::Options& options) override {
        options.gps_latitude = -33.5;
        options.gps_longitude = -70.25;
    }
    // Looks the product up through the archive index of its type. ASSERT cannot be used in a
    // function that returns a value, so a missing member is recorded as a failure and an empty
    // product is returned.
    static hostpc::ProductFile member(const std::string& type, const std::string& name) {
        const std::string index = platform::host_path(("C:\\RMX\\RMXDATA\\" + type + "\\" + type + ".FN").c_str());
        const hostpc::Archive archive = hostpc::read_archive(index);
        for (const hostpc::ArchiveMember& m : archive.members)
            if (m.name == name) return hostpc::decode_product(hostpc::extract_member(archive, m), m.name);
        ADD_FAILURE() << name << " not in " << index;
        return {};
    }
};

TEST_F(GpsInProducts, HousekeepingRecordsAndTheLevel0HeaderCarryThePosition) {
    put_definition(1, "detector_voltage_recording = true\n" +
                          rmx_test::fixed_definition("SITE", rmx_test::for_seconds(4)));
    run(1);
    const hostpc::ProductFile hkd = member("HKD", "SITE.HKD");
    // An empty product would pass the loop below without a single comparison.
    ASSERT_GT(hkd.times.size(), 0u);
    for (std::size_t r = 0; r < hkd.times.size(); ++r) {
        EXPECT_FLOAT_EQ(static_cast<float>(hkd.at(r, "gps_longitude")), -7015.0f);
        EXPECT_FLOAT_EQ(static_cast<float>(hkd.at(r, "gps_latitude")), -3330.0f);
    }
    const hostpc::ProductFile lv0 = member("LV0", "SITE.LV0");
    // The header holds the position once for the whole file, in the signed form: -7015.0 is 70
    // degrees 15 minutes west.
    EXPECT_FLOAT_EQ(static_cast<float>(lv0.scalar("site_longitude")), -7015.0f);
    EXPECT_FLOAT_EQ(static_cast<float>(lv0.scalar("site_latitude")), -3330.0f);
}

}  // namespace
