// The settings that load_M must give for a host definition, with the
// loader's decoding of codes, checked setting by setting.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/core.h"
#include "definitions/definitions.h"
#include "hostpc/measurement_definition.h"

namespace rmx_test {
namespace loaded_settings {

using hostpc::MeasurementDefinition;
using hostpc::RetrievalSet;
using namespace hostpc::mdf;

// Compares the global settings with a host definition after load_M has run. expect_loaded follows
// the definition's fields and uses their flags and codes to decide which settings to check; a
// setting whose field does not apply is left unchecked. It passes retrieval sets to expect_set and
// sky tip limits to expect_thresholds, and lists go through expect_values. That helper looks only
// at as many elements as the expected list holds, so an empty list checks nothing and counts need
// their own comparison.
inline void expect_values(const float* actual, const std::vector<float>& expected, const std::string& what) {
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(actual[i], expected[i]) << what << "[" << i << "]";
}

inline void expect_values(const int* actual, const std::vector<std::int32_t>& expected, const std::string& what) {
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(actual[i], expected[i]) << what << "[" << i << "]";
}

// A picks the set's entry in the tables. Scalars and counts come first, then the coefficients,
// whose tables depend on whether the set is a network, a boundary-layer set or another form.
inline void expect_set(int A, const RetrievalSet& r) {
    SCOPED_TRACE(testing::Message() << "set " << A);
    EXPECT_EQ(RT[A], r.type);
    EXPECT_EQ(RB[A], r.rb);
    EXPECT_EQ(TS[A], r.surface_temperature);
    EXPECT_EQ(HS[A], r.surface_humidity);
    EXPECT_EQ(PS[A], r.surface_pressure);
    EXPECT_EQ(IS[A], r.infrared_temperature);
    EXPECT_EQ(RetFreqAnz[A], static_cast<int>(r.frequencies.size()));
    expect_values(RetFreqs[A], r.frequencies, "RetFreqs");
    EXPECT_EQ(RetAngAnz[A], static_cast<int>(r.elevations.size()));
    expect_values(RetAngs[A], r.elevations, "RetAngs");
    // For a set without altitudes, nothing is checked about its altitude count or list.
    if (has_altitudes(A)) {
        EXPECT_EQ(RetAltAnz[A], static_cast<int>(r.altitudes.size()));
        expect_values(RetAlts[A], r.altitudes, "RetAlts");
    }
    // A network keeps its coefficients in IM and OM, so the return skips the offset, linear and
    // quadratic tables.
    if (r.type == kNetwork) {
        EXPECT_EQ(NK[A], static_cast<int>(r.input_weights.size()));
        for (std::size_t k = 0; k < r.input_weights.size(); ++k) expect_values(IM[A][k], r.input_weights[k], "IM");
        for (std::size_t z = 0; z < r.output_weights.size(); ++z) expect_values(OM[A][z], r.output_weights[z], "OM");
        return;
    }
    expect_values(OS[A], r.offset, "OS");
    for (std::size_t j = 0; j < r.surface_linear.size(); ++j) expect_values(SL[A][j], r.surface_linear[j], "SL");
    for (std::size_t j = 0; j < r.surface_quadratic.size(); ++j)
        expect_values(SQ[A][j], r.surface_quadratic[j], "SQ");
    // Boundary-layer coefficients have tables of their own with no set index: set 5 uses TL_BL and
    // TQ_BL, another set of this form TL_BLH and TQ_BLH.
    if (set_form(A, r.elevations.size()) == SetForm::kBoundaryLayer) {
        auto& linear = A == 5 ? TL_BL : TL_BLH;
        auto& squared = A == 5 ? TQ_BL : TQ_BLH;
        // The host holds the rows in one flat list, the loader's tables split them into blocks of
        // nz altitudes. With nz = 4, row 9 is found at [2][1], as 9 / 4 = 2 and 9 % 4 = 1. nz must
        // be above zero whenever there are rows.
        const std::size_t nz = r.altitudes.size();
        for (std::size_t row = 0; row < r.linear.size(); ++row)
            expect_values(linear[row / nz][row % nz], r.linear[row], "TL_BL");
        for (std::size_t row = 0; row < r.quadratic.size(); ++row)
            expect_values(squared[row / nz][row % nz], r.quadratic[row], "TQ_BL");
    } else {
        for (std::size_t j = 0; j < r.linear.size(); ++j) expect_values(TL[A][j], r.linear[j], "TL");
        for (std::size_t j = 0; j < r.quadratic.size(); ++j) expect_values(TQ[A][j], r.quadratic[j], "TQ");
    }
}

// The pointers let one function serve the master and the slave arrays; each must hold at least two
// values.
inline void expect_thresholds(const hostpc::SkyTipThresholds& t, const float* zenith, const float* variance,
                       const float* chi, const float* correlation) {
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(zenith[i], t.zenith[i]);
        EXPECT_EQ(variance[i], t.variance[i]);
        EXPECT_EQ(chi[i], t.chi_square[i]);
        EXPECT_EQ(correlation[i], t.correlation[i]);
    }
}

// Every setting the definition's fields give, with the loader's decoding.
inline void expect_loaded(const MeasurementDefinition& d) {
    const auto& codes = d.product_codes;
    // Set 3 counts as a boundary-layer humidity profile only when it is present and has more than
    // one elevation; with exactly one, HumProfBL is expected to be 0.
    const bool humidity_bl = retrieval_present(3, codes[kHpc]) && d.retrievals[3].elevations.size() > 1;
    // In that case an IWV code below 3 is expected to load as 3 with AddIWV set: code 0 gives
    // Products 3 and AddIWV 1, while code 4 stays 4 with AddIWV 0.
    const bool add_iwv = humidity_bl && codes[kIwv] < 3;
    for (int p = 0; p < kProductCount; ++p) EXPECT_EQ(Products[p], p == kIwv && add_iwv ? 3 : codes[p]) << p;
    // The slot after the 13 product codes repeats the detector voltage setting, which is also
    // checked in DetVoltRec below.
    EXPECT_EQ(Products[13], d.detector_voltage_recording);
    EXPECT_EQ(AddIWV, add_iwv ? 1 : 0);
    EXPECT_EQ(HumProfBL, humidity_bl ? 1 : 0);
    EXPECT_EQ(TemProfBL, retrieval_present(5, codes[kTpb]) ? 1 : 0);

    // The order must follow the product codes, since the same p indexes this table, the codes and
    // the definition's times.
    int* const times[kProductCount] = {&IntTimeLWP, &IntTimeIWV,  &IntTimeATN, &IntTimeHKD, &IntTimeO2,
                                       &IntTimeWVL, &IntTimeHP,   &IntTimeTPT, &IntTimeTPB, &IntTimeSENS,
                                       &IntTimeIRR, &IntTimeBLB, &IntTimeBRT};
    for (int p = 0; p < kProductCount; ++p) {
        // Whether a time applies depends on the product and its code; otherwise the global may
        // hold an older value and is not compared.
        if (integration_time_present(p, codes[p])) {
            EXPECT_EQ(*times[p], d.integration_times[p]) << p;
        }
    }
    EXPECT_EQ(IgnoreDate, d.ignore_date);
    EXPECT_EQ(RepTrig, d.repetition_trigger);
    EXPECT_EQ(RepTrigPeriod, d.repetition_period);
    EXPECT_EQ(std::string(MeasurementFN), d.name);
    EXPECT_EQ(UTCflag, d.utc);
    if (d.utc == 0) {
        EXPECT_EQ(LocalTimeShift, d.local_time_shift);
    }
    EXPECT_EQ(MeasStartFlag, d.start_flag);
    if (d.start_flag == 1) {
        EXPECT_EQ(StartTime, d.start_time);
    }
    EXPECT_EQ(SmoothTS, d.smoothing_ts);
    EXPECT_EQ(HumidityThresh, d.humidity_threshold);
    EXPECT_EQ(TerminationFlag, d.termination);
    // Termination chooses between two groups of fields: nonzero uses the file interval and naming,
    // zero the stop mode with its duration or stop time.
    if (d.termination != 0) {
        EXPECT_EQ(FileInterval, d.file_interval);
        EXPECT_EQ(FileNameMode, d.file_name_mode);
    } else {
        EXPECT_EQ(StopMode, d.stop_mode);
        // One field of the definition serves two settings: stop mode 0 puts it in MeasDuration,
        // another mode in MeasStopTime.
        EXPECT_EQ(d.stop_mode == 0 ? MeasDuration : MeasStopTime, d.duration_or_stop);
    }
    EXPECT_EQ(FileBackup, d.file_backup);
    EXPECT_EQ(ScanEnable, d.scan_enable);
    if (d.scan_enable != 0) {
        // A wrong count ends the whole function here, so no later setting is compared; the EXPECT
        // checks carry on after a failure.
        ASSERT_EQ(ScanAnz, static_cast<int>(d.scans.size()));
        for (std::size_t i = 0; i < d.scans.size(); ++i) {
            const auto& s = d.scans[i];
            EXPECT_EQ(ScanStartAngles[i], s.start_elevation);
            EXPECT_EQ(ScanStopAngles[i], s.stop_elevation);
            EXPECT_EQ(ScanIncAngles[i], s.elevation_step);
            EXPECT_EQ(ScanStartAngles2[i], s.start_azimuth);
            EXPECT_EQ(ScanStopAngles2[i], s.stop_azimuth);
            EXPECT_EQ(ScanIncAngles2[i], s.azimuth_step);
            EXPECT_EQ(ScanSamples[i], s.samples);
        }
        ASSERT_EQ(FrameAnz, static_cast<int>(d.frames.size()));
        for (std::size_t i = 0; i < d.frames.size(); ++i) {
            EXPECT_EQ(FrameStartScans[i], d.frames[i].first_scan);
            EXPECT_EQ(FrameStopScans[i], d.frames[i].last_scan);
            EXPECT_EQ(FrameReps[i], d.frames[i].repetitions);
        }
    } else {
        EXPECT_EQ(ConstAngle, d.constant_direction);
    }
    const auto& rc = d.relative_calibration;
    EXPECT_EQ(EnableRelCal, rc.enable);
    // For a calibration that is off, only the enable flag is compared, as its other settings do
    // not apply.
    if (rc.enable != 0) {
        EXPECT_EQ(RelCalPeriod, rc.period);
        EXPECT_EQ(RelCalTrigger, rc.trigger);
        EXPECT_EQ(RelCalIntTime, rc.integration_time);
    }
    const auto& nc = d.noise_calibration;
    EXPECT_EQ(EnableNoiseCal, nc.enable);
    if (nc.enable != 0) {
        EXPECT_EQ(NoiseCalPeriod, nc.period);
        EXPECT_EQ(NoiseCalTrigger, nc.trigger);
        EXPECT_EQ(NoiseCalLog, nc.log);
        EXPECT_EQ(NoiseCalHumProf, nc.receiver1);
        EXPECT_EQ(NoiseCalTempProf, nc.receiver2);
    }
    const auto& st = d.sky_tipping;
    EXPECT_EQ(EnableSkyTipMaster, st.enable);
    if (st.enable != 0) {
        EXPECT_EQ(MAF1Enable, st.band1);
        EXPECT_EQ(MAF2Enable, st.band2);
        EXPECT_EQ(SkyTipAngAnz, static_cast<int>(st.elevations.size()));
        expect_values(SkyTipAngles, st.elevations, "SkyTipAngles");
        EXPECT_EQ(SKDAzi, st.azimuth);
        // The code is an index into the table of periods, so only 0 to 7 can be looked up; for
        // another code the period is not checked.
        if (st.period_code >= 0 && st.period_code < 8) {
            EXPECT_EQ(SkyTipPeriode, kSkyTipPeriods[st.period_code]);
        }
        // The sense is inverted on loading: reference 0 in the definition becomes 1, and a nonzero
        // one becomes 0.
        EXPECT_EQ(SkyTipReference, st.reference == 0 ? 1 : 0);
        // The order must match the definition's switches, which are compared by position.
        const int switches[] = {SkyTipStartMode,     SkyTipBilateral,     SkyTipStoreChi,    SkyTipStoreZenit,
                                SkyTipStoreCorr,     SkyTipStoreVaria,    SkyTipStoreBadCal, SkyTipAppend,
                                MASkyTipZenitThresh, MASkyTipVariaThresh, MASkyTipChiThresh, MASkyTipCorrThresh};
        // Switches are expected to load as 0 or 1, so a 5 in the definition counts as 1.
        for (int i = 0; i < kSkyTipSwitchCount; ++i) EXPECT_EQ(switches[i], st.switches[i] != 0 ? 1 : 0) << i;
        expect_thresholds(st.master, MAZenitThresh, MAVariaThresh, MAChiThresh, MACorrThresh);
        expect_thresholds(st.slave, SLZenitThresh, SLVariaThresh, SLChiThresh, SLCorrThresh);
    }
    EXPECT_EQ(SmoothHS, d.smoothing_hs);
    EXPECT_EQ(TPBLPeriode, d.boundary_layer_period);
    if (d.tmr.flag == kTmrModel) {
        EXPECT_EQ(FAnzTmr, static_cast<int>(d.tmr.frequencies.size()));
        EXPECT_EQ(AngAnzTmr, static_cast<int>(d.tmr.elevations.size()));
        EXPECT_EQ(RetTypeTmr, d.tmr.type);
        expect_values(FTmr, d.tmr.frequencies, "FTmr");
        expect_values(AngsTmr, d.tmr.elevations, "AngsTmr");
        expect_values(OffsetTmr, d.tmr.offset, "OffsetTmr");
        // Linear terms are compared for all three rows, quadratic ones only for type 1.
        for (int r = 0; r < 3; ++r) {
            expect_values(SensorLTmr[r], d.tmr.linear[r], "SensorLTmr");
            if (d.tmr.type == 1) expect_values(SensorQTmr[r], d.tmr.quadratic[r], "SensorQTmr");
        }
    }
    EXPECT_EQ(DetVoltRec, d.detector_voltage_recording);
    const auto& tr = d.tracking;
    EXPECT_EQ(SatTrackEnable, tr.enable);
    if (tr.enable != 0) {
        EXPECT_EQ(TrackPeriod, tr.period);
        EXPECT_EQ(Track1st, tr.first);
        EXPECT_EQ(TrackSatNo, tr.satellite);
        EXPECT_EQ(TrackAll, tr.all);
        EXPECT_EQ(TrackElevMin, tr.elevation_min);
        EXPECT_EQ(TrackAziMin, tr.azimuth_min);
        EXPECT_EQ(TrackAziMax, tr.azimuth_max);
        EXPECT_EQ(TrackRadAlt, tr.radiometer_altitude);
    }
    for (int set = 0; set < kProductSets; ++set) {
        // kSetProduct gives the product whose code decides whether a set is present. Set 1 is left
        // out when add_iwv holds, so its tables are then not compared with the definition.
        if (retrieval_present(set, codes[kSetProduct[set]]) && !(set == 1 && add_iwv)) expect_set(set, d.retrievals[set]);
    }
    EXPECT_EQ(RHPFlag, d.relative_humidity_flag);
    // This set and the liquid water set depend on their own flags instead of a product code, so
    // they stand outside the loop.
    if (d.relative_humidity_flag != 0) expect_set(kRelativeHumiditySet, d.relative_humidity);
    EXPECT_EQ(LWMFlag, d.liquid_water_flag);
    if (d.liquid_water_flag != 0) expect_set(kLiquidWaterSet, d.liquid_water);
}

}  // namespace loaded_settings

using loaded_settings::expect_loaded;

}  // namespace rmx_test
