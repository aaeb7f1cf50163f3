// The host's side of the instrument's commands on measurement definitions:
// replacing the batch of definitions ("MD9", "VC7", "MS7") and reading the
// list of their names and the one being run ("MS8", "MS9"). A failed step
// throws LinkError; a definition the instrument cannot hold throws
// DefinitionError before anything is sent; a batch the instrument did not
// keep throws UploadError.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "hostpc/instrument.h"
#include "hostpc/measurement_definition.h"

namespace hostpc {

struct NamedDefinition {
    std::string name;  // the host's name for it, kept in the instrument's name list
    MeasurementDefinition definition;
};

// The instrument did not keep what was uploaded (a definition or the name
// list could not be written, for example on a full drive).
class UploadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Removes the definitions on the instrument ("MD9"), uploads these as M1,
// M2, ... ("VC7", every field in its frame) and sends their names ("MS7").
// The upload has no answer of its own: the names are read back ("MS8"),
// and a list that differs from the one sent throws UploadError. (The
// instrument removes a definition it cannot write together with every one
// after it, and keeps no name list it cannot write.)
void upload_definitions(Instrument& instrument, const std::vector<NamedDefinition>& definitions);

struct DefinitionList {
    std::vector<std::string> names;  // "MS8"
    int current = -1;                // "MS9": index of the definition being run, -1 for none
};
DefinitionList list_definitions(Instrument& instrument);

}  // namespace hostpc
