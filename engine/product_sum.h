// The product rule's accumulator: every measured second a product adds its
// value(s) to its sums and counts the second; a rain second marks the
// sample. When the count reaches the product's integration time the sample
// is formed from the means and the sums, the count and the rain mark start
// again. A second whose brightness temperatures or retrieval gave no value
// spoils the sample, which is then dropped instead of written.
#pragma once

#include <cmath>

template <int N>
struct ProductSum {
    float sum[N] = {};
    int seconds = 0;
    bool rain = false;
    const char* spoiled = nullptr;  // why the sample gives no value
    float spoiled_frequency = 0.0f; // the channel concerned (GHz), 0 for none

    void add(int i, float value) {
        sum[i] += value;
        if (!std::isfinite(value)) spoil("retrieval gave no value");
    }
    void spoil(const char* why, float frequency = 0.0f) {
        if (spoiled) return;
        spoiled = why;
        spoiled_frequency = frequency;
    }
    // Counts the second; true when the sample is due.
    bool count_second(int integration_time, int rain_now) {
        seconds += 1;
        if (rain_now) rain = true;
        return seconds >= integration_time;
    }
    float mean(int i, int integration_time) const { return sum[i] / static_cast<float>(integration_time); }
    char rain_mark() const { return rain ? 1 : 0; }
    void clear() { *this = ProductSum{}; }
};
