// A measurement definition that uses nearly every part of the layout, laid
// out by hand field by field, and the same definition as the host's value.
// The instrument's tests load the bytes; the host's tests check that the
// encoder writes exactly them.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "hostpc/measurement_definition.h"

namespace rmx_test {

// Little-endian 4-byte fields appended one after the other.
class Layout {
public:
    Layout& i(std::int32_t v) {
        for (int k = 0; k < 4; ++k) bytes_ += static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * k)) & 0xFF);
        return *this;
    }
    Layout& f(float v) {
        std::uint32_t u;
        std::memcpy(&u, &v, 4);
        return i(static_cast<std::int32_t>(u));
    }
    Layout& is(std::initializer_list<std::int32_t> values) {
        for (auto v : values) i(v);
        return *this;
    }
    Layout& fs(std::initializer_list<float> values) {
        for (auto v : values) f(v);
        return *this;
    }
    // The name's length with its zero byte, then the name and the zero.
    Layout& name(const std::string& s) {
        i(static_cast<std::int32_t>(s.size() + 1));
        bytes_ += s;
        bytes_ += '\0';
        return *this;
    }
    Layout& raw(const std::string& b) {
        bytes_ += b;
        return *this;
    }
    const std::string& str() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }

private:
    std::string bytes_;
};

// Products: LWP 3, ATN 5 (own set), HKD 2, HPC 3 (humidity set with two
// angles, so IWV is derived), TPC 3 (network), TPB 3 (boundary-layer set),
// BRT 3. Scanning, all three calibrations, a quadratic Tmr model, tracking,
// a relative humidity network and a liquid water set.
inline std::string rich_definition_bytes() {
    Layout l;
    l.is({3, 0, 5, 2, 0, 0, 3, 3, 3, 0, 0, 0, 3});  // product codes
    l.is({1, 0, 0});                                // daily start, no repetition trigger
    l.name("RICH");
    l.is({1, 10, 60, 30, 45, 120, 2});  // integration times: LWP, ATN, HKD, HPC, TPC, TPB, BRT
    l.is({0, 3600});                    // local time, shifted by an hour
    l.is({1, 776000000});               // wait for the start time
    l.i(1).f(0.7f);                     // smoothing TS, humidity threshold
    l.is({0, 1, 776086400});            // not continuous, stop at a time
    l.i(1);                             // product files written
    l.is({1, 2});                       // scanning, two scans
    l.fs({90.0f, 20.0f}).fs({20.0f, 90.0f}).fs({-10.0f, 10.0f});
    l.fs({0.0f, 180.0f}).fs({0.0f, 180.0f}).fs({0.0f, 0.0f});
    l.is({2, 3});
    l.is({1, 0, 1, 4});                    // one frame: scans 0 to 1, four times
    l.is({1, 300, 0, 2});                  // relative calibration
    l.is({1, 3600, 1, 0, 1, 1});           // noise calibration
    l.is({1, 1, 0, 3});                    // sky tipping: band 1 only, three angles
    l.fs({30.0f, 42.0f, 90.0f}).f(180.0f);
    l.is({3, 5});                          // period code 3, reference 5
    l.is({1, 0, 2, 0, 1, 0, 0, -1, 1, 0, 1, 1});  // switches
    l.fs({30.5f, 31.0f, 1.25f, 1.5f, 0.5f, 0.75f, 0.998f, 0.997f});
    l.i(12345);                            // reserved
    l.i(1).i(600);                         // smoothing HS, boundary-layer period
    l.is({3, 2, 1, 1});                    // Tmr model: 2 frequencies, 1 angle, quadratic
    l.fs({22.24f, 31.4f}).f(90.0f).fs({-29.67f, -46.08f});
    l.fs({1.0612f, 1.1248f, 0.0067f, 0.0457f, -5.8e-5f, -1.0e-4f});
    l.fs({1e-4f, 2e-4f, 3e-5f, 4e-5f, 5e-9f, 6e-9f});
    l.i(1);                                // detector voltage recording
    l.fs({29.0f, 28.0f, 2.0f, 2.5f, 0.4f, 0.45f, 0.99f, 0.98f});  // slave thresholds
    l.i(1).is({60, 1, 7, 0}).fs({10.0f, 0.0f, 360.0f, 120.0f});   // tracking
    // Set 0 (LWP): quadratic, surface temperature, two frequencies, two angles.
    l.is({1, 0, 1, 0, 0, 0}).i(2).fs({23.84f, 31.4f}).i(2).fs({90.0f, 30.0f});
    l.fs({-0.2f, -0.21f}).fs({0.001f, 0.002f}).fs({1e-6f, 2e-6f});
    l.fs({-0.012f, 0.025f, -0.012f, 0.015f}).fs({1e-5f, 2e-5f, 3e-5f, 4e-5f});
    // Set 2 (ATN): linear, one frequency, one angle.
    l.is({0, 0, 0, 0, 0, 0}).i(1).f(31.4f).i(1).f(90.0f).f(0.5f).f(0.01f);
    // Set 3 (HPC): linear, two predictors, two angles: angle-resolved rows.
    l.is({0, 2, 1, 1, 0, 0}).i(2).fs({22.24f, 23.84f}).i(2).fs({90.0f, 30.0f}).i(2).is({0, 1000});
    l.fs({4.9f, 5.7f}).fs({-0.02f, -0.0001f, -0.022f, -0.0014f});
    l.fs({0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f});
    // Set 4 (TPC): network of two hidden nodes, three altitudes.
    l.is({2, 0, 1, 0, 0, 0}).i(2).i(2).fs({51.26f, 58.0f}).i(1).f(90.0f).i(3).is({0, 500, 1000});
    l.fs({0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f});
    l.fs({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
    // Set 5 (TPB): linear, surface temperature, three angles, two altitudes.
    l.is({0, 0, 1, 0, 0, 0}).i(2).fs({57.3f, 58.0f}).i(3).fs({90.0f, 30.0f, 10.2f}).i(2).is({0, 200});
    l.fs({-0.87f, -2.17f}).fs({0.05f, 0.06f});
    l.fs({0.01f, 0.02f, 0.03f, 0.04f, 0.05f, 0.06f, 0.07f, 0.08f, 0.09f, 0.10f, 0.11f, 0.12f});
    // Relative humidity: network of one hidden node.
    l.i(1).is({2, 0, 0, 0, 0, 0}).i(1).i(1).f(22.24f).i(1).f(90.0f).i(2).is({0, 1000});
    l.fs({0.25f, -0.5f}).fs({1, 0, 0, 0, 2, 0, 0, 0});
    // Liquid water: linear, one frequency, one angle.
    l.i(1).is({0, 0, 0, 0, 0, 0}).i(1).f(31.4f).i(1).f(90.0f).f(0.1f).f(0.02f);
    return l.str();
}

inline hostpc::MeasurementDefinition rich_definition() {
    hostpc::MeasurementDefinition d;
    d.product_codes = {3, 0, 5, 2, 0, 0, 3, 3, 3, 0, 0, 0, 3};
    d.ignore_date = 1;
    d.name = "RICH";
    d.integration_times = {1, 0, 10, 60, 0, 0, 30, 45, 120, 0, 0, 0, 2};
    d.utc = 0;
    d.local_time_shift = 3600;
    d.start_flag = 1;
    d.start_time = 776000000;
    d.smoothing_ts = 1;
    d.humidity_threshold = 0.7f;
    d.termination = 0;
    d.stop_mode = 1;
    d.duration_or_stop = 776086400;
    d.file_backup = 1;
    d.scan_enable = 1;
    d.scans = {{90.0f, 20.0f, -10.0f, 0.0f, 0.0f, 0.0f, 2}, {20.0f, 90.0f, 10.0f, 180.0f, 180.0f, 0.0f, 3}};
    d.frames = {{0, 1, 4}};
    d.relative_calibration = {1, 300, 0, 2};
    d.noise_calibration = {1, 3600, 1, 0, 1, 1};
    auto& st = d.sky_tipping;
    st.enable = 1;
    st.band1 = 1;
    st.band2 = 0;
    st.elevations = {30.0f, 42.0f, 90.0f};
    st.azimuth = 180.0f;
    st.period_code = 3;
    st.reference = 5;
    st.switches = {1, 0, 2, 0, 1, 0, 0, -1, 1, 0, 1, 1};
    st.master = {{30.5f, 31.0f}, {1.25f, 1.5f}, {0.5f, 0.75f}, {0.998f, 0.997f}};
    st.slave = {{29.0f, 28.0f}, {2.0f, 2.5f}, {0.4f, 0.45f}, {0.99f, 0.98f}};
    d.reserved = 12345;
    d.smoothing_hs = 1;
    d.boundary_layer_period = 600;
    auto& m = d.tmr;
    m.flag = 3;
    m.type = 1;
    m.frequencies = {22.24f, 31.4f};
    m.elevations = {90.0f};
    m.offset = {-29.67f, -46.08f};
    m.linear = {{{1.0612f, 1.1248f}, {0.0067f, 0.0457f}, {-5.8e-5f, -1.0e-4f}}};
    m.quadratic = {{{1e-4f, 2e-4f}, {3e-5f, 4e-5f}, {5e-9f, 6e-9f}}};
    d.detector_voltage_recording = 1;
    d.tracking = {1, 60, 1, 7, 0, 10.0f, 0.0f, 360.0f, 120.0f};

    auto& lwp = d.retrievals[0];
    lwp.type = 1;
    lwp.surface_temperature = 1;
    lwp.frequencies = {23.84f, 31.4f};
    lwp.elevations = {90.0f, 30.0f};
    lwp.offset = {-0.2f, -0.21f};
    lwp.surface_linear = {{0.001f}, {0.002f}};
    lwp.surface_quadratic = {{1e-6f}, {2e-6f}};
    lwp.linear = {{-0.012f, 0.025f}, {-0.012f, 0.015f}};
    lwp.quadratic = {{1e-5f, 2e-5f}, {3e-5f, 4e-5f}};
    auto& atn = d.retrievals[2];
    atn.frequencies = {31.4f};
    atn.elevations = {90.0f};
    atn.offset = {0.5f};
    atn.linear = {{0.01f}};
    auto& hpc = d.retrievals[3];
    hpc.rb = 2;
    hpc.surface_temperature = 1;
    hpc.surface_humidity = 1;
    hpc.frequencies = {22.24f, 23.84f};
    hpc.elevations = {90.0f, 30.0f};
    hpc.altitudes = {0, 1000};
    hpc.offset = {4.9f, 5.7f};
    hpc.surface_linear = {{-0.02f, -0.0001f}, {-0.022f, -0.0014f}};
    hpc.linear = {{0.1f, 0.2f}, {0.3f, 0.4f}, {0.5f, 0.6f}, {0.7f, 0.8f}};
    auto& tpc = d.retrievals[4];
    tpc.type = 2;
    tpc.surface_temperature = 1;
    tpc.frequencies = {51.26f, 58.0f};
    tpc.elevations = {90.0f};
    tpc.altitudes = {0, 500, 1000};
    tpc.input_weights = {{0.1f, 0.2f, 0.3f, 0.4f}, {0.5f, 0.6f, 0.7f, 0.8f}};
    tpc.output_weights = {{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}, {11, 12, 13, 14, 15}};
    auto& tpb = d.retrievals[5];
    tpb.surface_temperature = 1;
    tpb.frequencies = {57.3f, 58.0f};
    tpb.elevations = {90.0f, 30.0f, 10.2f};
    tpb.altitudes = {0, 200};
    tpb.offset = {-0.87f, -2.17f};
    tpb.surface_linear = {{0.05f}, {0.06f}};
    tpb.linear = {{0.01f, 0.02f, 0.03f}, {0.04f, 0.05f, 0.06f}, {0.07f, 0.08f, 0.09f}, {0.10f, 0.11f, 0.12f}};
    d.relative_humidity_flag = 1;
    auto& rh = d.relative_humidity;
    rh.type = 2;
    rh.frequencies = {22.24f};
    rh.elevations = {90.0f};
    rh.altitudes = {0, 1000};
    rh.input_weights = {{0.25f, -0.5f}};
    rh.output_weights = {{1, 0, 0, 0}, {2, 0, 0, 0}};
    d.liquid_water_flag = 1;
    auto& lw = d.liquid_water;
    lw.frequencies = {31.4f};
    lw.elevations = {90.0f};
    lw.offset = {0.1f};
    lw.linear = {{0.02f}};
    return d;
}

// A rich definition whose sky tip has `angles` elevations: the encoder
// keeps to the instrument's 20, so the frames of a larger count are made
// from 20 by changing the count and adding angle frames.
inline std::vector<hostpc::Frame> oversized_sky_tip_frames(int angles) {
    hostpc::MeasurementDefinition d = rich_definition();
    d.sky_tipping.elevations.assign(20, 77.5f);
    std::vector<hostpc::Frame> frames = hostpc::definition_upload_frames(d);
    hostpc::Bytes angle(4);
    const float value = 77.5f;
    std::memcpy(angle.data(), &value, 4);
    std::size_t first = 0;
    while (frames[first].payload != angle) ++first;
    const auto count = static_cast<std::uint32_t>(angles);
    for (std::size_t k = 0; k < 4; ++k) frames[first - 1].payload[k] = static_cast<std::uint8_t>(count >> (8 * k));
    frames.insert(frames.begin() + static_cast<std::ptrdiff_t>(first), static_cast<std::size_t>(angles - 20),
                  hostpc::Frame{0, angle});
    return frames;
}

}  // namespace rmx_test
