// The host's side of the instrument's commands on measurement definitions:
// replacing the batch of definitions ("MD9", "VC7", "MS7") and reading the
// list of their names and the one being run ("MS8", "MS9"). A failed step
// throws LinkError; a definition the instrument cannot hold throws
// DefinitionError before anything is sent.
#pragma once

#include <string>
#include <vector>

#include "hostpc/instrument.h"
#include "hostpc/measurement_definition.h"

namespace hostpc {

struct NamedDefinition {
    std::string name;  // the host's name for it, kept in the instrument's name list
    MeasurementDefinition definition;
};

// Removes the definitions on the instrument ("MD9"), uploads these as M1,
// M2, ... ("VC7", every field in its frame) and sends their names ("MS7").
void upload_definitions(Instrument& instrument, const std::vector<NamedDefinition>& definitions);

struct DefinitionList {
    std::vector<std::string> names;  // "MS8"
    int current = -1;                // "MS9": index of the definition being run, -1 for none
};
DefinitionList list_definitions(Instrument& instrument);

}  // namespace hostpc
