// The text form of measurement definitions: TOML that people write and edit
// by hand (the keys are described in examples/definitions/README.md).
//
// Reading checks everything the binary layout needs: a key that a setting
// requires (an integration time for a product that is on, the scans when
// scanning, ...), a count over the instrument's limit, an array of the wrong
// length, a value of the wrong type, a key that does not exist. Errors are
// DefinitionError with "<source>:<line>: <key path>: <what is wrong>".
//
// Writing produces text that reads back to a definition with the same binary
// form, byte for byte.
#pragma once

#include <string>
#include <string_view>

#include "hostpc/measurement_definition.h"

namespace hostpc {

// source names the text in error messages (usually its file name).
MeasurementDefinition parse_definition_toml(std::string_view text, std::string_view source = "definition");
// Reads and parses a file; an unreadable file is a DefinitionError too.
MeasurementDefinition load_definition_toml(const std::string& path);

std::string format_definition_toml(const MeasurementDefinition& definition);

}  // namespace hostpc
