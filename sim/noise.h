// Seeded noise of the simulated instrument's sensors and detectors:
// splitmix64 for uniform numbers and Box-Muller for normal ones, written out
// so that a seed gives the same run on every machine and library.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>

namespace sim {

class NoiseSource {
public:
    explicit NoiseSource(std::uint64_t state) : state_(state) {}

    // Uniform in (0, 1).
    double uniform() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        return (static_cast<double>(z >> 11) + 0.5) * (1.0 / 9007199254740992.0);
    }

    // Standard normal deviate; the second of each pair is kept for the next call.
    double gaussian() {
        if (spare_valid_) {
            spare_valid_ = false;
            return spare_;
        }
        const double u1 = uniform(), u2 = uniform();
        const double radius = std::sqrt(-2.0 * std::log(u1));
        const double angle = 2.0 * std::numbers::pi * u2;
        spare_ = radius * std::sin(angle);
        spare_valid_ = true;
        return radius * std::cos(angle);
    }

private:
    std::uint64_t state_;
    bool spare_valid_ = false;
    double spare_ = 0.0;
};

}  // namespace sim
