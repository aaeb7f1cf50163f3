// Derives the retrieval coefficients of the example measurement definitions
// (examples/definitions/) by regression on brightness temperatures of the
// simulated atmosphere (sim::Atmosphere) over varied weather.
//
// Run once by hand; it prints TOML retrieval tables (and the Tmr model) with
// the fit's rms error as comments, which were pasted into the examples:
//
//   g++ -std=c++20 -O2 -I. tools/derive_retrievals.cpp sim/atmosphere.cpp sim/weather.cpp -o /tmp/derive_retrievals
//   /tmp/derive_retrievals > /tmp/retrievals.toml
//
// The weather: 3000 states, air temperature 263 to 308 K, relative humidity
// 20 to 100 %, pressure 960 to 1035 mbar, a water vapour column near what the
// surface humidity gives for a 2 km scale height (factor 0.6 to 1.4), half of
// them with a cloud of up to 1000 g/m2 between 300 m and 4 km. Brightness
// temperatures carry 0.3 K of Gaussian noise and the surface sensors
// 0.3 K / 2 % / 0.5 mbar, so that the fits are those of a real instrument
// rather than of a noiseless model. Every fit is ordinary least squares with
// a small ridge term.
#include <cmath>
#include <cstdio>
#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sim/atmosphere.h"

namespace {

// Model code 3: receiver 1 (water vapour band) and receiver 2 (oxygen band).
const std::vector<double> kWaterVapour = {22.24, 23.04, 23.84, 25.44, 26.24, 27.84, 31.40};
const std::vector<double> kOxygen = {51.26, 52.28, 53.86, 54.94, 56.66, 57.30, 58.00};

struct Sample {
    sim::WeatherState weather;
    double sensor_t, sensor_rh, sensor_p;  // what the surface sensors read
    std::unique_ptr<sim::Atmosphere> atmosphere;
};

std::mt19937 rng(20250101);
double uniform(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); }
double gauss(double s) { return std::normal_distribution<double>(0.0, s)(rng); }

std::vector<Sample> make_weather(int count) {
    std::vector<Sample> samples;
    for (int i = 0; i < count; ++i) {
        sim::WeatherState w;
        w.air_temperature_k = uniform(263.0, 308.0);
        w.relative_humidity_pct = uniform(20.0, 100.0);
        w.pressure_mbar = uniform(960.0, 1035.0);
        const double rho0 = w.relative_humidity_pct / 100.0 * sim::saturation_vapour_density(w.air_temperature_k);
        w.iwv_kg_m2 = rho0 * 2.0 * uniform(0.6, 1.4);
        w.rain_rate_mm_h = 0.0;
        if (uniform(0.0, 1.0) < 0.5) {
            w.lwp_g_m2 = std::pow(uniform(0.0, 1.0), 2.0) * 1000.0;
            w.cloud_base_m = uniform(300.0, 3000.0);
            w.cloud_top_m = w.cloud_base_m + uniform(200.0, 1000.0);
        } else {
            w.lwp_g_m2 = 0.0;
        }
        Sample s{w, w.air_temperature_k + gauss(0.3), std::clamp(w.relative_humidity_pct + gauss(2.0), 0.0, 100.0),
                 w.pressure_mbar + gauss(0.5), std::make_unique<sim::Atmosphere>(w)};
        samples.push_back(std::move(s));
    }
    return samples;
}

double tb(const Sample& s, double f, double elevation) {
    return s.atmosphere->brightness_temperature(f, elevation) + gauss(0.3);
}

// Temperature (K) and vapour density (g/m3) at a height, interpolated
// between the profile's layer middles; at the surface the weather's values.
double profile_at(const Sample& s, double z, bool vapour) {
    const auto& layers = s.atmosphere->layers();
    double z0 = 0.0;
    double v0 = vapour ? layers.front().vapour_density_g_m3 : s.weather.air_temperature_k;
    for (const auto& l : layers) {
        const double zm = l.bottom_m + l.thickness_m / 2.0;
        const double vm = vapour ? l.vapour_density_g_m3 : l.temperature_k;
        if (z <= zm) return v0 + (vm - v0) * (z - z0) / (zm - z0);
        z0 = zm;
        v0 = vm;
    }
    return v0;
}

// Least squares y ~ c0 + sum c_k x_k with a ridge term on the slopes; the
// predictors are scaled to unit spread for the solve.
struct Fit {
    std::vector<double> coefficients;  // offset, then one per predictor
    double rms = 0.0;
};

Fit least_squares(const std::vector<std::vector<double>>& x, const std::vector<double>& y, double ridge = 1e-6) {
    const std::size_t n = x.size(), k = x[0].size() + 1;
    std::vector<double> mean(k, 0.0), spread(k, 1.0);
    for (std::size_t j = 1; j < k; ++j) {
        for (const auto& row : x) mean[j] += row[j - 1];
        mean[j] /= static_cast<double>(n);
        double v = 0.0;
        for (const auto& row : x) v += (row[j - 1] - mean[j]) * (row[j - 1] - mean[j]);
        spread[j] = std::sqrt(v / static_cast<double>(n)) + 1e-12;
    }
    auto feature = [&](const std::vector<double>& row, std::size_t j) {
        return j == 0 ? 1.0 : (row[j - 1] - mean[j]) / spread[j];
    };
    std::vector<std::vector<double>> a(k, std::vector<double>(k + 1, 0.0));
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t p = 0; p < k; ++p) {
            const double fp = feature(x[i], p);
            for (std::size_t q = 0; q < k; ++q) a[p][q] += fp * feature(x[i], q);
            a[p][k] += fp * y[i];
        }
    }
    for (std::size_t p = 1; p < k; ++p) a[p][p] += ridge * static_cast<double>(n);
    for (std::size_t c = 0; c < k; ++c) {  // Gauss-Jordan with partial pivoting
        std::size_t pivot = c;
        for (std::size_t r = c + 1; r < k; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
        std::swap(a[c], a[pivot]);
        for (std::size_t r = 0; r < k; ++r) {
            if (r == c) continue;
            const double m = a[r][c] / a[c][c];
            for (std::size_t q = c; q <= k; ++q) a[r][q] -= m * a[c][q];
        }
    }
    Fit fit;
    fit.coefficients.assign(k, 0.0);
    for (std::size_t j = 1; j < k; ++j) fit.coefficients[j] = a[j][k] / a[j][j] / spread[j];
    fit.coefficients[0] = a[0][k] / a[0][0];
    for (std::size_t j = 1; j < k; ++j) fit.coefficients[0] -= fit.coefficients[j] * mean[j];
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        double p = fit.coefficients[0];
        for (std::size_t j = 1; j < k; ++j) p += fit.coefficients[j] * x[i][j - 1];
        sum += (p - y[i]) * (p - y[i]);
    }
    fit.rms = std::sqrt(sum / static_cast<double>(n));
    return fit;
}

std::string list(const std::vector<double>& v, std::size_t from = 0, std::size_t to = std::string::npos) {
    std::string s = "[";
    char buf[32];
    to = std::min(to, v.size());
    for (std::size_t i = from; i < to; ++i) {
        std::snprintf(buf, sizeof buf, "%.6g", v[i]);
        s += (i > from ? ", " : "") + std::string(buf);
    }
    return s + "]";
}

// A path product (LWP, IWV) per elevation bin, from the given channels.
void path_set(const char* table, const std::vector<Sample>& samples, const std::vector<double>& freqs,
              const std::vector<double>& elevations, const std::function<double(const Sample&)>& truth,
              const char* unit) {
    std::printf("\n[%s]\ntype = \"linear\"\nrb = 0\n", table);
    std::printf("predictors = { surface_temperature = false, surface_humidity = false, surface_pressure = false, "
                "infrared_temperature = false }\n");
    std::printf("frequencies_ghz = %s\nelevations = %s\n", list(freqs).c_str(), list(elevations).c_str());
    std::vector<double> offsets;
    std::vector<std::string> rows;
    for (double e : elevations) {
        std::vector<std::vector<double>> x;
        std::vector<double> y;
        for (const auto& s : samples) {
            std::vector<double> row;
            for (double f : freqs) row.push_back(tb(s, f, e));
            x.push_back(row);
            y.push_back(truth(s));
        }
        const Fit fit = least_squares(x, y);
        std::printf("# elevation %g: rms error %.4g %s\n", e, fit.rms, unit);
        offsets.push_back(fit.coefficients[0]);
        rows.push_back(list(fit.coefficients, 1));
    }
    std::printf("offset = %s\nlinear = [\n", list(offsets).c_str());
    for (const auto& r : rows) std::printf("    %s,\n", r.c_str());
    std::printf("]\n");
}

// A zenith profile (temperature or humidity) at the altitudes, from the
// channels and the surface temperature.
void profile_set(const char* table, const std::vector<Sample>& samples, const std::vector<double>& freqs,
                 const std::vector<int>& altitudes, bool vapour) {
    std::printf("\n[%s]\ntype = \"linear\"\nrb = 0\n", table);
    std::printf("predictors = { surface_temperature = true, surface_humidity = %s, surface_pressure = false, "
                "infrared_temperature = false }\n",
                vapour ? "true" : "false");
    std::vector<double> alts(altitudes.begin(), altitudes.end());
    std::printf("frequencies_ghz = %s\nelevations = [90.0]\naltitudes_m = %s\n", list(freqs).c_str(),
                list(alts).c_str());
    std::vector<double> offsets;
    std::vector<std::string> surface, rows;
    double worst = 0.0;
    const std::size_t p = vapour ? 2 : 1;
    for (int z : altitudes) {
        std::vector<std::vector<double>> x;
        std::vector<double> y;
        for (const auto& s : samples) {
            std::vector<double> row = {s.sensor_t};
            if (vapour) row.push_back(s.sensor_rh);
            for (double f : freqs) row.push_back(tb(s, f, 90.0));
            x.push_back(row);
            y.push_back(profile_at(s, z, vapour));
        }
        const Fit fit = least_squares(x, y);
        worst = std::max(worst, fit.rms);
        offsets.push_back(fit.coefficients[0]);
        surface.push_back(list(fit.coefficients, 1, 1 + p));
        rows.push_back(list(fit.coefficients, 1 + p));
    }
    std::printf("# largest rms error over the levels: %.3g %s\n", worst, vapour ? "g/m3" : "K");
    std::printf("offset = %s\nsurface_linear = [\n", list(offsets).c_str());
    for (const auto& r : surface) std::printf("    %s,\n", r.c_str());
    std::printf("]\nlinear = [\n");
    for (const auto& r : rows) std::printf("    %s,\n", r.c_str());
    std::printf("]\n");
}

// The boundary-layer temperature profile from the opaque oxygen channels at
// several elevations (one coefficient per frequency, altitude and angle).
void boundary_layer_set(const char* table, const std::vector<Sample>& samples, const std::vector<double>& freqs,
                        const std::vector<double>& elevations, const std::vector<int>& altitudes) {
    std::printf("\n[%s]\ntype = \"linear\"\nrb = 0\n", table);
    std::printf("predictors = { surface_temperature = true, surface_humidity = false, surface_pressure = false, "
                "infrared_temperature = false }\n");
    std::vector<double> alts(altitudes.begin(), altitudes.end());
    std::printf("frequencies_ghz = %s\nelevations = %s\naltitudes_m = %s\n", list(freqs).c_str(),
                list(elevations).c_str(), list(alts).c_str());
    std::vector<std::vector<double>> x;
    for (const auto& s : samples) {
        std::vector<double> row = {s.sensor_t};
        for (double f : freqs)
            for (double e : elevations) row.push_back(tb(s, f, e));
        x.push_back(row);
    }
    std::vector<double> offsets;
    std::vector<std::string> surface;
    // coefficient [f][z][a]
    std::vector<std::vector<std::vector<double>>> c(freqs.size(), std::vector<std::vector<double>>(altitudes.size()));
    double worst = 0.0;
    for (std::size_t zi = 0; zi < altitudes.size(); ++zi) {
        std::vector<double> y;
        for (const auto& s : samples) y.push_back(profile_at(s, altitudes[zi], false));
        const Fit fit = least_squares(x, y, 1e-5);
        worst = std::max(worst, fit.rms);
        offsets.push_back(fit.coefficients[0]);
        surface.push_back(list(fit.coefficients, 1, 2));
        for (std::size_t f = 0; f < freqs.size(); ++f)
            c[f][zi].assign(fit.coefficients.begin() + 2 + static_cast<long>(f * elevations.size()),
                            fit.coefficients.begin() + 2 + static_cast<long>((f + 1) * elevations.size()));
    }
    std::printf("# largest rms error over the levels: %.3g K\n", worst);
    std::printf("offset = %s\nsurface_linear = [\n", list(offsets).c_str());
    for (const auto& r : surface) std::printf("    %s,\n", r.c_str());
    std::printf("]\nlinear = [\n");
    for (std::size_t f = 0; f < freqs.size(); ++f) {
        std::printf("    [  # %g GHz\n", freqs[f]);
        for (const auto& row : c[f]) std::printf("        %s,\n", list(row).c_str());
        std::printf("    ],\n");
    }
    std::printf("]\n");
}

// The mean radiating temperature model: per elevation and frequency a linear
// function of air temperature (K), relative humidity (%) and pressure (Pa).
void tmr_model(const std::vector<Sample>& samples, const std::vector<double>& freqs,
               const std::vector<double>& elevations) {
    std::printf("\n[tmr]\nenabled = true\nmodel = \"linear\"\n");
    std::printf("frequencies_ghz = %s\nelevations = %s\n", list(freqs).c_str(), list(elevations).c_str());
    std::vector<std::string> offset, lt, lh, lp;
    double worst = 0.0;
    for (double e : elevations) {
        std::vector<double> o, t, h, p;
        for (double f : freqs) {
            std::vector<std::vector<double>> x;
            std::vector<double> y;
            for (const auto& s : samples) {
                x.push_back({s.sensor_t, s.sensor_rh, s.sensor_p * 100.0});
                y.push_back(s.atmosphere->mean_radiating_temperature(f, e));
            }
            const Fit fit = least_squares(x, y);
            worst = std::max(worst, fit.rms);
            o.push_back(fit.coefficients[0]);
            t.push_back(fit.coefficients[1]);
            h.push_back(fit.coefficients[2]);
            p.push_back(fit.coefficients[3]);
        }
        offset.push_back(list(o));
        lt.push_back(list(t));
        lh.push_back(list(h));
        lp.push_back(list(p));
    }
    std::printf("# largest rms error: %.3g K\n", worst);
    auto rows = [](const char* key, const std::vector<std::string>& r) {
        std::printf("%s = [\n", key);
        for (const auto& row : r) std::printf("    %s,\n", row.c_str());
        std::printf("]\n");
    };
    rows("offset", offset);
    std::printf("\n[tmr.linear]\n");
    rows("air_temperature", lt);
    rows("relative_humidity", lh);
    rows("pressure", lp);
}

}  // namespace

int main() {
    const std::vector<Sample> samples = make_weather(3000);
    std::printf("# Retrieval sets derived by tools/derive_retrievals.cpp\n");

    // Liquid water path (kg/m2: the instrument multiplies by 1000 for g/m2)
    // and water vapour (kg/m2) from three channels: the 22 GHz line, its
    // shoulder and the 31 GHz window.
    const std::vector<double> lwp_channels = {22.24, 23.84, 31.40};
    path_set("lwp.retrieval", samples, lwp_channels, {90.0, 30.0},
             [](const Sample& s) { return s.atmosphere->liquid_water_path_g_m2() / 1000.0; }, "kg/m2");
    path_set("iwv.retrieval", samples, lwp_channels, {90.0, 30.0},
             [](const Sample& s) { return s.atmosphere->integrated_water_vapour_kg_m2(); }, "kg/m2");
    // The seven water vapour channels for the scanning definition's LWP at a
    // single bin.
    path_set("lwp_zenith.retrieval", samples, kWaterVapour, {90.0},
             [](const Sample& s) { return s.atmosphere->liquid_water_path_g_m2() / 1000.0; }, "kg/m2");

    profile_set("temperature_profile.retrieval", samples, kOxygen,
                {0, 250, 500, 1000, 1500, 2000, 3000, 4000, 5000, 7000, 10000}, false);
    profile_set("humidity_profile.retrieval", samples, kWaterVapour, {0, 500, 1000, 1500, 2000, 3000, 4000, 6000},
                true);
    boundary_layer_set("boundary_layer_temperature.retrieval", samples, {54.94, 56.66, 57.30, 58.00},
                       {90.0, 42.0, 30.0, 19.2, 10.2, 5.4}, {0, 100, 200, 400, 600, 800, 1000, 1250, 1500, 2000});
    tmr_model(samples, {22.24, 23.84, 26.24, 31.40, 51.26, 52.28, 53.86}, {90.0, 30.0});
    return 0;
}
