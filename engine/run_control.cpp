// The measurement run of a master: the definitions M1 ... Mn in order, the
// whole sequence BatchRepetition times. Each definition is loaded, its
// products set up, its start awaited, its product files opened, its mode run
// until its stop, its files closed, and then the instrument pauses. The run
// keeps the host link and the clock alive throughout, obeys the host's halt,
// resume and stop through measurementflag, resumes after a power failure at
// the definition and pass that MEAS.PAR names, and deletes the definitions
// when it ends.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "acquisition/acquisition.h"
#include "calibration/calibration.h"
#include "core/core.h"
#include "datafiles/datafiles.h"
#include "definitions/definitions.h"
#include "engine/engine.h"
#include "host/host.h"
#include "platform/platform.h"
#include "positioners/positioners.h"
#include "sensors/sensors.h"

int BatchRepetition = 0;
int CurMDF = -1;
int MeasReps = 0;
int StartFlag = 0;
int StopFlag = 0;
int FNFraction = 0;
int FNFractionOld = 0;

int LWPopen = 0, IWVopen = 0, ATNopen = 0, HKDopen = 0, O2Lopen = 0, WVLopen = 0, HPCopen = 0, TPCopen = 0,
    TPBopen = 0, SENSopen = 0, IRTopen = 0, CBHopen = 0, BLBopen = 0, BRTopen = 0, LPRopen = 0, LV0open = 0;

int LWPActSample = -1, IWVActSample = -1, ATNActSample = -1, HKDActSample = -1, O2LActSample = -1,
    WVLActSample = -1, HPActSample = -1, HPCActSample = -1, TPActSample = -1, TPCActSample = -1,
    TPBActSample = -1, TPBCActSample = -1, SENSActSample = -1, IRTActSample = -1, BRTActSample = -1,
    BLBActSample = -1, LPRActSample = -1, LV0ActSample = -1, TrackActSample = -1;

int ProductFlag = 0;
int LastNoiseCalTime = 0, LastRelCalTime = 0;
std::uint8_t SLSync = 0;
int DownloadSamples[kDownloadSamples] = {};
int DownLoaded = 0;

int LWPTimeRef = 0, IWVTimeRef = 0, ATNTimeRef = 0, HKDTimeRef = 0, SENSTimeRef = 0, O2LTimeRef = 0,
    TPTimeRef = 0, TPBTimeRef = 0, HPTimeRef = 0, WVLTimeRef = 0, BRTTimeRef = 0, IRTTimeRef = 0,
    BLBTimeRef = 0, LV0TimeRef = 0;

int RelCalActive = 0, NoiseCalActive = 0, SkyTipCalActive = 0;
int BLBon = 0;

namespace {

constexpr int kPowerFailureBit = 0x10000000;  // DigFlags bit 28
constexpr int kPowerFailureSeconds = 1000;
constexpr int kSettlingIntegrations = 3;       // full Dicke: the switches settle
constexpr int kPausePolls = 100;               // the pause after a definition: 100 x 20 ms, twice
constexpr int kPauseStepMs = 20;
constexpr int kDailyPeriod = 86400;
constexpr int kHourlyPeriod = 3600;

constexpr const char kNameList[] = "C:\\RMX\\F_NAMES.MDF";
constexpr const char kMeasPar[] = "C:\\RMX\\MEAS.PAR";

// Product elements of Products.
enum Product { kLWP, kIWV, kATN, kHKD, kO2L, kWVL, kHPC, kTPC, kTPB, kSENS, kIRR, kBLB, kBRT };
constexpr int kOn = 3;

// One product file type: its open flag, whether the definition asks for it,
// and its open and close operations. with_rh is the relative humidity part
// of the humidity profile file.
struct ProductFile {
    int* open;
    bool (*wanted)();
    void (*generate)();
    void (*close)(int rep, int with_rh);
    bool closes_with_zero;  // closed with repetition 0 at a definition's end too
};

// In the order the files are opened.
const ProductFile kProductFiles[] = {
    {&LWPopen, [] { return Products[kLWP] == kOn; }, generate_LWP_file, [](int r, int) { close_LWP_file(r); }, false},
    {&IWVopen, [] { return Products[kIWV] == kOn; }, generate_IWV_file, [](int r, int) { close_IWV_file(r); }, false},
    {&ATNopen, [] { return Products[kATN] >= kOn; }, generate_ATN_file, [](int r, int) { close_ATN_file(r); }, false},
    {&HKDopen, [] { return Products[kHKD] != 0; }, generate_HKD_file, [](int r, int) { close_HKD_file(r); }, false},
    {&O2Lopen, [] { return Products[kO2L] == kOn; }, generate_O2L_file, [](int r, int) { close_O2L_file(r); }, false},
    {&WVLopen, [] { return Products[kWVL] == kOn; }, generate_WVL_file, [](int r, int) { close_WVL_file(r); }, false},
    {&HPCopen, [] { return Products[kHPC] == kOn; }, [] { generate_HPC_file(RelativeHumidity + RHPFlag); },
     [](int r, int rh) { close_HPC_file(r, rh); }, false},
    {&TPCopen, [] { return Products[kTPC] == kOn; }, generate_TPC_file, [](int r, int) { close_TPC_file(r); }, false},
    {&TPBopen, [] { return Products[kTPB] >= kOn; }, generate_TPB_file, [](int r, int) { close_TPB_file(r); }, false},
    {&SENSopen, [] { return Products[kSENS] == kOn; }, generate_SENS_file, [](int r, int) { close_SENS_file(r); },
     false},
    {&IRTopen, [] { return Products[kIRR] == kOn; }, generate_IRT_file, [](int r, int) { close_IRT_file(r); }, false},
    {&CBHopen, [] { return Products[kIRR] == kOn && Products[kTPC] == kOn; }, generate_CBH_file,
     [](int r, int) { close_CBH_file(r); }, false},
    {&BLBopen, [] { return Products[kBLB] >= kOn; }, generate_BLB_file, [](int r, int) { close_BLB_file(r); }, false},
    {&BRTopen, [] { return Products[kBRT] == kOn; }, generate_BRT_file, [](int r, int) { close_BRT_file(r); }, false},
    {&LPRopen, [] { return LWMFlag == 4; }, generate_LPR_file, [](int r, int) { close_LPR_file(r); }, true},
    {&LV0open, [] { return DetVoltRec != 0; }, generate_LV0_file, [](int r, int) { close_LV0_file(r); }, false},
};

bool disk_short() { return drive_free_space() < kFileBackupMinimumKb; }

// The clock's seconds count, without the local time shift.
void read_clock_seconds() {
    get_stable_clock(&ActYear, &ActMonth, &ActDay, &ActHour, &ActMinute, &ActSecond);
    ActSeconds = generate_seconds(ActYear, ActMonth, ActDay, ActHour, ActMinute, ActSecond);
}

// A key on the local keyboard ends the run at once; the key stays for the
// main loop.
bool key_ends_run() {
    if (!platform::key_waiting()) return false;
    measurementflag = 0;
    disp_meas_status();
    return true;
}

void open_product_files() {
    for (const ProductFile& f : kProductFiles) {
        if (!f.wanted()) continue;
        f.generate();
        *f.open = 1;
        poll_comm();
    }
}

// Closes every open product file. A file is only ever open while its
// product is on, so this is every file of an active product.
void close_product_files(int rep, int with_rh, bool definition_end) {
    for (const ProductFile& f : kProductFiles) {
        if (!*f.open) continue;
        f.close(definition_end && f.closes_with_zero ? 0 : rep, with_rh);
        *f.open = 0;
    }
}

void set_time_references() {
    for (int* ref : {&LWPTimeRef, &IWVTimeRef, &ATNTimeRef, &HKDTimeRef, &SENSTimeRef, &O2LTimeRef, &TPTimeRef,
                     &TPBTimeRef, &HPTimeRef, &WVLTimeRef, &BRTTimeRef, &IRTTimeRef, &BLBTimeRef, &LV0TimeRef})
        *ref = UTCflag;
}

int positive_mod(int a, int p) {
    const int r = a % p;
    return r < 0 ? r + p : r;
}

// The start rule: true once the definition may start.
bool start_reached() {
    if (MeasStartFlag == 0) {
        StartTime = ActSeconds;
        return true;
    }
    int period = 0;
    if (IgnoreDate == 1) period = kDailyPeriod;
    if (IgnoreDate == 2) period = kHourlyPeriod;
    if (period == 0) return ActSeconds >= StartTime;
    if (positive_mod(ActSeconds, period) < positive_mod(StartTime, period)) return false;
    StartTime = ActSeconds;
    return true;
}

void test_start() {
    if (start_reached()) StartFlag = 1;
}

// The definition's first direction: the start of its first scan when
// scanning, else its fixed direction.
void point_first_direction() {
    if (!ScanEnable) {
        goto_position(ConstAziAngle, ConstElevAngle);
        return;
    }
    int scan = FrameAnz > 0 ? FrameStartScans[0] : 0;
    if (scan < 0 || scan >= kMaxScans) scan = 0;
    float elevation = ScanStartAngles[scan];
    if (elevation > 1000.0f) elevation -= 2000.0f;
    goto_position(ScanStartAngles2[scan], elevation);
}

// The stop of a definition that is not continuous; a stop time less than
// 100 s after the start becomes start + 100 s.
void set_stop_rule() {
    if (StopMode == 0) {
        MeasStopTime = seconds_after(StartTime, MeasDuration);
        return;
    }
    const int earliest = seconds_after(StartTime, kMinimumRunSeconds);
    if (MeasStopTime >= earliest) {
        MeasDuration = static_cast<int>(static_cast<long long>(MeasStopTime) - StartTime);
    } else {
        MeasDuration = kMinimumRunSeconds;
        MeasStopTime = earliest;
    }
}

void integrate_unused(int count) {
    float tb1[7] = {}, tb2[7] = {};
    for (int k = 0; k < count; ++k) get_1000ms_channel_integration_BTs(tb1, tb2, 0, 1);
}

void pause_serving_host() {
    for (int k = 0; k < kPausePolls; ++k) {
        poll_comm();
        ndelay(kPauseStepMs);
    }
}

// The state a definition starts from.
void reset_definition_state() {
    SkyTipCalActive = 0;
    FirstRelCal = 0;
    FirstNoiseCal = 0;
    FirstSkyDipCal = 0;
    reset_sample_counters();
    HKDCount = 0;
    reset_cycle_state();
}

// Outcome of one definition run.
enum class Next { kDefinition, kRunEnd, kKeyPress };

// A definition the run does not measure: the host link is served and a key
// still ends the run, so that a batch of such definitions, however many
// passes it has, stays in the host's and the operator's hands.
Next pass_over() {
    if (key_ends_run()) return Next::kKeyPress;
    poll_comm();
    Timeloop();
    return Next::kDefinition;
}

// Settings of the definition that it cannot run with, reported on the
// fault row: false when the definition is passed over.
bool definition_runnable(int n) {
    if (MeasStartFlag != 0 && (IgnoreDate < 0 || IgnoreDate > 2))
        fault_line("Definition M%d: start repeat %d unknown, start time taken as absolute", n, IgnoreDate);
    if (TerminationFlag != 0 && FileInterval <= 0) {
        fault_line("Definition M%d: file interval %d s, definition not run", n, FileInterval);
        return false;
    }
    return true;
}

// Waits that the host ends with "VX3" and a key ends at once.
Next wait_for_start() {
    while (!StartFlag) {
        if (key_ends_run()) return Next::kKeyPress;
        poll_comm();
        Timeloop();
        test_start();
        if (measurementflag == 0) return Next::kRunEnd;
    }
    return Next::kDefinition;
}

Next wait_for_slave() {
    SLSync = 1;
    while (SLSync != 0 && (measurementflag == 1 || measurementflag == 3)) {
        if (key_ends_run()) return Next::kKeyPress;
        poll_comm();
    }
    return Next::kDefinition;
}

// The mode starts at the beginning of a clock second.
Next wait_for_second() {
    Actualize = 0;
    while (Actualize != 1 && measurementflag != 0) {
        if (key_ends_run()) return Next::kKeyPress;
        Timeloop();
        poll_comm();
    }
    return Next::kDefinition;
}

ModeEnd run_mode() {
    if (SatTrackEnable) return fixed_direction_cycle();
    if (ScanEnable) return scanning_mode();
    goto_position(ConstAziAngle, ConstElevAngle);
    return fixed_direction_cycle();
}

void end_definition() {
    close_product_files(MeasReps, RelativeHumidity + RHPFlag, true);
    pause_serving_host();
    reset_sample_counters();
    pause_serving_host();
}

// Resumption after a power failure: the stored definition and pass.
void resume_after_power_failure(int& i) {
    check_for_Measurement_Parameters();
    DigFlags |= kPowerFailureBit;
    PowerFailure = 0;
    PowerFailureCounter = kPowerFailureSeconds;
    if (CurMDF >= 0 && CurMDF < MDFAnz) {
        i = CurMDF;
    } else {
        fault_line("Recovery: definition M%d of MEAS.PAR not present, run goes on with M%d", CurMDF + 1, i + 1);
    }
}

// The definition is loaded and its products set up; false when it does
// not load, and the run passes over it rather than measure with the
// settings of the definition before. A file that ends early is run with
// the fields it holds, as the loader takes them.
bool load_definition(int n) {
    init_Tmr();
    switch (load_M(n)) {
        case DefinitionLoad::kLoaded:
        case DefinitionLoad::kPartial:
            break;
        case DefinitionLoad::kMissing:
            fault_line("Definition M%d not found, passed over", n);
            return false;
        case DefinitionLoad::kNoFields:
            fault_line("Definition M%d holds no complete field, passed over", n);
            return false;
        case DefinitionLoad::kRefused:
            return false;  // the loader has named the definition and the count
    }
    load_Gain();
    load_Tsys();
    get_LWP_Offset();
    FirstLV0 = 1;
    ProductFlag = -ProductFlag;
    reset_definition_state();
    setup_products();
    return true;
}

// Local time without a GPS receiver; the product files' time reference.
void prepare_time_base() {
    poll_comm();
    aktualisiere_GPS();
    if (GPSflag == 0) UTCflag = 0;
    set_time_references();
    read_clock_seconds();
    poll_comm();
}

// Continuous: the files open at the first interval change. Otherwise the
// files open now, under the definition's label, and the stop is fixed.
void open_files_and_fix_stop() {
    if (TerminationFlag) {
        MeasDuration = -1;
        MeasStopTime = -1;
        return;
    }
    std::memcpy(ActMeasFn, MeasurementFN, sizeof ActMeasFn);
    ActMeasFn[sizeof ActMeasFn - 1] = '\0';
    if (disk_short()) FileBackup = 0;
    if (FileBackup) open_product_files();
    set_stop_rule();
}

// Running: the slave's handshake at the first definition, the settling of
// the Dicke switches, the start on a second boundary, and the mode.
Next measure_until_stop(bool& first_of_call) {
    measurementflag = 1;
    disp_meas_status();
    Next next = Next::kDefinition;
    if (first_of_call && SlavePresent) next = wait_for_slave();
    first_of_call = false;
    if (next == Next::kDefinition && FullDickeFlag) integrate_unused(kSettlingIntegrations);
    if (next == Next::kDefinition) next = wait_for_second();
    if (next == Next::kKeyPress) return next;
    if (run_mode() == ModeEnd::kKeyPress) return Next::kKeyPress;
    return Next::kDefinition;
}

Next run_definition(int& i, bool& first_of_call) {
    if (measurementflag == 0) return Next::kRunEnd;
    DigFlags &= ~kPowerFailureBit;
    if (PowerFailure) resume_after_power_failure(i);

    CurMDF = i;
    QualityFlags = 0;
    store_Measurement_Parameters(BatchRepetition, CurMDF, MeasReps);
    if (disk_short()) FileBackup = 0;
    const int n = i + 1;
    if (!load_definition(n)) return pass_over();
    prepare_time_base();

    StartFlag = 0;
    StopFlag = 0;
    if (ScanEnable) TerminationFlag = 0;
    if (!definition_runnable(n)) return pass_over();
    test_start();
    point_first_direction();
    const Next waited = wait_for_start();
    if (waited != Next::kDefinition) return waited;

    open_files_and_fix_stop();
    // A stop that arrived while the files were opened ends the definition
    // here, before it would be marked running again.
    if (measurementflag != 0 && measure_until_stop(first_of_call) == Next::kKeyPress) return Next::kKeyPress;
    end_definition();
    return Next::kDefinition;
}

void delete_state_file(const char* path, const char* name) {
    if (platform::file_exists(path) && !platform::remove_file(path)) fault_line("Run end: %s cannot be deleted", name);
}

void end_run() {
    for (int n = 1; check_and_remove_Ms(n); ++n) {
    }
    delete_state_file(kNameList, "F_NAMES.MDF");
    delete_state_file(kMeasPar, "MEAS.PAR");
    CurMDF = -1;
    measurementflag = 0;
    disp_meas_status();
    for (int& code : Products) code = 0;
    ProductFlag = 0;
    poll_comm();
}

int count_definitions() {
    int count = 0;
    while (check_for_Ms(count + 1)) {
        ++count;
        poll_comm();
    }
    return count;
}

}  // namespace

int seconds_after(int t, int d) {
    const long long sum = static_cast<long long>(t) + d;
    if (sum > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (sum < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(sum);
}

void reset_sample_counters() {
    for (int* counter : {&LWPActSample, &IWVActSample, &ATNActSample, &HKDActSample, &O2LActSample, &WVLActSample,
                         &HPActSample, &HPCActSample, &TPActSample, &TPCActSample, &TPBActSample, &TPBCActSample,
                         &SENSActSample, &IRTActSample, &BRTActSample, &BLBActSample, &LPRActSample, &LV0ActSample,
                         &TrackActSample})
        *counter = -1;
}

void rotate_product_files() {
    if (FileInterval <= 0) return;  // such a definition is not run
    FNFraction = ActSeconds / FileInterval;
    if (FNFraction == FNFractionOld) return;
    FNFractionOld = FNFraction;
    close_product_files(0, RelativeHumidity, false);
    reset_sample_counters();
    int year, month, day, hour, minute, second;
    generate_date_time(FNFraction * FileInterval, &year, &month, &day, &hour, &minute, &second);
    make_filename(ActMeasFn, hour, day, month, year - 2000, FileNameMode);
    if (disk_short()) FileBackup = 0;
    if (FileBackup) open_product_files();
}

void CEDAR_measurements() {
    reset_sample_counters();
    if (OwnC == 12) elevation_goto(StepperCount / 4);
    bool first_of_call = true;
    poll_comm();
    read_clock_seconds();
    if (!check_for_Ms(1)) {
        poll_comm();
        measurementflag = 0;
        disp_meas_status();
        return;
    }
    MDFAnz = count_definitions();
    FNFractionOld = 0;
    load_calibration_data();
    init_smoothing();
    LastNoiseCalTime = 0;
    LastRelCalTime = 0;
    poll_comm();
    ProductFlag = -1;
    MeasReps = 0;

    Next next = Next::kDefinition;
    while (next == Next::kDefinition && MeasReps < BatchRepetition) {
        for (int i = 0; next == Next::kDefinition && i < MDFAnz; ++i) next = run_definition(i, first_of_call);
        if (next != Next::kDefinition) break;
        save_Gain();
        save_Tsys();
        MeasReps += 1;
    }
    end_run();
}

void fault_line(const char* format, ...) {
    char text[platform::kScreenColumns + 1];  // cut to the row
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    platform::console_line(1, kRunMessageRow, text);
}
