// The instrument state commands: the family "M" and, routed on the second
// character, its sub-families "MC", "MD" (file management), "MS" (state and
// the list of measurement definitions) and "MT". Each compares the whole
// code with its own; a code it does not know is ignored without an answer.
#include <string>
#include <string_view>

#include "definitions/definitions.h"
#include "host/host.h"

namespace {

// "MC2" .. "MC8".
void MCTree(std::string_view) {}

// "MD1" .. "MDB": file management (host/host.h, file_command).
void MDTree(std::string_view code) {
    file_command(std::string(code).c_str());
}

// "MS1" .. "MSC". "MS7" takes the host's names of the definitions, "MS8"
// sends them back, "MS9" tells which definition is being run.
void MSTree(std::string_view code) {
    if (schedule_command(std::string(code).c_str())) return;
    if (code == "MS7") {
        receive_MDF_names();
    } else if (code == "MS8") {
        send_MDF_names();
    } else if (code == "MS9") {
        send_CurMDF();
    }
}

// "MT1" .. "MTE".
void MTTree(std::string_view) {}

}  // namespace

void MTree(const char* code) {
    const std::string_view c(code);
    switch (c.size() > 1 ? c[1] : '\0') {
    case 'C': MCTree(c); return;
    case 'D': MDTree(c); return;
    case 'S': MSTree(c); return;
    case 'T': MTTree(c); return;
    default: break;
    }
    // "M1" .. "M8" of the family itself.
}
