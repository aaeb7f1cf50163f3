// load_M: the decoding rules of a definition file, the field log
// COM_READ.LOG, definitions that end early and definitions whose counts do
// not fit the settings.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/core.h"
#include "definitions/definitions.h"
#include "platform/platform.h"
#include "tests/core/test_files.h"
#include "tests/definitions/definition_fixture.h"
#include "tests/definitions/rich_definition.h"

namespace {

using hostpc::MeasurementDefinition;
using rmx_test::Layout;
using rmx_test::path_set;
using rmx_test::plain_definition;
using rmx_test::SettingsImage;

// The tests store a definition under a number with put_definition, load that number with load_M
// and then check the global settings. A global given a value just before a load is a marker:
// afterwards it shows whether the load wrote it.
class LoadM : public rmx_test::DefinitionTest {};

// One signed float carries both angles. Its magnitude is azimuth times 1000 plus the size of the
// elevation, and its sign belongs to the elevation: -123456.7 is 123400 + 56.7, hence azimuth
// 123.4 and elevation -56.7. Values below 100, such as 45.0 or -5.4, leave the azimuth at 0.
TEST_F(LoadM, ConstantDirectionUnpacksAzimuthAndElevation) {
    struct Case {
        float packed, azimuth, elevation;
    };
    const Case cases[] = {
        {-123456.7f, 123.4f, -56.7f},
        {45.0f, 0.0f, 45.0f},
        {90.0f, 0.0f, 90.0f},
        {350512.3f, 350.5f, 12.3f},
        {-5.4f, 0.0f, -5.4f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.packed);
        MeasurementDefinition d = plain_definition();
        d.constant_direction = c.packed;
        put_definition(1, d);
        load_M(1);
        EXPECT_EQ(ConstAngle, c.packed);
        // The packing keeps tenths of a degree; a float near 350000 is
        // exact only to 0.03, and that error lands in the elevation.
        EXPECT_NEAR(ConstAziAngle, c.azimuth, 1e-4);
        // Floats between 262144 and 524288 lie 1/32 apart, so 350512.3 can be off by up to about
        // 0.016. The tolerance of 0.02 just covers that.
        EXPECT_NEAR(ConstElevAngle, c.elevation, 0.02);
    }
}

// Codes 3 to 5 carry an integration time, but only 3 and 5 carry a retrieval set. ViaTmr is set by
// 4, cleared by 3 and left alone by 5 and 0, which is why each case also gives its value before
// the load.
TEST_F(LoadM, AttenuationCodeDecidesIntegrationTimeSetAndViaTmr) {
    struct Case {
        int code;
        int via_tmr_before;
        bool reads_set;
        int via_tmr_after;
    };
    const Case cases[] = {
        {4, 0, false, 1},  // from the mean radiating temperature: no set of its own
        {3, 1, true, 0},
        {5, 1, true, 1},   // a set, ViaTmr as it was
        {0, 1, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        MeasurementDefinition d = plain_definition();
        d.product_codes[hostpc::mdf::kAtn] = c.code;
        d.integration_times[hostpc::mdf::kAtn] = 17;
        d.retrievals[2] = path_set(31.4f, 0.25f);
        // A set after the ATN set shows whether the file was read in step.
        d.liquid_water_flag = 1;
        d.liquid_water = path_set(90.0f, 7.5f);
        put_definition(1, d);
        ViaTmr = c.via_tmr_before;
        // The -1 here and in RetFreqAnz[2] marks "not written". For code 4 the two part ways: the
        // integration time becomes 17 while the frequency count stays -1.
        IntTimeATN = -1;
        RetFreqAnz[2] = -1;
        load_M(1);
        EXPECT_EQ(ViaTmr, c.via_tmr_after);
        EXPECT_EQ(IntTimeATN, c.code >= 3 ? 17 : -1);
        EXPECT_EQ(RetFreqAnz[2], c.reads_set ? 1 : -1);
        EXPECT_EQ(LWMFlag, 1);
        // The liquid water set lands in slot 7. Had the ATN set been wrongly read or wrongly
        // skipped, the values here would come from shifted bytes.
        EXPECT_EQ(OS[7][0], 7.5f);
        EXPECT_EQ(RetFreqs[7][0], 90.0f);
    }
}

// A humidity set with more than one angle is a boundary-layer set, and unless the IWV code is 3 it
// also turns the IWV on as a derived product: Products[1] becomes 3 and AddIWV 1, even though the
// file says 0 or 2.
TEST_F(LoadM, HumiditySetWithSeveralAnglesDerivesIwvWhenIwvIsOff) {
    struct Case {
        int iwv_code;
        int angles;
        int add_iwv;
        int iwv_code_after;
        int hum_prof_bl;
    };
    const Case cases[] = {
        {0, 2, 1, 3, 1},  // the IWV comes from the humidity profile
        {2, 2, 1, 3, 1},
        {3, 2, 0, 3, 1},  // its own IWV product and set
        {0, 1, 0, 0, 0},  // a zenith-only humidity set is no boundary-layer set
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "IWV " << c.iwv_code << ", angles " << c.angles);
        MeasurementDefinition d = plain_definition();
        d.product_codes[hostpc::mdf::kIwv] = c.iwv_code;
        d.integration_times[hostpc::mdf::kIwv] = 30;
        d.retrievals[1] = path_set(23.84f, 1.0f);
        // Type 1 differs from the humidity set's type 0, so RT[1] later tells which of the two
        // headers ended up in slot 1.
        d.retrievals[1].type = 1;
        d.retrievals[1].quadratic = {{0.0f}};
        d.product_codes[hostpc::mdf::kHpc] = 3;
        d.integration_times[hostpc::mdf::kHpc] = 60;
        hostpc::RetrievalSet& h = d.retrievals[3];
        // The values 4, 1 and 7 are all different, so each can be recognised when it turns up in
        // RB[1], TS[1] and IS[1].
        h.rb = 4;
        h.surface_temperature = 1;
        h.infrared_temperature = 7;
        h.frequencies = {22.24f};
        h.elevations = c.angles == 2 ? std::vector<float>{90.0f, 19.2f} : std::vector<float>{90.0f};
        h.altitudes = {0, 1000};
        h.offset = {1.0f, 2.0f};
        // One row per altitude, with one column for each predictor that is on: surface temperature
        // and infrared temperature.
        h.surface_linear = {{0.1f, 0.2f}, {0.3f, 0.4f}};
        // Rows run over altitude within frequency, with one column per angle. With a single
        // frequency, row 1 is altitude 1, so {3, 4} holds its two angles.
        h.linear = c.angles == 2 ? hostpc::Rows{{1, 2}, {3, 4}} : hostpc::Rows{{1}, {2}};
        put_definition(1, d);
        AddIWV = 1;  // cleared by every definition before its sets
        // Preset to 1, so the zenith-only case passes only if the load itself clears the flag.
        HumProfBL = 1;
        load_M(1);
        EXPECT_EQ(AddIWV, c.add_iwv);
        EXPECT_EQ(Products[1], c.iwv_code_after);
        EXPECT_EQ(HumProfBL, c.hum_prof_bl);
        if (c.add_iwv) {
            // The humidity set's header stands in for the IWV set.
            EXPECT_EQ(RT[1], 0);
            EXPECT_EQ(RB[1], 4);
            EXPECT_EQ(TS[1], 1);
            EXPECT_EQ(HS[1], 0);
            EXPECT_EQ(PS[1], 0);
            EXPECT_EQ(IS[1], 7);
        }
        if (c.iwv_code == 3) {
            // An IWV set of its own keeps its header; the humidity set's type 0 must not replace
            // it.
            EXPECT_EQ(RT[1], 1);
        }
        if (c.hum_prof_bl) {
            EXPECT_EQ(HBLBAngAnz, 2);
            EXPECT_EQ(HBLAngles[0], 90.0f);
            EXPECT_EQ(HBLAngles[1], 19.2f);
            EXPECT_EQ(TL_BLH[0][1][1], 4.0f);  // frequency 0, altitude 1, angle 1
        } else {
            // With a single angle the coefficients go to the general table instead, indexed by
            // set, altitude and frequency, so row {2} is altitude 1, frequency 0.
            EXPECT_EQ(TL[3][1][0], 2.0f);
        }
    }
}

TEST_F(LoadM, BoundaryLayerTemperatureSetBringsItsAngles) {
    MeasurementDefinition d = plain_definition();
    d.product_codes[hostpc::mdf::kTpb] = 4;
    d.integration_times[hostpc::mdf::kTpb] = 90;
    hostpc::RetrievalSet& s = d.retrievals[5];
    s.frequencies = {57.3f, 58.0f};
    s.elevations = {90.0f, 30.0f, 10.2f};
    s.altitudes = {0, 200};
    s.offset = {1.0f, 2.0f};
    // The row index is frequency times the number of altitudes plus altitude. Frequency 1 with
    // altitude 1 is row 1 * 2 + 1 = 3, so its third angle holds 12.
    s.linear = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
    put_definition(1, d);
    TemProfBL = 0;
    load_M(1);
    EXPECT_EQ(TemProfBL, 1);
    EXPECT_EQ(BLBAngAnz, 3);
    EXPECT_EQ(BLAngles[2], 10.2f);
    EXPECT_EQ(IntTimeTPB, 90);
    // Frequency 1, altitude 0 is the third row.
    EXPECT_EQ(TL_BL[1][0][0], 7.0f);
    EXPECT_EQ(TL_BL[1][1][2], 12.0f);
    EXPECT_EQ(OS[5][1], 2.0f);
}

TEST_F(LoadM, SkyTippingPeriodCodesReferenceAndSwitches) {
    struct Case {
        int code;
        int period;
    };
    const Case periods[] = {{0, 600},   {1, 1200},  {2, 1800},  {3, 3600}, {4, 7200},
                            {5, 21600}, {6, 43200}, {7, 86400}, {8, 4321}, {-1, 4321}};
    for (const Case& c : periods) {
        SCOPED_TRACE(c.code);
        MeasurementDefinition d = plain_definition();
        auto& st = d.sky_tipping;
        st.enable = 1;
        st.elevations = {30.0f, 90.0f};
        st.period_code = c.code;
        // Covers 0 as well as two nonzero values, 1 and 5, because the load stores the opposite: 0
        // in the file gives SkyTipReference 1, and a nonzero value gives 0.
        st.reference = c.code == 8 ? 5 : (c.code == 0 ? 0 : 1);
        // Besides 0 and 1 there are larger and negative values, since a switch is reduced to 0 or
        // 1 by whether it is nonzero: 5, -3, 2 and 9 all become 1.
        st.switches = {5, 0, -3, 1, 0, 2, 0, 1, 9, 0, 1, 0};
        put_definition(1, d);
        SkyTipPeriode = 4321;  // the period in force: unknown codes keep it
        load_M(1);
        EXPECT_EQ(SkyTipPeriode, c.period);
        EXPECT_EQ(SkyTipReference, st.reference == 0 ? 1 : 0);
        // The order is that of the twelve switches in the file, so a swapped pair of reads shows
        // up as a wrong index in the failure text.
        const int switches[] = {SkyTipStartMode,     SkyTipBilateral,     SkyTipStoreChi,    SkyTipStoreZenit,
                                SkyTipStoreCorr,     SkyTipStoreVaria,    SkyTipStoreBadCal, SkyTipAppend,
                                MASkyTipZenitThresh, MASkyTipVariaThresh, MASkyTipChiThresh, MASkyTipCorrThresh};
        const int expected[] = {1, 0, 1, 1, 0, 1, 0, 1, 1, 0, 1, 0};
        for (int i = 0; i < 12; ++i) EXPECT_EQ(switches[i], expected[i]) << "switch " << i;
    }
}

TEST_F(LoadM, ReservedIntegerIsSkippedWhateverItsValue) {
    // Zero, ordinary values and both ends of the 32-bit range: the integer must neither be checked
    // nor change how the next fields are read.
    for (int reserved : {0, 7, -1, 0x7FFFFFFF, static_cast<int>(0x80000000u)}) {
        SCOPED_TRACE(reserved);
        MeasurementDefinition d = plain_definition();
        d.reserved = reserved;
        // These fields come after the reserved integer in the file, so their right values show
        // that exactly four bytes were skipped.
        d.smoothing_hs = 1;
        d.boundary_layer_period = 900;
        d.detector_voltage_recording = 2;
        put_definition(1, d);
        SmoothHS = 0;
        load_M(1);
        EXPECT_EQ(SmoothHS, 1);
        EXPECT_EQ(TPBLPeriode, 900);
        EXPECT_EQ(DetVoltRec, 2);
        EXPECT_EQ(Products[13], 2);  // the level-0 product follows the recording switch
        EXPECT_EQ(Products[14], 0);
    }
}

TEST_F(LoadM, AbsentFieldsKeepTheirSettings) {
    // Scanning off, no calibrations, UTC, no start time: what earlier
    // definitions set stays.
    put_definition(1, std::string(rmx_test::rich_definition_bytes()));
    load_M(1);
    // The rest of the test proves nothing unless the rich definition's values are really in force
    // first, hence the ASSERT.
    ASSERT_EQ(ScanAnz, 2);
    put_definition(2, plain_definition());
    load_M(2);
    EXPECT_EQ(ScanEnable, 0);
    EXPECT_EQ(ScanAnz, 2);
    EXPECT_EQ(ScanSamples[1], 3);
    EXPECT_EQ(LocalTimeShift, 3600);
    EXPECT_EQ(StartTime, 776000000);
    EXPECT_EQ(RelCalPeriod, 300);
    EXPECT_EQ(SkyTipAngAnz, 3);
    EXPECT_EQ(FAnzTmr, 2);
    EXPECT_EQ(RetFreqAnz[4], 2);
    EXPECT_EQ(IntTimeLWP, 1);
    EXPECT_STREQ(MeasurementFN, "PLAIN");
    // Product codes are present in every definition and so are replaced, while the integration
    // time of a product that is now off stays, as IntTimeLWP shows above.
    EXPECT_EQ(Products[0], 0);
    // The set flags are the new definition's: none.
    EXPECT_EQ(TemProfBL, 0);
    EXPECT_EQ(HumProfBL, 0);
    EXPECT_EQ(AddIWV, 0);
}

// Samples settings from the start of the layout to its last set, often at the highest index of an
// array, so a wrong stride or a swapped index shows.
TEST_F(LoadM, RichDefinitionLandsInItsSettings) {
    put_definition(1, rmx_test::rich_definition_bytes());
    EXPECT_EQ(load_M(1), DefinitionLoad::kLoaded);
    // The file itself holds 0 here; the two angles of the humidity set raise it to 3.
    EXPECT_EQ(Products[1], 3);  // derived IWV
    EXPECT_EQ(AddIWV, 1);
    EXPECT_STREQ(MeasurementFN, "RICH");
    EXPECT_EQ(MeasStopTime, 776086400);
    EXPECT_EQ(ScanStartAngles2[1], 180.0f);
    EXPECT_EQ(FrameReps[0], 4);
    EXPECT_EQ(SkyTipAngles[2], 90.0f);
    EXPECT_EQ(MACorrThresh[1], 0.997f);
    EXPECT_EQ(SLVariaThresh[1], 2.5f);
    EXPECT_EQ(SensorLTmr[2][1], -1.0e-4f);
    EXPECT_EQ(SensorQTmr[2][0], 5e-9f);
    EXPECT_EQ(TrackRadAlt, 120.0f);
    EXPECT_EQ(TrackSatNo, 7);
    EXPECT_EQ(SQ[0][1][0], 2e-6f);
    EXPECT_EQ(TQ[0][1][1], 4e-5f);
    EXPECT_EQ(IM[4][1][3], 0.8f);
    EXPECT_EQ(OM[4][2][4], 15.0f);
    // The relative humidity set uses slot 6 and the liquid water set slot 7, after the numbered
    // sets 0 to 5.
    EXPECT_EQ(NK[6], 1);
    EXPECT_EQ(OM[6][1][0], 2.0f);
    EXPECT_EQ(TL[7][0][0], 0.02f);
    EXPECT_EQ(TemProfBL, 1);
    EXPECT_EQ(HumProfBL, 1);
}

TEST_F(LoadM, ReadLogMatchesGoldenFile) {
    FileDump = 1;
    put_definition(1, rmx_test::rich_definition_bytes());
    load_M(1);
    const std::string golden = [] {
        // Binary mode keeps the \r\n line ends as they are, which the exact comparison needs.
        // RMX_SOURCE_DIR has to be a string literal, as it is joined to the path at compile time.
        std::ifstream in(RMX_SOURCE_DIR "/tests/definitions/golden/rich_COM_READ.LOG", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    // A golden file that cannot be opened reads as an empty string; stopping here keeps that apart
    // from a real difference in the log.
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(read_file("C:\\RMX\\COM_READ.LOG"), golden);
}

TEST_F(LoadM, ReadLogIsWrittenOnlyWithFileDumping) {
    put_definition(1, plain_definition());
    // The load without dumping has to come first, because a log left by the other load would still
    // exist.
    FileDump = 0;
    load_M(1);
    EXPECT_FALSE(platform::file_exists("C:\\RMX\\COM_READ.LOG"));
    FileDump = 1;
    load_M(1);
    const std::string log = read_file("C:\\RMX\\COM_READ.LOG");
    // The line is 37 bytes long: 10 for the label, 25 for thirteen digits and twelve commas, and 2
    // for the line end.
    EXPECT_EQ(log.substr(0, 37), "Products: 0,0,0,0,0,0,0,0,0,0,0,0,0\r\n");
    EXPECT_NE(log.find("konstanter Winkel:      90.0\r\n"), std::string::npos);
    EXPECT_EQ(log.substr(log.size() - 19), "fclose(MDFstream)\r\n");
    // A new load writes the log anew.
    load_M(1);
    EXPECT_EQ(read_file("C:\\RMX\\COM_READ.LOG"), log);
}

TEST_F(LoadM, MissingDefinitionChangesNothing) {
    put_definition(1, rmx_test::rich_definition_bytes());
    load_M(1);
    // Turned on only after the first load, so a log found at the end could come only from the
    // attempt to load the missing definition.
    FileDump = 1;
    const SettingsImage before;
    EXPECT_EQ(load_M(2), DefinitionLoad::kMissing);
    EXPECT_TRUE(SettingsImage() == before);
    EXPECT_FALSE(platform::file_exists("C:\\RMX\\COM_READ.LOG"));
}

TEST_F(LoadM, FileEndingInsideItsProductCodesTakesNothing) {
    put_definition(1, rmx_test::rich_definition_bytes());
    load_M(1);
    const std::string rich = rmx_test::rich_definition_bytes();
    // The thirteen product codes take 13 * 4 = 52 bytes. An empty file and one a single byte short
    // both count as having no fields, and even the twelve complete codes are not taken.
    for (std::size_t length : {std::size_t{0}, std::size_t{51}}) {
        SCOPED_TRACE(length);
        const SettingsImage before;
        put_definition(2, rich.substr(0, length));
        EXPECT_EQ(load_M(2), DefinitionLoad::kNoFields);
        EXPECT_TRUE(SettingsImage() == before);
    }
    // With the product codes in, the definition is taken as far as it goes.
    put_definition(2, rich.substr(0, 52));
    EXPECT_EQ(load_M(2), DefinitionLoad::kPartial);
}

// ---- definitions that end early -------------------------------------------

std::size_t offset_of(const std::string& bytes, const Layout& pattern) {
    const std::size_t at = bytes.find(pattern.str());
    // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_NE(at, std::string::npos);
    return at;
}

TEST_F(LoadM, DefinitionEndingEarlyKeepsTheSettingsOfItsMissingFields) {
    const std::string rich = rmx_test::rich_definition_bytes();
    // Where the cuts fall: inside the first scan array; right after the
    // sky-tipping angle count; in the middle of the second angle-resolved
    // row of the humidity set.
    const std::size_t scan_count_at = 145;
    // Guards the fixed offset: the scan switch 1 and the count 2 must lie around it. If the layout
    // before the scans changes length, this fails instead of the cuts silently moving.
    ASSERT_EQ(rmx_test::Layout().i(1).i(2).str(), rich.substr(scan_count_at - 4, 8));
    const std::size_t angle_count_at = 273;
    ASSERT_EQ(rmx_test::Layout().is({1, 1, 0, 3}).str(), rich.substr(angle_count_at - 12, 16));
    // The input weights of set 4 begin with the same five values. The search returns the first
    // match, so this finds the humidity rows only while set 3 comes earlier in the file.
    const std::size_t humidity_rows_at = offset_of(rich, Layout().fs({0.1f, 0.2f, 0.3f, 0.4f, 0.5f}));

    struct Cut {
        const char* what;
        std::size_t length;
    };
    const Cut cuts[] = {
        {"inside the scan elevations", scan_count_at + 4 + 4},
        {"after the sky-tipping angle count", angle_count_at + 4},
        {"inside a humidity row", humidity_rows_at + 12},
    };
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.what);
        // What was in force: a definition with other values everywhere.
        MeasurementDefinition earlier = rmx_test::rich_definition();
        earlier.name = "EARLIER";
        earlier.scans[0].start_elevation = 11.0f;
        earlier.scans[1].start_elevation = 12.0f;
        earlier.relative_calibration.period = 111;
        // Four angles against the rich definition's three, so both the count and the entry at
        // index 3 show which definition they come from.
        earlier.sky_tipping.elevations = {5.0f, 6.0f, 7.0f, 8.0f};
        earlier.retrievals[3].linear = {{9, 9}, {9, 9}, {9, 9}, {9, 9}};
        earlier.retrievals[4].altitudes = {1, 2, 3};
        earlier.relative_humidity_flag = 0;
        earlier.tmr.flag = 0;
        put_definition(1, earlier);
        // Loaded again in each pass, because the cut definition of the pass before has overwritten
        // part of the settings.
        load_M(1);
        ASSERT_EQ(SkyTipAngAnz, 4);

        put_definition(2, rich.substr(0, cut.length));
        EXPECT_EQ(load_M(2), DefinitionLoad::kPartial);
        EXPECT_STREQ(MeasurementFN, "RICH");
        EXPECT_EQ(ScanAnz, 2);
        // Never a partial array: the first start elevation waits for the
        // whole array.
        EXPECT_EQ(ScanStartAngles[0], cut.length > scan_count_at + 8 ? 90.0f : 11.0f);
        EXPECT_EQ(ScanStartAngles[1], cut.length > scan_count_at + 8 ? 20.0f : 12.0f);
        if (cut.length <= scan_count_at + 8) {
            EXPECT_EQ(RelCalPeriod, 111);
            EXPECT_EQ(SkyTipAngAnz, 4);
        } else if (cut.length <= angle_count_at + 4) {
            EXPECT_EQ(RelCalPeriod, 300);
            // The count was complete and is taken on its own, while the angle array that follows
            // it is missing, so all four earlier angles stay.
            EXPECT_EQ(SkyTipAngAnz, 3);
            EXPECT_EQ(SkyTipAngles[0], 5.0f);
            EXPECT_EQ(SkyTipAngles[3], 8.0f);
            // Neither definition loaded up to this pass has reached or carried a Tmr model.
            EXPECT_EQ(FAnzTmr, 0);
        } else {
            EXPECT_EQ(SkyTipAngles[0], 30.0f);
            // The humidity set's header and its first row are in.
            EXPECT_EQ(HumProfBL, 1);
            // Deriving the IWV does not wait for the coefficients; the cut comes after the set's
            // header and angles.
            EXPECT_EQ(AddIWV, 1);
            EXPECT_EQ(TL_BLH[0][0][1], 0.2f);
            // The cut keeps 12 bytes of the rows: the whole first row of 8 and half of the second.
            // The second row therefore stays at the earlier 9s in both columns.
            EXPECT_EQ(TL_BLH[0][1][0], 9.0f);
            EXPECT_EQ(TL_BLH[0][1][1], 9.0f);
            EXPECT_EQ(RetAlts[4][0], 1);
            EXPECT_EQ(RHPFlag, 0);
        }
    }
}

// ---- definitions whose counts do not fit -----------------------------------

// The fields before the pointing, with LWP on (set 0).
Layout start_of_definition(int lwp_code = 0) {
    Layout l;
    l.is({lwp_code, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).is({0, 0, 0}).name("BIG");
    // An integration time is in the file only for a product that is on; writing it for code 0
    // would shift all fields after it.
    if (lwp_code == 3) l.i(10);
    l.i(1).i(0).i(0).f(0.5f).is({1, 600, 2}).i(1);
    return l;
}

// From the calibrations to the tracking switch, everything off.
Layout& rest_off(Layout& l) { return l.is({0, 0, 0}).is({0, 0, 0, 0}).i(0).i(0); }

std::string with_tail(const Layout& l) {
    // Plenty of values after the count, so that a loader taking it would
    // run far past the end of its array.
    Layout tail;
    for (int i = 0; i < 4000; ++i) tail.f(1.0f);
    return l.str() + tail.str();
}

TEST_F(LoadM, DefinitionWhoseCountExceedsItsArrayIsRefusedWhole) {
    struct Case {
        const char* text;
        std::string bytes;
    };
    std::vector<Case> cases;
    {
        Layout l;
        // The length counts the closing zero, so 20 allows a name of 19 characters and 21 is the
        // first length refused.
        l.is({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).is({0, 0, 0}).i(21);
        cases.push_back({"file name length is 21, allowed 0 to 20", with_tail(l)});
    }
    {
        Layout l;
        // The length is within its limit, but the bytes hold no zero. They are added with raw
        // because name would append one.
        l.is({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).is({0, 0, 0}).i(20).raw(std::string(20, 'A'));
        cases.push_back({"file name has no end within 20 bytes", with_tail(l)});
    }
    cases.push_back({"scan count is 201, allowed 0 to 200", with_tail(start_of_definition().i(1).i(201))});
    // Counts are signed, so the lower bound needs a case of its own.
    cases.push_back({"scan count is -1, allowed 0 to 200", with_tail(start_of_definition().i(1).i(-1))});
    {
        // One complete scan, six angles and a sample count, brings the reader to the frame count.
        // The chain returns a reference to a temporary, so l has to be a copy.
        Layout l = start_of_definition().i(1).i(1).fs({0, 0, 0, 0, 0, 0}).i(1).i(250);
        cases.push_back({"frame count is 250, allowed 0 to 200", with_tail(l)});
    }
    {
        // With scanning off the constant direction takes the place of the scan arrays; then come
        // two calibrations that are off and a sky tip with 21 angles.
        Layout l = start_of_definition().i(0).f(90.0f).i(0).i(0).is({1, 1, 1, 21});
        cases.push_back({"sky-tipping angle count is 21, allowed 0 to 20", with_tail(l)});
    }
    {
        Layout l = start_of_definition().i(0).f(90.0f).is({0, 0, 0}).is({0, 0, 0}).is({3, 12});
        cases.push_back({"Tmr frequency count is 12, allowed 0 to 11", with_tail(l)});
    }
    {
        // Eleven frequencies are just allowed, so it is the angle count after them that is
        // refused.
        Layout l = start_of_definition().i(0).f(90.0f).is({0, 0, 0}).is({0, 0, 0}).is({3, 11, 21});
        cases.push_back({"Tmr angle count is 21, allowed 0 to 20", with_tail(l)});
    }
    // Retrieval sets: LWP on, then set 0's header.
    auto lwp_set = [](std::initializer_list<std::int32_t> header) {
        Layout l = start_of_definition(3).i(0).f(90.0f);
        rest_off(l).is(header);
        return l;
    };
    cases.push_back({"set 0 frequency count is 21, allowed 0 to 20", with_tail(lwp_set({0, 0, 0, 0, 0, 0, 21}))});
    cases.push_back({"set 0 angle count is 51, allowed 0 to 50",
                     with_tail(lwp_set({0, 0, 0, 0, 0, 0, 1}).f(31.4f).i(51))});
    // A set of type 2 has its hidden node count before its frequency count, so the 21 is read as
    // nodes here and not as frequencies.
    cases.push_back({"set 0 hidden node count is 21, allowed 0 to 20", with_tail(lwp_set({2, 0, 0, 0, 0, 0, 21}))});
    {
        // A network whose output row (3 predictors + 20 frequencies + 1)
        // is longer than the output layer's rows.
        Layout l = lwp_set({2, 0, 1, 1, 1, 0, 1, 20});
        for (int i = 0; i < 20; ++i) l.f(20.0f + i);
        l.i(1).f(90.0f);
        // Input weights of the single hidden node: 3 predictors, 20 frequencies and 1 more value
        // make 24.
        for (int i = 0; i < 24; ++i) l.f(0.5f);
        cases.push_back({"set 0 output-layer row length is 24, allowed 0 to 23", with_tail(l)});
    }
    {
        // TPB on: set 5 copies its angles into the ten boundary-layer angles.
        Layout l;
        l.is({0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0}).is({0, 0, 0}).name("BIG").i(60);
        l.i(1).i(0).i(0).f(0.5f).is({1, 600, 2}).i(1).i(0).f(90.0f);
        rest_off(l).is({0, 0, 0, 0, 0, 0}).i(1).f(58.0f).i(11);
        cases.push_back({"set 5 angle count is 11, allowed 0 to 10", with_tail(l)});
    }
    {
        Layout l;
        l.is({0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0}).is({0, 0, 0}).name("BIG").i(60);
        l.i(1).i(0).i(0).f(0.5f).is({1, 600, 2}).i(1).i(0).f(90.0f);
        // Eleven angles would fit the general limit of 50, but a humidity set with several angles
        // is a boundary-layer set and is held to ten.
        rest_off(l).is({0, 0, 0, 0, 0, 0}).i(1).f(22.24f).i(11);
        cases.push_back({"set 3 angle count is 11, allowed 0 to 10", with_tail(l)});
    }
    {
        Layout l;
        l.is({0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0}).is({0, 0, 0}).name("BIG").i(60);
        l.i(1).i(0).i(0).f(0.5f).is({1, 600, 2}).i(1).i(0).f(90.0f);
        rest_off(l).is({0, 0, 0, 0, 0, 0}).i(1).f(58.0f).i(1).f(90.0f).i(51);
        cases.push_back({"set 4 altitude count is 51, allowed 0 to 50", with_tail(l)});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Gives the settings values unlike those in the refused bytes. The product codes come
        // before the bad count, so an unchanged image also shows that fields already read are not
        // applied.
        put_definition(1, rmx_test::rich_definition_bytes());
        load_M(1);
        const SettingsImage before;
        put_definition(2, c.bytes);
        EXPECT_EQ(load_M(2), DefinitionLoad::kRefused);
        EXPECT_TRUE(SettingsImage() == before) << "a setting changed";
        EXPECT_EQ(platform::console_row(kDefinitionMessageRow),
                  rmx_test::padded(std::string("Definition M2 refused: ") + c.text));
    }
}

TEST_F(LoadM, RefusedDefinitionLeavesALogUpToTheCount) {
    FileDump = 1;
    put_definition(3, with_tail(start_of_definition().i(1).i(201)));
    load_M(3);
    const std::string log = read_file("C:\\RMX\\COM_READ.LOG");
    // The refused count is logged before the file is closed, and the missing "Startwinkel" shows
    // that no scan array was read after it.
    EXPECT_NE(log.find("Anzahl der Scandefinitionen: 201\r\nfclose(MDFstream)\r\n"), std::string::npos);
    EXPECT_EQ(log.find("Startwinkel"), std::string::npos);
}

}  // namespace
