// The calibration parameters in memory before a calibration, so that a
// calibration that is not accepted puts them back as they were: the first N
// channels' gains, noise-diode and system noise temperatures and exponents,
// every reference-load offset, and the hot target temperatures.
#pragma once

#include <cstring>

#include "acquisition/acquisition.h"
#include "calibration/calibration.h"

template <int N>
struct ParameterSnapshot {
    float gain[N], noise_temp[N], system_noise[N], alpha[N];
    float delt[kSmoothChannels];
    float hot1, hot2;

    void take() {
        std::memcpy(gain, Gain, sizeof gain);
        std::memcpy(noise_temp, NoiseTemp, sizeof noise_temp);
        std::memcpy(system_noise, SystemNoise, sizeof system_noise);
        std::memcpy(alpha, Alpha, sizeof alpha);
        std::memcpy(delt, DelT, sizeof delt);
        hot1 = CalHT1;
        hot2 = CalHT2;
    }
    void restore() const {
        std::memcpy(Gain, gain, sizeof gain);
        std::memcpy(NoiseTemp, noise_temp, sizeof noise_temp);
        std::memcpy(SystemNoise, system_noise, sizeof system_noise);
        std::memcpy(Alpha, alpha, sizeof alpha);
        std::memcpy(DelT, delt, sizeof delt);
        CalHT1 = hot1;
        CalHT2 = hot2;
    }
};
