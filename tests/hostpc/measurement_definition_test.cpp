// The host's measurement definition and its binary layout: the encoder
// writes the fields in order with their presence rules, the decoder reads
// them back, both refuse what the instrument cannot hold, and the upload
// frames carry every field in its granularity.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "hostpc/measurement_definition.h"
#include "tests/definitions/rich_definition.h"

namespace {

using hostpc::Bytes;
using hostpc::decode_definition;
using hostpc::DefinitionError;
using hostpc::encode_definition;
using hostpc::MeasurementDefinition;

// Copies by iterator, so zero bytes inside the string are kept.
Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Gives the error's text, or "(no error)" when f returns, so that a missing refusal shows up as a
// readable mismatch. Exceptions other than DefinitionError pass through and fail the test.
std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const DefinitionError& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(MeasurementDefinitionLayout, EncoderWritesTheFieldsInFileOrder) {
    EXPECT_EQ(encode_definition(rmx_test::rich_definition()), bytes_of(rmx_test::rich_definition_bytes()));
}

// Encoder and decoder are each held against the fixture's bytes and not merely against each other,
// so a mistake made the same way in both would still be found.
TEST(MeasurementDefinitionLayout, DecoderReadsTheSameDefinitionBack) {
    const MeasurementDefinition d = decode_definition(bytes_of(rmx_test::rich_definition_bytes()));
    EXPECT_EQ(d, rmx_test::rich_definition());
}

TEST(MeasurementDefinitionLayout, EveryShortenedFileIsRefused) {
    const std::string full = rmx_test::rich_definition_bytes();
    // Tries every proper prefix, from the empty file to one byte short of the full length.
    for (std::size_t n = 0; n < full.size(); ++n) {
        const std::string e = error_of([&] { decode_definition(bytes_of(full.substr(0, n))); });
        ASSERT_NE(e.find("the file ends inside"), std::string::npos) << "length " << n << ": " << e;
    }
    // The scan count occupies bytes 145 to 148, so a file of 149 bytes ends right after it and the
    // first array of the scans has no data.
    EXPECT_EQ(error_of([&] { decode_definition(bytes_of(full.substr(0, 149))); }),
              "byte 149: the file ends inside pointing.scan.elevation.start");
}

TEST(MeasurementDefinitionLayout, DecoderRefusesCountsAndNamesTheInstrumentCannotTake) {
    const std::string full = rmx_test::rich_definition_bytes();
    // Overwrites four bytes with four others in a copy of the file, so every later field keeps its
    // offset.
    auto patched = [&](std::size_t at, std::int32_t v) {
        std::string b = full;
        b.replace(at, 4, rmx_test::Layout().i(v).str());
        return b;
    };
    struct Case {
        std::string bytes;
        std::string error;
    };
    // The counts go one past their limit, and one goes below zero. The name's length is at byte 64
    // and its text at 68: a length of 3 takes only "RIC" from "RICH" and its zero byte, so the
    // error points at the text and not at the length. The stop case changes two neighbouring
    // fields, 0 at 129 and -5 at 133, and the error is reported at the second.
    const Case cases[] = {
        {patched(145, 201), "byte 145: pointing.scan: 201 scans, allowed 0 to 200"},
        {patched(145, -2), "byte 145: pointing.scan: -2 scans, allowed 0 to 200"},
        {patched(273, 21), "byte 273: sky_tipping.elevations: 21 elevations, allowed 0 to 20"},
        {patched(64, 21), "byte 64: name: length 21, allowed 1 to 20 (with the zero byte)"},
        {patched(64, 3), "byte 68: name: not a name ended by one zero byte"},
        {patched(129, 0).replace(133, 4, rmx_test::Layout().i(-5).str()),
         "byte 133: stop.duration_s: -5 is out of range: at least 1 s"},
        {full + std::string(4, '\0'), "byte " + std::to_string(full.size()) + ": 4 bytes follow the end of the definition"},
    };
    // Compares the whole message, so the byte offset and the wording are both fixed by this test.
    for (const Case& c : cases) EXPECT_EQ(error_of([&] { decode_definition(bytes_of(c.bytes)); }), c.error);
}

TEST(MeasurementDefinitionLayout, EncoderRefusesWhatTheInstrumentCannotHold) {
    struct Case {
        std::function<void(MeasurementDefinition&)> change;
        std::string error;
    };
    // Nearly all limits are exceeded by exactly one. The name has 20 characters against 19
    // allowed, because the zero byte takes the last of the 20 places the decoder accepts.
    const Case cases[] = {
        {[](auto& d) { d.scans.resize(201); }, "pointing.scan: 201 scans, at most 200"},
        {[](auto& d) { d.sky_tipping.elevations.resize(21); }, "sky_tipping.elevations: 21 elevations, at most 20"},
        {[](auto& d) { d.name = "TWENTY_CHARACTERS_XX"; },
         "name: \"TWENTY_CHARACTERS_XX\" has 20 characters, at most 19"},
        {[](auto& d) { d.retrievals[0].offset.push_back(0.0f); },
         "lwp.retrieval.offset: 3 values, needs 2 (one per elevation)"},
        {[](auto& d) { d.retrievals[0].linear[1].pop_back(); },
         "lwp.retrieval.linear[1]: 1 values, needs 2 (one per frequency)"},
        {[](auto& d) { d.retrievals[5].linear.pop_back(); },
         "boundary_layer_temperature.retrieval.linear: 3 rows, needs 4 (one per frequency and altitude)"},
        {[](auto& d) { d.retrievals[5].elevations.resize(11); },
         "boundary_layer_temperature.retrieval.elevations: 11 elevations, at most 10"},
        {[](auto& d) { d.retrievals[4].input_weights.resize(21, std::vector<float>(4)); },
         "temperature_profile.retrieval.input_weights: 21 hidden nodes, at most 20"},
        {[](auto& d) { d.tmr.frequencies.resize(12); }, "tmr.frequencies_ghz: 12 frequencies, at most 11"},
        {[](auto& d) {
             // Three surface predictors, 20 frequencies and 1 make a row of 24, one above the
             // limit of 23. The input weights get a row of the same 24 values, so that the limit
             // is what gets refused and not a mismatch in length.
             auto& s = d.liquid_water;
             // Clears what the rich definition had put here, so only the fields set below count.
             s = {};
             s.type = hostpc::mdf::kNetwork;
             s.surface_temperature = s.surface_humidity = s.surface_pressure = 1;
             s.frequencies.assign(20, 30.0f);
             s.elevations = {90.0f};
             s.input_weights = {std::vector<float>(24)};
         },
         "liquid_water_profile.retrieval.output_weights: the row length (predictors + frequencies + 1) is 24, at most 23"},
    };
    for (const Case& c : cases) {
        // A fresh definition for each case, so one case's damage cannot cause the next one's
        // error.
        MeasurementDefinition d = rmx_test::rich_definition();
        c.change(d);
        EXPECT_EQ(error_of([&] { encode_definition(d); }), c.error);
    }
}

// ---- the upload's frames ---------------------------------------------------

std::size_t frame_count(const MeasurementDefinition& d) { return hostpc::definition_upload_frames(d).size(); }

TEST(MeasurementDefinitionUpload, FramesCarryTheFileFieldByField) {
    const MeasurementDefinition d = rmx_test::rich_definition();
    const std::vector<hostpc::Frame> frames = hostpc::definition_upload_frames(d);
    // Has to be an ASSERT, since frames[4] is indexed below.
    ASSERT_GE(frames.size(), 6u);
    EXPECT_EQ(frames[0].type, 0);
    EXPECT_EQ(frames[0].payload.size(), 52u);  // the 13 product codes
    EXPECT_EQ(frames[4].type, 1);              // the name, with its zero byte
    // The parentheses keep the preprocessor from splitting the braced list into several macro
    // arguments at its commas.
    EXPECT_EQ(frames[4].payload, (Bytes{'R', 'I', 'C', 'H', 0}));
    // The file is the frames' payloads, the name preceded by its length.
    Bytes file;
    for (const auto& f : frames) {
        // The file stores the length as four bytes, lowest first, while the frame's own size
        // carries it on the wire. "RICH" with its zero byte gives 5, 0, 0, 0; one byte is enough
        // because a name has at most 20.
        if (f.type == 1) file.insert(file.end(), {static_cast<std::uint8_t>(f.payload.size()), 0, 0, 0});
        file.insert(file.end(), f.payload.begin(), f.payload.end());
    }
    EXPECT_EQ(file, encode_definition(d));
}

TEST(MeasurementDefinitionUpload, FieldGroupsTravelInTheirFrameCounts) {
    // Each comparison below uses two definitions that differ in one group only, so the difference
    // of their frame counts is what that group sends.
    MeasurementDefinition fixed = rmx_test::rich_definition();
    fixed.scan_enable = 0;
    MeasurementDefinition scanning = fixed;
    scanning.scan_enable = 1;
    // Scanning sends the two counts and ten arrays where a fixed direction
    // sends one value.
    EXPECT_EQ(frame_count(scanning) - frame_count(fixed), 12u - 1u);

    MeasurementDefinition no_tip = fixed;
    no_tip.sky_tipping.enable = 0;
    MeasurementDefinition tip = fixed;
    // Five angles, because each travels in its own frame: the expected total is 2 + 1 + 5 + 1 + 14
    // + 8 + 8 = 39.
    tip.sky_tipping.elevations = {20.0f, 30.0f, 42.0f, 60.0f, 90.0f};
    // Bands, count, five angles, azimuth, 14 ints, 8 thresholds; later 8
    // slave thresholds.
    EXPECT_EQ(frame_count(tip) - frame_count(no_tip), 2u + 1u + 5u + 1u + 14u + 8u + 8u);

    MeasurementDefinition no_tmr = fixed;
    no_tmr.tmr.flag = 0;
    MeasurementDefinition tmr = fixed;
    tmr.tmr.frequencies = {22.24f, 23.84f, 31.4f};
    tmr.tmr.elevations = {90.0f, 30.0f};
    // The offsets and every row of both coefficient tables are resized to 6 values, which go out
    // singly: 3 + 3 + 2 * 3 * 6 = 42 frames.
    tmr.tmr.offset.assign(6, 1.0f);
    for (auto& row : tmr.tmr.linear) row.assign(6, 0.5f);
    for (auto& row : tmr.tmr.quadratic) row.assign(6, 0.25f);
    // Counts and type, three arrays, then 2 x 3 x 6 single values.
    EXPECT_EQ(frame_count(tmr) - frame_count(no_tmr), 3u + 3u + 36u);
}

// Tests both sides of the limit: 63 four-byte values make 252 bytes, 64 would make 256. The limit
// belongs to the upload alone, as the file format takes up to 200 scans.
TEST(MeasurementDefinitionUpload, ArraysLongerThanOneFrameCannotTravel) {
    MeasurementDefinition d = rmx_test::rich_definition();
    d.scans.resize(63);
    EXPECT_NO_THROW(hostpc::definition_upload_frames(d));
    d.scans.resize(64);
    EXPECT_EQ(error_of([&] { hostpc::definition_upload_frames(d); }),
              "pointing.scan.elevation.start: 64 values do not fit one frame of the upload (at most 63)");
    EXPECT_NO_THROW(encode_definition(d));  // a file can hold them
}

}  // namespace
