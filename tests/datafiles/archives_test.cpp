// The product archives: members listed and found by name, the mirror and the
// swap as the disk fills, the host's flush, and indexes that cannot be trusted.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "acquisition/acquisition.h"
#include "core/binary_file.h"
#include "core/core.h"
#include "datafiles/datafiles.h"
#include "engine/engine.h"
#include "hostpc/product_decoder.h"
#include "platform/platform.h"
#include "tests/core/test_files.h"
#include "tests/datafiles/product_fixture.h"

namespace {

namespace fs = std::filesystem;

// Stores one product under the given label through the same open, add and close calls a
// measurement makes. The label goes in first because the closed file is later found by it. The
// member takes 24 bytes plus 13 per record, so 3 records give 63 bytes and 0 records leave a
// 24-byte file.
void close_lwp_file(const char* label, int records) {
    std::snprintf(ActMeasFn, sizeof ActMeasFn, "%s", label);
    generate_LWP_file();
    for (int k = 0; k < records; ++k) add_sample_to_LWP_file(static_cast<float>(k), k, 0);
    close_LWP_file(0);
}

// Rebuilds the global listing with get_Dir_Data and keeps the names with the "M:" prefix that
// marks archive members, dropping plain files. The call replaces nomfiles and mlistfiles, so
// indexes taken from an earlier listing no longer hold.
std::vector<std::string> listed_members() {
    get_Dir_Data();
    std::vector<std::string> out;
    for (int k = 0; k < nomfiles; ++k) {
        if (std::strncmp(mlistfiles[k], "M:", 2) == 0) out.push_back(mlistfiles[k]);
    }
    return out;
}

TEST_F(ProductDriveTest, TenClosedFilesAreTenMembersFoundAndExtractable) {
    // The text is 10 bytes long, which total_size counts below. Plain files come ahead of archive
    // members in the listing, so this one takes index 0.
    std::ofstream(path("C:\\RMX\\RMXDATA\\ELEV.CAL")) << "plain file";
    for (int k = 0; k < 10; ++k) {
        char label[12];
        std::snprintf(label, sizeof label, "250101%02d", k);
        close_lwp_file(label, k + 1);
    }
    // An eleventh member without records: it must still be listed, although it is only 24 bytes
    // long.
    close_lwp_file("x", 0);
    get_Dir_Data();
    ASSERT_GE(nomfiles, 1);
    EXPECT_STREQ(mlistfiles[0], "ELEV.CAL");
    std::vector<std::string> members = listed_members();
    ASSERT_EQ(members.size(), 11u);
    // Members lie back to back in LWP.DAT, so each offset is the sum of the sizes before it: 0,
    // then 37, then 37 + 50 = 87.
    int expected_offset = 0;
    for (int k = 0; k < 10; ++k) {
        char entry[20];
        std::snprintf(entry, sizeof entry, "M:250101%02d.LWP", k);
        EXPECT_EQ(members[static_cast<std::size_t>(k)], entry);
        EXPECT_EQ(meas_file_size(entry), 24 + 13 * (k + 1));
        // get_meas_file_attributes overwrites the name it is given with the path of the data file
        // and returns the member's offset in it. The buffer is therefore a copy with room for the
        // path, and entry stays usable afterwards.
        char buffer[kArchivePathSize];
        std::snprintf(buffer, sizeof buffer, "%s", entry);
        EXPECT_EQ(get_meas_file_attributes(buffer, sizeof buffer), expected_offset);
        EXPECT_STREQ(buffer, "C:\\RMX\\RMXDATA\\LWP\\LWP.DAT");
        hostpc::ProductFile p = hostpc::decode_product(member_bytes(entry), entry);
        EXPECT_EQ(p.count, k + 1);
        expected_offset += 24 + 13 * (k + 1);
    }
    // Indexes point into the latest listing: 0 is ELEV.CAL with 10 bytes, 1 is the first member
    // with 24 + 13 bytes, 47 in all.
    int indexes[2] = {0, 1};
    EXPECT_EQ(total_size(2, indexes), 10 + 24 + 13);
    EXPECT_EQ(meas_file_size("M:25010199.LWP"), 0);
    // The host's own download sees the same members.
    hostpc::Archive a = hostpc::read_archive(path("C:\\RMX\\RMXDATA\\LWP\\LWP.FN"));
    ASSERT_EQ(a.members.size(), 11u);
    EXPECT_EQ(a.members[3].name, "25010103.LWP");
    EXPECT_EQ(a.members[3].size, 24 + 13 * 4);
}

TEST_F(ProductDriveTest, FlushEmptiesEveryArchiveAndMirror) {
    // Free space is always below a threshold this high, so closing a file also writes the mirror
    // and the flush has both copies to remove.
    StoreThreshold1 = 1 << 30;
    close_lwp_file("A", 1);
    generate_HKD_file();
    close_HKD_file(0);
    EXPECT_TRUE(platform::file_exists("C:\\RMX\\RMXDATA\\LWP\\LWP_M.FN"));
    flush_measurement_files();
    EXPECT_TRUE(listed_members().empty());
    // The product directories may remain after a flush; only regular files in them count as left
    // over.
    for (const auto& e : fs::recursive_directory_iterator(path("C:\\RMX\\RMXDATA"))) {
        EXPECT_FALSE(e.is_regular_file()) << e.path();
    }
}

// A flash disk that fills: mirrors below the first threshold, the mirror in
// place of the main archive below the second.
class FillingDisk : public rmx_test::ProductDrive {
protected:
    void configure(platform::Options& options) override { options.disk_kb = 3000; }
};

// Sixty files of 24 + 13 x 7000 = 91024 bytes are about 5300 kB, far more than the 3000 kB disk,
// so the loop can only finish within the limit if swaps release space on the way.
TEST_F(FillingDisk, MirrorsThenSwapsAndNeverOverfills) {
    StoreThreshold1 = 2000;
    StoreThreshold2 = 1000;
    bool mirrored = false, swapped = false;
    std::size_t most_members = 0;
    for (int k = 0; k < 60; ++k) {
        char label[12];
        std::snprintf(label, sizeof label, "F%07d", k);
        close_lwp_file(label, 7000);  // about 89 kB each
        // Looked up before swap_data, because a swap takes the mirror's index away.
        mirrored |= platform::file_exists("C:\\RMX\\RMXDATA\\LWP\\LWP_M.FN");
        std::size_t before = listed_members().size();
        most_members = std::max(most_members, before);
        swap_data();
        std::size_t after = listed_members().size();
        // A drop in the member count is the sign of a swap: the shorter mirror has taken the place
        // of the main archive.
        if (after < before) {
            swapped = true;
            EXPECT_FALSE(platform::file_exists("C:\\RMX\\RMXDATA\\LWP\\LWP_M.FN"));
            // The newest file survives in the former mirror.
            char entry[20];
            std::snprintf(entry, sizeof entry, "M:%s.LWP", label);
            EXPECT_GT(meas_file_size(entry), 0) << entry;
        }
        long long used = 0;
        for (const auto& e : fs::recursive_directory_iterator(root())) {
            // Sizes are rounded up to whole kB per file, so 1025 bytes count as 2 kB. The sum
            // covers the whole drive, not just the archive.
            if (e.is_regular_file()) used += static_cast<long long>((e.file_size() + 1023) / 1024);
        }
        ASSERT_LE(used, 3000) << "after file " << k;
    }
    EXPECT_TRUE(mirrored);
    EXPECT_TRUE(swapped);
    EXPECT_GT(most_members, 10u);
}

// ---- Indexes that cannot be trusted -------------------------------------------

void write_index(const std::string& host_path, const std::vector<std::uint8_t>& bytes) {
    // Opening the stream truncates the file, so each call replaces the previous index completely.
    std::ofstream(host_path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
}

// Builds one index entry: name length including the terminating zero, the name, the zero, offset
// and size, with the numbers as 4 little-endian bytes. "A.IWV" gives length 6 and 4 + 6 + 4 + 4 =
// 18 bytes. Nothing is checked, so a test can pass impossible values.
std::vector<std::uint8_t> entry_bytes(const std::string& name, std::int32_t offset, std::int32_t size) {
    std::vector<std::uint8_t> b;
    auto put = [&b](std::int32_t v) {
        // The shift works on the unsigned value, so a negative number keeps its bit pattern: -1
        // becomes four bytes of 0xFF.
        for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * k)));
    };
    put(static_cast<std::int32_t>(name.size() + 1));
    for (char c : name) b.push_back(static_cast<std::uint8_t>(c));
    b.push_back(0);
    put(offset);
    put(size);
    return b;
}

// The count is written as given and not derived from the entries, which lets a case claim more
// entries than follow, or a negative number.
std::vector<std::uint8_t> index_of(std::int32_t count, const std::vector<std::vector<std::uint8_t>>& entries) {
    std::vector<std::uint8_t> b(4);
    binfile::store_u32(b.data(), static_cast<std::uint32_t>(count));
    for (const auto& e : entries) b.insert(b.end(), e.begin(), e.end());
    return b;
}

TEST_F(ProductDriveTest, UntrustedIndexesYieldNotFound) {
    std::string dat = path("C:\\RMX\\RMXDATA\\IWV\\IWV.DAT");
    std::string fn = path("C:\\RMX\\RMXDATA\\IWV\\IWV.FN");
    // The data file is 100 bytes long, the limit the entries are held against: A.IWV ends at 60
    // and fits, while B.IWV at 60 with 41 bytes would end at 101.
    std::ofstream(dat, std::ios::binary) << std::string(100, 'x');
    struct Case {
        const char* what;
        std::vector<std::uint8_t> index;
        int members;
    };
    std::vector<std::uint8_t> good = entry_bytes("A.IWV", 0, 60);
    std::vector<std::uint8_t> truncated = index_of(1, {good});
    // The whole index is 4 + 18 = 22 bytes; without the last 3, the size field of its only entry
    // has a single byte left.
    truncated.resize(truncated.size() - 3);
    const Case cases[] = {
        {"count larger than the entries", index_of(5, {good}), 1},
        {"entry past the data file", index_of(2, {good, entry_bytes("B.IWV", 60, 41)}), 1},
        {"negative size", index_of(1, {entry_bytes("B.IWV", 0, -1)}), 0},
        {"truncated entry", truncated, 0},
        {"truncated count", {1, 0}, 0},
        {"negative count", index_of(-3, {good}), 0},
        {"unterminated name", index_of(1, {{5, 0, 0, 0, 'A', '.', 'I', 'W', 'V'}}), 0},
    };
    for (const Case& c : cases) {
        write_index(fn, c.index);
        EXPECT_EQ(static_cast<int>(listed_members().size()), c.members) << c.what;
        // Wherever a member is expected it is A.IWV, so a bad count or a bad later entry must not
        // cost the good entry before it.
        EXPECT_EQ(meas_file_size("M:A.IWV"), c.members ? 60 : 0) << c.what;
        EXPECT_EQ(meas_file_size("M:B.IWV"), 0) << c.what;
    }
    write_index(fn, index_of(1, {good}));
    EXPECT_EQ(meas_file_size("M:AIWV"), 0);      // no dot
    EXPECT_EQ(meas_file_size("A.IWV"), 0);       // not an archive entry
    EXPECT_EQ(meas_file_size("M:A.XYZ"), 0);     // no such type
    // The name with its terminating zero fills the 8 bytes exactly, and the data file's path needs
    // 27. Since 0 is also the true offset of A.IWV, the unchanged buffer is what shows the
    // refusal.
    char small[8] = "M:A.IWV";
    EXPECT_EQ(get_meas_file_attributes(small, sizeof small), 0);  // the path would not fit
    EXPECT_STREQ(small, "M:A.IWV");
    // A store after a damaged index continues after its last trusted entry.
    write_index(fn, index_of(7, {good}));
    std::snprintf(ActMeasFn, sizeof ActMeasFn, "%s", "NEXT");
    generate_IWV_file();
    close_IWV_file(0);
    EXPECT_EQ(meas_file_size("M:A.IWV"), 60);
    EXPECT_EQ(meas_file_size("M:NEXT.IWV"), 24);
    // The rewritten index must carry the real count of 2 and not build on the 7 claimed before.
    hostpc::Archive a = hostpc::read_archive(fn);
    EXPECT_EQ(a.members.size(), 2u);
}

TEST_F(ProductDriveTest, ListingStopsAtFiftyThousandNames) {
    // An empty data file is enough, as every entry has offset 0 and size 0 and so ends within it.
    std::ofstream(path("C:\\RMX\\RMXDATA\\HKD\\HKD.DAT"), std::ios::binary) << "";
    std::vector<std::uint8_t> index(4);
    binfile::store_u32(index.data(), 60000);
    for (int k = 0; k < 60000; ++k) {
        char name[16];
        std::snprintf(name, sizeof name, "%08d.HKD", k);
        std::vector<std::uint8_t> e = entry_bytes(name, 0, 0);
        index.insert(index.end(), e.begin(), e.end());
    }
    write_index(path("C:\\RMX\\RMXDATA\\HKD\\HKD.FN"), index);
    std::ofstream(path("C:\\RMX\\RMXDATA\\ELEV.CAL")) << "x";
    get_Dir_Data();
    EXPECT_EQ(nomfiles, kMaxListedFiles);
    EXPECT_STREQ(mlistfiles[0], "ELEV.CAL");
    // ELEV.CAL takes one of the 50000 places, leaving 49999 for members numbered from 0, so the
    // last one listed is 49998.
    EXPECT_STREQ(mlistfiles[kMaxListedFiles - 1], "M:00049998.HKD");
}

TEST_F(ProductDriveTest, SystemListingShowsPlainFilesOnly) {
    std::ofstream(path("C:\\RMX\\RAD.ID")) << "3";
    std::ofstream(path("C:\\RMX\\.hidden")) << "x";
    get_Dir_System();
    EXPECT_EQ(datasysflag, 1);
    ASSERT_EQ(nomfiles, 1);  // RMXDATA is a directory
    EXPECT_STREQ(mlistfiles[0], "RAD.ID");
    int index = 0;
    EXPECT_EQ(total_size(1, &index), 1);
    // Only index 0 exists in this listing; an index beyond it adds nothing to the total.
    int outside = 5;
    EXPECT_EQ(total_size(1, &outside), 0);
    EXPECT_EQ(file_size("C:\\RMX\\NOFILE"), 0);
}

}  // namespace

namespace {

TEST_F(ProductDriveTest, FailedWritesShowOnTheFaultRowAndNothingFalseIsStored) {
    // LV0.TMP cannot be created: the window keeps its 350 records, the 351st
    // is refused, and the file closes with what it holds.
    ASSERT_TRUE(platform::make_directory("C:\\RMX\\RMXDATA\\LV0.TMP"));
    Rec1FreqAnz = 1, Rec2FreqAnz = 0, MyFreqAnz = 1;
    generate_LV0_file();
    for (int k = 0; k < 360; ++k) add_sample_to_LV0_file();
    EXPECT_NE(platform::console_row(23).find("LV0.TMP write failed"), std::string::npos) << platform::console_row(23);
    close_LV0_file(0);
    EXPECT_EQ(hostpc::decode_product(member_bytes("M:24030514.LV0"), "LV0").count, kLV0WindowRecords);

    // The data file of an archive cannot be written: no index entry names it.
    ASSERT_TRUE(platform::make_directory("C:\\RMX\\RMXDATA\\IWV\\IWV.DAT"));
    generate_IWV_file();
    close_IWV_file(0);
    EXPECT_NE(platform::console_row(23).find("Archive write failed: C:\\RMX\\RMXDATA\\IWV\\IWV.DAT"), std::string::npos)
        << platform::console_row(23);
    EXPECT_EQ(meas_file_size("M:24030514.IWV"), 0);
    // The data is written before the index, so a failure there must leave no index file behind.
    EXPECT_FALSE(platform::file_exists("C:\\RMX\\RMXDATA\\IWV\\IWV.FN"));
}

TEST_F(ProductDriveTest, DataListingWithoutPlainFilesKeepsTheSelector) {
    std::ofstream(path("C:\\RMX\\RAD.ID")) << "3";
    // Sets the selector to 1 first, so that the check after get_Dir_Data can tell a kept value
    // from a newly set one.
    get_Dir_System();
    ASSERT_EQ(datasysflag, 1);
    generate_HKD_file();
    close_HKD_file(0);
    get_Dir_Data();
    EXPECT_EQ(datasysflag, 1);
    ASSERT_EQ(nomfiles, 1);
    EXPECT_STREQ(mlistfiles[0], "M:24030514.HKD");
}

}  // namespace

namespace {

// An index that cannot be written: the closed file's bytes are in the data
// file, but no entry names them, the fault row says so, and the next file
// closed into the archive is named at its own offset after them.
class IndexWriteFaults : public rmx_test::ProductDrive {
public:
    // Public access to path() for the fail and mend functions, which are not members of the
    // fixture.
    std::string host(const char* dos_path) const { return path(dos_path); }

protected:
    void configure(platform::Options& options) override { options.disk_kb = 3000; }
};

// One way to make the index write fail. fail runs before the first file is closed and mend before
// the second; name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
struct IndexFault {
    const char* name;
    void (*fail)(IndexWriteFaults& t);
    void (*mend)(IndexWriteFaults& t);
};

constexpr int kRecords = 380;                // 24 + 380 x 13 bytes: 5 kB on the disk
// 24 + 13 x 380 = 4964 bytes, which round up to 5 kB, the space the full-disk case leaves free.
constexpr int kFileBytes = 24 + 13 * kRecords;
constexpr char kFiller[] = "C:\\RMX\\FILLER";

class IndexWriteFaultCases : public IndexWriteFaults, public ::testing::WithParamInterface<IndexFault> {};

TEST_P(IndexWriteFaultCases, ShowOnTheFaultRowAndTheIndexNeverNamesMissingBytes) {
    const IndexFault& c = GetParam();
    c.fail(*this);
    close_lwp_file("LOST", kRecords);
    EXPECT_EQ(platform::console_row(23), rmx_test::padded("Archive write failed: C:\\RMX\\RMXDATA\\LWP\\LWP.FN"));
    EXPECT_TRUE(listed_members().empty());
    EXPECT_EQ(meas_file_size("M:LOST.LWP"), 0);
    // The bytes of the lost file stay in the data file; they are not cut off again when the index
    // fails.
    EXPECT_EQ(read_file("C:\\RMX\\RMXDATA\\LWP\\LWP.DAT").size(), static_cast<std::size_t>(kFileBytes));

    c.mend(*this);
    close_lwp_file("KEPT", 3);
    EXPECT_EQ(listed_members(), std::vector<std::string>{"M:KEPT.LWP"});
    char buffer[kArchivePathSize] = "M:KEPT.LWP";
    // The new offset must come from the length of the data file. Taken from the index, which names
    // nothing, it would be 0 and point at the lost file's bytes.
    EXPECT_EQ(get_meas_file_attributes(buffer, sizeof buffer), kFileBytes);
    hostpc::Archive a = hostpc::read_archive(path("C:\\RMX\\RMXDATA\\LWP\\LWP.FN"));
    ASSERT_EQ(a.members.size(), 1u);
    EXPECT_EQ(a.members[0].offset, kFileBytes);
    EXPECT_EQ(hostpc::decode_product(hostpc::extract_member(a, a.members[0]), "KEPT.LWP").count, 3);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IndexWriteFaultCases,
    ::testing::Values(
        IndexFault{"IndexPathIsADirectory",
                   [](IndexWriteFaults&) { ASSERT_TRUE(platform::make_directory("C:\\RMX\\RMXDATA\\LWP\\LWP.FN")); },
                   [](IndexWriteFaults& t) { fs::remove(t.host("C:\\RMX\\RMXDATA\\LWP\\LWP.FN")); }},
        // The disk holds the file's 5 kB and not a byte more: the new index
        // finds no room for its entry.
        IndexFault{"DiskFullAfterTheData",
                   [](IndexWriteFaults& t) {
                       // Measured when the case runs, since the fixture's own files already take
                       // space. More than 5 kB must be free, or the filler's size would not be
                       // positive.
                       const long free_kb = drive_free_space();
                       ASSERT_GT(free_kb, 5);
                       // The stream is a temporary that closes at the end of the statement, so the
                       // filler is completely written before the free space is read again.
                       std::ofstream(t.host(kFiller), std::ios::binary)
                           << std::string(static_cast<std::size_t>(free_kb - 5) * 1024, 'f');
                       ASSERT_EQ(drive_free_space(), 5);
                   },
                   [](IndexWriteFaults& t) { fs::remove(t.host(kFiller)); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
