// The text form of measurement definitions: the examples read, binary to
// text to binary keeps every byte, and mistakes are reported with the line,
// the key and the rule broken.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "hostpc/definition_toml.h"
#include "hostpc/measurement_definition.h"
#include "tests/definitions/rich_definition.h"

namespace {

using hostpc::Bytes;
using hostpc::DefinitionError;
using hostpc::encode_definition;
using hostpc::format_definition_toml;
using hostpc::MeasurementDefinition;
using hostpc::parse_definition_toml;

// Checks the text form of definitions from both sides. The first tests send definitions through
// decode, format, parse and encode and compare the encoded bytes, so a value lost or rounded in
// the text shows as a difference. The later ones join and edit short TOML fragments, then look at
// the parsed fields or at the message of the DefinitionError. The line numbers in the expected
// messages follow from the layout of those fragments, so a line added to one of them shifts the
// numbers after it. The tests share constants and helpers but no changing state.
std::vector<std::string> example_files() {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(RMX_SOURCE_DIR "/examples/definitions")) {
        if (e.path().extension() == ".toml") files.push_back(e.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Binary -> text -> binary.
Bytes through_text(const Bytes& file) {
    // Decoding first matters: the formatter sees what the binary file holds, not the structure a
    // test built, so both directions of both forms are used. The second argument of the parser
    // stands where other tests pass a file name for its error messages.
    const std::string text = format_definition_toml(hostpc::decode_definition(file));
    return encode_definition(parse_definition_toml(text, "written"));
}

TEST(DefinitionToml, ExamplesReadAndSurviveTheRoundTripByteForByte) {
    const auto files = example_files();
    // Without a lower bound, a directory with no matching files would let the loop below pass
    // having checked nothing.
    ASSERT_GE(files.size(), 6u);
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        // The reference bytes come from the example's own text, so this shows that the text is
        // stable under a round trip, not that the encoding itself is right.
        const Bytes binary = encode_definition(hostpc::load_definition_toml(file));
        EXPECT_EQ(through_text(binary), binary);
    }
}

TEST(DefinitionToml, OddValuesKeepTheirExactCodesThroughText) {
    // The shared starting point; the cases below change copies of it.
    MeasurementDefinition d = rmx_test::rich_definition();
    struct Case {
        const char* what;
        std::function<void(MeasurementDefinition&)> change;
    };
    // The lambdas capture nothing, and their parameter d hides the outer one, so a change reaches
    // just the copy passed in. The first case changes nothing, so a failure there points to the
    // rich definition itself and not to an odd value.
    const Case cases[] = {
        {"the rich definition", [](auto&) {}},
        {"unusual product codes",
         [](auto& d) {
             d.product_codes[hostpc::mdf::kAtn] = 4;   // via the Tmr model
             d.product_codes[hostpc::mdf::kTpb] = 6;   // side mode 3
             d.product_codes[hostpc::mdf::kBlb] = 9;   // beyond the side modes
             d.product_codes[hostpc::mdf::kHkd] = 5;   // housekeeping content
             d.product_codes[hostpc::mdf::kLwp] = 7;   // a set, no integration time
             d.product_codes[hostpc::mdf::kSens] = -2;
             d.integration_times[hostpc::mdf::kBlb] = 33;
         }},
        {"switches stored as other integers",
         [](auto& d) {
             // These fields act as switches, but the file stores integers. Text that said no more
             // than true would bring 5 back as 1, so the exact number has to survive as well.
             d.utc = 5;
             d.start_flag = 2;
             d.file_backup = -1;
             d.relative_calibration.enable = 9;
             d.sky_tipping.reference = 5;
             d.sky_tipping.period_code = 8;
             d.retrievals[0].surface_temperature = 3;
         }},
        {"unusual values",
         [](auto& d) {
             // A quote and a backslash both need escaping in a TOML basic string; written raw, the
             // quote would end the name early.
             d.name = "A\"B\\C";
             d.reserved = -77;
             d.ignore_date = 7;
             d.start_time = -5;
             d.tmr.flag = 2;
             d.tmr.type = 4;
             d.retrievals[2].type = 5;  // not a network: read as a linear set
             // 0.1 has no exact binary form, so the text needs enough digits to read back to the
             // same float.
             d.humidity_threshold = 0.1f;
             // A fixed small number of decimals would turn this value into zero.
             d.tracking.radiometer_altitude = 1e-30f;
             // Negative zero compares equal to 0.0f, so a comparison of fields would miss a lost
             // sign.
             d.sky_tipping.azimuth = -0.0f;
         }},
        {"a direction that does not pack from tenths", [](auto& d) {
             d.scan_enable = 0;
             d.constant_direction = 12.345f;
         }},
        {"a direction that does", [](auto& d) {
             d.scan_enable = 0;
             // This packs azimuth 123.4 and elevation -56.7: 123.4 times 1000 plus 56.7 is
             // 123456.7, and the sign is that of the elevation.
             d.constant_direction = -123456.7f;
         }},
        {"scans of every kind and code",
         [](auto& d) {
             // The first number of a scan is its start elevation, with 2000 added for the noise
             // diodes; the last is the sample count, negative for a sweep and lowered by a further
             // 1000000 when the zenith is taken at every pass. The list also holds edge values:
             // -1000000 leaves a count of zero, and 1000 and 3000 lie at the ends of the range
             // around the 2000 offset. The smallest 32-bit integer is written as a subtraction
             // because 2147483648 does not fit an int, and negating it would overflow.
             d.scan_enable = 1;
             d.scans = {{2030.0f, 90, 20, 0, 0, 0, 2},          {90, 30, 10, 0, 90, 30, -1},
                        {30, 90, 20, 0, 60, 30, -1000000},      {30, 90, 20, 0, 60, 30, -1000003},
                        {2030.1f, 90, 20, 0, 0, 0, -2147483647 - 1}, {3000.0f, 90, 0, 0, 0, 0, 1},
                        {3000.5f, 90, 0, 0, 0, 0, 1},           {1000.0f, 90, 0, 0, 0, 0, -5}};
             // Both scan indices count from zero and the last is included, so 0 to 7 covers the
             // eight scans above.
             d.frames = {{0, 7, 1}};
         }},
        {"continuous, stopping at a time",
         [](auto& d) {
             d.termination = 1;
             d.file_interval = 600;
             d.file_name_mode = 3;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case keeps one change from leaking into the next.
        MeasurementDefinition changed = d;
        c.change(changed);
        const Bytes binary = encode_definition(changed);
        EXPECT_EQ(through_text(binary), binary);
    }
}

// A scan's kind by name: a sweep, one that takes the zenith at every pass of
// its first run, the noise diodes on; the instrument's codes for them.
TEST(DefinitionToml, TheKindOfAScanReadsByNameIntoItsCodes) {
    // The text ends inside the open pointing.scan table, so keys appended directly after it belong
    // to that scan. The frame has to come last, because its header closes the scan.
    const std::string head =
        "name = \"S\"\n[clock]\nutc = true\n[start]\nwait = false\n[files]\nwrite = true\ncontinuous = false\n"
        "[stop]\nat_time = false\nduration_s = 60\n[pointing]\nscanning = true\n[[pointing.scan]]\n"
        "elevation = { start = 30, stop = 90, step = 20 }\nazimuth = { start = 0, stop = 0, step = 0 }\n";
    const std::string frame = "[[pointing.frame]]\nfirst_scan = 0\nlast_scan = 0\nrepetitions = 1\n";
    struct Case {
        const char* keys;
        std::int32_t samples;
        float start;
    };
    // A negative count is accepted as the stored code itself, so -3 alone and 3 with sweep = true
    // give the same result. Taking the zenith at every pass turns 3 into -(1000000 + 3) =
    // -1000003, and the noise diodes turn the start of 30 into 30 + 2000 = 2030.
    const Case cases[] = {
        {"samples = 3\n", 3, 30.0f},
        {"samples = -3\n", -3, 30.0f},
        {"samples = 3\nsweep = true\n", -3, 30.0f},
        {"samples = 3\nsweep = true\nzenith_every_pass = true\n", -1000003, 30.0f},
        {"samples = 2\nnoise_diodes = true\n", 2, 2030.0f},
        {"samples = 1\nsweep = true\nnoise_diodes = true\n", -1, 2030.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        const MeasurementDefinition d = parse_definition_toml(head + c.keys + frame, "test.toml");
        ASSERT_EQ(d.scans.size(), 1u);
        EXPECT_EQ(d.scans[0].samples, c.samples);
        EXPECT_EQ(d.scans[0].start_elevation, c.start);
        // Written back by name.
        const std::string text = format_definition_toml(d);
        // Comparing two truth values tests absence as well as presence: a scan that is no sweep
        // must not be written as one. The case given as a bare -3 must come back with the name.
        EXPECT_EQ(text.find("sweep = true") != std::string::npos, c.samples < 0) << text;
        // The limit of 1000 separates the two starts used here, 30 and 2030.
        EXPECT_EQ(text.find("noise_diodes = true") != std::string::npos, c.start > 1000.0f) << text;
    }
    // These mix a name with a value that contradicts it or cannot be coded. In the last one,
    // 2147483647 plus the 1000000 of the zenith code goes beyond a 32-bit integer.
    const std::pair<const char*, const char*> mistakes[] = {
        {"samples = -3\nsweep = true\n", "pointing.scan[0].samples: give the samples of a sweep as a positive count"},
        {"samples = 3\nzenith_every_pass = true\n",
         "pointing.scan[0].zenith_every_pass: only a sweep skips the zenith (give sweep = true)"},
        {"samples = 2147483647\nsweep = true\nzenith_every_pass = true\n",
         "pointing.scan[0].samples: too many for a sweep of this kind"},
    };
    for (const auto& [keys, message] : mistakes) {
        SCOPED_TRACE(keys);
        try {
            parse_definition_toml(head + keys + frame, "test.toml");
            // Reached when the parser accepts the text. It records a failure without throwing, so
            // the remaining mistakes are still tried.
            ADD_FAILURE() << "read without an error";
        } catch (const DefinitionError& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
    try {
        std::string text = head + "samples = 1\nnoise_diodes = true\n" + frame;
        // The length 10 is that of "start = 30". The search finds the elevation, since the azimuth
        // starts at 0. A start that already carries the 2000 must be refused beside noise_diodes,
        // which adds it by name.
        text.replace(text.find("start = 30"), 10, "start = 2030");
        parse_definition_toml(text, "test.toml");
        ADD_FAILURE() << "read without an error";
    } catch (const DefinitionError& e) {
        EXPECT_NE(std::string(e.what()).find("pointing.scan[0].elevation.start: with noise_diodes the elevation itself"),
                  std::string::npos)
            << e.what();
    }
}

TEST(DefinitionToml, WrittenTextIsReadable) {
    // The fixed direction is set here because the expected azimuth 123.4 and elevation -56.7 are
    // its unpacked halves. A round trip alone would also accept a text that kept the packed
    // number.
    MeasurementDefinition d = rmx_test::rich_definition();
    d.scan_enable = 0;
    d.constant_direction = -123456.7f;
    const std::string text = format_definition_toml(d);
    // The fragments are searched for separately, so their order and the lines between them stay
    // free.
    for (const char* line : {"name = \"RICH\"", "azimuth = 123.4", "elevation = -56.7", "time = 2025-08-04T11:33:20",
                             "period_s = 3600", "clock_aligned = 5", "content = 2", "[boundary_layer_temperature]",
                             "model = \"quadratic\"", "type = \"network\"", "altitudes_m = [0, 500, 1000]"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
}

// ---- mistakes --------------------------------------------------------------

const std::string kMinimal = R"(name = "T"
[clock]
utc = true
[files]
write = true
continuous = false
[stop]
duration_s = 600
[pointing]
scanning = false
azimuth = 0.0
elevation = 90.0
)";

const std::string kLwp = R"(
[lwp]
enabled = true
integration_time_s = 1
[lwp.retrieval]
type = "linear"
frequencies_ghz = [23.84, 31.4]
elevations = [90.0]
offset = [0.1]
linear = [[0.5, 0.25]]
)";

// Turns the outcome into a string so that a table of cases can compare it. The text for success
// matches none of the expected messages, so a mistake that is accepted fails its case.
std::string error_of(const std::string& text) {
    try {
        parse_definition_toml(text, "test.toml");
    } catch (const DefinitionError& e) {
        return e.what();
    }
    return "(no error)";
}

// Changes the first occurrence and works on its own copy of the text. The expectation names a
// fragment that is no longer in the base text, which would otherwise leave a case without its
// mistake.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

TEST(DefinitionToml, MinimalDefinitionReads) {
    const MeasurementDefinition d = parse_definition_toml(kMinimal + kLwp);
    EXPECT_EQ(d.name, "T");
    EXPECT_EQ(d.product_codes[0], 3);
    // Azimuth 0 and elevation 90 pack to 0 times 1000 plus 90.
    EXPECT_EQ(d.constant_direction, 90.0f);
    EXPECT_EQ(d.duration_or_stop, 600);
    // One row for the single elevation, with one value for each of the two frequencies. The outer
    // parentheses keep the macro from splitting its arguments at the comma inside the braces.
    EXPECT_EQ(d.retrievals[0].linear, (hostpc::Rows{{0.5f, 0.25f}}));
}

TEST(DefinitionToml, MistakesNameTheLineTheKeyAndTheRule) {
    // The error is the expected start of the message, not necessarily the whole of it.
    struct Case {
        std::string text;
        std::string error;
    };
    const std::string full = kMinimal + kLwp;
    // The limits on the fixed direction follow from its packing. Azimuth 12.34 with elevation 90
    // would give 12340 + 90 = 12430, which reads back as 12.4 and 30. Azimuth 360 with elevation
    // 99.899 passes both single ranges, but near 360099.9 a float moves in steps of 1/32, so the
    // sum rounds to 360099.90625 and the elevation comes back above 99.9.
    const Case cases[] = {
        {replaced(full, "integration_time_s = 1\n", ""),
         "test.toml:14: lwp.integration_time_s: missing (required when the product is on)"},
        {replaced(full, "utc = true", "utc = false"),
         "test.toml:2: clock.local_time_shift_s: missing (required when utc is false)"},
        {replaced(full, "[lwp.retrieval]", "[lwp.other]"), "test.toml:17: lwp.other: unknown key"},
        {replaced(full, "[stop]\nduration_s = 600\n", ""),
         "test.toml: stop: missing (required when files.continuous is false)"},
        {replaced(full, "name = \"T\"", "name = 5"), "test.toml:1: name: expected a string, found an integer"},
        {replaced(full, "enabled = true", "enabeld = true"), "test.toml:15: lwp.enabeld: unknown key"},
        {replaced(full, "enabled = true", "enabled = 3"), "test.toml:15: lwp.enabled: expected true or false, found an integer"},
        {replaced(full, "offset = [0.1]", "offset = [0.1, 0.2, 0.3]"),
         "test.toml:21: lwp.retrieval.offset: 3 values, needs 1 (one per elevation)"},
        {replaced(full, "linear = [[0.5, 0.25]]", "linear = [[0.5, \"x\"]]"),
         "test.toml:22: lwp.retrieval.linear[0][1]: expected a number, found a string"},
        {replaced(full, "duration_s = 600", "duration_s = 4294967296"),
         "test.toml:8: stop.duration_s: 4294967296 does not fit a 32-bit integer"},
        // The fixed direction: only what the instrument unpacks to the same
        // direction.
        {replaced(full, "elevation = 90.0", "elevation = 123.0"),
         "test.toml:12: pointing.elevation: 123 is out of range: above -99.9 and below 99.9 degrees"},
        {replaced(full, "azimuth = 0.0", "azimuth = 12.34"),
         "test.toml:11: pointing.azimuth: the fixed direction keeps the azimuth in steps of 0.1 degree"},
        {replaced(full, "azimuth = 0.0", "azimuth = 100000.0"),
         "test.toml:11: pointing.azimuth: 100000 is out of range: 0 to 360 degrees, in steps of 0.1"},
        {replaced(replaced(full, "azimuth = 0.0", "azimuth = 10.0"), "elevation = 90.0", "elevation = 99.95"),
         "test.toml:12: pointing.elevation: 99.95 is out of range: above -99.9 and below 99.9 degrees"},
        {replaced(replaced(full, "azimuth = 0.0", "azimuth = 360.0"), "elevation = 90.0", "elevation = 99.899"),
         "test.toml:12: pointing.elevation: azimuth 360 and elevation 99.899 pack to"},
        // Settings the instrument cannot run.
        {replaced(full, "continuous = false\n[stop]\nduration_s = 600", "continuous = true\ninterval_s = -5\nname_mode = 0"),
         "test.toml:7: files.interval_s: -5 is out of range: at least 1 s (the length of one product file)"},
        {replaced(full, "integration_time_s = 1", "integration_time_s = 0"),
         "test.toml:16: lwp.integration_time_s: 0 is out of range: at least 1 s"},
        {replaced(full, "duration_s = 600", "duration_s = -600"), "test.toml:8: stop.duration_s: -600 is out of range"},
        {"heater_humidity_threshold = 70\n" + full,
         "test.toml:1: heater_humidity_threshold: 70 is out of range: 0 to 1 (a fraction of relative humidity)"},
        {replaced(full, "utc = true", "utc = false\nlocal_time_shift_s = 90000"),
         "test.toml:4: clock.local_time_shift_s: 90000 is out of range: -86400 to 86400 s"},
        // Keys that the settings before them leave unused.
        {replaced(full, "utc = true", "utc = true\nlocal_time_shift_s = 3600"),
         "test.toml:4: clock.local_time_shift_s: not used: the time base is UTC"},
        {replaced(full, "enabled = true", "enabled = false"),
         "test.toml:16: lwp.integration_time_s: not used: the product is off"},
        {replaced(full, "offset = [0.1]", "offset = [0.1]\ninput_weights = [[1.0]]"),
         "test.toml:22: lwp.retrieval.input_weights: not used: a regression has no network weights"},
        {full + "quadratic = [[1.0, 1.0]]\n",
         "test.toml:23: lwp.retrieval.quadratic: not used: only a quadratic regression has quadratic terms"},
        {replaced(full, "type = \"linear\"", "type = \"network\"\ninput_weights = [[1, 1, 1]]\noutput_weights = [[1, 1, 1]]"),
         "test.toml:23: lwp.retrieval.offset: not used: a network has input_weights and output_weights"},
        {full + "[[pointing.scan]]\nelevation = { start = 90, stop = 30, step = 10 }\n",
         "test.toml:23: pointing.scan: not used: scans and frames are used only when scanning"},
        {full + "[noise_calibration]\nenabled = false\nperiod_s = 60\n",
         "test.toml:25: noise_calibration.period_s: not used: the noise calibration is not enabled"},
        {replaced(full, "continuous = false", "continuous = true\ninterval_s = 600\nname_mode = 0"),
         "test.toml:9: stop: not used: a continuous run (files.continuous) has no stop"},
        {full + "[attenuation]\nenabled = true\nvia_tmr = true\nintegration_time_s = 1\n[attenuation.retrieval]\n",
         "test.toml:27: attenuation.retrieval: not used: attenuation via the Tmr model has no retrieval set"},
        {full + "[tmr]\nenabled = false\nmodel = \"linear\"\n",
         "test.toml:25: tmr.model: not used: no Tmr model is in the definition"},
        {full + "[sky_tipping]\nenabled = true\nband1 = true\nband2 = false\nelevations = [" +
             [] {
                 std::string s;
                 for (int i = 0; i < 21; ++i) s += (i ? ", " : "") + std::to_string(10 + i);
                 return s;
             }() +
             "]\nazimuth = 0.0\nperiod_s = 3600\nclock_aligned = false\n"
             "master_thresholds = { zenith = [1, 1], variance = [1, 1], chi_square = [1, 1], correlation = [1, 1] }\n"
             "slave_thresholds = { zenith = [1, 1], variance = [1, 1], chi_square = [1, 1], correlation = [1, 1] }\n",
         "test.toml:27: sky_tipping.elevations: 21 elevations, at most 20"},
        {full + "[sky_tipping]\nenabled = true\nband1 = true\nband2 = false\nelevations = [90]\nazimuth = 0.0\n"
                "period_s = 1000\nclock_aligned = false\n",
         "test.toml:29: sky_tipping.period_s: the instrument knows the periods 600, 1200, 1800, 3600, 7200, 21600, "
         "43200 and 86400 s"},
        {replaced(full, "[pointing]", "[pointing"), "test.toml:9: Error while parsing table header"},
    };
    for (const Case& c : cases) {
        const std::string e = error_of(c.text);
        // Cutting the message to the expected length makes this a prefix test; a shorter message
        // is compared whole and fails.
        EXPECT_EQ(e.substr(0, c.error.size()), c.error) << c.text;
    }
}

}  // namespace
