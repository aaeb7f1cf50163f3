// Every product format written by the instrument's operations, stored in its
// archive and read back field by field by the host's decoder.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "acquisition/acquisition.h"
#include "calibration/calibration.h"
#include "core/core.h"
#include "datafiles/datafiles.h"
#include "definitions/definitions.h"
#include "engine/engine.h"
#include "host/host.h"
#include "hostpc/product_decoder.h"
#include "platform/platform.h"
#include "positioners/positioners.h"
#include "sensors/sensors.h"
#include "tests/datafiles/product_fixture.h"

namespace {

using hostpc::ProductFile;

// One product format: ext is the archive extension and also the type the decoder must report. The
// two functions run inside the test body, after the fixture has prepared the drive, so write may
// set instrument globals freely and check sees just the decoded result.
struct FormatCase {
    const char* ext;
    std::function<void()> write;
    std::function<void(const ProductFile&)> check;
};

// The fatal assertion leaves only this helper, which keeps the null pointer from being read; the
// calling check goes on with its next line. Values are compared exactly, so a float without an
// exact binary form has to be given as a cast float, not as a double literal.
void expect_values(const ProductFile& p, const char* name, const std::vector<double>& want) {
    const hostpc::HeaderValue* h = p.find(name);
    ASSERT_NE(h, nullptr) << name;
    EXPECT_EQ(h->values, want) << name;
}

// Each write function follows the same order: settings that go into the header, generate, samples,
// close. Counts and altitude or frequency lists must be set before generate, and each sample array
// must be as long as they say. The table has to stay above the instantiation, which copies it
// during static initialisation.
const FormatCase kFormats[] = {
    {"LWP",
     [] {
         LWPTimeRef = 1;
         LWPRetrieval = 2;
         generate_LWP_file();
         // The angle is no argument of the sample call; it is taken from this global at each call.
         // Record 0 gets 180030, and records 1 and 2 share the 90 set later.
         LWPWinkel = 180030.0f;
         add_sample_to_LWP_file(12.5f, 1000, 0);
         LWPWinkel = 90.0f;
         add_sample_to_LWP_file(-3.0f, 1001, 1);
         add_sample_to_LWP_file(40.25f, 1002, 0);
         close_LWP_file(0);
     },
     [](const ProductFile& p) {
         EXPECT_EQ(p.magic, 934501978);
         EXPECT_EQ(p.count, 3);
         expect_values(p, "chart_min", {-3.0});
         expect_values(p, "chart_max", {40.25});
         expect_values(p, "time_reference", {1});
         expect_values(p, "retrieval_type", {2});
         EXPECT_EQ(p.times, (std::vector<std::int32_t>{1000, 1001, 1002}));
         EXPECT_EQ(p.flags, (std::vector<int>{0, 1, 0}));
         EXPECT_EQ(p.at(1, "lwp"), -3.0);
         EXPECT_EQ(p.at(2, "lwp"), 40.25);
         EXPECT_EQ(p.at(0, "combined_angle"), 180030.0);
         EXPECT_EQ(p.at(2, "combined_angle"), 90.0);
     }},
    {"IWV",
     [] {
         generate_IWV_file();  // closed without records
         close_IWV_file(0);
     },
     [](const ProductFile& p) {
         EXPECT_EQ(p.count, 0);
         // Without samples the limits keep their starting values, minimum above maximum, so that a
         // first ordinary sample would replace both.
         expect_values(p, "chart_min", {100000.0});
         expect_values(p, "chart_max", {-100000.0});
     }},
    {"IRT",
     [] {
         generate_IRT_file();
         add_sample_to_IRT_file(250.5f, 7, 1);
         add_sample_to_IRT_file(-20.0f, 8, 0);
         close_IRT_file(0);
     },
     [](const ProductFile& p) {
         EXPECT_EQ(p.magic, 671112495);
         expect_values(p, "chart_min", {-20.0});
         expect_values(p, "chart_max", {250.5});
         EXPECT_EQ(p.at(0, "ir_temperature"), 250.5);
         EXPECT_EQ(p.flags[0], 1);
     }},
    {"CBH",
     [] {
         // CBH has no time reference of its own here: the header value 1 comes from the IRT
         // setting.
         IRTTimeRef = 1;
         generate_CBH_file();
         add_sample_to_CBH_file(-5.0f, 9, 0);  // all negative: the maximum stays 0
         close_CBH_file(0);
     },
     [](const ProductFile& p) {
         EXPECT_EQ(p.magic, 67777499);
         expect_values(p, "time_reference", {1});
         expect_values(p, "chart_min", {-5.0});
         expect_values(p, "chart_max", {0.0});
     }},
    {"MET",
     [] {
         SENSTimeRef = 1;
         generate_SENS_file();
         const float a[3] = {1013.0f, 280.0f, 55.0f};
         const float b[3] = {1009.5f, 285.0f, 40.0f};
         add_sample_to_SENS_file(a, 10, 0);
         add_sample_to_SENS_file(b, 11, 1);
         close_SENS_file(0);
     },
     [](const ProductFile& p) {
         EXPECT_EQ(p.magic, 599658943);
         // The limits are kept per quantity, not over the whole record: the pressure minimum
         // 1009.5 and the humidity minimum 40 come from the second sample, the temperature minimum
         // 280 from the first.
         expect_values(p, "chart_min", {1009.5, 280.0, 40.0});
         expect_values(p, "chart_max", {1013.0, 285.0, 55.0});
         EXPECT_EQ(p.at(1, "air_pressure"), 1009.5);
         EXPECT_EQ(p.at(1, "air_temperature"), 285.0);
         EXPECT_EQ(p.at(1, "relative_humidity_surface"), 40.0);
     }},
    {"TPC",
     [] {
         TPRetrieval = 1;
         TPAltAnz = 3;
         TPAltitudes[0] = 0, TPAltitudes[1] = 500, TPAltitudes[2] = 1000;
         generate_TPC_file();
         const float a[3] = {288.0f, 285.5f, 281.0f};
         const float b[3] = {290.0f, 284.0f, 279.25f};
         add_sample_to_TPC_file(a, 20, 0);
         add_sample_to_TPC_file(b, 21, 0);
         close_TPC_file(0);
     },
     [](const ProductFile& p) {
         EXPECT_EQ(p.magic, 780798065);
         expect_values(p, "retrieval_type", {1});
         expect_values(p, "altitudes", {0, 500, 1000});
         // A profile has one pair of limits over all altitudes and records: 279.25 is the top
         // level of the second sample, 290 the lowest level of the same one.
         expect_values(p, "chart_min", {279.25});
         expect_values(p, "chart_max", {290.0});
         EXPECT_EQ(p.at(1, "temperature", 2), 279.25);
     }},
    {"TPB",
     [] {
         TPBAltAnz = 2;
         TPBAltitudes[0] = 0, TPBAltitudes[1] = 50;
         generate_TPB_file();
         const float a[2] = {280.0f, 279.0f};
         add_sample_to_TPB_file(a, 30, 1);
         close_TPB_file(0);
     },
     [](const ProductFile& p) {
         EXPECT_EQ(p.magic, 459769847);
         expect_values(p, "altitudes", {0, 50});
         EXPECT_EQ(p.at(0, "temperature", 1), 279.0);
     }},
    {"LPR",
     [] {
         // The retrieval type of LPR is element 7 of the shared RT array, unlike the types with a
         // variable of their own.
         RT[7] = 2;
         LWProfAltAnz = 2;
         LWProfAlts[0] = 0, LWProfAlts[1] = 20;
         generate_LPR_file();
         const float a[2] = {0.0f, 0.125f};
         add_sample_to_LPR_file(a, 40, 0);
         close_LPR_file(0);
     },
     [](const ProductFile& p) {
         EXPECT_EQ(p.magic, 4567);
         expect_values(p, "retrieval_type", {2});
         expect_values(p, "chart_min", {0.0});
         expect_values(p, "chart_max", {0.125});
     }},
    {"HPC",
     [] {
         HPRetrieval = 0;
         HPAltAnz = 2;
         HPAltitudes[0] = 0, HPAltitudes[1] = 100;
         // The argument 1 asks for the relative humidity part, and the close call must be given
         // the same choice.
         generate_HPC_file(1);
         const float h1[2] = {7.5f, 6.0f}, r1[2] = {80.0f, 70.0f};
         const float h2[2] = {8.0f, 5.5f}, r2[2] = {95.0f, 60.0f};
         add_sample_to_HPC_file(h1, 50, 0);
         // Each absolute humidity sample is followed by the relative one with the same time and
         // flag. The two make up one record, so four calls give a count of 2.
         add_sample_to_RHPC_file(r1, 50, 0);
         add_sample_to_HPC_file(h2, 51, 1);
         add_sample_to_RHPC_file(r2, 51, 1);
         close_HPC_file(0, 1);
     },
     [](const ProductFile& p) {
         EXPECT_EQ(p.magic, 117343673);
         EXPECT_EQ(p.count, 2);
         expect_values(p, "chart_min", {5.5});
         expect_values(p, "chart_max", {8.0});
         // The two humidities have separate limits: 5.5 to 8 for the absolute values, 60 to 95 for
         // the relative ones.
         expect_values(p, "rh_chart_min", {60.0});
         expect_values(p, "rh_chart_max", {95.0});
         EXPECT_EQ(p.at(1, "absolute_humidity", 1), 5.5);
         EXPECT_EQ(p.at(1, "relative_humidity", 0), 95.0);
     }},
    {"OLC",
     [] {
         O2LFreqAnz = 2;
         O2LFreq[0] = 51.26f, O2LFreq[1] = 58.0f;
         generate_O2L_file();
         const float a[3] = {120.0f, 280.0f, 180030.0f};  // the angle never enters the chart
         add_sample_to_O2L_file(a, 60, 0);
         close_O2L_file(0);
     },
     [](const ProductFile& p) {
         EXPECT_EQ(p.magic, 955874342);
         // 51.26 has no exact float form, so the expected value is the float widened to double; 58
         // is exact and needs no cast.
         expect_values(p, "frequencies", {static_cast<double>(51.26f), 58.0});
         expect_values(p, "chart_min", {120.0});
         expect_values(p, "chart_max", {280.0});
         EXPECT_EQ(p.at(0, "combined_angle"), 180030.0);
     }},
    {"WVL",
     [] {
         WVLFreqAnz = 1;
         WVLFreq[0] = 22.24f;
         generate_WVL_file();
         // The element after the WVLFreqAnz brightness values is the angle, here index 1.
         const float a[2] = {30.0f, -45.0f};
         add_sample_to_WVL_file(a, 61, 0);
         close_WVL_file(0);
     },
     [](const ProductFile& p) {
         EXPECT_EQ(p.magic, 456783953);
         EXPECT_EQ(p.at(0, "tb"), 30.0);
         EXPECT_EQ(p.at(0, "combined_angle"), -45.0);
     }},
    {"BRT",
     [] {
         BRTTimeRef = 1;
         BRTFreqAnz = 3;
         BRTFreq[0] = 22.24f, BRTFreq[1] = 31.4f, BRTFreq[2] = 58.0f;
         generate_BRT_file();
         const float a[4] = {20.0f, 15.0f, 290.0f, 90.0f};
         const float b[4] = {25.0f, 12.0f, 280.0f, 30.0f};
         add_sample_to_BRT_file(a, 70, 0);
         add_sample_to_BRT_file(b, 71, 0);
         close_BRT_file(0);
     },
     [](const ProductFile& p) {
         EXPECT_EQ(p.magic, 666666);
         // One pair of limits for each frequency: 20 and 25, then 15 and 12, then 290 and 280 are
         // compared across the two samples. The fourth element, the angle, has no limits.
         expect_values(p, "chart_min", {20.0, 12.0, 280.0});
         expect_values(p, "chart_max", {25.0, 15.0, 290.0});
         EXPECT_EQ(p.at(1, "tb", 2), 280.0);
         EXPECT_EQ(p.at(1, "combined_angle"), 30.0);
     }},
    {"ATN",
     [] {
         ATNRetrieval = 1;
         ATNFreqAnz = 2;
         ATNFreqs[0] = 23.8f, ATNFreqs[1] = 31.4f;
         generate_ATN_file();
         // The sample call has no angle argument; the pointing must therefore be set before it.
         // Azimuth 180 and elevation 30 give 180 * 1000 + 30 = 180030.
         Elevation = 30.0f;
         Azimuth = 180.0f;
         const float a[2] = {0.5f, 0.25f};
         add_sample_to_ATN_file(a, 80, 0);
         close_ATN_file(0);
     },
     [](const ProductFile& p) {
         EXPECT_EQ(p.magic, 7757564);
         expect_values(p, "retrieval_type", {1});
         expect_values(p, "chart_min", {0.5, 0.25});
         EXPECT_EQ(p.at(0, "atmosphere_attenuation", 1), 0.25);
         EXPECT_EQ(p.at(0, "combined_angle"), 180030.0);  // from the pointing
     }},
    {"BLB",
     [] {
         BLBFreqanz = 2;
         BLBFreq[0] = 51.26f, BLBFreq[1] = 58.0f;
         BLScanAngAnz = 2;
         BLScanAngles[0] = 90.0f, BLScanAngles[1] = -30.0f;
         // The fixed azimuth is packed into each scan angle of the header. The sign of the
         // elevation goes to the whole code: 90 becomes 180090, and -30 becomes -(180000 + 30) =
         // -180030.
         ConstAziAngle = 180.0f;
         generate_BLB_file();
         // Per frequency: two scan angles, then the environmental temperature.
         const float a[6] = {100.0f, 200.0f, 300.0f, 250.0f, 260.0f, 295.0f};
         add_sample_to_BLB_file(a, 90, 1);
         close_BLB_file(0);
     },
     [](const ProductFile& p) {
         EXPECT_EQ(p.magic, 567845848);
         expect_values(p, "scan_angle_codes", {180090.0, -180030.0});
         expect_values(p, "chart_min", {100.0, 250.0});
         expect_values(p, "chart_max", {300.0, 295.0});  // the environmental temperature counts
         // With three values per frequency, index 4 is 1 * 3 + 1: second frequency, second scan
         // angle.
         EXPECT_EQ(p.at(0, "tb_scan", 4), 260.0);
     }},
    {"HKD",
     [] {
         HKDTimeRef = 1;
         HKDef = 63;
         // The hemisphere letter becomes the sign: W makes the longitude -1234.5, while N leaves
         // the latitude positive.
         GPSlongitude = 1234.5f, GPSEastWest = 'W';
         GPSlatitude = 5012.25f, GPSNorthSouth = 'N';
         TAmbient1 = 290.0f, TAmbient2 = 291.0f, TReceiver1 = 303.0f, TReceiver2 = 304.0f;
         Rec1Stability = 0.01f, Rec2Stability = 0.02f;
         FlashDiskCap = 123456;
         QualityFlags = 5;
         DigFlags = 0x01000003;
         generate_HKD_file();
         // Only the time is passed; the record is filled from the globals, so they must all be set
         // by now.
         add_sample_to_HKD_file(100);
         close_HKD_file(0);
     },
     [](const ProductFile& p) {
         EXPECT_EQ(p.magic, 837854832);
         expect_values(p, "selection_mask", {63});
         EXPECT_EQ(p.at(0, "gps_longitude"), -1234.5);
         EXPECT_EQ(p.at(0, "gps_latitude"), 5012.25);
         EXPECT_EQ(p.at(0, "receiver_temperature_2"), 304.0);
         EXPECT_EQ(p.at(0, "free_disk_space"), 123456);
         EXPECT_EQ(p.at(0, "status_flags"), 0x01000003);
         EXPECT_EQ(p.flags[0], 0);  // the alarm flag
     }},
    {"LV0",
     [] {
         Rec1FreqAnz = 2, Rec2FreqAnz = 1, MyFreqAnz = 3;
         SlavePresent = 0;
         CalFrqRec1[0] = 22.24f, CalFrqRec1[1] = 23.04f, CalFrqRec2[0] = 51.26f;
         // Alpha and Gain hold the second receiver from index 7 on, whatever the first one has in
         // use. The file closes that gap: with two channels in the first receiver, element 7
         // becomes the third entry.
         Alpha[0] = 1.0f, Alpha[1] = 1.01f, Alpha[7] = 0.99f;
         DelT[0] = 0.1f, DelT[1] = 0.2f, DelT[2] = 0.3f;
         Gain[7] = 0.05f;
         LV0TimeRef = 1;
         generate_LV0_file();
         // Time and voltages change with k, so a record lost, repeated or moved where the window
         // ends would show in the values read back.
         for (int k = 0; k < 351; ++k) {  // one more than the window
             LV0ActSeconds = 5000 + k;
             HPVolts[0] = static_cast<float>(k);
             TPVolts[0] = -static_cast<float>(k);
             add_sample_to_LV0_file();
         }
         close_LV0_file(0);
     },
     [](const ProductFile& p) {
         EXPECT_EQ(p.magic, 111111);
         EXPECT_EQ(p.count, 351);
         expect_values(p, "frequencies", {static_cast<double>(22.24f), static_cast<double>(23.04f), static_cast<double>(51.26f)});
         expect_values(p, "alpha", {1.0, static_cast<double>(1.01f), static_cast<double>(0.99f)});
         ASSERT_EQ(p.times.size(), 351u);
         // Records 349 and 350 are the last of the first window and the first after it; their
         // times must follow on without a gap.
         EXPECT_EQ(p.times[349], 5349);
         EXPECT_EQ(p.times[350], 5350);
         EXPECT_EQ(p.at(350, "detector_voltage", 0), 350.0);
         // The first TPVolts channel comes after the two of HPVolts, at index 2, and carries the
         // negative ramp.
         EXPECT_EQ(p.at(350, "detector_voltage", 2), -350.0);
         EXPECT_EQ(p.at(0, "gain", 2), static_cast<double>(0.05f));
     }},
};

class ProductFormats : public rmx_test::ProductDrive, public ::testing::WithParamInterface<FormatCase> {};

// SetUp has set the label 24030514, which together with the extension makes the entry name. The
// bytes are taken out of the archive by size and offset, so the test covers writer, archive and
// decoder in one pass.
TEST_P(ProductFormats, WrittenByTheInstrumentReadByTheHost) {
    const FormatCase& c = GetParam();
    c.write();
    std::string entry = std::string("M:24030514.") + c.ext;
    std::vector<std::uint8_t> bytes = member_bytes(entry);
    // member_bytes answers a missing or incomplete entry with an empty vector; stopping here keeps
    // the decoder from being run on nothing.
    ASSERT_FALSE(bytes.empty()) << entry;
    ProductFile p = hostpc::decode_product(bytes, entry);
    EXPECT_EQ(p.type, c.ext);
    c.check(p);
}

INSTANTIATE_TEST_SUITE_P(SixteenTypes, ProductFormats, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.ext); });

TEST_F(ProductDriveTest, LevelZeroFileOfExactlyTheWindowNeverSpills) {
    // A single channel keeps the records small, so that the window's record count sets the limit
    // and not the size of the buffer.
    Rec1FreqAnz = 1, Rec2FreqAnz = 0, MyFreqAnz = 1;
    generate_LV0_file();
    for (int k = 0; k < kLV0WindowRecords; ++k) add_sample_to_LV0_file();
    // A full window is still held in memory; the next record is the one that brings the temporary
    // file into being.
    EXPECT_FALSE(platform::file_exists("C:\\RMX\\RMXDATA\\LV0.TMP"));
    add_sample_to_LV0_file();
    EXPECT_TRUE(platform::file_exists("C:\\RMX\\RMXDATA\\LV0.TMP"));
    // The fixture's threshold of 0 keeps mirrors off. It has to be raised before the close, since
    // that is when the file goes into its archive.
    StoreThreshold1 = 1 << 30;  // also into the mirror
    close_LV0_file(0);
    ProductFile p = hostpc::decode_product(member_bytes("M:24030514.LV0"), "LV0");
    EXPECT_EQ(p.count, 351);
    // Archive and mirror must agree byte for byte, spilled part included.
    EXPECT_EQ(read_file("C:\\RMX\\RMXDATA\\LV0\\LV0.DAT"), read_file("C:\\RMX\\RMXDATA\\LV0\\LV0_M.DAT"));
}

// With a slave of 14 channels beside the 14 own ones a record takes 492
// bytes: the buffer fills before the window's 350 records, and the window
// is spilled then, so that no sample is lost.
TEST_F(ProductDriveTest, LevelZeroRecordsOfAMasterWithItsSlaveSpillBeforeTheBufferIsFull) {
    Rec1FreqAnz = 7, Rec2FreqAnz = 7, MyFreqAnz = 14;
    SlavePresent = 1;
    SlaveFreqAnz = 14;
    generate_LV0_file();
    // 350 records of 492 bytes would need 172200 bytes. Going on to 500 leads past the window's
    // count as well as past the point where the buffer is full.
    for (int k = 0; k < 500; ++k) {
        LV0ActSeconds = 7000 + k;
        add_sample_to_LV0_file();
    }
    EXPECT_TRUE(platform::file_exists("C:\\RMX\\RMXDATA\\LV0.TMP"));
    close_LV0_file(0);
    ProductFile p = hostpc::decode_product(member_bytes("M:24030514.LV0"), "LV0");
    EXPECT_EQ(p.count, 500);
    ASSERT_EQ(p.times.size(), 500u);
    EXPECT_EQ(p.scalar("with_slave"), 1.0);
    // Consecutive times from 7000 to 7499 prove that no record was dropped, doubled or put out of
    // order by a spill.
    for (std::size_t k = 0; k < p.times.size(); ++k) ASSERT_EQ(p.times[k], 7000 + static_cast<int>(k)) << k;
    // A refused record is reported on row 23 with the type's name, so its absence there means that
    // none was refused.
    EXPECT_EQ(platform::console_row(23).find("LV0"), std::string::npos) << platform::console_row(23);
}

TEST_F(ProductDriveTest, RecordThatWouldNotFitIsRefusedAndTheFileStaysValid) {
    // A record is 100 floats, a 4-byte time and a 1-byte flag: 400 + 4 + 1 = 405.
    TPBAltAnz = 100;  // 405-byte records in a 50000-byte buffer
    generate_TPB_file();
    float values[100] = {};
    for (int k = 0; k < 200; ++k) add_sample_to_TPB_file(values, k, 0);
    EXPECT_NE(platform::console_row(23).find("TPB"), std::string::npos) << platform::console_row(23);
    close_TPB_file(0);
    close_TPB_file(0);  // a second close stores nothing under the same name
    ProductFile p = hostpc::decode_product(member_bytes("M:24030514.TPB"), "TPB");
    // The header takes 428 bytes, which leaves 49572. That holds 122 whole records, ending at byte
    // 49838; one more would reach 50243. The other 78 of the 200 calls are refused without harming
    // the count in the header.
    EXPECT_EQ(p.count, (50000 - 428) / 405);
    get_Dir_Data();
    // The directory is read again after both closes, so a second entry of the same name would be
    // counted here.
    EXPECT_EQ(nomfiles, 1);
}

TEST_F(ProductDriveTest, LongLabelIsCutToTheNameBuffer) {
    std::snprintf(ActMeasFn, sizeof ActMeasFn, "%s", "ABCDEFGHIJKLMNOPQRS");
    generate_LWP_file();
    // The label gives way, not the extension: 11 characters, the four of .LWP and the closing zero
    // fill 16 bytes.
    EXPECT_STREQ(LWPFn, "ABCDEFGHIJK.LWP");
    close_LWP_file(0);
    // The archive entry carries the cut name too, so it has to be looked up by that one.
    EXPECT_GT(meas_file_size("M:ABCDEFGHIJK.LWP"), 0);
}

struct SuffixCase {
    const char* name;
    int rep;
    const char* want;
};

class RepetitionSuffix : public ::testing::TestWithParam<SuffixCase> {};

// The suffix is an underscore and the number, put before the extension. The label is shortened
// from its end only as far as needed to keep label and suffix within eight characters; repetition
// 0 leaves the name alone.
TEST_P(RepetitionSuffix, KeepsTheEightDotThreeForm) {
    char name[kProductNameSize];
    std::snprintf(name, sizeof name, "%s", GetParam().name);
    apply_repetition_suffix(name, GetParam().rep);
    EXPECT_STREQ(name, GetParam().want);
}

// "08011512" with 3 loses two characters to make room for "_3", "MEAS01" with 3 fits as it is, and
// with 12 it loses one. The largest int makes a suffix of 11 characters, longer than eight by
// itself: the label disappears entirely, and the name still fits with its closing zero.
INSTANTIATE_TEST_SUITE_P(Names, RepetitionSuffix,
                         ::testing::Values(SuffixCase{"08011512.LWP", 3, "080115_3.LWP"},
                                           SuffixCase{"MEAS01.LWP", 3, "MEAS01_3.LWP"},
                                           SuffixCase{"MEAS01.LWP", 12, "MEAS0_12.LWP"},
                                           SuffixCase{"08011512.LWP", 0, "08011512.LWP"},
                                           SuffixCase{"ABCDEFGHIJK.LWP", 2147483647, "_2147483647.LWP"}));

struct AngleCase {
    float elevation, azimuth, combined;
};

class CombinedAngle : public ::testing::TestWithParam<AngleCase> {};

// The comparison is exact in float, so a change in the order of the arithmetic can fail here
// through rounding alone.
TEST_P(CombinedAngle, PacksElevationAndAzimuth) {
    EXPECT_EQ(combine_ElevAzi(GetParam().elevation, GetParam().azimuth), GetParam().combined);
}

// The code is azimuth * 1000 plus the size of the elevation, with the elevation's sign on the
// whole: -30 at 180 gives -180030, and 19.2 at 359.9 gives 359900 + 19.2 = 359919.2. At azimuth 0
// the elevation is left unchanged.
INSTANTIATE_TEST_SUITE_P(Angles, CombinedAngle,
                         ::testing::Values(AngleCase{30.0f, 180.0f, 180030.0f}, AngleCase{90.0f, 0.0f, 90.0f},
                                           AngleCase{-5.4f, 0.0f, -5.4f}, AngleCase{-30.0f, 180.0f, -180030.0f},
                                           AngleCase{19.2f, 359.9f, 359919.2f}));

}  // namespace
