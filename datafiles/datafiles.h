// Data files: the product file formats, file naming, the data directories
// and the free space of drive C:, the product archives and their mirrors.
// The last measured free space, FlashDiskCap, is declared in core/core.h.
#pragma once

// ============================================================================
// File naming, data directories and disk space
// ============================================================================

// Creates the sixteen product type directories below C:\RMX\RMXDATA; one that
// exists already or cannot be created is passed over.
void generate_data_path_tree();
// Free space of drive C: in kB, also stored in FlashDiskCap.
int drive_free_space();

// Label of a file interval's product files, in the form FileNameMode selects,
// from the hour, day, month and year of the century of the interval's start.
void make_filename(char* label, int hour, int day, int month, int year, int mode);

// ============================================================================
// Product files
// ============================================================================
// Each product type is assembled in memory while it is open: generate_ names
// the file after ActMeasFn and writes its header, add_sample_to_ appends one
// record, close_ patches the header, applies the repetition suffix (rep 0 at
// the end of a file interval, MeasReps at the end of a definition) and hands
// the bytes to the type's archive.

void generate_LWP_file();
void generate_IWV_file();
void generate_ATN_file();
void generate_HKD_file();
void generate_SENS_file();
void generate_O2L_file();
void generate_TPC_file();
void generate_LPR_file();
void generate_TPB_file();
void generate_WVL_file();
void generate_BRT_file();
void generate_HPC_file(int withRH);
void generate_IRT_file();
void generate_CBH_file();
void generate_BLB_file();
void generate_LV0_file();

void add_sample_to_LWP_file(float value, int time, char flag);
void add_sample_to_IWV_file(float value, int time, char flag);
void add_sample_to_IRT_file(float value, int time, char flag);
void add_sample_to_CBH_file(float value, int time, char flag);
void add_sample_to_ATN_file(const float* values, int time, char flag);
void add_sample_to_SENS_file(const float* values, int time, char flag);
void add_sample_to_O2L_file(const float* values, int time, char flag);
void add_sample_to_TPC_file(const float* values, int time, char flag);
void add_sample_to_LPR_file(const float* values, int time, char flag);
void add_sample_to_TPB_file(const float* values, int time, char flag);
void add_sample_to_HPC_file(const float* values, int time, char flag);
void add_sample_to_RHPC_file(const float* values, int time, char flag);
void add_sample_to_WVL_file(const float* values, int time, char flag);
void add_sample_to_BRT_file(const float* values, int time, char flag);
void add_sample_to_BLB_file(const float* values, int time, char flag);
void add_sample_to_HKD_file(int time);
void add_sample_to_LV0_file();

void close_LWP_file(int rep);
void close_IWV_file(int rep);
void close_ATN_file(int rep);
void close_HKD_file(int rep);
void close_SENS_file(int rep);
void close_O2L_file(int rep);
void close_TPC_file(int rep);
void close_LPR_file(int rep);
void close_TPB_file(int rep);
void close_WVL_file(int rep);
void close_BRT_file(int rep);
void close_HPC_file(int rep, int withRH);
void close_IRT_file(int rep);
void close_CBH_file(int rep);
void close_BLB_file(int rep);
void close_LV0_file(int rep);

// ============================================================================
// Product archives and mirrors
// ============================================================================

// Once per second: when free space is below StoreThreshold2, the mirror
// archives replace the main archives.
void swap_data();
// Deletes every archive and mirror of every product type ("T3").
void flush_measurement_files();
