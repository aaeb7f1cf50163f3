// Data files: the product file formats, file naming, the data directories
// and the free space of drive C:, the product archives and their mirrors.
// The last measured free space, FlashDiskCap, is declared in core/core.h.
#pragma once

#include <cstdint>

// ============================================================================
// File naming, data directories and disk space
// ============================================================================

// Creates the sixteen product type directories below C:\RMX\RMXDATA; one that
// exists already or cannot be created is passed over.
void generate_data_path_tree();
// Free space of drive C: in kB, also stored in FlashDiskCap.
int drive_free_space();

// The file list of the last directory listing; the host's file commands
// address its entries by index.
constexpr int kMaxListedFiles = 50000;
constexpr int kListedNameSize = 20;
extern char mlistfiles[kMaxListedFiles][kListedNameSize];
extern int nomfiles;
extern int datasysflag;  // directory of the last listing: 0 data, 1 system, 2 root

// Listings of C:\RMX\RMXDATA (with the "M:" entries of the archives),
// C:\RMX and C:\ into mlistfiles; at most kMaxListedFiles names.
void get_Dir_Data();
void get_Dir_System();
void get_Dir_Root();
// Size of a file in bytes, 0 when it cannot be opened.
int file_size(const char* path);
// Sum of the sizes of the listed entries at the n indexes; indexes outside
// the list count nothing.
int total_size(int n, const int* indexes);

// Label of a file interval's product files, in the form FileNameMode selects,
// from the hour, day, month and year of the century of the interval's start.
void make_filename(char* label, int hour, int day, int month, int year, int mode);

// ============================================================================
// Product files
// ============================================================================

constexpr int kProductNameSize = 16;  // name buffers: label, dot, type
constexpr int kChartSlots = 30;       // per-channel chart arrays (ATN, BRT, BLB)
constexpr int kLV0WindowRecords = 350;

// Memory images of the open product files, their names and write positions.
extern char LWPFn[kProductNameSize], IWVFn[kProductNameSize], ATNFn[kProductNameSize],
    HKDFn[kProductNameSize], METFn[kProductNameSize], O2LFn[kProductNameSize],
    TPCFn[kProductNameSize], LPRFn[kProductNameSize], TPBFn[kProductNameSize],
    WVLFn[kProductNameSize], BRTFn[kProductNameSize], HPCFn[kProductNameSize],
    IRTFn[kProductNameSize], CBHFn[kProductNameSize], BLBFn[kProductNameSize],
    LV0Fn[kProductNameSize];
extern std::uint8_t LWPBuf[100000], IWVBuf[100000], ATNBuf[800000], HKDBuf[500000],
    METBuf[200000], O2LBuf[400000], TPCBuf[100000], LPRBuf[2300000], TPBBuf[50000],
    WVLBuf[400000], BRTBuf[800000], HPCBuf[100000], RHPCBuf[100000], IRTBuf[100000],
    CBHBuf[100000], BLBBuf[100000], LV0Buf[100000];
extern int LWPPt, IWVPt, ATNPt, HKDPt, METPt, O2LPt, TPCPt, LPRPt, TPBPt, WVLPt, BRTPt, HPCPt,
    RHPCPt, IRTPt, CBHPt, BLBPt, LV0Pt;

// Smallest and largest value of each open file, for the host's plot scaling;
// copied into the header when the file closes.
extern float LWPChartBtMin, LWPChartBtMax, IWVChartBtMin, IWVChartBtMax;
extern float ATNChartATNMin[kChartSlots], ATNChartATNMax[kChartSlots];
// Pressure, temperature, humidity of the meteorological file, in this order.
extern float SENSChartMin[3], SENSChartMax[3];
extern float &SENSChartPMin, &SENSChartPMax, &SENSChartTMin, &SENSChartTMax, &SENSChartHMin,
    &SENSChartHMax;
extern float O2LChartMin, O2LChartMax, TPCChartMin, TPCChartMax, LPRMin, LPRMax;
extern float TPBChartMin, TPBChartMax, WVLChartMin, WVLChartMax;
extern float BRTChartMin[kChartSlots], BRTChartMax[kChartSlots];
extern float HPCChartMin, HPCChartMax, RHPCChartMin, RHPCChartMax;
extern float IRTChartMin, IRTChartMax, CBHChartMin, CBHChartMax;
extern float BLBChartMin[kChartSlots], BLBChartMax[kChartSlots];

// Level-0 window: records in the buffer, whether LV0.TMP holds the file's
// beginning, records of the whole file.
extern int LV0Run, LV0FileCreate, StoredLV0Samples;

// Alarm flag of the housekeeping records (nothing sets it).
extern char AlarmFlag;

// Repetition suffix of a closing file's name: rep 0 leaves it; otherwise
// "_<rep>" goes before the extension, the label cut to keep the 8.3 form
// (08011512.LWP with 3 gives 080115_3.LWP, MEAS01.LWP with 12 MEAS0_12.LWP).
void apply_repetition_suffix(char* name, int rep);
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

// Store the closed file of the name's type (its buffer, with the relative
// humidity section for HPC withRH, or the completed LV0.TMP) in the main or
// the mirror archive.
void add_filename_to_list(const char* name, int withRH);
void add_filename_to_list_mirror(const char* name, int withRH);
// Appends "M:" and the name of every member of the main archives to the
// file list.
void scan_measurement_files_list();
// Size of the archive member of an "M:" entry, 0 when it is not found.
int meas_file_size(const char* entry);
// Offset of the archive member of an "M:" entry in its data file, and the
// data file's path written over entry (which must hold capacity bytes, at
// least kArchivePathSize); 0 and entry unchanged when it is not found.
constexpr int kArchivePathSize = 32;
int get_meas_file_attributes(char* entry, int capacity);
