// The boundary-layer scan: the mirror steps through the scan's elevations,
// lowest first, and every channel integrates at each of them (on the
// mirror's own side, on the far side, or half on each); the angle table
// that results gives the boundary-layer temperature and humidity profiles
// and, where the definition derives it so, the water vapour column. The scan
// takes the instrument over for its whole length and keeps the one-second
// work going itself: the clock, rain and heater, the weather sensors, the
// housekeeping, sensor and infrared samples, and the file rotation of a
// continuous run. Only a stop by the host ends it early, without records.
#include <cmath>
#include <cstdarg>
#include <cstdio>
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
#include "retrieval/retrieval.h"
#include "sensors/sensors.h"

float BLBTs[kBLBTableSize] = {};
std::uint8_t BLBrainflag = 0;

namespace {

// Product elements of Products and retrieval sets.
enum Product { kLWP, kIWV, kATN, kHKD, kO2L, kWVL, kHPC, kTPC, kTPB, kSENS, kIRR, kBLB, kBRT };
enum Set { kHPSet = 3, kTPBSet = 5 };
constexpr int kOn = 3;

constexpr int kScanBit = 0x00040000;    // DigFlags bit 18
constexpr int kRainBit = 0x00010000;    // bit 16
constexpr int kHeaterBit = 0x00020000;  // bit 17
constexpr int kReceiver2Bit = 8;        // DigFlags bit of receiver-2 channel 0
constexpr int kRainAfterRunSeconds = 900;
constexpr int kSensorIntegrations = 10;  // the weather sensors are read every tenth integration
constexpr float kSameFrequency = 0.02f;  // GHz between a set's frequency and a channel's
constexpr float kSameAngle = 0.1f;       // degrees between a set's angle and a scan angle
constexpr float kFarSide = 180.0f;
constexpr int kSecondSideTicks = 20;     // toggle periods between the two sides' records
constexpr int kSecondSideSeconds = 2;
constexpr int kSettlingIntegrations = 3;
constexpr std::uint8_t kRainMark = 1, kFarSideMark = 2, kBothSidesMark = 4;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// The boundary-layer retrievals' input vector, as far as they can reach.
constexpr int kScanVector = kMaxBLFrequencies * kMaxBLScanAngles;
static_assert(kMaxRetFreqs * kMaxBLAngles <= kScanVector);

// The second side's angle table in side mode 3.
float BLBTsB[kBLBTableSize] = {};
// The cells of each table that the last scan could not measure (a channel
// without a brightness temperature at the angle); they keep their earlier
// values, and neither their record nor a profile that needs them is formed.
bool BLBMissing[kBLBTableSize] = {};
bool BLBMissingB[kBLBTableSize] = {};

// The scan's channels in global order (receiver 1, receiver 2, the slave's)
// and their frequencies.
struct ScanChannels {
    int n = 0, rec1 = 0, rec2 = 0;
    float frequency[kGlobalChannels] = {};
};

// Sums of one angle: per channel and side, with the integrations in which a
// channel gave no brightness temperature (its angle then has no value).
struct AngleSums {
    float sum[2][kGlobalChannels] = {};
    bool missing[2][kGlobalChannels] = {};
};

// The samples the scan forms itself while it runs.
struct ScanProducts {
    float sens[3] = {};
    int sens_count = 0;
    float infrared = 0.0f;
    int infrared_count = 0;
    float cloud_base = 0.0f;
    int cloud_base_count = 0;
    int integrations = 0;  // of the whole scan
};

bool on(int product) { return Products[product] == kOn; }

void set_bit(int mask, bool set) {
    if (set)
        DigFlags |= mask;
    else
        DigFlags &= ~mask;
}

void end_of_scan() {
    set_bit(kScanBit, false);
    BLBon = 0;
}

// The integration seconds per angle: the scan's time shared by its angles,
// made even so that both sides get the same share.
int integrations_per_angle(int m) {
    int n = IntTimeBLB / m;
    if (n % 2 != 0) n += 1;
    return n;
}

// A scan the definition's settings cannot make is not started; the fault
// row says why.
bool scan_refused(int m, int k) {
    if (m <= 0) {
        fault_line("Boundary-layer scan refused: no scan angles");
        return true;
    }
    if (m > kMaxBLScanAngAnz) {
        fault_line("Boundary-layer scan refused: %d angles, at most %d", m, kMaxBLScanAngAnz);
        return true;
    }
    if (IntTimeBLB / m <= 0) {
        fault_line("Boundary-layer scan refused: %d s for %d angles", IntTimeBLB, m);
        return true;
    }
    if (k * (m + 1) > kBLBTableSize) {
        fault_line("Boundary-layer scan refused: %d channels x %d angles exceed the table", k, m);
        return true;
    }
    return false;
}

void read_rain() {
    rainflag = model_entry(OwnC).no_peripheral_ports ? 0 : shutter_status_command();
    set_bit(kRainBit, rainflag != 0);
    if (rainflag != 0) RegenNachlaufZeit = kRainAfterRunSeconds;
}

// The once-per-second work of the clock during the scan.
void new_second_duties() {
    get_stable_clock(&ActYear, &ActMonth, &ActDay, &ActHour, &ActMinute, &ActSecond);
    const int s = generate_seconds(ActYear, ActMonth, ActDay, ActHour, ActMinute, ActSecond);
    if (s == oldsec) return;
    LaufSeconds += 1;
    oldsec = s;
    if (RegenNachlaufZeit != 0) RegenNachlaufZeit -= 1;
    Heaterkontrolle += 1;
    if (Heaterkontrolle > 9) {
        // The heater keeps dew and rain off the radome, as in the main loop.
        const bool heat = SmoothFeuchte / 100.0f >= HumidityThresh || RegenNachlaufZeit != 0;
        set_digital_IOs(heat ? 1 : 0);
        set_bit(kHeaterBit, heat);
        Heaterkontrolle = 0;
    }
    FTD += 1;
    GPSact += 1;
    ActSeconds = engine_seconds(s);
    if (TerminationFlag != 0) rotate_product_files();
}

void read_weather_sensors() {
    EnvTemp = get_environmental_temp();
    Smooth_Env_TS(EnvTemp);
    Airpress = get_pressure();
    Feuchte = get_humidity() * 100.0f;
    Smooth_HS(Feuchte);
}

void sens_integration(ScanProducts& s) {
    if (!on(kSENS) || IntTimeSENS <= 0) return;
    if (s.sens_count == 0) s.sens[0] = s.sens[1] = s.sens[2] = 0.0f;
    s.sens[0] += get_pressure();
    s.sens[1] += SmoothTS ? SmoothEnvTemp : get_environmental_temp();
    s.sens[2] += SmoothHS ? SmoothFeuchte : get_humidity() * 100.0f;
    s.sens_count += 1;
    if (s.sens_count < IntTimeSENS) return;
    for (int j = 0; j < 3; ++j) SENS[j] = s.sens[j] / static_cast<float>(IntTimeSENS);
    s.sens_count = 0;
    SENSActSample += 1;
    SENSActSeconds = ActSeconds;
    if (FileBackup && SENSopen) add_sample_to_SENS_file(SENS, ActSeconds, static_cast<char>(rainflag));
}

void irr_integration(ScanProducts& s) {
    if (!on(kIRR) || IntTimeIRR <= 0 || !IRRFlag) return;
    if (s.infrared_count == 0) {
        s.infrared = 0.0f;
        s.cloud_base = 0.0f;
        s.cloud_base_count = 0;
    }
    const float t = get_IRR_temp();
    s.infrared += t;
    float h = kNaN;
    if (TPCCOMAvailable)
        h = Calc_Cloud_Base_Height(t, CBH_TCP, ACP, acpno);
    else if (TPCAvailable)
        h = Calc_Cloud_Base_Height(t, CBH_TProfile, TPAltitudes, TPAltAnz);
    // A search that finds no cloud base adds nothing.
    if (std::isfinite(h)) {
        s.cloud_base += h;
        s.cloud_base_count += 1;
    }
    poll_comm();
    s.infrared_count += 1;
    if (s.infrared_count < IntTimeIRR) return;
    s.infrared_count = 0;
    IRTdata = s.infrared / static_cast<float>(IntTimeIRR);
    IRRTemp = IRTdata;
    IRTActSample += 1;
    IRTActSeconds = ActSeconds;
    const char mark = static_cast<char>(rainflag);
    if (FileBackup && IRTopen) add_sample_to_IRT_file(IRTdata, ActSeconds, mark);
    if (s.cloud_base_count > 0 && FileBackup && CBHopen)
        add_sample_to_CBH_file(s.cloud_base / static_cast<float>(s.cloud_base_count), ActSeconds, mark);
}

// One integration's brightness temperatures into the sums of a side; a
// channel without a usable value marks the angle.
void add_integration(const ScanChannels& ch, const float* tb1, const float* tb2, AngleSums& a, int side) {
    for (int k = 0; k < ch.n; ++k) {
        float t;
        bool signal = true;
        if (k < ch.rec1) {
            t = tb1[k];
            signal = (DigFlags >> k) & 1;
        } else if (k < ch.rec1 + ch.rec2) {
            t = tb2[k - ch.rec1];
            signal = (DigFlags >> (kReceiver2Bit + k - ch.rec1)) & 1;
        } else {
            t = SLBrt[k - ch.rec1 - ch.rec2];
        }
        if (!signal || !std::isfinite(t)) {
            a.missing[side][k] = true;
            continue;
        }
        a.sum[side][k] += t;
    }
}

// The input vector of a boundary-layer set from an angle table: frequency f
// of the set at its angle j goes to tb[f * A + j] (A the set's angle count,
// at most kMaxBLAngles). Returns the frequency of the first value that the
// table does not hold, 0.0 when it holds all.
float scan_vector(const ScanChannels& ch, const float* table, const bool* missing, int m, int set, const float* angles,
                  int angle_count, float* tb) {
    const int nf = bounded(RetFreqAnz[set], kMaxRetFreqs);
    const int na = bounded(angle_count, kMaxBLAngles);
    bool filled[kScanVector] = {};
    for (int f = 0; f < nf; ++f) {
        for (int c = 0; c < ch.n; ++c) {
            if (std::fabs(ch.frequency[c] - RetFreqs[set][f]) >= kSameFrequency) continue;
            int j = 0;
            for (int k = 0; k < m && j < na; ++k) {
                if (std::fabs(angles[j] - BLScanAngles[k]) >= kSameAngle) continue;
                const float v = table[c * (m + 1) + k];
                tb[f * na + j] = v;
                filled[f * na + j] = !missing[c * (m + 1) + k] && std::isfinite(v);
                j += 1;
            }
        }
    }
    for (int f = 0; f < nf; ++f)
        for (int j = 0; j < na; ++j)
            if (!filled[f * na + j]) return RetFreqs[set][f] > 0.0f ? RetFreqs[set][f] : -1.0f;
    return 0.0f;
}

bool known_type(int set) { return RT[set] == 0 || RT[set] == 1; }

// What the profiles of one side gave.
struct Profiles {
    bool temperature = false;
    bool humidity = false;
};

// The profiles of one side's angle table, into TProfileB and HProfile; a
// profile whose inputs the table does not hold is not formed, and the fault
// row says so.
Profiles retrieve_profiles(const ScanChannels& ch, const float* table, const bool* unmeasured, int m) {
    Profiles p;
    if (!BLProfFlag) return p;
    float tb[kScanVector] = {};
    if (TemProfBL) {
        const float missing = scan_vector(ch, table, unmeasured, m, kTPBSet, BLAngles, BLBAngAnz, tb);
        float out[kMaxAltitudes] = {};
        bool finite = true;
        if (missing == 0.0f && known_type(kTPBSet)) {
            Temperature_Profile_BL(out, tb);
            for (int j = 0; j < bounded(TPBAltAnz, kMaxRetAlts); ++j) finite = finite && std::isfinite(out[j]);
        }
        if (missing != 0.0f)
            fault_line("TPB sample dropped: no brightness temperature at %.3f GHz", missing);
        else if (!known_type(kTPBSet))
            fault_line("TPB sample dropped: retrieval type unknown");
        else if (!finite)
            fault_line("TPB sample dropped: retrieval gave no value");
        else {
            for (int j = 0; j < kMaxAltitudes; ++j) TProfileB[j] = out[j];
            p.temperature = true;
        }
    }
    if (HumProfBL) {
        const float missing = scan_vector(ch, table, unmeasured, m, kHPSet, HBLAngles, HBLBAngAnz, tb);
        float out[kMaxAltitudes] = {};
        bool finite = true;
        if (missing == 0.0f && known_type(kHPSet)) {
            Humidity_Profile_BL(out, tb);
            for (int j = 0; j < bounded(HPAltAnz, kMaxRetAlts); ++j) finite = finite && std::isfinite(out[j]);
        }
        if (missing != 0.0f)
            fault_line("HPC sample dropped: no brightness temperature at %.3f GHz", missing);
        else if (!known_type(kHPSet))
            fault_line("HPC sample dropped: retrieval type unknown");
        else if (!finite)
            fault_line("HPC sample dropped: retrieval gave no value");
        else {
            // Absolute humidity is held to 0..100 g/m3, as in the cycle.
            for (int j = 0; j < kMaxAltitudes; ++j) HProfile[j] = out[j] < 0.0f ? 0.0f : (out[j] > 100.0f ? 100.0f : out[j]);
            p.humidity = true;
        }
    }
    return p;
}

// The relative humidity of the boundary-layer humidity profile, for a
// humidity file that carries it: from the scan's temperature profile within
// its grid, from the cycle's last tropospheric profile above it (or where
// the scan has none); 0 without either.
void relative_humidity_of_scan(bool scan_temperature) {
    const int n = bounded(HPAltAnz, kMaxAltitudes);
    const int nb = bounded(TPBAltAnz, kMaxAltitudes);
    const int nt = bounded(TPAltAnz, kMaxAltitudes);
    const bool scan = scan_temperature && nb > 0;
    const bool troposphere = TPCAvailable && nt > 0;
    for (int j = 0; j < n; ++j) {
        const int z = HPAltitudes[j];
        float T = 0.0f;
        if (scan && (z <= TPBAltitudes[nb - 1] || !troposphere))
            T = temperature_at(z, TProfileB, TPBAltitudes, nb);
        else if (troposphere)
            T = temperature_at(z, TProfile, TPAltitudes, nt);
        RHProfile[j] = calc_relative_humidity(HProfile[j], T);
    }
}

// The angle table holds a value for every channel at every angle.
bool table_complete(const ScanChannels& ch, const float* table, const bool* missing, int m) {
    for (int c = 0; c < ch.n; ++c)
        for (int k = 0; k <= m; ++k)
            if (missing[c * (m + 1) + k] || !std::isfinite(table[c * (m + 1) + k])) {
                fault_line("BLB sample dropped: no brightness temperature at %.3f GHz", ch.frequency[c]);
                return false;
            }
    return true;
}

// The records and counters of one side's table.
void side_records(const ScanChannels& ch, const float* table, const bool* missing, int m, const Profiles& p,
                  std::uint8_t flag) {
    const char mark = static_cast<char>(flag);
    if (BLBFlag) {
        if (table_complete(ch, table, missing, m)) {
            if (FileBackup && BLBopen) add_sample_to_BLB_file(table, ActSeconds, mark);
            BLBActSample += 1;
        }
    }
    if (BLProfFlag && TemProfBL && p.temperature) {
        if (FileBackup && TPBopen) add_sample_to_TPB_file(TProfileB, ActSeconds, mark);
        TPBActSample += 1;
    }
    if (BLProfFlag && HumProfBL && p.humidity) {
        if (FileBackup && HPCopen) {
            add_sample_to_HPC_file(HProfile, ActSeconds, mark);
            // A humidity file that carries relative humidity gets its record too.
            if (RelativeHumidity + RHPFlag != 0) {
                relative_humidity_of_scan(p.temperature || TPBAvailable);
                add_sample_to_RHPC_file(RHProfile, ActSeconds, mark);
            }
        }
        HPCActSample += 1;
        HPActSample += 1;
        HPCActSeconds = ActSeconds;
    }
}

void iwv_from_humidity_profile() {
    float sum = 0.0f;
    const int n = bounded(HPAltAnz, kMaxAltitudes);
    for (int l = 0; l + 1 < n; ++l)
        sum += (HProfile[l] + HProfile[l + 1]) / 2000.0f * static_cast<float>(HPAltitudes[l + 1] - HPAltitudes[l]);
    IWVdata = sum;
    IWVActSeconds = ActSeconds;
    IWVWinkel = 90.0f + 1000.0f * Azimuth;
    if (FileBackup && IWVopen) add_sample_to_IWV_file(IWVdata, ActSeconds, static_cast<char>(BLBrainflag));
    IWVActSample += 1;
}

}  // namespace

void boundary_layer_scan() {
    ScanChannels ch;
    ch.n = global_channel_frequencies(ch.frequency);
    ch.rec1 = bounded(Rec1FreqAnz, 7);
    ch.rec2 = bounded(Rec2FreqAnz, 7);
    const int m = BLScanAngAnz;
    if (scan_refused(m, ch.n)) return;

    // Start.
    BLBrainflag = 0;
    BLBon = 1;
    set_bit(kScanBit, true);
    const float home = OwnC == 10 ? Elevation2 : Elevation;
    const int n = integrations_per_angle(m);
    const int half = n / 2;
    const int saved_int_time = RelCalIntTime;
    RelCalIntTime = n;
    LastRelCalTime = ActSeconds;
    CalibrationRunning = 1;
    relative_calibration_BL();
    NextRelCalTime = seconds_after(ActSeconds, RelCalPeriod);
    CalibrationRunning = 0;
    RelCalIntTime = saved_int_time;

    // The angles, lowest first.
    ScanProducts samples;
    for (int i = m - 1; i >= 0; --i) {
        const float angle = BLScanAngles[i];
        goto_elevation(BLBMode == 1 ? kFarSide - angle : angle);
        long_delay(2);
        AngleSums sums;
        for (int j = 0; j < n; ++j) {
            if ((BLBMode == 2 || BLBMode == 3) && j == half) goto_elevation(kFarSide - angle);
            if (measurementflag == 0) {
                end_of_scan();
                return;
            }
            float tb1[7], tb2[7];
            for (int c = 0; c < 7; ++c) tb1[c] = tb2[c] = kNaN;
            get_1000ms_channel_integration_BTs(tb1, tb2, 0, 1);
            HKD_loop();
            read_rain();
            if (rainflag != 0) BLBrainflag |= kRainMark;
            add_integration(ch, tb1, tb2, sums, BLBMode == 3 && j >= half ? 1 : 0);
            samples.integrations += 1;
            if (samples.integrations % kSensorIntegrations == 0) read_weather_sensors();
            new_second_duties();
            sens_integration(samples);
            irr_integration(samples);
        }
        const float per_side = static_cast<float>(BLBMode == 3 ? half : n);
        for (int c = 0; c < ch.n; ++c) {
            const int at = c * (m + 1) + i;
            BLBMissing[at] = sums.missing[0][c];
            if (!BLBMissing[at]) BLBTs[at] = sums.sum[0][c] / per_side;
            if (BLBMode != 3) continue;
            BLBMissingB[at] = sums.missing[1][c];
            if (!BLBMissingB[at]) BLBTsB[at] = sums.sum[1][c] / per_side;
        }
    }

    // Completion.
    for (int c = 0; c < ch.n; ++c) {
        const int at = c * (m + 1) + m;
        BLBTs[at] = SmoothEnvTemp;
        BLBMissing[at] = false;
        BLBTsB[at] = SmoothEnvTemp;
        BLBMissingB[at] = false;
    }
    goto_elevation(home);
    long_delay(2);
    BLBActSeconds = TPBActSeconds = ActSeconds;
    read_rain();
    if (BLBMode == 1) BLBrainflag += kFarSideMark;
    if (BLBMode == 2) BLBrainflag += kBothSidesMark;

    Profiles p = retrieve_profiles(ch, BLBTs, BLBMissing, m);
    side_records(ch, BLBTs, BLBMissing, m, p, BLBrainflag);
    bool temperature = p.temperature;
    bool humidity = p.humidity;

    if (BLBMode == 3) {
        // The far side's records two seconds later; the host then reads the
        // far side's table.
        for (int k = 0; k < kSecondSideTicks; ++k) {
            long_delay(1);
            poll_comm();
        }
        p = retrieve_profiles(ch, BLBTsB, BLBMissingB, m);
        BLBrainflag = static_cast<std::uint8_t>((rainflag != 0 ? kRainMark : 0) + kFarSideMark);
        ActSeconds = seconds_after(ActSeconds, kSecondSideSeconds);
        side_records(ch, BLBTsB, BLBMissingB, m, p, BLBrainflag);
        for (int k = 0; k < ch.n * (m + 1); ++k) {
            BLBTs[k] = BLBTsB[k];
            BLBMissing[k] = BLBMissingB[k];
        }
        temperature = temperature || p.temperature;
        humidity = humidity || p.humidity;
    }

    if (TemProfBL && temperature) TPBAvailable = 1;
    if (AddIWV && humidity) iwv_from_humidity_profile();
    if (FullDickeFlag) {
        float tb1[7], tb2[7];
        for (int k = 0; k < kSettlingIntegrations; ++k) get_1000ms_channel_integration_BTs(tb1, tb2, 0, 1);
    }
    end_of_scan();
}
