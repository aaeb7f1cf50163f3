// The label of a file interval's product files: the interval's hour, day,
// month and year of the century, two digits each, in one of fourteen forms.
#include <cstdio>

#include "datafiles/datafiles.h"

namespace {

enum Field { kHour, kDay, kMonth, kYear };

// One label form: its format and the fields in the order printed.
struct LabelForm {
    const char* format;
    int fields;  // 3 or 4
    Field order[4];
};

constexpr LabelForm kLabelForms[] = {
    {"%02d_%02d_%02d", 3, {kHour, kDay, kMonth, kYear}},         // 0
    {"%02d-%02d-%02d", 3, {kHour, kDay, kMonth, kYear}},         // 1
    {"%02d:%02d:%02d", 3, {kHour, kDay, kMonth, kYear}},         // 2
    {"%02d_%02d_%02d", 3, {kHour, kMonth, kDay, kYear}},         // 3
    {"%02d-%02d-%02d", 3, {kHour, kMonth, kDay, kYear}},         // 4
    {"%02d:%02d:%02d", 3, {kHour, kMonth, kDay, kYear}},         // 5
    {"%02d_%02d_%02d", 3, {kMonth, kDay, kHour, kYear}},         // 6
    {"%02d-%02d-%02d", 3, {kMonth, kDay, kHour, kYear}},         // 7
    {"%02d:%02d:%02d", 3, {kMonth, kDay, kHour, kYear}},         // 8
    {"%02d%02d%02d%02d", 4, {kYear, kMonth, kDay, kHour}},       // 9
    {"%02d%02d%02d%02d", 4, {kYear, kHour, kDay, kMonth}},       // 10
    {"%02d%02d%02d%02d", 4, {kYear, kHour, kMonth, kDay}},       // 11
    {"%02d%02d%02d%02d", 4, {kHour, kDay, kMonth, kYear}},       // 12
    {"%02d%02d%02d%02d", 4, {kHour, kMonth, kDay, kYear}},       // 13
};
constexpr int kLabelFormCount = sizeof kLabelForms / sizeof kLabelForms[0];

// The label buffer: ActMeasFn and its kin hold 20 characters.
constexpr int kLabelSize = 20;

}  // namespace

// A mode outside the table leaves the label as it was.
void make_filename(char* label, int hour, int day, int month, int year, int mode) {
    if (mode < 0 || mode >= kLabelFormCount) return;
    const LabelForm& form = kLabelForms[mode];
    const int values[4] = {hour, day, month, year};
    int v[4];
    for (int i = 0; i < 4; ++i) v[i] = values[form.order[i]];
    if (form.fields == 3)
        std::snprintf(label, kLabelSize, form.format, v[0], v[1], v[2]);
    else
        std::snprintf(label, kLabelSize, form.format, v[0], v[1], v[2], v[3]);
}
