// rmxctl products on files the instrument's operations wrote: extracted from
// the archives, decoded, exported to NetCDF and opened with Debian's ncdump
// and python3-netcdf4; bad files end with a message naming file and offset.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "acquisition/acquisition.h"
#include "core/binary_file.h"
#include "core/core.h"
#include "datafiles/datafiles.h"
#include "definitions/definitions.h"
#include "engine/engine.h"
#include "hostpc/product_decoder.h"
#include "tests/datafiles/product_fixture.h"
#include "tests/support/rmxctl_run.h"

namespace {

using rmx_test::run_command;

// Writes archives with the instrument's own file functions, then runs rmxctl on them as a separate
// program and checks its exit status and output. The files the tool produces go through out() into
// the fixture's root directory, which is also what the Python checks get as their argument.
class ProductTools : public rmx_test::ProductDrive {
protected:
    std::string rmxctl(const std::string& args) { return rmx_test::rmxctl_path() + " products " + args; }
    std::string data_dir() { return path("C:\\RMX\\RMXDATA"); }

    // Two hourly files of LWP, IWV and BRT, local time.
    void write_products() {
        // These globals are set before the files are generated; the exported files are later
        // expected to show 31.4 GHz and retrieval type 1.
        BRTFreqAnz = 2;
        BRTFreq[0] = 22.24f, BRTFreq[1] = 31.4f;
        LWPRetrieval = 1;
        for (int hour = 0; hour < 2; ++hour) {
            // The file label is 240305 followed by the hour, giving 24030514 and 24030515.
            std::snprintf(ActMeasFn, sizeof ActMeasFn, "240305%02d", 14 + hour);
            generate_LWP_file();
            generate_IWV_file();
            generate_BRT_file();
            for (int s = 0; s < 3; ++s) {
                // The second file continues the time of the first, so the samples lie at 0, 1, 2,
                // 3600, 3601 and 3602 seconds.
                int t = 3600 * hour + s;
                // The LWP sample function takes no angle argument; it is handed over in this
                // global, which therefore has to be set before the sample is added.
                LWPWinkel = combine_ElevAzi(30.0f, 180.0f);
                // Hour and second can be read from the value: hour 1, second 1 gives 101. Only the
                // middle sample of each file has the rain flag.
                add_sample_to_LWP_file(100.0f * hour + s, t, s == 1);
                add_sample_to_IWV_file(15.0f + s, t, 0);
                // The combined angle follows the last channel, so the array is one longer than
                // BRTFreqAnz.
                const float tb[3] = {40.0f + s, 20.0f + hour, combine_ElevAzi(90.0f, 0.0f)};
                add_sample_to_BRT_file(tb, t, 0);
            }
            close_LWP_file(0);
            close_IWV_file(0);
            close_BRT_file(0);
        }
    }

    std::string out(const std::string& name) { return root() + "/" + name; }
};

TEST_F(ProductTools, ListsExtractsAndDecodesArchivedFiles) {
    write_products();
    rmx_test::ToolRun list = run_command(rmxctl("list " + data_dir()));
    ASSERT_EQ(list.status, 0) << list.out;
    EXPECT_NE(list.out.find("24030514.LWP"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("24030515.BRT"), std::string::npos) << list.out;

    rmx_test::ToolRun ex = run_command(rmxctl("extract " + data_dir() + "/LWP 24030515.LWP -o " + out("b.LWP")));
    ASSERT_EQ(ex.status, 0) << ex.out;
    rmx_test::ToolRun csv = run_command(rmxctl("decode " + out("b.LWP") + " --csv"));
    ASSERT_EQ(csv.status, 0) << csv.out;
    // Time, rain flag, value and combined angle of the second hour's middle sample. The angle
    // 180030 is azimuth 180 times 1000 plus elevation 30.
    EXPECT_NE(csv.out.find("3601,1,101,180030"), std::string::npos) << csv.out;
    rmx_test::ToolRun json = run_command(rmxctl("decode " + out("b.LWP") + " --json"));
    // The largest of this file's values 100, 101 and 102; the first hour's file does not enter
    // into it.
    EXPECT_NE(json.out.find("\"chart_max\": 102"), std::string::npos) << json.out;
    // A name that is not in the archive must give a failing exit status.
    rmx_test::ToolRun missing = run_command(rmxctl("extract " + data_dir() + "/LWP 99999999.LWP"));
    EXPECT_NE(missing.status, 0);
}

TEST_F(ProductTools, ExportsNetcdfThatNcdumpAndPythonOpen) {
    write_products();
    std::string files[3] = {"LWP", "IWV", "BRT"};
    for (const std::string& t : files) {
        for (const char* label : {"24030514", "24030515"}) {
            std::string name = std::string(label) + "." + t;
            // Here extract gets the data directory itself, while the test above gives it the path
            // of one archive without extension; both forms have to work.
            ASSERT_EQ(run_command(rmxctl("extract " + data_dir() + " " + name + " -o " + out(name))).status, 0) << name;
        }
        // Both hours go into one file, in the order given, which makes six samples on the time
        // dimension.
        rmx_test::ToolRun nc = run_command(rmxctl("netcdf " + out("24030514." + t) + " " + out("24030515." + t) + " -o " +
                                                  out(t + ".nc")));
        ASSERT_EQ(nc.status, 0) << nc.out;
    }
    rmx_test::ToolRun dump = run_command("ncdump -h " + out("BRT.nc"));
    ASSERT_EQ(dump.status, 0) << dump.out;
    EXPECT_NE(dump.out.find("float tb(time, frequency)"), std::string::npos) << dump.out;
    EXPECT_NE(dump.out.find("time:units = \"seconds since 2001-01-01 00:00:00\""), std::string::npos) << dump.out;
    EXPECT_NE(dump.out.find(":Conventions = \"CF-1.8\""), std::string::npos) << dump.out;

    std::string script = out("check.py");
    // The stream is a temporary, closed at the end of this statement, so the script is complete on
    // disk before Python starts. Index 4 in the script is hour 1, second 1: brightness
    // temperatures 40 + 1 and 20 + 1. The chart limits must span both files, hence 0 to 102 for
    // LWP.
    std::ofstream(script) << R"(import sys
from netCDF4 import Dataset
d = sys.argv[1]
lwp = Dataset(d + "/LWP.nc")
assert lwp.dimensions["time"].size == 6, lwp.dimensions
assert list(lwp["time"][:]) == [0, 1, 2, 3600, 3601, 3602], lwp["time"][:]
assert lwp["time"].calendar == "standard"
assert lwp["time"].time_reference == "local"
assert lwp["lwp"].units == "g m-2"
assert lwp["lwp"].standard_name == "atmosphere_mass_content_of_cloud_liquid_water"
assert list(lwp["lwp"][:]) == [0, 1, 2, 100, 101, 102], lwp["lwp"][:]
assert list(lwp["rain_flag"][:]) == [0, 1, 0, 0, 1, 0]
assert list(lwp["elevation"][:]) == [30.0] * 6 and list(lwp["azimuth"][:]) == [180.0] * 6
assert lwp.retrieval_type == 1
assert float(lwp.chart_max) == 102.0 and float(lwp.chart_min) == 0.0
assert lwp.file_names == "24030514.LWP 24030515.LWP", lwp.file_names
iwv = Dataset(d + "/IWV.nc")
assert iwv["iwv"].units == "kg m-2" and list(iwv["iwv"][:3]) == [15, 16, 17]
brt = Dataset(d + "/BRT.nc")
assert brt["tb"].shape == (6, 2) and brt["tb"].units == "K"
assert abs(brt["frequency"][1] - 31.4) < 1e-5 and brt["frequency"].units == "GHz"
assert list(brt["tb"][4, :]) == [41.0, 21.0], brt["tb"][4, :]
assert list(brt["elevation"][:]) == [90.0] * 6
assert list(brt.chart_min) == [40.0, 20.0] and list(brt.chart_max) == [42.0, 21.0]
print("ok")
)";
    rmx_test::ToolRun py = run_command("/usr/bin/python3 " + script + " " + root());
    EXPECT_EQ(py.status, 0) << py.out;
    // The script prints this only after its last assertion, so it shows that the checks ran to the
    // end.
    EXPECT_NE(py.out.find("ok"), std::string::npos) << py.out;

    // Files of different types cannot share one export, and the message has to name the file that
    // does not fit the first.
    rmx_test::ToolRun mixed = run_command(rmxctl("netcdf " + out("24030514.LWP") + " " + out("24030514.IWV") + " -o " + out("x.nc")));
    EXPECT_NE(mixed.status, 0);
    EXPECT_NE(mixed.out.find("24030514.IWV"), std::string::npos) << mixed.out;
}

// The records of a scan: every sample at its own elevation and azimuth,
// below the horizon and at azimuths with tenths of a degree too.
TEST_F(ProductTools, ExportsThePointingOfEverySampleOfAScan) {
    struct Position {
        float elevation, azimuth;
    };
    // Covers zenith, a fraction of a degree in elevation, an azimuth just below the full circle, a
    // negative elevation, and tenths in both angles at once.
    const Position scan[] = {{90.0f, 0.0f}, {45.6f, 0.0f}, {30.0f, 359.9f}, {-10.0f, 180.0f}, {5.4f, 12.3f}};
    BRTFreqAnz = 1;
    BRTFreq[0] = 22.24f;
    // The label becomes the file name, so the archives hold SCAN.LWP and SCAN.BRT.
    std::snprintf(ActMeasFn, sizeof ActMeasFn, "SCAN");
    generate_LWP_file();
    generate_BRT_file();
    int t = 0;
    for (const Position& p : scan) {
        // Set anew for every sample, because the angle belongs to the record and not to the file.
        LWPWinkel = combine_ElevAzi(p.elevation, p.azimuth);
        add_sample_to_LWP_file(10.0f, t, 0);
        // One channel followed by the angle, matching BRTFreqAnz = 1.
        const float tb[2] = {30.0f, combine_ElevAzi(p.elevation, p.azimuth)};
        add_sample_to_BRT_file(tb, t, 0);
        ++t;
    }
    close_LWP_file(0);
    close_BRT_file(0);
    for (const char* type : {"LWP", "BRT"}) {
        const std::string name = std::string("SCAN.") + type;
        ASSERT_EQ(run_command(rmxctl("extract " + data_dir() + " " + name + " -o " + out(name))).status, 0) << name;
        rmx_test::ToolRun nc = run_command(rmxctl("netcdf " + out(name) + " -o " + out(std::string(type) + ".nc")));
        ASSERT_EQ(nc.status, 0) << nc.out;
    }
    std::string script = out("scan.py");
    // The script rounds to three decimals before comparing, because the angles are stored as
    // floats and 45.6 or 359.9 has no exact binary form.
    std::ofstream(script) << R"(import sys
from netCDF4 import Dataset
for t in ("LWP", "BRT"):
    d = Dataset(sys.argv[1] + "/" + t + ".nc")
    e = [round(float(x), 3) for x in d["elevation"][:]]
    a = [round(float(x), 3) for x in d["azimuth"][:]]
    assert e == [90.0, 45.6, 30.0, -10.0, 5.4], (t, e)
    assert a == [0.0, 0.0, 359.9, 180.0, 12.3], (t, a)
print("ok")
)";
    rmx_test::ToolRun py = run_command("/usr/bin/python3 " + script + " " + root());
    EXPECT_EQ(py.status, 0) << py.out;
    EXPECT_NE(py.out.find("ok"), std::string::npos) << py.out;
}

// ---- Bad files ---------------------------------------------------------------------

std::vector<std::uint8_t> lwp_bytes(int records) {
    // A header of 24 bytes and 13 bytes per record, all zero except the magic number and the
    // sample count set below: one record makes 37 bytes.
    std::vector<std::uint8_t> b(24 + 13 * static_cast<std::size_t>(records), 0);
    binfile::store_u32(b.data(), 934501978);
    binfile::store_u32(b.data() + 4, static_cast<std::uint32_t>(records));
    return b;
}

TEST(ProductDecoder, BadFilesNameTheOffsetAndWhatWasExpected) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        long offset;
        const char* expected;
    };
    std::vector<std::uint8_t> truncated = lwp_bytes(2);
    // Leaves 49 of the 50 bytes that two records need. The error is expected at 24, where the
    // records begin, not at the missing byte.
    truncated.pop_back();
    std::vector<std::uint8_t> wrong_magic = lwp_bytes(0);
    wrong_magic[0] ^= 1;
    std::vector<std::uint8_t> too_many = lwp_bytes(1);
    // The header now claims 1000 records while the bytes of only one follow.
    binfile::store_u32(too_many.data() + 4, 1000);
    std::vector<std::uint8_t> trailing = lwp_bytes(1);
    // The extra byte stands at 24 + 13 = 37, the offset the error has to give.
    trailing.push_back(0);
    std::vector<std::uint8_t> tpc(28, 0);
    binfile::store_u32(tpc.data(), 780798065);
    // The largest signed 32-bit value as altitude count. The sample count stays 0, and the file
    // must be refused all the same.
    binfile::store_u32(tpc.data() + 24, 0x7fffffff);
    const Case cases[] = {
        {"empty", {}, 0, "the magic number"},
        {"truncated record", truncated, 24, "2 records of 13 bytes"},
        {"wrong magic", wrong_magic, 0, "the magic number of a product file, found"},
        {"count larger than bytes", too_many, 24, "1000 records"},
        {"bytes after the records", trailing, 37, "the end of the file"},
        {"altitude count out of range", tpc, 24, "the number of altitudes between 0 and 100"},
    };
    for (const Case& c : cases) {
        try {
            // Every case is given the same name, even the one with an altitude count, so the type
            // has to be recognised from the magic number and not from the extension.
            hostpc::decode_product(c.bytes, "F.LWP");
            ADD_FAILURE() << c.what << ": decoded";
        } catch (const hostpc::ProductError& e) {
            // The offset is checked apart from the text, since ProductError carries it as a value
            // of its own.
            EXPECT_EQ(e.offset(), c.offset) << c.what << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << c.what << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find("F.LWP"), std::string::npos) << e.what();
        }
    }
}

TEST_F(ProductTools, DecodeOfABadFileExitsNonZeroWithTheMessage) {
    std::vector<std::uint8_t> bad = lwp_bytes(0);
    // Byte 4 is where the count starts, so the error is expected there and not at the end of the
    // file.
    bad.resize(5);  // the magic and one byte of the count
    std::ofstream(out("bad.LWP"), std::ios::binary).write(reinterpret_cast<const char*>(bad.data()), 5);
    rmx_test::ToolRun r = run_command(rmxctl("decode " + out("bad.LWP")));
    // A damaged file ends with status 4, in decode as well as in list below.
    EXPECT_EQ(r.status, 4) << r.out;
    EXPECT_NE(r.out.find("bad.LWP: at byte 4: expected the sample count"), std::string::npos) << r.out;
    // The length is given explicitly because a string built from the literal alone would stop at
    // its first zero byte. The four bytes are a count of 2 with no entries behind it, so the error
    // is expected at byte 4.
    std::ofstream(out("bad.FN"), std::ios::binary) << std::string("\x02\0\0\0", 4);
    // The index is accompanied by an empty data file, so that the missing entries are what list
    // reports.
    std::ofstream(out("bad.DAT"), std::ios::binary) << "";
    r = run_command(rmxctl("list " + out("bad.FN")));
    EXPECT_EQ(r.status, 4) << r.out;
    EXPECT_NE(r.out.find("at byte 4: expected 2 entries"), std::string::npos) << r.out;
}


// Every type exports, with its variable on its dimensions.
struct ExportCase {
    const char* ext;
    // A plain function pointer: the lambdas in the table can be stored here only as long as they
    // capture nothing.
    void (*write)();
    const char* variable;  // as ncdump -h prints its declaration
};

// Shared sample data for the writers that take a pointer. The elements after the twelfth are zero.
// It must stay at least as long as what a writer reads for the counts set in its case.
const float kValues[64] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// Each entry writes one file with a single sample. Counts of frequencies, altitudes or angles are
// globals and have to be set before the file is generated. The first column is the type's file
// extension, which can differ from the function names: MET is written by the SENS functions, OLC
// by the O2L ones.
const ExportCase kExports[] = {
    {"LWP", [] { generate_LWP_file(); add_sample_to_LWP_file(1, 0, 0); close_LWP_file(0); }, "float lwp(time)"},
    {"IWV", [] { generate_IWV_file(); add_sample_to_IWV_file(1, 0, 0); close_IWV_file(0); }, "float iwv(time)"},
    {"ATN", [] { ATNFreqAnz = 2; generate_ATN_file(); add_sample_to_ATN_file(kValues, 0, 0); close_ATN_file(0); },
     "float atmosphere_attenuation(time, frequency)"},
    {"HKD", [] { HKDef = 63; DigFlags = 0x7fffffff; generate_HKD_file(); add_sample_to_HKD_file(0); close_HKD_file(0); },
     "int status_flags(time)"},
    {"MET", [] { generate_SENS_file(); add_sample_to_SENS_file(kValues, 0, 0); close_SENS_file(0); },
     "float relative_humidity_surface(time)"},
    {"OLC", [] { O2LFreqAnz = 2; generate_O2L_file(); add_sample_to_O2L_file(kValues, 0, 0); close_O2L_file(0); },
     "float tb(time, frequency)"},
    {"TPC", [] { TPAltAnz = 3; generate_TPC_file(); add_sample_to_TPC_file(kValues, 0, 0); close_TPC_file(0); },
     "float temperature(time, altitude)"},
    {"LPR", [] { LWProfAltAnz = 3; generate_LPR_file(); add_sample_to_LPR_file(kValues, 0, 0); close_LPR_file(0); },
     "float liquid_water_content(time, altitude)"},
    {"TPB", [] { TPBAltAnz = 3; generate_TPB_file(); add_sample_to_TPB_file(kValues, 0, 0); close_TPB_file(0); },
     "float temperature(time, altitude)"},
    {"WVL", [] { WVLFreqAnz = 2; generate_WVL_file(); add_sample_to_WVL_file(kValues, 0, 0); close_WVL_file(0); },
     "float tb(time, frequency)"},
    {"BRT", [] { BRTFreqAnz = 2; generate_BRT_file(); add_sample_to_BRT_file(kValues, 0, 0); close_BRT_file(0); },
     "float tb(time, frequency)"},
    {"HPC",
     [] {
         // This type gets two sample calls for the same time, one for each profile. The variable
         // looked for is the relative humidity, which belongs to the second.
         HPAltAnz = 2;
         generate_HPC_file(1);
         add_sample_to_HPC_file(kValues, 0, 0);
         add_sample_to_RHPC_file(kValues, 0, 0);
         close_HPC_file(0, 1);
     },
     "float relative_humidity(time, altitude)"},
    {"IRT", [] { generate_IRT_file(); add_sample_to_IRT_file(1, 0, 0); close_IRT_file(0); }, "float ir_temperature(time)"},
    {"CBH", [] { generate_CBH_file(); add_sample_to_CBH_file(1, 0, 0); close_CBH_file(0); }, "float cloud_base_height(time)"},
    {"BLB",
     [] {
         // Two frequencies at two angles, which gives this variable a third dimension.
         BLBFreqanz = 2;
         BLScanAngAnz = 2;
         generate_BLB_file();
         add_sample_to_BLB_file(kValues, 0, 0);
         close_BLB_file(0);
     },
     "float tb(time, frequency, elevation)"},
    {"LV0",
     [] {
         // The total must equal the sum of both receivers: 2 + 1 = 3.
         Rec1FreqAnz = 2, Rec2FreqAnz = 1, MyFreqAnz = 3;
         generate_LV0_file();
         add_sample_to_LV0_file();
         close_LV0_file(0);
     },
     "float detector_voltage(time, frequency)"},
};

// Joins the archive fixture with a test parameter, so every type gets a fixture of its own.
class ProductExport : public ProductTools, public ::testing::WithParamInterface<ExportCase> {};

TEST_P(ProductExport, EveryTypeOpensWithNcdump) {
    const ExportCase& c = GetParam();
    // The label is not set in this test, so the extraction below relies on ActMeasFn already being
    // 24030514 when the file is written.
    c.write();
    std::string name = std::string("24030514.") + c.ext;
    ASSERT_EQ(run_command(rmxctl("extract " + data_dir() + " " + name + " -o " + out(name))).status, 0);
    rmx_test::ToolRun nc = run_command(rmxctl("netcdf " + out(name) + " -o " + out("x.nc")));
    ASSERT_EQ(nc.status, 0) << nc.out;
    rmx_test::ToolRun dump = run_command("ncdump -h " + out("x.nc"));
    ASSERT_EQ(dump.status, 0) << dump.out;
    EXPECT_NE(dump.out.find(c.variable), std::string::npos) << dump.out;
    // The type stored in the exported file has to match the extension it was written under.
    EXPECT_NE(dump.out.find(":product_type = \"" + std::string(c.ext) + "\""), std::string::npos) << dump.out;
}

// The extension becomes the last part of the test's name, so a failure shows its type. GoogleTest
// requires these names to be unique and made of letters, digits or underscores, which also applies
// to any extension added to the table.
INSTANTIATE_TEST_SUITE_P(SixteenTypes, ProductExport, ::testing::ValuesIn(kExports),
                         [](const auto& info) { return std::string(info.param.ext); });

}  // namespace
