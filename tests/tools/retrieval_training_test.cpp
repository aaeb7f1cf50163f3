// Retrieval training: the least-squares fit recovers known relations, and a
// definition's sets trained on the simulated atmosphere give, summed as the
// instrument sums them, values near the atmosphere's truth; the written text
// keeps the rest of the file and reads back to an encodable definition.
#include "tools/retrieval_training.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <unistd.h>
#include <random>
#include <string>

#include "hostpc/definition_toml.h"
#include "sim/atmosphere.h"
#include "sim/weather.h"
#include "tests/support/drive_files.h"
#include "tests/support/rmxctl_run.h"

namespace {

using hostpc::MeasurementDefinition;
using hostpc::RetrievalSet;

// One relation to be recovered: y = offset + sum of linear[k] * x[k], plus quadratic_terms[k] *
// x[k] squared when quadratic is set. Both lists run over the same three predictors;
// quadratic_terms is empty in a linear case, so it may be read only behind the flag.
struct RelationCase {
    const char* name;
    bool quadratic;
    double offset;
    std::vector<double> linear, quadratic_terms;
};

// Each case builds 400 exact, noise-free samples from its own coefficients and fits them, so any
// difference comes from the fit's arithmetic alone.
TEST(RetrievalFit, RecoversKnownRelationsOfBrightnessTemperatureAndPressureSizedPredictors) {
    const RelationCase cases[] = {
        {"linear", false, 3.0, {2.0, -0.5, 1e-4}, {}},
        {"quadratic", true, -40.0, {0.8, 0.3, -2e-4}, {-1.5e-3, 2e-3, 1e-9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Seeded inside the loop, so both cases see the same predictor rows and a failure repeats
        // from run to run.
        std::mt19937 rng(7);
        // The third range is what makes the fit hard: it is thousands of times larger than the
        // others and varies by only a few percent, so its square is almost a straight line in it.
        std::uniform_real_distribution<double> tb(150.0, 290.0), tb2(10.0, 60.0), pa(97000.0, 104000.0);
        std::vector<std::vector<double>> x;
        std::vector<double> y;
        for (int i = 0; i < 400; ++i) {
            std::vector<double> row = {tb(rng), tb2(rng), pa(rng)};
            double v = c.offset;
            for (std::size_t k = 0; k < 3; ++k) {
                v += c.linear[k] * row[k];
                // Small coefficients still matter at this size: 1e-9 times 100000 squared adds 10
                // to the value, and -2e-4 times 100000 takes 20 away.
                if (c.quadratic) v += c.quadratic_terms[k] * row[k] * row[k];
            }
            x.push_back(row);
            y.push_back(v);
        }
        const training::Fit fit = training::fit_regression(x, y, c.quadratic, 0.0);
        // These two must stop the test on failure, since the loops below index both lists up to 2.
        ASSERT_EQ(fit.linear.size(), 3u);
        ASSERT_EQ(fit.quadratic.size(), c.quadratic ? 3u : 0u);
        // The coefficients themselves, and the values they give in single
        // precision over the predictors' range.
        for (std::size_t k = 0; k < 3; ++k) {
            // The bound is relative above 1 and absolute below it: 2.0 may be off by 2e-6, 1e-4 by
            // 1e-6. The offset has no check of its own; the values computed further down depend on
            // it.
            EXPECT_NEAR(fit.linear[k], c.linear[k], 1e-6 * std::max(1.0, std::fabs(c.linear[k]))) << k;
            if (c.quadratic) {
                EXPECT_NEAR(fit.quadratic[k], c.quadratic_terms[k], 1e-9) << k;
            }
        }
        for (std::size_t i = 0; i < 20; ++i) {
            float v = static_cast<float>(fit.offset);
            for (std::size_t k = 0; k < 3; ++k) {
                const float xv = static_cast<float>(x[i][k]);
                v += static_cast<float>(fit.linear[k]) * xv;
                if (c.quadratic) v += static_cast<float>(fit.quadratic[k]) * xv * xv;
            }
            // Values here stay below about 600, where neighbouring floats lie some 6e-5 apart, so
            // 0.02 leaves ample room for rounding in the sum but not for a wrong coefficient of
            // the large predictor.
            EXPECT_NEAR(v, y[i], 0.02) << i;
        }
    }
}

// The instrument's value of a set: a path set's bin, or a boundary-layer
// set's level from brightness temperatures f * A + a.
double path_value(const RetrievalSet& r, std::size_t bin, const std::vector<double>& surface,
                  const std::vector<double>& tb) {
    // Only offset and linear terms are summed, so the result is meaningful for a linear set only.
    // The caller must give tb in the order of r.frequencies, seen at this bin's elevation.
    double y = r.offset[bin];
    for (std::size_t k = 0; k < surface.size(); ++k) y += r.surface_linear[bin][k] * surface[k];
    for (std::size_t i = 0; i < tb.size(); ++i) y += r.linear[bin][i] * tb[i];
    return y;
}

// Differs from path_value in that one level draws on the whole scan, all frequencies at all
// elevations, instead of on a single elevation.
double boundary_value(const RetrievalSet& r, std::size_t level, const std::vector<double>& surface,
                      const std::vector<double>& tb) {
    const std::size_t nz = r.altitudes.size(), na = r.elevations.size();
    double y = r.offset[level];
    for (std::size_t k = 0; k < surface.size(); ++k) y += r.surface_linear[level][k] * surface[k];
    // Coefficient rows are grouped by frequency, with one row per level and one column per
    // elevation. With 3 altitudes and 2 elevations, frequency 1 at level 2 uses row 1 * 3 + 2 = 5,
    // and its elevation 1 pairs with tb[1 * 2 + 1] = tb[3].
    for (std::size_t f = 0; f < r.frequencies.size(); ++f)
        for (std::size_t a = 0; a < na; ++a) y += r.linear[f * nz + level][a] * tb[f * na + a];
    return y;
}

TEST(RetrievalTraining, TrainedSetsSummedAsTheInstrumentDoesFollowTheAtmosphere) {
    const std::string dir = std::string(RMX_SOURCE_DIR) + "/examples/definitions/";
    MeasurementDefinition lwp = hostpc::load_definition_toml(dir + "lwp_iwv_brt.toml");
    MeasurementDefinition bl = hostpc::load_definition_toml(dir + "boundary_layer.toml");
    training::Options o;
    o.train_states = 600;
    o.test_states = 200;
    // Linear sets, so that the sums above are the instrument's.
    for (auto* r : {&lwp.retrievals[1], &bl.retrievals[5]}) r->type = hostpc::mdf::kLinear;
    // Training changes the definition in place. The name list limits it to one set here; the empty
    // list below names none and still yields a single report, for the boundary-layer set.
    const auto lwp_reports = training::train_definition(lwp, {"iwv.retrieval"}, o);
    const auto bl_reports = training::train_definition(bl, {}, o);
    ASSERT_EQ(lwp_reports.size(), 1u);
    ASSERT_EQ(bl_reports.size(), 1u);
    EXPECT_EQ(bl_reports[0].name, "boundary_layer_temperature.retrieval");

    // A generator of its own supplies the weather for the comparison, so the sums are judged on
    // states drawn here and not on those behind the reports.
    std::mt19937 rng(99);
    const RetrievalSet& iwv = lwp.retrievals[1];
    const RetrievalSet& tpb = bl.retrievals[5];
    // With fewer than two elevations the loop over bins would not show that each bin uses its own
    // coefficients.
    ASSERT_GE(iwv.elevations.size(), 2u);
    for (const auto& w : training::site_weather(20, rng)) {
        const sim::Atmosphere a(w);
        // The order temperature, humidity, pressure has to match the columns of surface_linear,
        // and a predictor the set doesn't use must be left out, not passed as zero, or the later
        // ones would shift.
        auto surface = [&](const RetrievalSet& r) {
            std::vector<double> s;
            if (r.surface_temperature) s.push_back(w.air_temperature_k);
            if (r.surface_humidity) s.push_back(w.relative_humidity_pct);
            // Hectopascal-sized values become pascals: 1013 mbar gives 101300, the size of the
            // third predictor in the fit test above.
            if (r.surface_pressure) s.push_back(w.pressure_mbar * 100.0);
            return s;
        };
        // A bin is an elevation, so the brightness temperatures are computed afresh for each one.
        for (std::size_t bin = 0; bin < iwv.elevations.size(); ++bin) {
            std::vector<double> tb;
            for (float f : iwv.frequencies) tb.push_back(a.brightness_temperature(f, iwv.elevations[bin]));
            EXPECT_NEAR(path_value(iwv, bin, surface(iwv), tb), a.integrated_water_vapour_kg_m2(), 3.0) << bin;
        }
        std::vector<double> tb;
        // Frequency outside and elevation inside gives the f * na + a order that boundary_value
        // reads; swapping the loops would pair coefficients with the wrong channels.
        for (float f : tpb.frequencies)
            for (float e : tpb.elevations) tb.push_back(a.brightness_temperature(f, e));
        for (std::size_t z = 0; z < tpb.altitudes.size(); ++z)
            EXPECT_NEAR(boundary_value(tpb, z, surface(tpb), tb), a.temperature_k_at(tpb.altitudes[z]), 4.0)
                << tpb.altitudes[z] << " m";
    }
    // The reports are those of the test states, per bin and per level.
    EXPECT_EQ(lwp_reports[0].rms.size(), iwv.elevations.size());
    // An rms over many states can be held tighter than a single state: 1.5 here against 3.0 for
    // each value above, and 1.0 against 4.0 for the temperature.
    EXPECT_LT(lwp_reports[0].rms[0], 1.5);
    EXPECT_EQ(bl_reports[0].rms.size(), tpb.altitudes.size());
    EXPECT_LT(bl_reports[0].rms[0], 1.0);
}

TEST(RetrievalTraining, WrittenDefinitionKeepsItsTextAndEncodes) {
    const std::string path = std::string(RMX_SOURCE_DIR) + "/examples/definitions/temperature_profile.toml";
    const std::string original = rmx_test::read_file(path);
    MeasurementDefinition d = hostpc::parse_definition_toml(original, path);
    // A copy taken before training, because train_definition overwrites the sets of d.
    const MeasurementDefinition before = d;
    training::Options o;
    o.train_states = 300;
    o.test_states = 50;
    // The type has to change before training, which then fills the quadratic coefficients that are
    // counted after the text is read back.
    d.retrievals[4].type = hostpc::mdf::kQuadratic;  // the quadratic layout too
    const auto reports = training::train_definition(d, {}, o);
    ASSERT_EQ(reports.size(), 2u);  // humidity and temperature profiles
    const std::string text = training::splice_retrieval_tables(original, d, reports);

    const MeasurementDefinition back = hostpc::parse_definition_toml(text, "trained");
    // Full equality means the coefficients must be written with enough digits to parse back to the
    // very same values.
    EXPECT_EQ(back, d);
    EXPECT_NE(back.retrievals[4], before.retrievals[4]);
    EXPECT_EQ(back.retrievals[4].quadratic.size(), back.retrievals[4].altitudes.size());
    EXPECT_FALSE(hostpc::encode_definition(back).empty());
    // The file's own first lines and the other sections' text stay.
    EXPECT_EQ(text.substr(0, text.find('\n')), original.substr(0, original.find('\n')));
    EXPECT_NE(text.find("[noise_calibration]"), std::string::npos);
    EXPECT_NE(text.find("# Trained by tools/derive_retrievals"), std::string::npos);

    // A requested name that cannot be trained is an error, not something to pass over silently.
    EXPECT_THROW(training::train_definition(d, {"lwp.retrieval"}, o), std::runtime_error);
}

}  // namespace

namespace {

// The examples' coefficients over the one-hour scenario of clear sky, cloud
// and shower (outside the rain), with the instrument's noise: the accuracy a
// measurement with them is held to.
TEST(ExampleRetrievals, MeetTheirTargetsOverTheOneHourScenario) {
    std::string error;
    auto scenario = sim::Weather::from_file(std::string(RMX_SOURCE_DIR) + "/examples/scenarios/one_hour.txt", error);
    ASSERT_TRUE(scenario) << error;
    // Sampling below is relative to start(), so the start has to be set first.
    scenario->set_start(sim::unix_time_of(2024, 7, 15, 12, 0, 0));
    std::vector<sim::WeatherState> weather;
    bool clear = false, cloudy = false;
    for (int t = 0; t < 3600; t += 20) {
        const sim::WeatherState w = scenario->at(scenario->start() + t);
        // Rain is dropped before the two flags are updated, so they describe only the states that
        // are kept.
        if (w.raining()) continue;
        // Clear means exactly no liquid water, cloudy more than 200. States in between set neither
        // flag but still count in the accuracy.
        clear = clear || w.lwp_g_m2 == 0.0;
        cloudy = cloudy || w.lwp_g_m2 > 200.0;
        weather.push_back(w);
    }
    // Without both kinds of sky the targets could be met by weather that never tests the cloud
    // retrieval.
    ASSERT_TRUE(clear && cloudy);
    const std::string dir = std::string(RMX_SOURCE_DIR) + "/examples/definitions/";
    struct Target {
        const char* file;
        const char* set;
        // The limit is in the set's own unit, so the rows cannot be compared with each other.
        double max_rms;
        int below_m;  // profiles: the levels up to this altitude
    } targets[] = {
        {"lwp_iwv_brt.toml", "lwp.retrieval", 20.0, 0},
        {"lwp_iwv_brt.toml", "iwv.retrieval", 0.5, 0},
        {"sky_tipping.toml", "iwv.retrieval", 0.5, 0},
        {"temperature_profile.toml", "temperature_profile.retrieval", 1.5, 2000},
        {"boundary_layer.toml", "boundary_layer_temperature.retrieval", 1.5, 2000},
    };
    for (const auto& t : targets) {
        SCOPED_TRACE(std::string(t.file) + " " + t.set);
        // Nothing is trained here: the coefficients are used as they stand in the example file.
        const auto reports = training::check_definition(hostpc::load_definition_toml(dir + t.file), weather, {});
        auto it = std::find_if(reports.begin(), reports.end(), [&](const auto& r) { return r.name == t.set; });
        ASSERT_NE(it, reports.end());
        for (std::size_t i = 0; i < it->rms.size(); ++i) {
            // Labels of the profile sets start with the altitude, so 2000 is checked and 2500
            // skipped. The test of below_m comes first because std::stoi throws on a label without
            // a leading number.
            if (t.below_m > 0 && std::stoi(it->labels[i]) > t.below_m) continue;
            EXPECT_LT(it->rms[i], t.max_rms) << it->labels[i];
        }
    }
}

// The boundary-layer weather: mixed layers by day, residual layers above
// some of the night's inversions, and neither without the option.
TEST(RetrievalTraining, BoundaryLayerWeatherHoldsMixedLayersByDayAndResidualLayersByNight) {
    // Two generators with one seed: the plain draw does not advance the one used for the
    // boundary-layer weather.
    std::mt19937 plain_rng(7), rng(7);
    for (const auto& w : training::site_weather(300, plain_rng)) EXPECT_EQ(w.mixed_layer_top_m, 0.0);
    int mixed = 0, residual = 0;
    for (const auto& w : training::site_weather(300, rng, 0.45, true)) {
        if (w.mixed_layer_top_m <= 0.0) continue;
        EXPECT_LE(w.mixed_layer_top_m, 3000.0);
        EXPECT_GE(w.capping_inversion_k, 0.0);
        // An inversion marks the state as night, and a layer on top of it is residual: an
        // inversion up to 300 m needs a layer top above 300 m. With no inversion the layer counts
        // as mixed.
        if (w.inversion_k > 0.0) {
            EXPECT_GT(w.mixed_layer_top_m, w.inversion_top_m);
            ++residual;
        } else {
            ++mixed;
        }
    }
    // Of 300 states more than a fifth must hold a mixed layer, so the checks in the loop cannot
    // pass merely by having nothing to look at.
    EXPECT_GT(mixed, 60);
    EXPECT_GT(residual, 10);
}

// The profiler example's sets over the night and the morning scenarios
// (with the instrument's noise): below 1 km the scan's temperature profile
// within 1 K and better than the zenith's.
TEST(ExampleRetrievals, TheProfilersScanResolvesTheBoundaryLayerBetterThanTheZenith) {
    const std::string dir = std::string(RMX_SOURCE_DIR) + "/examples/";
    const MeasurementDefinition d = hostpc::load_definition_toml(dir + "definitions/boundary_layer_profiler.toml");
    for (const char* file : {"scenarios/boundary_layer_night.txt", "scenarios/boundary_layer_day.txt"}) {
        SCOPED_TRACE(file);
        std::string error;
        auto scenario = sim::Weather::from_file(dir + file, error);
        ASSERT_TRUE(scenario) << error;
        scenario->set_start(sim::unix_time_of(2024, 7, 15, 2, 0, 0));
        std::vector<sim::WeatherState> weather;
        // One state every 30 s gives 120 states, all of them kept.
        for (int t = 0; t < 3600; t += 30) weather.push_back(scenario->at(scenario->start() + t));
        const auto reports = training::check_definition(d, weather, {});
        auto below_1km = [&](const char* set) {
            auto it = std::find_if(reports.begin(), reports.end(), [&](const auto& r) { return r.name == set; });
            // An ASSERT would not compile here, as it returns without a value from a lambda that
            // returns a double.
            EXPECT_NE(it, reports.end()) << set;
            double sum = 0.0;
            int n = 0;
            // NAN is a float, and every return of the lambda must deduce the same type, hence the
            // cast. Comparisons with NaN are false, so the expectations on the result fail as
            // well.
            if (it == reports.end()) return static_cast<double>(NAN);
            for (std::size_t i = 0; i < it->rms.size(); ++i) {
                if (std::stoi(it->labels[i]) > 1000) continue;
                sum += it->rms[i] * it->rms[i];
                ++n;
            }
            // Squares are averaged, not the rms values themselves: 0.6 and 0.8 combine to
            // sqrt((0.36 + 0.64) / 2), about 0.71. If no level lies at or below 1000 m, this is
            // 0.0 / 0, again NaN.
            return std::sqrt(sum / n);
        };
        const double scan = below_1km("boundary_layer_temperature.retrieval");
        const double zenith = below_1km("temperature_profile.retrieval");
        RecordProperty(std::string(file) + " scan", std::to_string(scan));
        RecordProperty(std::string(file) + " zenith", std::to_string(zenith));
        EXPECT_LT(scan, 1.0);
        EXPECT_LT(scan, zenith);
    }
}

}  // namespace

namespace {

// The program itself: a set given other channels, bins and type on the
// command line is trained into the written file, which rmxctl encodes; a
// name that is not a set of the definition is refused.
TEST(DeriveRetrievalsTool, TrainsASetAsTheOptionsSayIntoAFileRmxctlEncodes) {
    const std::string tool = (std::filesystem::path(RMX_BINARY).parent_path() / "derive_retrievals").string();
    // The process id keeps test processes running at the same time from writing to the same file.
    const std::string out = std::filesystem::temp_directory_path() / ("rmx-trained-" + std::to_string(::getpid()));
    const std::string def = std::string(RMX_SOURCE_DIR) + "/examples/definitions/lwp_iwv_brt.toml";
    const auto run = rmx_test::run_command(tool + " " + def + " -o " + out +
                                           " --set iwv.retrieval --type linear --frequencies 22.24,23.84,31.4"
                                           " --elevations 90 --predictors p --states 200 --test-states 50");
    // The written file is loaded next, so a failed run has to end the test here, with the tool's
    // output as the message.
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("iwv.retrieval: rms error"), std::string::npos) << run.out;
    const MeasurementDefinition d = hostpc::load_definition_toml(out);
    const RetrievalSet& iwv = d.retrievals[1];
    EXPECT_EQ(iwv.type, hostpc::mdf::kLinear);
    EXPECT_EQ(iwv.frequencies, (std::vector<float>{22.24f, 23.84f, 31.4f}));
    EXPECT_EQ(iwv.elevations, std::vector<float>{90.0f});
    // Counts the surface predictors only, not the three frequencies; the next line shows that the
    // one left is pressure.
    EXPECT_EQ(iwv.predictor_count(), 1);
    EXPECT_TRUE(iwv.surface_pressure);
    // One elevation means one row of coefficients, with a column per frequency; column 1 is 23.84.
    ASSERT_EQ(iwv.linear.size(), 1u);
    EXPECT_GT(iwv.linear[0][1], 0.0f);  // the vapour line's shoulder carries the column
    // The other set is as it was.
    EXPECT_EQ(d.retrievals[0], hostpc::load_definition_toml(def).retrievals[0]);
    const auto encoded = rmx_test::run_command(rmx_test::rmxctl_path() + " mdf encode " + out + " " + out + ".bin");
    EXPECT_EQ(encoded.status, 0) << encoded.out;

    const auto refused = rmx_test::run_command(tool + " " + def + " --set humidity_profile.retrieval");
    // Exactly 1 tells a refusal from a crash, which the shell reports with a different status. The
    // message is found in out even if it goes to stderr, since run_command joins the two streams.
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.out.find("'humidity_profile.retrieval' is not a trainable retrieval set"), std::string::npos)
        << refused.out;
    // Removing a file that does not exist is no error, so this also works when the encoding step
    // left no .bin behind.
    std::filesystem::remove(out);
    std::filesystem::remove(out + ".bin");
}

}  // namespace
