// The definition files as files (check_for_Ms, check_and_remove_Ms) and the
// list of the host's names for them, F_NAMES.MDF.
#include <gtest/gtest.h>

#include <string>

#include "definitions/definitions.h"
#include "engine/engine.h"
#include "platform/platform.h"
#include "tests/core/test_files.h"
#include "tests/definitions/definition_fixture.h"
#include "tests/support/simulated_instrument.h"

namespace {

using rmx_test::file_bytes;
using rmx_test::le_int;
using rmx_test::put_file;

constexpr const char kNames[] = "C:\\RMX\\F_NAMES.MDF";

class DefinitionFiles : public rmx_test::SimulatedInstrument {
protected:
    void SetUp() override {
        rmx_test::SimulatedInstrument::SetUp();
        // The definition state is global and outlives a test, so it is reset each time, after the
        // base class has done its own setup.
        rmx_test::reset_definition_state();
    }
};

TEST_F(DefinitionFiles, DefinitionsAreFoundAndRemovedByNumber) {
    put_file("C:\\RMX\\M1", "x");
    put_file("C:\\RMX\\M2", "y");
    // M12 begins like M1, so it shows that the whole number is matched, and it lies beyond the gap
    // at 3.
    put_file("C:\\RMX\\M12", "z");
    EXPECT_EQ(check_for_Ms(1), 1);
    EXPECT_EQ(check_for_Ms(2), 1);
    EXPECT_EQ(check_for_Ms(3), 0);
    EXPECT_EQ(check_for_Ms(12), 1);

    // Deleting all: n = 1, 2, ... while a file was there.
    int n = 1;
    while (check_and_remove_Ms(n)) ++n;
    // Files 1 and 2 are removed; number 3 finds none, returns 0 and ends the loop.
    EXPECT_EQ(n, 3);
    EXPECT_EQ(check_for_Ms(1), 0);
    EXPECT_EQ(check_for_Ms(2), 0);
    EXPECT_EQ(check_for_Ms(12), 1);  // not in the unbroken sequence
    EXPECT_EQ(check_and_remove_Ms(1), 0);
}

TEST_F(DefinitionFiles, NameListIsWrittenWithLengthsIncludingTheZeroAndReadBack) {
    MDFAnz = 2;
    std::snprintf(MDFs[0], sizeof MDFs[0], "lwp_iwv.toml");
    std::snprintf(MDFs[1], sizeof MDFs[1], "B");
    store_MDF_names();
    // The layout is the count, then for each name its length and its bytes. "lwp_iwv.toml" has 12
    // characters and is stored with length 13.
    EXPECT_EQ(file_bytes(kNames),
              le_int(2) + le_int(13) + std::string("lwp_iwv.toml\0", 13) + le_int(2) + std::string("B\0", 2));

    MDFAnz = 0;
    // The arrays are emptied so that the names checked below can only have come from the file.
    MDFs[0][0] = MDFs[1][0] = '\0';
    CurMDF = 4;
    check_for_MDF_files();
    EXPECT_EQ(MDFAnz, 2);
    EXPECT_STREQ(MDFs[0], "lwp_iwv.toml");
    EXPECT_STREQ(MDFs[1], "B");
    EXPECT_EQ(CurMDF, 4);  // only a missing list resets it
}

TEST_F(DefinitionFiles, MissingNameListMeansNoDefinitions) {
    MDFAnz = 5;
    CurMDF = 2;
    check_for_MDF_files();
    EXPECT_EQ(MDFAnz, 0);
    EXPECT_EQ(CurMDF, -1);
}

TEST_F(DefinitionFiles, NameListBeyondItsArraysIsTakenAsFarAsItFits) {
    struct Case {
        const char* what;
        std::string bytes;
        int count;
        std::string first, last;
    };
    // The names repeat from N0 to N9, so the twentieth, index 19, is N9 again.
    std::string many = le_int(25);
    for (int i = 0; i < 25; ++i) many += le_int(3) + "N" + std::to_string(i % 10) + std::string(1, '\0');
    const std::string long_name(150, 'L');
    // A name that is too long must still be passed over in full, or the length of "OK" would be
    // read from the middle of the L's. A name cut off by the end of the file, or one with a
    // negative length, ends the list, and the count covers only the names before it.
    const Case cases[] = {
        {"25 names: the first 20", many, 20, "N0", "N9"},
        {"a name of 150 characters keeps 99",
         le_int(2) + le_int(151) + long_name + std::string(1, '\0') + le_int(3) + std::string("OK\0", 3), 2,
         std::string(99, 'L'), "OK"},
        {"ends inside the second name", le_int(3) + le_int(3) + std::string("AB\0", 3) + le_int(9) + "CD", 1, "AB",
         "AB"},
        {"a negative length", le_int(2) + le_int(-4) + "XYZ", 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Names left from the case before could otherwise satisfy the comparison.
        std::memset(MDFs, 0, sizeof MDFs);
        put_file(kNames, c.bytes);
        check_for_MDF_files();
        EXPECT_EQ(MDFAnz, c.count);
        // With a count of 0 the last name would be at index -1.
        if (c.count > 0) {
            EXPECT_EQ(std::string(MDFs[0]), c.first);
            EXPECT_EQ(std::string(MDFs[c.count - 1]), c.last);
        }
    }
}

// A flash disk of 4 kB, filled to the last kB before the list is written.
class FullDriveNameList : public DefinitionFiles {
protected:
    void configure(platform::Options& options) override { options.disk_kb = 4; }
};

TEST_F(FullDriveNameList, NameListThatCannotBeWrittenIsNotKeptAndShowsOnTheFaultRow) {
    // The filler takes all 4 * 1024 bytes, so not even the count of the list finds room.
    put_file("C:\\RMX\\FILLER", std::string(4 * 1024, 'x'));
    MDFAnz = 2;
    std::snprintf(MDFs[0], sizeof MDFs[0], "first");
    std::snprintf(MDFs[1], sizeof MDFs[1], "second");
    // A failed write returns false, leaves no partial file behind and sets the count to 0.
    EXPECT_FALSE(store_MDF_names());
    EXPECT_FALSE(platform::file_exists(kNames));
    EXPECT_EQ(MDFAnz, 0);
    EXPECT_EQ(platform::console_row(kDefinitionMessageRow), rmx_test::padded("F_NAMES.MDF cannot be written"));

    // With room again the list is written.
    platform::remove_file("C:\\RMX\\FILLER");
    // Only the count has to be set again; the sizes below show that both names are still in their
    // arrays.
    MDFAnz = 2;
    EXPECT_TRUE(store_MDF_names());
    // The count, then length and text with its zero for "first" (4 + 6) and "second" (4 + 7): 25
    // bytes.
    EXPECT_EQ(file_bytes(kNames).size(), 4u + 4u + 6u + 4u + 7u);
}

}  // namespace
