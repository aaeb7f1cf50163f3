// The label of a file interval's product files in each of its forms.
#include <gtest/gtest.h>

#include <cstring>

#include "datafiles/datafiles.h"

namespace {

struct LabelCase {
    int mode;
    const char* label;  // 14 h on 5 March 2024
};

// The arguments are hour, day, month, year. Modes 0 to 8 leave out the year and differ in order
// and separator; modes 9 to 13 run all four together, two digits each. Mode 9 puts the year first
// and the hour last, so its labels sort by time within a century.
class FileLabel : public ::testing::TestWithParam<LabelCase> {};

TEST_P(FileLabel, FormsTheLabelOfItsMode) {
    // The text put in beforehand shows whether a mode wrote anything at all.
    char label[20] = "previous";
    make_filename(label, 14, 5, 3, 24, GetParam().mode);
    EXPECT_STREQ(label, GetParam().label);
}

INSTANTIATE_TEST_SUITE_P(Modes, FileLabel,
                         ::testing::Values(LabelCase{0, "14_05_03"}, LabelCase{1, "14-05-03"}, LabelCase{2, "14:05:03"},
                                           LabelCase{3, "14_03_05"}, LabelCase{4, "14-03-05"}, LabelCase{5, "14:03:05"},
                                           LabelCase{6, "03_05_14"}, LabelCase{7, "03-05-14"}, LabelCase{8, "03:05:14"},
                                           LabelCase{9, "24030514"}, LabelCase{10, "24140503"},
                                           LabelCase{11, "24140305"}, LabelCase{12, "14050324"},
                                           LabelCase{13, "14030524"},
                                           // A mode outside the forms keeps the label.
                                           LabelCase{14, "previous"}, LabelCase{-1, "previous"}),
                         [](const auto& info) {
                             // Test names may not contain a minus sign, so mode -1 appears as
                             // Mode100.
                             return "Mode" + std::to_string(info.param.mode < 0 ? 100 : info.param.mode);
                         });

// Single digits and the zero hour must keep their leading zero: 25, 01, 01, 00.
TEST(FileLabelEdges, MidnightOfNewYearInModeNine) {
    char label[20] = "";
    make_filename(label, 0, 1, 1, 25, 9);
    EXPECT_STREQ(label, "25010100");
}

}  // namespace
