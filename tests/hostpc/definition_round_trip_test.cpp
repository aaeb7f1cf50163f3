// Binary -> text -> binary keeps every byte of every definition file the
// decoder takes: random definitions of every shape the layout allows (counts
// from 0 to their limits, odd codes, floats of any bit pattern: NaNs with
// their sign and payload, infinities, negative zeros, subnormals), and the
// edge shapes named one by one.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "hostpc/definition_toml.h"
#include "hostpc/measurement_definition.h"
#include "tests/definitions/rich_definition.h"

namespace {

using hostpc::Bytes;
using hostpc::MeasurementDefinition;
using hostpc::RetrievalSet;
using hostpc::Rows;
namespace mdf = hostpc::mdf;

// Turns measurement definitions into their binary form, through text and back, and compares the
// bytes. RandomDefinition draws a definition from a seed, keeping its tables' sizes consistent
// with its counts, and through_text() runs the decoder, the text writer, the text parser and the
// encoder in a row. Comparing bytes rather than values matters because a NaN never equals itself
// and the two zeros compare equal. For the same reason floats are built here from their bits with
// memcpy, which keeps every pattern.
float from_bits(std::uint32_t bits) {
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// Everything is drawn from one generator in sequence, so a seed gives the same definition again in
// the same build. Adding, removing or moving a draw changes what follows it for every seed.
class RandomDefinition {
public:
    explicit RandomDefinition(std::uint32_t seed) : rng_(seed) {}

    MeasurementDefinition make() {
        MeasurementDefinition d;
        // Repeated entries raise a value's share: 0 comes up in 3 of 12 draws, 3 in 2 of 12, each
        // other code in 1 of 12.
        for (auto& code : d.product_codes) code = pick({0, 0, 0, 3, 3, 1, 2, 4, 5, 6, 7, -1});
        for (auto& t : d.integration_times) t = between(1, 100000);
        d.ignore_date = pick({0, 1, 2, 5});
        d.repetition_trigger = flag();
        // The lower limit depends on the trigger just drawn: a period of 0 is produced only when
        // the trigger is 0.
        d.repetition_period = between(d.repetition_trigger ? 1 : 0, 7200);
        d.name = name();
        d.utc = flag();
        d.local_time_shift = between(-86400, 86400);
        d.start_flag = flag();
        d.start_time = between(-100, 2000000000);
        d.smoothing_ts = flag();
        d.humidity_threshold = std::uniform_real_distribution<float>(0.0f, 1.0f)(rng_);
        d.termination = flag();
        d.file_interval = between(1, 86400);
        d.file_name_mode = between(0, 13);
        d.stop_mode = flag();
        d.duration_or_stop = between(1, 2000000000);
        d.file_backup = flag();

        d.scan_enable = flag();
        d.constant_direction = direction();
        // The count is drawn once, as the loop starts. The last field of a scan is never 0.
        for (int i = between(0, 5); i > 0; --i) {
            d.scans.push_back({number(), number(), number(), number(), number(), number(), nonzero()});
        }
        // A frame names scans by index, so frames are drawn only when scans exist; with none, the
        // upper limit would be -1, which the distribution does not allow. The two indices may come
        // in either order.
        if (!d.scans.empty()) {
            const int last = static_cast<int>(d.scans.size()) - 1;
            for (int i = between(0, 4); i > 0; --i) d.frames.push_back({between(0, last), between(0, last), between(0, 9)});
        }
        d.relative_calibration = {flag(), between(1, 9999), between(-2, 2), between(1, 99)};
        d.noise_calibration = {flag(), between(1, 9999), between(-2, 2), flag(), flag(), flag()};
        auto& st = d.sky_tipping;
        st.enable = flag();
        st.band1 = flag();
        st.band2 = flag();
        st.elevations = numbers(between(0, mdf::kMaxSkyTipAngles));
        st.azimuth = number();
        st.period_code = between(-1, 9);
        st.reference = flag();
        for (auto& s : st.switches) s = flag();
        for (auto* t : {&st.master, &st.slave}) {
            for (auto* pair : {&t->zenith, &t->variance, &t->chi_square, &t->correlation}) *pair = {number(), number()};
        }
        d.reserved = pick({0, 0, 7, -1});
        d.smoothing_hs = flag();
        d.boundary_layer_period = between(0, 3600);
        tmr(d.tmr);
        d.detector_voltage_recording = flag();
        d.tracking = {flag(), between(-9, 99), between(-9, 99), between(-9, 99), between(-9, 99),
                      number(),     number(),         number(),         number()};
        // The product sets come first; the two further sets each have a flag of their own and are
        // filled whatever that flag is.
        for (int set = 0; set < mdf::kProductSets; ++set) d.retrievals[set] = retrieval(set);
        d.relative_humidity_flag = flag();
        d.relative_humidity = retrieval(mdf::kRelativeHumiditySet);
        d.liquid_water_flag = flag();
        d.liquid_water = retrieval(mdf::kLiquidWaterSet);
        return d;
    }

private:
    int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    // The list must not be empty, and a value listed twice is twice as likely.
    int pick(std::initializer_list<int> values) {
        return *(values.begin() + between(0, static_cast<int>(values.size()) - 1));
    }
    // A switch: mostly off or on, sometimes another integer.
    std::int32_t flag() { return pick({0, 0, 1, 1, 1, 2, -1}); }
    std::int32_t nonzero() { return pick({1, 2, 10, -1, -3, -1000005}); }

    // Any float: ordinary values, or any bit pattern at all.
    float number() {
        // Cases 0, 1 and 2 take one sixth of the draws each, and the ordinary range gets the
        // remaining half.
        switch (between(0, 5)) {
            case 0: return from_bits(static_cast<std::uint32_t>(rng_()));
            case 1: {  // a NaN of any sign and payload
                // The payload runs from 1 to 0x7FFFFF and is never 0, because an all-ones exponent
                // with a zero fraction is an infinity, not a NaN. Payload 1 without the sign gives
                // 0x7F800001.
                const std::uint32_t payload = 1 + static_cast<std::uint32_t>(rng_()) % 0x7FFFFF;
                return from_bits((between(0, 1) ? 0x80000000u : 0u) | 0x7F800000u | payload);
            }
            // Zero, the smallest subnormal, infinity and the largest subnormal, each with either
            // sign, so negative zero is among them.
            case 2: return from_bits(static_cast<std::uint32_t>(pick({0, 1, 0x7F800000, 0x007FFFFF})) |
                                     (between(0, 1) ? 0x80000000u : 0u));
            default: return std::uniform_real_distribution<float>(-500.0f, 500.0f)(rng_);
        }
    }
    std::vector<float> numbers(int count) {
        std::vector<float> v;
        for (int i = 0; i < count; ++i) v.push_back(number());
        return v;
    }
    // rows(3, 0) gives three empty rows, which is not the same as no rows.
    Rows rows(int count, int cols) {
        Rows r;
        for (int i = 0; i < count; ++i) r.push_back(numbers(cols));
        return r;
    }

    // One time in three this is any float. Otherwise it packs two angles into one number, a * 1000
    // + |e|, with the sign of e on the whole: a = 90 and e = -30 give -90030. |e| stays below 100,
    // so it cannot run into the thousands.
    float direction() {
        if (between(0, 2) == 0) return number();
        const float a = static_cast<float>(between(0, 3600)) / 10.0f;
        const float e = static_cast<float>(between(-998, 998)) / 10.0f;
        const float s = e < 0.0f ? -1.0f : 1.0f;
        return s * (a * 1000.0f + std::fabs(e));
    }

    // Any byte but zero may appear, including control characters and those above 127, and the name
    // may be empty.
    std::string name() {
        std::string n;
        for (int i = between(0, mdf::kMaxNameLength); i > 0; --i) n += static_cast<char>(between(1, 255));
        return n;
    }

    // Every table holds one number for each pair of frequency and angle, so 2 frequencies and 3
    // angles need 6 in each row. If either count is 0 the tables are empty while the other list
    // may not be.
    void tmr(MeasurementDefinition::TmrModel& m) {
        m.flag = pick({0, 3, 3, 2});
        m.type = pick({0, 1, 1, 4});
        const int fs = between(0, mdf::kMaxTmrFrequencies), as = between(0, mdf::kMaxTmrAngles);
        m.frequencies = numbers(fs);
        m.elevations = numbers(as);
        m.offset = numbers(fs * as);
        for (auto& row : m.linear) row = numbers(fs * as);
        for (auto& row : m.quadratic) row = numbers(fs * as);
    }

    // The sizes of the tables follow from the counts, the set and its form, so the counts are
    // drawn first and the tables are cut to fit.
    RetrievalSet retrieval(int set) {
        RetrievalSet r;
        r.type = pick({0, 1, 2, 5});
        r.rb = between(-3, 3);
        r.surface_temperature = flag();
        r.surface_humidity = flag();
        r.surface_pressure = flag();
        r.infrared_temperature = flag();
        const int nf = between(0, 4), na = between(0, set == 3 || set == 5 ? 3 : 4), nz = between(0, 3);
        r.frequencies = numbers(nf);
        r.elevations = numbers(na);
        if (mdf::has_altitudes(set)) {
            for (int i = 0; i < nz; ++i) r.altitudes.push_back(between(0, 10000));
        }
        // The count is asked of r itself, so the fields above must be filled by this point.
        const int p = r.predictor_count();
        const mdf::SetForm form = mdf::set_form(set, static_cast<std::size_t>(na));
        const int levels = form == mdf::SetForm::kPath ? na : nz;
        if (r.type == mdf::kNetwork) {
            const int nk = between(0, 3);
            // With p = 2, nf = 4 and nk = 3, a set other than 5 gets three input rows of 7. Its
            // output is one row of 7 in the path form, otherwise nz rows of 6. The tables further
            // down stay empty for a network.
            r.input_weights = rows(nk, p + (set == 5 ? na : nf) + 1);
            r.output_weights = form == mdf::SetForm::kPath ? rows(1, p + nf + 1) : rows(nz, nk + 3);
            return r;
        }
        const bool quadratic = r.type == mdf::kQuadratic;
        r.offset = numbers(levels);
        // Without predictors the surface tables have no rows at all, rather than one empty row for
        // each level.
        if (p > 0) {
            r.surface_linear = rows(levels, p);
            if (quadratic) r.surface_quadratic = rows(levels, p);
        }
        if (form == mdf::SetForm::kBoundaryLayer) {
            // One row for each pair of frequency and altitude, one column for each angle: nf = 2,
            // nz = 3 and na = 4 make 6 rows of 4. The other forms have a row for each level and a
            // column for each frequency.
            r.linear = rows(nf * nz, na);
            if (quadratic) r.quadratic = rows(nf * nz, na);
        } else {
            r.linear = rows(levels, nf);
            if (quadratic) r.quadratic = rows(levels, nf);
        }
        return r;
    }

    std::mt19937 rng_;
};

Bytes through_text(const Bytes& file) {
    const std::string text = hostpc::format_definition_toml(hostpc::decode_definition(file));
    return hostpc::encode_definition(hostpc::parse_definition_toml(text, "written"));
}

TEST(DefinitionRoundTrip, RandomDefinitionsOfEveryShapeKeepEveryByte) {
    for (std::uint32_t seed = 1; seed <= 400; ++seed) {
        // The seed is printed with a failure, which is enough to build the same definition again.
        SCOPED_TRACE("seed " + std::to_string(seed));
        const Bytes binary = hostpc::encode_definition(RandomDefinition(seed).make());
        Bytes again;
        ASSERT_NO_THROW(again = through_text(binary));
        ASSERT_EQ(again, binary);
    }
}

TEST(DefinitionRoundTrip, EdgeShapesKeepEveryByte) {
    struct Case {
        const char* what;
        void (*change)(MeasurementDefinition&);
    };
    const Case cases[] = {
        {"a Tmr model of no frequencies and some angles",
         [](MeasurementDefinition& d) {
             // With no frequencies the tables must be empty too, since 0 * 3 is 0, while the three
             // angles have to survive.
             d.tmr.frequencies.clear();
             d.tmr.elevations = {90.0f, 30.0f, 19.2f};
             d.tmr.offset.clear();
             for (auto& row : d.tmr.linear) row.clear();
             for (auto& row : d.tmr.quadratic) row.clear();
         }},
        {"NaNs of both signs with payloads",
         [](MeasurementDefinition& d) {
             d.sky_tipping.azimuth = from_bits(0xFFC00001u);
             // A signaling NaN: its quiet bit is clear, and arithmetic on the value could set it
             // and so change the bytes. This needs a first retrieval with at least one offset.
             d.retrievals[0].offset[0] = from_bits(0x7F800001u);
             d.tracking.elevation_min = from_bits(0xFF812345u);
         }},
        {"a NaN direction", [](MeasurementDefinition& d) {
             d.scan_enable = 0;
             // All bits set is a negative NaN, which cannot be split into two angles.
             d.constant_direction = from_bits(0xFFFFFFFFu);
         }},
        {"a name of single-byte characters beyond ASCII", [](MeasurementDefinition& d) { d.name = "M\xFC" "nchen\x7F\x01"; }},
        {"a scanning definition of no scans", [](MeasurementDefinition& d) {
             // Frames refer to scans by index, so they go together with the scans.
             d.scans.clear();
             d.frames.clear();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from a fresh definition, so the changes do not add up.
        MeasurementDefinition d = rmx_test::rich_definition();
        c.change(d);
        const Bytes binary = hostpc::encode_definition(d);
        Bytes again;
        ASSERT_NO_THROW(again = through_text(binary));
        EXPECT_EQ(again, binary);
    }
}

}  // namespace
