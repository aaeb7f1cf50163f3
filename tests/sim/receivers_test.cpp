// The simulated receivers and scene, and the calibration files written from
// their true parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "acquisition/acquisition.h"
#include "calibration/calibration.h"
#include "core/core.h"
#include "sim/atmosphere.h"
#include "sim/calibration_writer.h"
#include "sim/instrument_model.h"
#include "sim/receivers.h"
#include "sim/scene.h"
#include "tests/core/test_files.h"
#include "tests/support/simulated_instrument.h"

namespace {

using sim::DetectorChannel;
using sim::Receivers;
using sim::Scene;
using sim::SceneView;
using sim::WeatherState;

// Model codes that have channels to test. Code 9 is left out because Receivers(9) is empty, which
// the address test checks separately.
constexpr int kModels[] = {1, 2, 3, 4, 5, 6, 7, 10, 11, 12};

// The thin end of the range of skies: little water vapour and no liquid water set here. With
// humid_cloudy() it brackets the sky brightness that the detectors have to cope with.
WeatherState dry_clear() {
    WeatherState w;
    w.air_temperature_k = 270.0;
    w.relative_humidity_pct = 30.0;
    w.iwv_kg_m2 = 2.0;
    return w;
}

WeatherState humid_cloudy() {
    WeatherState w;
    w.air_temperature_k = 305.0;
    w.relative_humidity_pct = 90.0;
    w.iwv_kg_m2 = 50.0;
    w.lwp_g_m2 = 800.0;
    return w;
}

// ---- wiring and channels ---------------------------------------------------

TEST(Receivers, ChannelsSitAtTheProgramsAddressesAndDefaultFrequencies) {
    for (int model : kModels) {
        SCOPED_TRACE(model);
        const Receivers r(model);
        const ModelEntry& entry = model_entry(model);
        ASSERT_EQ(r.channel_count(1), entry.rec1_count);
        ASSERT_EQ(r.channel_count(2), entry.rec2_count);
        // detector_address() is given only the receiver and the channel, so the global OwnC has to
        // name the model before the channels are compared.
        OwnC = model;
        for (const DetectorChannel& c : r.channels()) {
            EXPECT_EQ(c.address, detector_address(c.receiver, c.channel)) << c.receiver << "/" << c.channel;
            const float expected = c.receiver == 1 ? entry.rec1[static_cast<std::size_t>(c.channel)]
                                                   : entry.rec2[static_cast<std::size_t>(c.channel)];
            EXPECT_FLOAT_EQ(static_cast<float>(c.frequency_ghz), expected);
            // The two lookups must agree: going from the address to a position gives the same
            // index as going from receiver and channel.
            EXPECT_EQ(r.position_at_address(c.address), r.position(c.receiver, c.channel));
        }
    }
    // A model code without channels gives an empty list instead of an error, and an address
    // without a detector gives position -1, also when the address itself is negative.
    EXPECT_TRUE(Receivers(9).channels().empty());
    EXPECT_EQ(Receivers(3).position_at_address(15), -1);  // nothing wired there
    EXPECT_EQ(Receivers(3).position_at_address(-1), -1);
}

TEST(Receivers, SecondChannelOfTheTwoChannelRadiometersFollowsTheSecondReceiver) {
    // A channel's receiver says how it is numbered and its housing says which temperature it
    // follows. The two differ here: channel 1 takes the set point and drift of housing 2. On model
    // 3 they are the same for every channel.
    for (int model : {4, 6, 7}) {
        const Receivers r(model);
        EXPECT_EQ(r.channels()[0].housing, 1) << model;
        EXPECT_EQ(r.channels()[1].housing, 2) << model;
    }
    const Receivers r3(3);
    for (const DetectorChannel& c : r3.channels()) EXPECT_EQ(c.housing, c.receiver);
}

// Voltages on the sky of every model stay in the detectors' plausible range,
// the ambient target with its noise diode below the 5 V input range, and the
// parameters pass the program's plausibility limits of a calibration.
TEST(Receivers, DefaultsArePlausibleForEveryModel) {
    for (bool full_dicke : {false, true}) {
        for (int model : kModels) {
            SCOPED_TRACE(testing::Message() << "model " << model << " full Dicke " << full_dicke);
            const Receivers r(model, full_dicke);
            // Both scenes take their frequencies from the receivers, so index i means the same
            // channel in brightness_k(i) and in channels()[i]. The mirror is never turned, so they
            // look at the zenith.
            Scene dry(r.frequencies()), wet(r.frequencies());
            dry.update(dry_clear(), 300.0);
            wet.update(humid_cloudy(), 300.0);
            for (std::size_t i = 0; i < r.channels().size(); ++i) {
                const DetectorChannel& c = r.channels()[i];
                const double t_set = r.set_point_k(c.housing);
                for (double sky : {dry.brightness_k(i), wet.brightness_k(i)}) {
                    const double u = r.ideal_volts(c, sky, t_set, 0);
                    EXPECT_GT(u, 0.5) << c.frequency_ghz;
                    EXPECT_LT(u, 4.0) << c.frequency_ghz;
                }
                // With both lines on, a channel's noise diode is lit whichever line drives it, so
                // no channel escapes this upper limit. In full Dicke mode the second line also
                // swaps the scene for the reference load, and the input is then mostly the load,
                // not the 320 K.
                EXPECT_LT(r.ideal_volts(c, 320.0, t_set, Receivers::kLine1 | Receivers::kLine2), 4.8);
                // The limits a loaded calibration must meet.
                EXPECT_GT(c.gain, 0.0);
                EXPECT_LE(c.gain, 0.1);
                EXPECT_GT(c.system_noise_k, 0.0);
                EXPECT_LE(c.system_noise_k, 100000.0);
                EXPECT_GE(c.noise_diode_k, 0.0);
                EXPECT_LE(c.noise_diode_k, 20000.0);
                if (full_dicke) {
                    EXPECT_EQ(c.alpha, 1.0);
                    EXPECT_GE(c.switch_leakage, 0.0);
                    EXPECT_LE(c.switch_leakage, 0.1);
                } else {
                    EXPECT_GE(c.alpha, 0.95);
                    EXPECT_LE(c.alpha, 1.05);
                }
                // A noise diode the program can see (0.1 V), except on the
                // three-channel radiometer, which has none.
                const double step = r.ideal_volts(c, 100.0, t_set, c.noise_diode_line) - r.ideal_volts(c, 100.0, t_set, 0);
                if (model == 10) {
                    EXPECT_EQ(step, 0.0);
                } else {
                    EXPECT_GT(step, 0.3);
                }
            }
        }
    }
}

// Distinct parameters are what give the other tests their force: with equal gains or exponents, a
// mix-up of two channels or a fall back to the default values would still produce the expected
// voltages.
TEST(Receivers, ChannelsDifferFromEachOtherAndFromTheProgramsDefaults) {
    const Receivers r(3);
    const DetectorChannel& a = r.channels()[0];
    const DetectorChannel& b = r.channels()[1];
    EXPECT_NE(a.gain, b.gain);
    EXPECT_NE(a.alpha, b.alpha);
    EXPECT_NE(a.system_noise_k, b.system_noise_k);
    EXPECT_NE(a.alpha, 1.0);
    EXPECT_NE(a.gain, 0.005);  // the program's default gain of the channel
}

// ---- detector law ------------------------------------------------------------

TEST(Receivers, DetectorFollowsItsLawWithNoiseDiodeAndReferenceLoad) {
    const Receivers tp(3, false);
    const Receivers fd(3, true);
    const DetectorChannel& c1 = tp.channels()[2];  // receiver 1
    const DetectorChannel& c2 = tp.channels()[9];  // receiver 2
    const DetectorChannel& f1 = fd.channels()[2];
    const DetectorChannel& f2 = fd.channels()[9];
    const double trec = Receivers::kSetPointK;
    struct Case {
        const char* what;
        const Receivers& r;
        const DetectorChannel& c;
        unsigned latch;
        double expected_input_k;
    };
    const double scene = 150.0;
    // The load sits at the receiver's temperature plus the channel's own offset. The switch lets a
    // little of the scene through: with a leakage of 0.02, a load at 303 K and a scene of 150 K
    // the input is 0.98 * 303 + 0.02 * 150 = 299.94 K. The diode's noise is added after this mix
    // and is not reduced by it.
    const double load1 = trec + f1.reference_offset_k;
    const double load2 = trec + f2.reference_offset_k;
    const Case cases[] = {
        {"scene", tp, c1, 0, scene},
        {"receiver 1 noise diode", tp, c1, Receivers::kLine1, scene + c1.noise_diode_k},
        {"receiver 2 diode leaves receiver 1", tp, c1, Receivers::kLine2, scene},
        {"receiver 2 noise diode", tp, c2, Receivers::kLine2, scene + c2.noise_diode_k},
        {"receiver 1 diode leaves receiver 2", tp, c2, Receivers::kLine1, scene},
        {"full Dicke: noise on both receivers", fd, f2, Receivers::kLine1, scene + f2.noise_diode_k},
        {"full Dicke: reference load", fd, f1, Receivers::kLine2,
         (1.0 - f1.switch_leakage) * load1 + f1.switch_leakage * scene},
        {"full Dicke: reference load and noise", fd, f2, Receivers::kLine1 | Receivers::kLine2,
         (1.0 - f2.switch_leakage) * load2 + f2.switch_leakage * scene + f2.noise_diode_k},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_NEAR(k.r.input_temperature_k(k.c, scene, trec, k.latch), k.expected_input_k, 1e-9);
        // The voltage is checked against the law written out here, gain times (input + system
        // noise) to the power alpha. At the set point the temperature drift adds nothing, so the
        // channel's nominal values apply.
        EXPECT_NEAR(k.r.ideal_volts(k.c, scene, trec, k.latch),
                    k.c.gain * std::pow(k.expected_input_k + k.c.system_noise_k, k.c.alpha), 1e-12);
    }
}

TEST(Receivers, GainDriftsWithTheReceiverTemperature) {
    const Receivers r(2);
    const DetectorChannel& c = r.channels()[0];
    const double t = r.set_point_k(1);
    EXPECT_DOUBLE_EQ(r.gain_at(c, t), c.gain);
    EXPECT_LT(r.gain_at(c, t + 1.0), c.gain);  // a warmer receiver amplifies less
    // The coefficient is a fraction of the gain per kelvin, not volts: at -0.003 per kelvin, one
    // kelvin above the set point leaves 0.997 of the nominal gain.
    EXPECT_NEAR(r.gain_at(c, t + 1.0) / c.gain - 1.0, c.gain_drift_per_k, 1e-12);
    EXPECT_LT(std::abs(c.gain_drift_per_k), 0.01);
    EXPECT_GT(r.ideal_volts(c, 100.0, t - 10.0, 0), r.ideal_volts(c, 100.0, t, 0));
}

TEST(Receivers, NoiseIsWhiteWithItsSigmaAndRepeatsForASeed) {
    // The last argument seeds the noise. Each volts() call draws the next sample, so a and b agree
    // only as long as both are called equally often; an extra call on one of them would shift its
    // sequence.
    Receivers a(3, false, 7), b(3, false, 7), other(3, false, 8);
    const DetectorChannel c = a.channels()[0];
    const double ideal = a.ideal_volts(c, 100.0, 303.15, 0);
    const int n = 20000;
    double sum = 0.0, sum2 = 0.0, lag = 0.0, previous = 0.0;
    bool differs = false;
    for (int i = 0; i < n; ++i) {
        const double v = a.volts(c, 100.0, 303.15, 0);
        ASSERT_EQ(v, b.volts(c, 100.0, 303.15, 0));
        differs = differs || v != other.volts(c, 100.0, 303.15, 0);
        const double d = v - ideal;
        sum += d;
        sum2 += d * d;
        // Sums the products of neighbouring deviations. Divided by sum2 this gives the correlation
        // from one sample to the next, which is near zero for white noise. As previous starts at
        // zero, the first sample adds nothing.
        lag += d * previous;
        previous = d;
    }
    EXPECT_TRUE(differs);
    // The limits follow from the sample count. The mean of 20000 samples scatters by sigma / 141,
    // and four times that is allowed. The estimated sigma scatters by about 0.5 percent against
    // the 3 allowed, and the correlation by about 0.007 against 0.05. The seed is fixed, so the
    // outcome does not vary from run to run.
    EXPECT_NEAR(sum / n, 0.0, 4.0 * Receivers::kDetectorNoiseV / std::sqrt(n));
    EXPECT_NEAR(std::sqrt(sum2 / n), Receivers::kDetectorNoiseV, 0.03 * Receivers::kDetectorNoiseV);
    EXPECT_NEAR(lag / sum2, 0.0, 0.05);
}

// ---- scene -------------------------------------------------------------------------

TEST(Scene, ShowsTheSkyAlongTheMirrorOrATarget) {
    const std::vector<double> f = {22.24, 31.4, 53.86};
    Scene s(f);
    const WeatherState w = humid_cloudy();
    const sim::Atmosphere atmosphere(w);
    EXPECT_EQ(s.mirror_elevation(), 90.0);  // at the zenith until a positioner turns it
    struct Case {
        double elevation;
        bool cold_target;
        SceneView view;
    };
    // The elevation runs past the zenith, so 150 degrees is still sky, on the other side. Below
    // the horizon the mirror sees the ambient target, whether or not a cold target is mounted. The
    // cold target only takes the view near the horizon, here at 0 and 5 degrees, and leaves the
    // zenith free.
    const Case cases[] = {
        {90.0, false, SceneView::kSky},          {30.0, false, SceneView::kSky},
        {150.0, false, SceneView::kSky},         {-90.0, false, SceneView::kAmbientTarget},
        {-20.0, false, SceneView::kAmbientTarget}, {0.0, true, SceneView::kColdTarget},
        {5.0, true, SceneView::kColdTarget},     {90.0, true, SceneView::kSky},
        {-90.0, true, SceneView::kAmbientTarget},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.elevation << " cold target " << k.cold_target);
        s.set_mirror_elevation(k.elevation);
        s.set_cold_target_mounted(k.cold_target);
        // The mirror and the target are set first because update() works out the brightnesses for
        // the state it finds. Its second argument is the ambient target's temperature, which also
        // enters the cold target's value.
        s.update(w, 295.5);
        ASSERT_EQ(s.view(), k.view);
        for (std::size_t i = 0; i < f.size(); ++i) {
            double expected = 0.0;
            switch (k.view) {
            case SceneView::kSky:
                expected = atmosphere.brightness_temperature(f[i], k.elevation);
                break;
            case SceneView::kAmbientTarget:
                expected = 295.5;
                break;
            case SceneView::kColdTarget:
                expected = Scene::cold_target_k(w.pressure_mbar, 295.5);
                break;
            }
            EXPECT_DOUBLE_EQ(s.brightness_k(i), expected);
        }
    }
    // The slanted path sees more atmosphere than the zenith.
    s.set_cold_target_mounted(false);
    s.set_mirror_elevation(90.0);
    s.update(dry_clear(), 290.0);
    const double zenith = s.brightness_k(1);
    s.set_mirror_elevation(20.0);
    s.update(dry_clear(), 290.0);
    // At 20 degrees the path through the air is about 1 / sin(20°) = 2.9 times the vertical one. A
    // dry sky is nearly transparent at 31.4 GHz, so its emission grows almost with the path; in a
    // thick atmosphere it would saturate and the factor of 2 would not hold.
    EXPECT_GT(s.brightness_k(1), 2.0 * zenith);
}

TEST(Scene, NitrogenTargetIsNearItsBoilingPoint) {
    EXPECT_NEAR(Scene::nitrogen_boiling_k(1013.25), 77.36, 1e-9);
    EXPECT_LT(Scene::nitrogen_boiling_k(900.0), Scene::nitrogen_boiling_k(1013.25));
    // The target reflects 0.858 percent of its surroundings, taken as 305 K when no temperature is
    // given: 77.36 + 0.00858 * 227.64 = 79.31 K. Surroundings 10 K cooler lower that by 0.0858 K,
    // as the last check expects.
    EXPECT_NEAR(Scene::cold_target_k(1013.25), 77.36 + 0.00858 * (305.0 - 77.36), 1e-9);
    // It reflects the instrument around it.
    EXPECT_NEAR(Scene::cold_target_k(1013.25, 295.0) - Scene::cold_target_k(1013.25), -0.0858, 1e-9);
}

// sky_updates() counts computations of the whole sky, not of single channels: the first update()
// with two frequencies counts once. The ambient temperature may change on every call without a new
// computation, because the sky does not depend on it.
TEST(Scene, RecomputesTheSkyOnlyWhenWeatherOrMirrorChange) {
    Scene s({22.24, 53.86});
    const WeatherState w = dry_clear();
    s.update(w, 290.0);
    ASSERT_EQ(s.sky_updates(), 1u);
    for (int i = 0; i < 1000; ++i) s.update(w, 290.0 + 0.001 * i);
    EXPECT_EQ(s.sky_updates(), 1u);
    WeatherState moister = w;
    moister.iwv_kg_m2 += 1.0;
    s.update(moister, 290.0);
    EXPECT_EQ(s.sky_updates(), 2u);
    // The count alone would not show that the new weather was used. More water vapour must also
    // raise the brightness at 22.24 GHz, near the water line.
    EXPECT_GT(s.brightness_k(0), sim::Atmosphere(w).brightness_temperature(22.24, 90.0));
    s.set_mirror_elevation(45.0);
    s.update(moister, 290.0);
    EXPECT_EQ(s.sky_updates(), 3u);
    // The weather changes here too, yet the count stays at 3: while the mirror faces a target,
    // even a new weather state causes no sky computation.
    s.set_mirror_elevation(-90.0);  // the target needs no sky
    s.update(humid_cloudy(), 290.0);
    EXPECT_EQ(s.sky_updates(), 3u);
}

// ---- the instrument model's detectors ----------------------------------------------------

sim::Weather steady_weather() {
    std::string error;
    auto w = sim::Weather::from_text("00:00 temp=285 rh=60 pressure=995 iwv=12 lwp=0 rain=0\n", error);
    EXPECT_TRUE(w) << error;
    // EXPECT_TRUE records a failure but does not leave the function, and ASSERT cannot be used in
    // one that returns a value. The default day stands in so that a failed parse is reported
    // without dereferencing an empty result.
    return w ? *w : sim::Weather::default_day();
}

// Averages 400 readings, which cuts the white detector noise by a factor of 20 so that it can be
// compared with the noise-free voltage. The readings are 1 µs apart, 0.4 ms in all, too short for
// the scene or the receivers to change noticeably.
double mean_reading(sim::InstrumentModel& m, int address, unsigned latch, sim::Nanos at) {
    double sum = 0.0;
    for (int i = 0; i < 400; ++i) sum += m.detector_volts(address, latch, at + i * sim::kMicrosecond);
    return sum / 400.0;
}

TEST(InstrumentModelReceivers, DetectorsShowTheSceneThroughTheReceivers) {
    sim::InstrumentModel m(steady_weather(), 1735689600, 3);
    const sim::Nanos warm = 40 * 60 * sim::kSecond;  // receivers at their set points
    m.advance(warm);
    // Built after advance(), because calendar_time() moves with the model's clock and the weather
    // must be that of the moment the detectors are read.
    const sim::Atmosphere atmosphere(m.weather().at(m.calendar_time()));
    const Receivers& r = m.receivers();
    for (const DetectorChannel& c : r.channels()) {
        SCOPED_TRACE(c.address);
        const double sky = m.scene_brightness_k(c.receiver, c.channel);
        EXPECT_NEAR(sky, atmosphere.brightness_temperature(c.frequency_ghz, 90.0), 1e-9);
        const double trec = m.receiver_temperature_k(c);
        // The temperature must be that of the channel's housing. It is only near the set point,
        // within 0.2 K, so the expected voltages below use trec itself and not the set point.
        EXPECT_NEAR(trec, c.housing == 1 ? m.truth().receiver1_k : m.truth().receiver2_k, 1e-12);
        EXPECT_NEAR(std::abs(trec - r.set_point_k(c.housing)), 0.0, 0.2);
        EXPECT_NEAR(mean_reading(m, c.address, 0, warm), r.ideal_volts(c, sky, trec, 0), 1e-4);
        EXPECT_NEAR(mean_reading(m, c.address, 3, warm), r.ideal_volts(c, sky, trec, 3), 1e-4);
    }
    EXPECT_EQ(m.detector_volts(15, 0, warm), 0.0) << "nothing wired to this address";
    // Receiver 1 of model 3 has channels 0 to 6. Asking for channel 7 gives 0 and does not read
    // into receiver 2's channels.
    EXPECT_EQ(m.scene_brightness_k(1, 7), 0.0);

    // The model shows the new view at once: no advance() is needed between turning the mirror or
    // mounting the target and reading the scene.
    m.set_mirror_elevation(-90.0);
    EXPECT_EQ(m.scene_view(), SceneView::kAmbientTarget);
    EXPECT_NEAR(m.scene_brightness_k(1, 0), m.truth().ambient_target1_k, 1e-9);
    m.set_cold_target_mounted(true);
    m.set_mirror_elevation(0.0);
    EXPECT_EQ(m.scene_view(), SceneView::kColdTarget);
    const double nitrogen = Scene::cold_target_k(995.0, m.truth().ambient_target1_k);
    EXPECT_NEAR(m.scene_brightness_k(2, 3), nitrogen, 1e-9);
    // The K-band receiver sees the target's window emit near the water line.
    const DetectorChannel& c0 = r.channels()[0];
    ASSERT_NEAR(c0.frequency_ghz, 22.24, 1e-9);
    // The window's share depends on the frequency: it adds 2.43 K at channel 0, while channel 6 of
    // the same receiver sees the bare target. The detector voltage has to include it as well.
    EXPECT_NEAR(m.scene_brightness_k(1, 0), nitrogen + 2.43, 1e-9);
    EXPECT_NEAR(m.scene_brightness_k(1, 6), nitrogen, 1e-9);
    EXPECT_NEAR(mean_reading(m, c0.address, 0, warm),
                r.ideal_volts(c0, nitrogen + 2.43, m.receiver_temperature_k(c0), 0), 1e-4);
}

TEST(InstrumentModelReceivers, FullDickeOptionBuildsReferenceLoads) {
    // Without the fifth option the model is built with ordinary receivers; setting it to 1 is what
    // selects full Dicke.
    sim::InstrumentModel plain(steady_weather(), 1735689600, 3, sim::InstrumentModelConfig::for_options(0, 0, 0, 0));
    sim::InstrumentModel dicke(steady_weather(), 1735689600, 3,
                               sim::InstrumentModelConfig::for_options(0, 0, 0, 0, 1));
    EXPECT_FALSE(plain.receivers().full_dicke());
    ASSERT_TRUE(dicke.receivers().full_dicke());
    const sim::Nanos warm = 40 * 60 * sim::kSecond;
    dicke.advance(warm);
    // The second latch line turns receiver 2's channel to its load at about
    // the receiver's temperature, far warmer than the sky at 31.4 GHz.
    const DetectorChannel& c = dicke.receivers().channels()[6];
    const double sky = mean_reading(dicke, c.address, 0, warm);
    const double load = mean_reading(dicke, c.address, Receivers::kLine2, warm);
    EXPECT_NEAR(load, dicke.receivers().ideal_volts(c, dicke.scene_brightness_k(1, 6), dicke.receiver_temperature_k(c),
                                                   Receivers::kLine2),
                1e-4);
    EXPECT_GT(load - sky, 0.5);
}

// ---- calibration files ---------------------------------------------------------------

class CalibrationWriter : public rmx_test::SimulatedInstrument {
protected:
    void configure_drive(const std::string& rad_id, const std::string& config) {
        rmx_test::put_file("RAD.ID", rad_id);
        // An empty config means that no RMX.CFG is written, which is not the same as writing an
        // empty file.
        if (!config.empty()) rmx_test::put_file("RMX.CFG", config);
    }
};

// RMX.CFG with option 11 (full Dicke) set to `full_dicke`, CR LF line ends.
std::string config_file(char full_dicke) {
    std::string s;
    // One option per line, with its value as the first character. The eleventh entry is
    // full_dicke, after the 1 and nine zeros.
    const char values[] = {'1', '0', '0', '0', '0', '0', '0', '0', '0', '0', full_dicke, '4', '0'};
    for (char v : values) s += std::string(1, v) + " option\r\n";
    return s;
}

// The program's own get_config() and get_id() serve as the reference: whatever they make of a
// damaged file, read_drive_configuration() has to make of it too. The two parsers must therefore
// be changed together.
TEST_F(CalibrationWriter, ReadsModelAndFullDickeAsTheProgramDoes) {
    const std::string cases[] = {
        config_file('1'), config_file('0'), config_file('2'),
        "1\n0\n0\n0\n0\n0\n0\n0\n0\n0\n1\n4\n0\n",          // LF only
        "1\n0\n0\n0\n0\n0\n0\n0\n0\n\n1\n1\n4\n0\n",        // an empty line shifts the options
        "1\r0\r0\r0\r0\r0\r0\r0\r0\r0\r1",                   // CR only, no last line end
        "1\r\n0\r\n",                                        // short
        "1\n2\n1\n0\n0\n0\n1\n1\n0\n0\n0\n4\n0\n",          // sensors fitted
        "1\n3\nA\n0\n0\n0\n\x07\n1\n",                       // invalid digits, short
        "",
    };
    for (const std::string& cfg : cases) {
        SCOPED_TRACE(testing::PrintToString(cfg));
        rmx_test::put_file("RMX.CFG", cfg);
        // These globals outlive a case. A short or empty file may not reach every option, and
        // without the reset a value from the case before could pass for one read from this file.
        FullDickeFlag = RainFlagMethod = FeuchteSensor = IRRInterface = SecondAmbSensor = 0;
        get_config();
        const sim::DriveConfiguration drive = sim::read_drive_configuration(root());
        EXPECT_EQ(drive.full_dicke, FullDickeFlag == 1);
        EXPECT_EQ(drive.rain_flag_method, RainFlagMethod);
        EXPECT_EQ(drive.humidity_sensor, FeuchteSensor);
        EXPECT_EQ(drive.irr_interface, IRRInterface);
        EXPECT_EQ(drive.second_ambient_sensor, SecondAmbSensor);
    }
    for (const char* id : {"12", "7\r\n", "4 ", "x"}) {
        rmx_test::put_file("RAD.ID", id);
        EXPECT_EQ(sim::read_drive_configuration(root()).model_code, get_id()) << id;
    }
    // With no RAD.ID at all, the model code falls back to 3.
    std::remove(path("RAD.ID").c_str());
    EXPECT_EQ(sim::read_drive_configuration(root()).model_code, 3);
}

// The files load as a found, plausible calibration holding the receivers'
// true parameters.
TEST_F(CalibrationWriter, FilesLoadAsThePlausibleTrueCalibration) {
    struct Case {
        const char* rad_id;
        char full_dicke;
        bool offsets;
    };
    // The offsets flag says whether DELT.DAT is expected: in these cases it is written for full
    // Dicke and for model 12, and for nothing else.
    for (const Case k : {Case{"3", '0', false}, Case{"3", '1', true}, Case{"12", '0', true}, Case{"6", '1', true},
                         Case{"1", '0', false}, Case{"10", '0', false}}) {
        SCOPED_TRACE(testing::Message() << "model " << k.rad_id << " full Dicke " << k.full_dicke);
        // All cases share one drive. A DELT.DAT left by the case before would make the existence
        // check below pass or fail for the wrong reason.
        for (const char* f : {"C:\\RMX\\DELT.DAT", "C:\\RMX\\FREQU.DAT"}) std::remove(path(f).c_str());
        configure_drive(k.rad_id, config_file(k.full_dicke));
        std::string error;
        ASSERT_TRUE(sim::write_calibration_files(root(), error)) << error;
        ASSERT_EQ(platform::file_exists("C:\\RMX\\DELT.DAT"), k.offsets);

        // The order matters. The model code and the options come first, then the frequency list,
        // which fills the channel counts, and only then the calibration that is checked against
        // them.
        OwnC = get_id();
        get_config();
        load_frequency_list();  // the channel counts: the load then tests every channel's range
        MyFreqAnz = Rec1FreqAnz + Rec2FreqAnz;
        ASSERT_EQ(load_calibration_data(), 1);
        get_DelT();

        // Built afresh from the model code and the full Dicke flag alone. The comparison holds
        // only while the true parameters depend on nothing else, so that the writer and this
        // object arrive at the same values.
        const Receivers r(OwnC, FullDickeFlag == 1);
        ASSERT_EQ(Rec1FreqAnz, r.channel_count(1));
        ASSERT_EQ(Rec2FreqAnz, r.channel_count(2));
        int expected_calibrated[14] = {};
        for (const DetectorChannel& c : r.channels()) {
            // Two layouts are in use. Gain and its companions keep seven slots per receiver, so
            // receiver 2 starts at 7, while DelT packs the channels without gaps. If receiver 1
            // had 2 channels, receiver 2's channel 0 would be Gain[7] but DelT[2].
            const int i = c.receiver == 1 ? c.channel : 7 + c.channel;
            const int compact = c.receiver == 1 ? c.channel : Rec1FreqAnz + c.channel;
            expected_calibrated[i] = 1;
            EXPECT_FLOAT_EQ(Gain[i], static_cast<float>(c.gain)) << i;
            EXPECT_FLOAT_EQ(SystemNoise[i], static_cast<float>(c.system_noise_k)) << i;
            EXPECT_FLOAT_EQ(NoiseTemp[i], static_cast<float>(c.noise_diode_k)) << i;
            // The Alpha slot has two meanings: the detector's exponent normally, and the switch
            // leakage in full Dicke mode, where the exponent is 1.
            EXPECT_FLOAT_EQ(Alpha[i], static_cast<float>(r.full_dicke() ? c.switch_leakage : c.alpha)) << i;
            EXPECT_FLOAT_EQ(DelT[compact], static_cast<float>(c.reference_offset_k)) << compact;
        }
        // Slots without a channel must stay unmarked, so all 14 are checked and not only those
        // filled above.
        for (int i = 0; i < 14; ++i) EXPECT_EQ(calibrated[i], expected_calibrated[i]) << i;
    }
}

TEST_F(CalibrationWriter, ReplacesStaleGainsAndFindsTheDirectoryInAnyCase) {
    std::filesystem::rename(path("C:\\RMX"), root() + "/rmx");
    configure_drive("2", "");
    // An old gain file under a lower-case name, 14 floats of zero. It must not hide the new gains:
    // reading GAIN.DAT afterwards has to give the receiver's true gain in the first float.
    rmx_test::put_file("C:\\RMX\\gain.dat", std::string(56, '\0'));
    std::string error;
    ASSERT_TRUE(sim::write_calibration_files(root(), error)) << error;
    // The files must go into the existing lower-case directory. A second one in upper case beside
    // it would leave two candidates for the same DOS path.
    EXPECT_FALSE(std::filesystem::exists(root() + "/RMX"));
    const std::string gains = rmx_test::file_bytes("C:\\RMX\\GAIN.DAT");
    ASSERT_EQ(gains.size(), 56u);
    EXPECT_FLOAT_EQ(rmx_test::float_at(gains, 0), static_cast<float>(Receivers(2).channels()[0].gain));
    EXPECT_EQ(rmx_test::file_bytes("C:\\RMX\\ABSCAL.CLB").size(), 364u + 4u * 7u);
}

TEST_F(CalibrationWriter, ReportsAFileThatCannotBeWritten) {
    // A directory of that name makes opening the file for writing fail whatever rights the test
    // runs with, which a write-protected file would not do for root.
    std::filesystem::create_directory(path("C:\\RMX\\ABSCAL.CLB"));  // a directory in its place
    std::string error;
    EXPECT_FALSE(sim::write_calibration_files(root(), error));
    EXPECT_NE(error.find("ABSCAL.CLB"), std::string::npos) << error;
}

}  // namespace
