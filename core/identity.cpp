// The instrument's identity and option switches: the model code in RAD.ID,
// the thirteen option switches in RMX.CFG, and the model table that says
// what each model code is and has.
#include <array>
#include <cstdio>
#include <cstdlib>

#include "core/binary_file.h"
#include "core/core.h"

int OwnC = 0;
int InclinationFlag = 1;
int RainFlagMethod = 0;
int FeuchteSensor = 0;
int DickeSwitch1 = 0;
int DickeSwitch2 = 0;
int EncoderFlag = 0;
int IRRInterface = 0;
int SecondAmbSensor = 0;
int VerifyLCA = 0;
int GPSClock = 0;
int FullDickeFlag = 0;
int SwitchDelay = 40;
int IRR2Flag = 0;

namespace {

// The water vapour and oxygen channel sets shared by several models.
constexpr std::array<float, 7> kWaterVapour = {22.24f, 23.04f, 23.84f, 25.44f, 26.24f, 27.84f, 31.40f};
constexpr std::array<float, 7> kOxygen = {51.26f, 52.28f, 53.86f, 54.94f, 56.66f, 57.30f, 58.00f};

// code, identification line, description, receiver 1, receiver 2,
// gain smoothing (value, channels, receiver-2 value), steps per turn,
// no COM2/COM3/GPS/rain, no stepper, second stepper, quarter-turn parking,
// no infrared radiometer, slave sky tipping.
constexpr std::array<ModelEntry, 10> kModels = {{
    {1, "ID: ORV-ALDER, Temperature Profiler (Version %4.2f)", "Temperature Profiler (51-58 GHz)",
     0, {}, 7, kOxygen, 0, 0, 0, 600, false, false, false, false, false, false},
    {2, "ID: ORV-BIRCH, Humidity Profiler (Version %4.2f)", "Water Vapour Profiler (22-32 GHz)",
     7, kWaterVapour, 0, {}, 20, 7, 0, 600, false, false, false, false, false, true},
    {3, "ID: ORV-CEDAR, Humidity and Temperature Profiler (Version %4.2f)",
     "Water Vapour Profiler (22-32 GHz) + Temperature Profiler (51-58 GHz)",
     7, kWaterVapour, 7, kOxygen, 20, 7, 0, 600, false, false, false, false, false, true},
    {4, "ID: ORV-ELM, Two Channel Radiometer (Version %4.2f)", "Two Channel Radiometer (15.3 + 90.0 GHz)",
     2, {15.3f, 90.0f}, 0, {}, 20, 2, 0, 600, false, false, false, false, false, true},
    {5, "ID: ORV-DOGWOOD, Low Humidity and Temperature Profiler (Version %4.2f)",
     "Low Water Vapour Profiler (183-191 GHz) + Temperature Profiler (51-58 GHz)",
     6, {183.91f, 184.81f, 185.81f, 186.81f, 188.31f, 190.81f}, 7, kOxygen,
     30, 6, 0, 600, false, false, false, false, false, false},
    {6, "ID: ORV-GUM, Two Channel LWP Radiometer (Version %4.2f)",
     "Two Channel LWP Radiometer (90.0 + 150.0 GHz)",
     2, {90.0f, 150.0f}, 0, {}, 10, 2, 0, 600, false, false, false, false, false, true},
    {7, "ID: ORV-FIR, Two Channel LWP Radiometer (Version %4.2f)",
     "Two Channel LWP Radiometer (36.5 + 90.0 GHz)",
     2, {36.5f, 90.0f}, 0, {}, 20, 2, 0, 600, false, false, false, false, false, true},
    {10, "ID: ORV-HAZEL, Three Channel LWP/Snow Radiometer (Version %4.2f)",
     "Three Channel LWP/Snow Radiometer (90.0 + DP 150.0 GHz)",
     3, {90.0f, 149.9f, 150.1f}, 0, {}, 0, 0, 0, 200, false, false, true, false, false, false},
    {11, "ID: ORV-JUNIPER-KV, Humidity and Temperature Profiler (Version %4.2f)",
     "Water Vapour Profiler (22-32 GHz) + Temperature Profiler (50-55 GHz)",
     7, kWaterVapour, 4, {50.3f, 51.76f, 52.8f, 53.75f},
     20, 7, 8, 600, true, true, false, false, true, false},
    {12, "ID: ORV-JUNIPER-183, Low Humidity Profiler (Version %4.2f)",
     "Low Water Vapour Profiler (183-197 GHz)",
     7, {183.91f, 184.81f, 185.81f, 186.81f, 188.31f, 190.81f, 195.96f}, 0, {},
     30, 6, 0, 100, true, false, false, true, false, false},
}};

// A code without a row: no texts, no default channels, no gain smoothing,
// and otherwise the instrument with every peripheral port and one stepper.
constexpr ModelEntry kUnknownModel = {0,     nullptr, nullptr, 0,     {},    0,     {},    0,     0,
                                      0,     600,     false,   false, false, false, false, false};

constexpr int kCR = 13;
constexpr int kLF = 10;

bool is_line_end(int byte) { return byte == kCR || byte == kLF; }

// Option switches in the order of their lines in RMX.CFG, with the largest
// valid value of each (0..max); SwitchDelay has its own rule.
struct OptionLine {
    int* value;
    int max;
};

}  // namespace

const ModelEntry& model_entry(int code) {
    for (const auto& m : kModels) {
        if (m.code == code) return m;
    }
    return kUnknownModel;
}

int get_id() {
    binfile::File f = binfile::open("RAD.ID", "rb");
    if (!f) return 3;
    char text[3] = {0, 0, 0};
    std::size_t n = std::fread(text, 1, 2, f.get());
    text[n] = '\0';
    // Decimal with leading blanks and a sign, up to the first non-digit; a
    // text that is no number gives 0 (a code that matches no model).
    return static_cast<int>(std::strtol(text, nullptr, 10));
}

void get_config() {
    binfile::File f = binfile::open("RMX.CFG", "rb");
    if (!f) return;
    const std::array<OptionLine, 13> lines = {{{&InclinationFlag, 1},
                                               {&RainFlagMethod, 2},
                                               {&FeuchteSensor, 1},
                                               {&DickeSwitch1, 1},
                                               {&DickeSwitch2, 1},
                                               {&EncoderFlag, 1},
                                               {&IRRInterface, 1},
                                               {&SecondAmbSensor, 1},
                                               {&VerifyLCA, 2},
                                               {&GPSClock, 1},
                                               {&FullDickeFlag, 1},
                                               {&SwitchDelay, 0},
                                               {&IRR2Flag, 1}}};
    std::FILE* file = f.get();
    int byte = 0;
    bool read_ok = true;
    auto read_byte = [&]() {
        byte = std::fgetc(file);
        read_ok = byte != EOF;
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i == 0) {
            read_byte();
        } else {
            // Skip the rest of the current line, then over its line end; a
            // CR LF pair counts as one line end.
            while (!is_line_end(byte) && read_ok) read_byte();
            read_byte();
            if (is_line_end(byte)) read_byte();
        }
        int* value = lines[i].value;
        const bool is_switch_delay = value == &SwitchDelay;
        if (read_ok) {
            // The value digit as a signed byte: any non-digit is out of range.
            const int digit = static_cast<signed char>(byte) - 48;
            *value = is_switch_delay ? digit * 10 : digit;
        }
        if (is_switch_delay) {
            if (*value < 10 || *value > 90) *value = 40;
        } else if (*value < 0 || *value > lines[i].max) {
            *value = 0;
        }
    }
}
