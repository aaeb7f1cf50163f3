// Training of the regression retrievals on the simulated atmosphere.
//
// Builds weather states of a mid-latitude site over all seasons and times of
// day (sim::Atmosphere gives each its brightness temperatures and its true
// columns and profiles), adds the instrument's measurement noise, and fits
// the retrieval sets of a measurement definition by least squares: linear or
// quadratic in the brightness temperatures and the enabled surface
// predictors, per elevation bin (path products) or altitude level
// (profiles), in the coefficient layout the instrument evaluates. The rms
// errors are those of an independent test set of states, evaluated in single
// precision term by term as the instrument sums them.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "hostpc/measurement_definition.h"
#include "sim/weather.h"

namespace training {

struct Options {
    int train_states = 4000;
    int test_states = 1500;
    std::uint32_t seed = 20261221;
    // Measurement noise (one sigma): brightness temperatures, and the surface
    // sensors' temperature (K), relative humidity (%) and pressure (mbar).
    double tb_noise_k = 0.25;
    double temperature_noise_k = 0.2;
    double humidity_noise_pct = 1.0;
    double pressure_noise_mbar = 0.3;
    // Ridge term on the standardised predictors (times the state count).
    double ridge = 1e-7;
    // Share of the states with a cloud.
    double cloud_share = 0.45;
    // Boundary-layer structure in the weather: convective mixed layers with
    // their capping inversions by day, residual layers above the night's
    // ground inversions.
    bool boundary_layer_weather = false;
};

// A least-squares fit y ~ offset + sum linear_k x_k (+ quadratic_k x_k^2).
struct Fit {
    double offset = 0.0;
    std::vector<double> linear;
    std::vector<double> quadratic;  // empty for a linear fit
};
Fit fit_regression(const std::vector<std::vector<double>>& x, const std::vector<double>& y, bool quadratic,
                   double ridge = 1e-7);

// Weather states of the site: seasons from winter to summer, day and night,
// dry and humid, clear and cloudy (no rain: the retrievals are not meant
// for a wet radome), with lapse rates, ground inversions and vapour scale
// heights varying from state to state; with boundary_layer also mixed and
// residual layers (Options::boundary_layer_weather).
std::vector<sim::WeatherState> site_weather(int count, std::mt19937& rng, double cloud_share = 0.45,
                                            bool boundary_layer = false);

// The rms error of one trained set, per bin or level, on the test states.
struct SetReport {
    std::string name;   // the set's table, e.g. "lwp.retrieval"
    std::string unit;   // of its values
    std::vector<std::string> labels;  // "90 deg" or "1000 m"
    std::vector<double> rms;
    std::vector<double> bias;
    int test_states = 0;
    // Further tables of the same model that the training rewrote (the Tmr
    // model's [tmr.linear] and [tmr.quadratic]).
    std::vector<std::string> more_tables;
};

// The trainable sets of a definition, by table name ("lwp.retrieval", ...):
// the path sets LWP, IWV and liquid water, the profile sets (humidity,
// temperature, relative humidity) and the boundary-layer sets. Attenuation
// by regression and network sets are not trained.
std::vector<std::string> trainable_sets(const hostpc::MeasurementDefinition& d);

// Trains the named sets (all trainable ones when `sets` is empty) in place.
// Throws std::runtime_error for a name that is not a trainable set of d.
std::vector<SetReport> train_definition(hostpc::MeasurementDefinition& d, const std::vector<std::string>& sets,
                                        const Options& options);

// The errors of the definition's trainable sets, with the coefficients it
// holds, over the given weather states (with the measurement noise of the
// options): each path set's bins at their own elevations, each profile
// level. The states are taken as given, rain included.
std::vector<SetReport> check_definition(const hostpc::MeasurementDefinition& d,
                                        const std::vector<sim::WeatherState>& weather, const Options& options);

// Trains the definition's mean radiating temperature model ([tmr]) in
// place: per elevation and frequency, offset plus air temperature (K),
// relative humidity (%) and pressure (Pa), with their squares for the
// quadratic model. Throws std::runtime_error when the definition has none.
SetReport train_tmr(hostpc::MeasurementDefinition& d, const Options& options);

// The definition's text with the trained sets' tables replaced by their new
// coefficients (with the rms errors as comments); everything else of the
// original text, its comments included, stays. Throws
// hostpc::DefinitionError when the result does not read back to d.
std::string splice_retrieval_tables(const std::string& original, const hostpc::MeasurementDefinition& d,
                                    const std::vector<SetReport>& reports);

}  // namespace training
