// NetCDF-4 export of product files, following the CF conventions 1.8.
#pragma once

#include <string>
#include <vector>

#include "hostpc/product_decoder.h"

namespace hostpc {

// Writes the files, all of one type and of the same frequencies or
// altitudes, concatenated in time, to out. Throws ProductError when they do
// not fit together or the file cannot be written.
void write_netcdf(const std::vector<ProductFile>& files, const std::string& out);

}  // namespace hostpc
