// The control and calibration commands: the family "V" and, routed on the
// second character, its sub-families "VX", "VY", "VZ", "VA", "VB" and "VC"
// (of which "VC7" is the upload of measurement definitions). Each compares
// the whole code with its own; a code it does not know is ignored without an
// answer.
#include <string_view>

#include "definitions/definitions.h"
#include "host/host.h"

namespace {

// "VX1" .. "VX6".
void VXTree(std::string_view) {}
// "VY1", "VY3", "VY5".
void VYTree(std::string_view) {}
// "VZ1", "VZ3" .. "VZ5".
void VZTree(std::string_view) {}
// "VA1", "VA2".
void VATree(std::string_view) {}
// "VB5", "VB7".
void VBTree(std::string_view) {}

// "VC1" .. "VC9". "VC7" receives a batch of measurement definitions and
// writes them as M1, M2, ...
void VCTree(std::string_view code) {
    if (code == "VC7") {
        upload_measurement_definitions();
    }
}

}  // namespace

void VTree(const char* code) {
    const std::string_view c(code);
    switch (c.size() > 1 ? c[1] : '\0') {
    case 'X': VXTree(c); return;
    case 'Y': VYTree(c); return;
    case 'Z': VZTree(c); return;
    case 'A': VATree(c); return;
    case 'B': VBTree(c); return;
    case 'C': VCTree(c); return;
    default: break;
    }
    // "V1", "V3" .. "V6" of the family itself.
}
