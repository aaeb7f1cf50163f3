// Stand-ins for the archive operations that the once-per-second step calls,
// until the product archives are built.
#include "datafiles/datafiles.h"

// Will replace the main archives by their mirrors when the disk runs short.
void swap_data() {}

// Will delete every product archive and its mirror (host command "T3").
void flush_measurement_files() {}

// Will assemble the product files in memory and store them in their archives;
// until then a run opens, fills and closes nothing.
void generate_LWP_file() {}
void generate_IWV_file() {}
void generate_ATN_file() {}
void generate_HKD_file() {}
void generate_SENS_file() {}
void generate_O2L_file() {}
void generate_TPC_file() {}
void generate_LPR_file() {}
void generate_TPB_file() {}
void generate_WVL_file() {}
void generate_BRT_file() {}
void generate_HPC_file(int) {}
void generate_IRT_file() {}
void generate_CBH_file() {}
void generate_BLB_file() {}
void generate_LV0_file() {}

void add_sample_to_LWP_file(float, int, char) {}
void add_sample_to_IWV_file(float, int, char) {}
void add_sample_to_IRT_file(float, int, char) {}
void add_sample_to_CBH_file(float, int, char) {}
void add_sample_to_ATN_file(const float*, int, char) {}
void add_sample_to_SENS_file(const float*, int, char) {}
void add_sample_to_O2L_file(const float*, int, char) {}
void add_sample_to_TPC_file(const float*, int, char) {}
void add_sample_to_LPR_file(const float*, int, char) {}
void add_sample_to_TPB_file(const float*, int, char) {}
void add_sample_to_HPC_file(const float*, int, char) {}
void add_sample_to_RHPC_file(const float*, int, char) {}
void add_sample_to_WVL_file(const float*, int, char) {}
void add_sample_to_BRT_file(const float*, int, char) {}
void add_sample_to_BLB_file(const float*, int, char) {}
void add_sample_to_HKD_file(int) {}
void add_sample_to_LV0_file() {}

void close_LWP_file(int) {}
void close_IWV_file(int) {}
void close_ATN_file(int) {}
void close_HKD_file(int) {}
void close_SENS_file(int) {}
void close_O2L_file(int) {}
void close_TPC_file(int) {}
void close_LPR_file(int) {}
void close_TPB_file(int) {}
void close_WVL_file(int) {}
void close_BRT_file(int) {}
void close_HPC_file(int, int) {}
void close_IRT_file(int) {}
void close_CBH_file(int) {}
void close_BLB_file(int) {}
void close_LV0_file(int) {}
