// derive_retrievals: trains the regression retrievals of a measurement
// definition (its text form, examples/definitions/README.md) on the
// simulated atmosphere and writes the coefficients back into it.
//
// Each set keeps its channels, elevation bins, altitude grid, type and
// surface predictors unless the options change them; the rms errors on an
// independent test set of weather states are printed per bin or level, and
// written as comments above the coefficients. Everything of the file that is
// not a trained set stays as it was.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "hostpc/definition_toml.h"
#include "sim/weather.h"
#include "tools/retrieval_training.h"

namespace {

// The defaults in this text are plain characters, not taken from the code. A change to check_step
// or check_seconds in main, or to the defaults of training::Options, has to be repeated here by
// hand.
const char kUsage[] =
    "usage: derive_retrievals DEFINITION.toml [-o OUT.toml] [--set NAME]... [options]\n"
    "\n"
    "Trains the definition's regression sets on the simulated atmosphere and writes the\n"
    "definition with the new coefficients to OUT (default: standard output; OUT may be\n"
    "DEFINITION itself). The rms errors go to standard error.\n"
    "\n"
    "  --set NAME        train only this set (e.g. lwp.retrieval); repeatable; default all\n"
    "  --type T          linear or quadratic, for the sets trained\n"
    "  --frequencies L   comma-separated channel frequencies (GHz) of the sets trained\n"
    "  --elevations L    elevation bins (degrees, highest first) of the sets trained\n"
    "  --altitudes L     altitude grid (m) of the profile sets trained\n"
    "  --predictors L    surface predictors: any of t,rh,p,ir, or none\n"
    "  --states N        training states (default 4000)\n"
    "  --test-states N   independent test states (default 1500)\n"
    "  --seed N          random seed (default 20261221)\n"
    "  --tb-noise K      brightness temperature noise, K (default 0.25)\n"
    "  --boundary-layer-weather  train on weather with mixed layers by day and\n"
    "                    residual layers above the night's inversions\n"
    "  --tmr             also train the definition's mean radiating temperature model\n"
    "                    (--set tmr trains only that)\n"
    "  --list            list the definition's trainable sets and end\n"
    "  --check SCENARIO  train nothing: the errors of the definition's sets as they are\n"
    "                    over a weather scenario (docs/scenario.md), one state every\n"
    "                    --check-step seconds (default 10) for --check-seconds\n"
    "                    (default 3600) from its start, rain excluded\n";

// Leaves through std::exit instead of throwing, so it works both inside and outside main's try
// block. Destructors of main's locals do not run on this path. The message goes to standard error,
// because standard output may be carrying the definition.
[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "derive_retrievals: %s\n", message.c_str());
    std::exit(1);
}

// Splits at commas and drops empty items, so "22.24,,31.4" gives two items and an empty string
// gives none. Spaces are kept as part of an item.
std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream in(s);
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty()) out.push_back(item);
    return out;
}

// Accepts a finite decimal number that fills the whole string; "10K" stops strtod before the end
// and is refused. The test for an empty string is needed because strtod then leaves end at the
// terminating zero, which would pass for a complete number.
double number(const std::string& s, const char* option) {
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (s.empty() || *end != '\0' || !std::isfinite(v)) die(std::string(option) + ": not a number: '" + s + "'");
    return v;
}

// A whole count of states, bounded so that a run stays within memory.
int count(const std::string& s, const char* option, int min) {
    // Parsing as a double lets "1e3" stand for 1000 while "2.5" fails the floor test. The range is
    // checked before the cast, so the conversion to int cannot overflow.
    const double v = number(s, option);
    if (!(v >= min && v <= 1000000.0) || v != std::floor(v))
        die(std::string(option) + " needs a whole number from " + std::to_string(min) + " to 1000000");
    return static_cast<int>(v);
}

std::string read_text(const std::string& path) {
    // Binary mode keeps line endings as they are in the file, so the parts of the text that are
    // not retrained can be written back byte for byte.
    std::ifstream in(path, std::ios::binary);
    if (!in) die(path + ": cannot open");
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

// Runs in three stages: read the options, parse the definition, then do one job. --list and
// --check return early and write no definition; otherwise the chosen set headers are edited in d,
// the sets are trained in d, and the new tables are spliced into the text that was read.
int main(int argc, char** argv) {
    std::string input, output;
    std::vector<std::string> sets;
    std::string type, frequencies, elevations, altitudes, predictors;
    bool have_predictors = false, list = false, tmr = false;
    std::string check;
    double check_step = 10.0, check_seconds = 3600.0;
    training::Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the argument after the current option and moves i onto it, so the loop's own
        // increment then passes it. The value may begin with a dash, which lets "-o -" name
        // standard output.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) die("missing value after " + a);
            return argv[++i];
        };
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "-o") {
            output = value();
        } else if (a == "--set") {
            sets.push_back(value());
        } else if (a == "--type") {
            type = value();
            if (type != "linear" && type != "quadratic") die("--type is linear or quadratic");
        } else if (a == "--frequencies") {
            frequencies = value();
        } else if (a == "--elevations") {
            elevations = value();
        } else if (a == "--altitudes") {
            altitudes = value();
        } else if (a == "--predictors") {
            predictors = value();
            // A separate flag records that the option was given, since an empty list is meaningful
            // here: it switches every surface predictor off.
            have_predictors = true;
        } else if (a == "--states") {
            options.train_states = count(value(), "--states", 10);
        } else if (a == "--test-states") {
            options.test_states = count(value(), "--test-states", 1);
        } else if (a == "--seed") {
            const double seed = number(value(), "--seed");
            // The bounds are those of an unsigned 32-bit integer. A double holds each whole number
            // in that range exactly, so the cast loses nothing.
            if (!(seed >= 0.0 && seed <= 4294967295.0) || seed != std::floor(seed))
                die("--seed needs a whole number from 0 to 4294967295");
            options.seed = static_cast<std::uint32_t>(seed);
        } else if (a == "--tb-noise") {
            options.tb_noise_k = number(value(), "--tb-noise");
        } else if (a == "--boundary-layer-weather") {
            options.boundary_layer_weather = true;
        } else if (a == "--tmr") {
            tmr = true;
        } else if (a == "--check") {
            check = value();
        } else if (a == "--check-step") {
            check_step = number(value(), "--check-step");
            // The step drives the sampling loop of --check; a zero or negative one would never
            // reach the end time.
            if (!(check_step >= 1.0)) die("--check-step needs 1 or more");
        } else if (a == "--check-seconds") {
            check_seconds = number(value(), "--check-seconds");
        } else if (a == "--list") {
            list = true;
        } else if (!a.empty() && a[0] == '-') {
            die("unknown option '" + a + "' (see --help)");
        } else if (input.empty()) {
            input = a;
        } else {
            die("more than one definition given");
        }
    }
    if (input.empty()) die("no definition given (see --help)");

    // The whole input is in memory before anything is written, which is what allows the output to
    // name the same file.
    const std::string text = read_text(input);
    try {
        hostpc::MeasurementDefinition d = hostpc::parse_definition_toml(text, input);
        if (list) {
            for (const auto& s : training::trainable_sets(d)) std::printf("%s\n", s.c_str());
            return 0;
        }
        // This branch comes before the header options are applied, so --type, --frequencies and
        // the like do not affect a check. The seed and the noise settings do, through options.
        if (!check.empty()) {
            std::string error;
            auto scenario = sim::Weather::from_file(check, error);
            if (!scenario) die(error);
            // A scenario without a start of its own counts from 2024-07-15 12:00 UTC.
            scenario->set_start(sim::unix_time_of(2024, 7, 15, 12, 0, 0));
            std::vector<sim::WeatherState> weather;
            int raining = 0;
            // The end time is excluded: with the defaults, t runs from 0 to 3590 in steps of 10
            // and gives 360 states, before those in rain are taken out.
            for (double t = 0.0; t < check_seconds; t += check_step) {
                const sim::WeatherState w = scenario->at(scenario->start() + t);
                if (w.raining()) ++raining;
                else weather.push_back(w);
            }
            std::printf("%s over %s: %zu states without rain (%d in rain left out)\n", input.c_str(), check.c_str(),
                        weather.size(), raining);
            for (const auto& rep : training::check_definition(d, weather, options)) {
                std::printf("%s: rms error (bias), %s\n", rep.name.c_str(), rep.unit.c_str());
                for (std::size_t i = 0; i < rep.rms.size(); ++i)
                    std::printf("  %-10s %8.4g  (%+.3g)\n", rep.labels[i].c_str(), rep.rms[i], rep.bias[i]);
            }
            return 0;
        }
        // "tmr" among the sets: the Tmr model alone or with the named sets.
        if (auto it = std::find(sets.begin(), sets.end(), "tmr"); it != sets.end()) {
            // The empty name pushed below marks "no regression set". Without it, "--set tmr" alone
            // would leave sets empty, and an empty list means every trainable set. With "--set tmr
            // --set lwp.retrieval" the list keeps lwp.retrieval and no mark is needed.
            tmr = true;
            sets.erase(it);
            if (sets.empty()) sets.push_back("");  // no regression set
        }
        const bool only_tmr = sets.size() == 1 && sets[0].empty();
        if (only_tmr) sets.clear();
        // Three cases: the mark gives no set at all, an empty list gives every trainable set of
        // the definition, and otherwise the names are taken as given. Plain --tmr without --set
        // therefore trains the Tmr model and all the regression sets.
        std::vector<std::string> chosen = only_tmr ? std::vector<std::string>{}
                                                   : sets.empty() ? training::trainable_sets(d) : sets;
        for (const std::string& name : chosen) {
            // The name is checked before its header is touched, so a set stored as a neural
            // network is refused even when --type asks for a regression.
            const auto trainable = training::trainable_sets(d);
            if (std::find(trainable.begin(), trainable.end(), name) == trainable.end())
                die("'" + name + "' is not a trainable retrieval set of " + input);
            // The set's header as the options give it.
            hostpc::RetrievalSet* r = nullptr;
            // Names are put together from the product key in the same way as the training code
            // does it. The pointer refers into d, so the edits below are what the training sees
            // and what is later written out.
            for (std::size_t s = 0; s < d.retrievals.size(); ++s) {
                const int product = hostpc::mdf::kSetProduct[s];
                if (name == std::string(hostpc::mdf::kProductKeys[static_cast<std::size_t>(product)]) + ".retrieval")
                    r = &d.retrievals[s];
            }
            if (name == std::string(hostpc::mdf::kRelativeHumidityKey) + ".retrieval") r = &d.relative_humidity;
            if (name == std::string(hostpc::mdf::kLiquidWaterKey) + ".retrieval") r = &d.liquid_water;
            if (!r) die("'" + name + "': no such set");
            if (!type.empty()) r->type = type == "quadratic" ? hostpc::mdf::kQuadratic : hostpc::mdf::kLinear;
            // A list replaces the old one completely. From here until training the set's
            // coefficients no longer fit its header; train_definition resizes every coefficient
            // table from the header before filling it.
            if (!frequencies.empty()) {
                r->frequencies.clear();
                for (const auto& f : split(frequencies)) r->frequencies.push_back(static_cast<float>(number(f, "--frequencies")));
            }
            if (!elevations.empty()) {
                r->elevations.clear();
                for (const auto& e : split(elevations)) r->elevations.push_back(static_cast<float>(number(e, "--elevations")));
            }
            if (!altitudes.empty()) {
                r->altitudes.clear();
                for (const auto& z : split(altitudes)) r->altitudes.push_back(static_cast<std::int32_t>(number(z, "--altitudes")));
            }
            if (have_predictors) {
                // All four flags are cleared first, so the list is the complete choice and not an
                // addition: "t,ir" leaves humidity and pressure off even if the definition had
                // them on. The word "none" merely sets nothing.
                r->surface_temperature = r->surface_humidity = r->surface_pressure = r->infrared_temperature = 0;
                for (const auto& p : split(predictors)) {
                    if (p == "t") r->surface_temperature = 1;
                    else if (p == "rh") r->surface_humidity = 1;
                    else if (p == "p") r->surface_pressure = 1;
                    else if (p == "ir") r->infrared_temperature = 1;
                    else if (p != "none") die("--predictors: unknown predictor '" + p + "' (t, rh, p, ir, none)");
                }
            }
        }
        std::vector<training::SetReport> reports;
        // The guard matters because train_definition reads an empty name list as "all sets", which
        // would be the opposite of what "--set tmr" asks for.
        if (!chosen.empty()) reports = training::train_definition(d, chosen, options);
        if (tmr) reports.push_back(training::train_tmr(d, options));
        for (const auto& rep : reports) {
            std::fprintf(stderr, "%s: rms error (bias) on %d test states, %s\n", rep.name.c_str(), rep.test_states,
                         rep.unit.c_str());
            for (std::size_t i = 0; i < rep.rms.size(); ++i)
                std::fprintf(stderr, "  %-10s %8.4g  (%+.3g)\n", rep.labels[i].c_str(), rep.rms[i], rep.bias[i]);
        }
        // The splice starts from the text as read, not from a fresh print of d, so comments and
        // layout outside the trained tables survive.
        const std::string result = training::splice_retrieval_tables(text, d, reports);
        if (output.empty() || output == "-") {
            // The flush is checked as well, since fwrite may succeed by just filling the buffer
            // and a full disk would then show up only when it is emptied.
            if (std::fwrite(result.data(), 1, result.size(), stdout) != result.size() || std::fflush(stdout) != 0)
                die("cannot write the definition to standard output");
        } else {
            // The result goes to a neighbouring file first and is renamed over the target at the
            // end. A failed write thus leaves the old definition intact, also when input and
            // output are the same file.
            const std::string temporary = output + ".tmp";
            std::FILE* f = std::fopen(temporary.c_str(), "wb");
            if (!f) die(temporary + ": cannot create");
            const bool written = std::fwrite(result.data(), 1, result.size(), f) == result.size();
            // fclose stands first so that it runs even after a short write: it reports errors of
            // the last buffered data, and the file is closed before it is removed.
            if (std::fclose(f) != 0 || !written) {
                std::remove(temporary.c_str());
                die(temporary + ": write failed");
            }
            if (std::rename(temporary.c_str(), output.c_str()) != 0) die(output + ": cannot replace");
        }
    } catch (const std::exception& e) {
        // Exceptions from parsing, training and splicing end here with exit status 1. The output
        // file is opened after those steps, so it has not been touched by then.
        die(e.what());
    }
    return 0;
}
