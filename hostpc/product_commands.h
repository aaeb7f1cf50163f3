// rmxctl products: list and extract the members of product archives, decode
// product files, export them to NetCDF. Works on files, without an instrument.
#pragma once

#include <string>
#include <vector>

namespace hostpc {

extern const char* const kProductsHelp;

// Runs "rmxctl products ARGS..."; returns the exit status (0 done, 2 bad
// usage, 4 a file that cannot be read, decoded or written).
int products_command(const std::vector<std::string>& args);

}  // namespace hostpc
