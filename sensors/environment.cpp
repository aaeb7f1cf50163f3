// The environmental and housekeeping sensors: each is one housekeeping
// channel of the acquisition controller, read as a mean voltage and turned
// into its value by an offset and a gain. The sensor calibration file
// SENSOR.SCL can replace the built-in coefficients block by block; two
// sliding means smooth the air temperature and the humidity.
//
// A reading the controller does not give (the housekeeping mean gave up) is
// no measurement: the sensor keeps the last value it read well, and the
// fault row says which sensor failed.
#include <cstdint>
#include <cstdio>

#include "acquisition/acquisition.h"
#include "core/binary_file.h"
#include "core/core.h"
#include "platform/platform.h"
#include "sensors/sensors.h"

float Tsenoffs[5] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
float Tsengain[5] = {100.0f, 100.0f, 100.0f, 100.0f, 100.0f};
float Psenoffs = 0.0f, Psengain = 227.0f;
float Fsenoffs = 0.238f, Fsengain = 0.0834f, Fsentemp = 293.0f;
int FsenEvalFlag = 0;
float InclYsenoffs = -3.1399f, InclYsengain = 17.14f;
float InclXsenoffs = -3.08f, InclXsengain = 17.14f;
int sensorcal[8] = {};

float TAmbient1 = 0.0f;
float TAmbient2 = 0.0f;
float TReceiver1 = 0.0f;
float TReceiver2 = 0.0f;

float LastPressure = 1000.0f;
float LastEnvTemp = 290.0f;
float LastHumidity = 0.8f;
float LastInclY = 0.0f;
float LastInclX = 0.0f;
float LastIRRTemp = 0.0f;

float SmoothEnvTemp = 290.0f;
float TSSmoothing[60] = {};
float HSSmoothing[60] = {};
float TSSmoothSum = 0.0f;
float HSSmoothSum = 0.0f;
int TSSmoothLauf = 0;
int HSSmoothLauf = 0;
int TSFirstLoop = 1;
int HSFirstLoop = 1;

namespace {

// Housekeeping channels and the readings averaged for each quantity.
constexpr int kPressureChannel = 1;
constexpr int kReceiver2Channel = 2;
constexpr int kReceiver1Channel = 3;
constexpr int kAirTemperatureChannel = 4;
constexpr int kHumidityChannel = 5;
constexpr int kChannel6 = 6;  // Y inclinometer or infrared radiometer
constexpr int kChannel7 = 7;  // X inclinometer or second ambient target sensor
constexpr int kAmbientChannel = 8;
constexpr int kReadings = 10;
constexpr int kSlowReadings = 20;  // air and ambient target temperatures

constexpr int kAmbientImplausible = 0x20000000;  // DigFlags bit 29

constexpr int kSensorFailureText = 80;

constexpr const char* kSensorFile = "SENSOR.SCL";
constexpr std::int32_t kSensorMagic = 674552314;
constexpr int kBlocks = 8;

// The mean voltage of a sensor's housekeeping channel. False when the
// controller gave no reading: the fault row then names the sensor.
bool read_volts(int channel, int readings, const char* sensor, float& v) {
    v = housekeeping(channel, readings);
    if (!HousekeepingFailed) return true;
    char text[kSensorFailureText];
    std::snprintf(text, sizeof text, "Sensor %s: NO READING (channel %d), last value kept", sensor, channel);
    platform::console_goto(1, kSensorFailureRow);
    platform::console_printf("%-79s", text);
    return false;
}

// (V + offset) * gain of a sensor's channel into value; value unchanged
// when there was no reading.
bool scaled(int channel, int readings, const char* sensor, float offset, float gain, float& value) {
    float v;
    if (!read_volts(channel, readings, sensor, v)) return false;
    value = (v + offset) * gain;
    return true;
}

// The ambient target flag: set or cleared by whether the condition holds.
void flag_ambient(bool implausible) {
    if (implausible)
        DigFlags |= kAmbientImplausible;
    else
        DigFlags &= ~kAmbientImplausible;
}

// Ring of the last 60 values and their running mean.
struct SlidingMean {
    float* ring;
    float& sum;
    int& index;
    int& first_pass;
    float& mean;

    void add(float value) {
        if (index == 60) {
            index = 0;
            first_pass = 0;
        }
        sum += value;
        if (first_pass) {
            ring[index] = value;
            mean = sum / static_cast<float>(index + 1);
        } else {
            sum -= ring[index];
            ring[index] = value;
            mean = static_cast<float>(sum / 60.0);
        }
        index += 1;
    }
};

// The coefficients of SENSOR.SCL as read, before any of them is used.
struct SensorFile {
    std::int32_t flags[kBlocks];
    float temperature[4][2];  // blocks 0..3: Tsenoffs/Tsengain 0..3
    float pressure[2];        // block 4
    float humidity[3];        // block 5: offset, gain, calibration temperature
    std::int32_t humidity_eval;
    float ambient2[2];        // block 6: Tsenoffs/Tsengain 4
    float inclination_y[2];   // block 7
};

bool read_pair(std::FILE* f, float pair[2]) {
    return binfile::read_float(f, pair[0]) && binfile::read_float(f, pair[1]);
}

// Reads the whole file after its magic; false when it ends early.
bool read_sensor_blocks(std::FILE* f, SensorFile& file) {
    for (auto& flag : file.flags) {
        if (!binfile::read_int(f, flag)) return false;
    }
    for (auto& block : file.temperature) {
        if (!read_pair(f, block)) return false;
    }
    return read_pair(f, file.pressure) && binfile::read_float(f, file.humidity[0]) &&
           binfile::read_float(f, file.humidity[1]) && binfile::read_float(f, file.humidity[2]) &&
           binfile::read_int(f, file.humidity_eval) && read_pair(f, file.ambient2) &&
           read_pair(f, file.inclination_y);
}

}  // namespace

float get_pressure() {
    scaled(kPressureChannel, kReadings, "Air Pressure", Psenoffs, Psengain, LastPressure);
    return LastPressure;
}

float get_receiver2_temp() {
    scaled(kReceiver2Channel, kReadings, "Receiver 2 Temperature", Tsenoffs[3], Tsengain[3], TReceiver2);
    return TReceiver2;
}

float get_receiver1_temp() {
    scaled(kReceiver1Channel, kReadings, "Receiver 1 Temperature", Tsenoffs[2], Tsengain[2], TReceiver1);
    return TReceiver1;
}

float get_environmental_temp() {
    float t;
    if (!scaled(kAirTemperatureChannel, kSlowReadings, "Air Temperature", Tsenoffs[1], Tsengain[1], t))
        return LastEnvTemp;
    // A sensor reading outside any weather the instrument meets: take the
    // ambient target, which sits a little above the air inside the housing.
    if (t < 180.0f || t > 350.0f) t = static_cast<float>(TAmbient1 - 9.3);
    LastEnvTemp = t;
    return t;
}

float get_humidity() {
    float v;
    if (!read_volts(kHumidityChannel, kReadings, "Humidity", v)) return LastHumidity;
    if (FeuchteSensor == 0) {
        // A sensor whose voltage falls as the humidity rises, corrected for
        // the temperature it was calibrated at.
        if (v <= 0.5f) {
            LastHumidity = 0.0f;
        } else {
            const float x = (1.0f / v - Fsenoffs) / Fsengain;
            LastHumidity = static_cast<float>(x - 0.003 * x * (Fsentemp - 293.16));
        }
    } else {
        LastHumidity = static_cast<float>((v - Fsenoffs) / Fsengain / 100.0);
    }
    return LastHumidity;
}

float get_Y_Inclinometer() {
    if (InclinationFlag == 0) return 0.0f;
    scaled(kChannel6, kReadings, "Y Inclinometer", InclYsenoffs, InclYsengain, LastInclY);
    return LastInclY;
}

float get_IRR_temp() {
    float v;
    if (read_volts(kChannel6, kReadings, "Infrared Radiometer", v)) LastIRRTemp = v * InclYsengain + InclYsenoffs;
    return LastIRRTemp;
}

float get_X_Inclinometer() {
    if (InclinationFlag == 0) return 0.0f;
    scaled(kChannel7, kReadings, "X Inclinometer", InclXsenoffs, InclXsengain, LastInclX);
    return LastInclX;
}

namespace {

bool read_ambient_temp2() {
    return scaled(kChannel7, kSlowReadings, "Ambient Target 2 Temperature", Tsenoffs[4], Tsengain[4], TAmbient2);
}

}  // namespace

float get_ambient_temp2() {
    read_ambient_temp2();
    return TAmbient2;
}

// A sensor that gives no reading leaves the flag as it was.
float get_ambient_temp() {
    const bool read =
        scaled(kAmbientChannel, kSlowReadings, "Ambient Target 1 Temperature", Tsenoffs[0], Tsengain[0], TAmbient1);
    if (read) flag_ambient(TAmbient1 < 200.0f || TAmbient1 > 350.0f);
    if (SecondAmbSensor != 0) {
        // With two sensors on the target, their disagreement is what counts.
        if (read_ambient_temp2() && read) {
            const float difference = TAmbient1 - TAmbient2;
            flag_ambient(difference > 0.5f || difference < -0.5f);
        }
    }
    return TAmbient1;
}

int load_sensor_calibration() {
    binfile::File f = binfile::open(kSensorFile, "rb");
    if (!f) return 0;
    std::int32_t magic;
    if (!binfile::read_int(f.get(), magic) || magic != kSensorMagic) return 0;
    // A file that ends before its last block is not used at all: no
    // coefficient changes and it counts as not found.
    SensorFile file;
    if (!read_sensor_blocks(f.get(), file)) return 0;

    for (int i = 0; i < kBlocks; ++i) sensorcal[i] = file.flags[i];
    // Each block replaces its coefficients only when its use flag is exactly 1.
    for (int i = 0; i < 4; ++i) {
        if (sensorcal[i] == 1) {
            Tsenoffs[i] = file.temperature[i][0];
            Tsengain[i] = file.temperature[i][1];
        }
    }
    if (sensorcal[4] == 1) {
        Psenoffs = file.pressure[0];
        Psengain = file.pressure[1];
    }
    if (sensorcal[5] == 1) {
        Fsenoffs = file.humidity[0];
        Fsengain = file.humidity[1];
        Fsentemp = file.humidity[2];
        FsenEvalFlag = file.humidity_eval;
    }
    if (sensorcal[6] == 1) {
        Tsenoffs[4] = file.ambient2[0];
        Tsengain[4] = file.ambient2[1];
    }
    if (sensorcal[7] == 1) {
        InclYsenoffs = file.inclination_y[0];
        InclYsengain = file.inclination_y[1];
    }
    return 1;
}

void Smooth_Env_TS(float temperature) {
    SlidingMean{TSSmoothing, TSSmoothSum, TSSmoothLauf, TSFirstLoop, SmoothEnvTemp}.add(temperature);
}

void Smooth_HS(float humidity_percent) {
    SlidingMean{HSSmoothing, HSSmoothSum, HSSmoothLauf, HSFirstLoop, SmoothFeuchte}.add(humidity_percent);
}
