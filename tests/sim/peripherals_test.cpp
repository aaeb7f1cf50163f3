// The simulated GPS receiver's sentences and the fault specs of the devices
// on COM2 and COM3.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "sim/board.h"
#include "sim/gps_receiver.h"
#include "sim/peripheral_faults.h"

namespace {

// One comma-separated list serves several devices. The gps and azimuth items are taken into the
// struct, while the controller items come back in rest in their old order, joined by bare commas:
// the blank before gps=no-fix is accepted and does not survive.
TEST(PeripheralFaults, GpsAndAzimuthItemsAreTakenAndTheRestLeftForTheController) {
    sim::PeripheralFaults f;
    std::string rest, error;
    ASSERT_TRUE(sim::take_peripheral_faults("controller=silent, gps=no-fix,azimuth=stall,controller=flaky:0.5", f,
                                            rest, error))
        << error;
    EXPECT_TRUE(f.gps.no_fix);
    EXPECT_FALSE(f.gps.absent);
    EXPECT_TRUE(f.azimuth.stall);
    EXPECT_EQ(rest, "controller=silent,controller=flaky:0.5");

    // A known device with an unknown or empty fault fails the whole call instead of landing in
    // rest, and the message has to contain the word fault.
    for (const char* bad : {"gps=lost", "azimuth=garbage", "gps="}) {
        sim::PeripheralFaults g;
        EXPECT_FALSE(sim::take_peripheral_faults(bad, g, rest, error)) << bad;
        EXPECT_NE(error.find("fault"), std::string::npos) << error;
    }
    EXPECT_TRUE(sim::Board::check_faults("gps=absent,azimuth=absent", error)) << error;
    EXPECT_FALSE(sim::Board::check_faults("gps=damaged,stepper=stuck", error));
}

TEST(SimGpsReceiver, SentencesCarryThePositionTheTimeAndTheirChecksum) {
    sim::VirtualClock clock;
    sim::SerialCable cable;
    sim::GpsReceiver::Config config;
    config.latitude = 48.1173;
    config.longitude = -11.5167;
    sim::GpsReceiver gps(config, clock, cable);
    const std::int64_t t = 1741178119;  // 2025-03-05 12:35:19 UTC
    auto body = [&](sim::GpsReceiver::Sentence s) {
        const std::string text = gps.sentence(s, t);
        return text.substr(0, text.find('*'));
    };
    // NMEA packs degrees and minutes into one number: 0.1173 degrees times 60 is 7.0380 minutes,
    // so 48.1173 prints as 4807.0380. The negative longitude prints as its magnitude with W, with
    // three digits for the degrees.
    EXPECT_EQ(body(sim::GpsReceiver::kGLL), "$GPGLL,4807.0380,N,01131.0020,W,123519.00,A,A");
    EXPECT_EQ(body(sim::GpsReceiver::kZDA), "$GPZDA,123519.00,05,03,2025,00,00");
    for (int s = 0; s < sim::GpsReceiver::kSentences; ++s) {
        const std::string text = gps.sentence(static_cast<sim::GpsReceiver::Sentence>(s), t);
        const std::size_t star = text.find('*');
        ASSERT_NE(star, std::string::npos) << text;
        char sum[3];
        // The checksum covers what lies between the dollar sign and the star, both left out. As
        // the rest of the text must equal the two digits, sentence() returns no line end.
        std::snprintf(sum, sizeof sum, "%02X", sim::nmea_checksum(text.substr(1, star - 1)));
        EXPECT_EQ(text.substr(star + 1), sum) << text;
    }
}

}  // namespace
