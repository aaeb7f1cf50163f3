/*
 * Fits linear or quadratic regressions from simulated sensor readings to atmospheric quantities,
 * measures their errors and writes the coefficients into a definition's text. Each set first
 * registers the views and altitudes it needs in a shared Plan; one simulation then produces a
 * State per weather state in that plan's order, and the fits pick their columns by plan index. The
 * plan must therefore be complete before simulate runs. Coefficients are stored in the definition
 * as floats and judged by evaluating those stored values, so the reported errors include rounding.
 * The Tmr model follows a similar path with its own simulation, and splicing comes last, working
 * on the reports and the trained definition.
 */
#include "tools/retrieval_training.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cmath>
#include <map>
#include <numbers>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "hostpc/definition_toml.h"
#include "sim/atmosphere.h"

namespace training {

namespace {

using hostpc::MeasurementDefinition;
using hostpc::RetrievalSet;
using hostpc::Rows;
namespace mdf = hostpc::mdf;

double uniform(std::mt19937& rng, double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); }
// A sigma of zero or less returns 0 without drawing from rng, since the distribution needs a
// positive sigma. Switching one noise off therefore also shifts the random numbers that follow it.
double gauss(std::mt19937& rng, double sigma) {
    return sigma > 0.0 ? std::normal_distribution<double>(0.0, sigma)(rng) : 0.0;
}

// Solves a (k x k) a = b in place by Gauss-Jordan with partial pivoting.
std::vector<double> solve(std::vector<std::vector<double>> a, std::vector<double> b) {
    const std::size_t k = b.size();
    for (std::size_t c = 0; c < k; ++c) {
        std::size_t pivot = c;
        // Bringing the largest remaining entry to the diagonal limits the growth of rounding
        // errors and avoids dividing by a zero that a row swap can remove.
        for (std::size_t r = c + 1; r < k; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
        std::swap(a[c], a[pivot]);
        std::swap(b[c], b[pivot]);
        if (std::fabs(a[c][c]) < 1e-300) continue;  // a column without information keeps 0
        // Rows above the pivot are cleared as well as those below, so the matrix ends up diagonal
        // and needs no back substitution. For a = {{2,1},{1,3}} and b = {3,4}, the first pass
        // makes row 1 {0,2.5} with 2.5, the second makes row 0 {2,0} with 2, and x is {1,1}.
        for (std::size_t r = 0; r < k; ++r) {
            if (r == c || a[r][c] == 0.0) continue;
            const double m = a[r][c] / a[c][c];
            for (std::size_t q = c; q < k; ++q) a[r][q] -= m * a[c][q];
            b[r] -= m * b[c];
        }
    }
    // The threshold is the same as in the elimination, so a column skipped there gets a zero here
    // instead of a division by almost nothing.
    std::vector<double> x(k, 0.0);
    for (std::size_t c = 0; c < k; ++c)
        if (std::fabs(a[c][c]) >= 1e-300) x[c] = b[c] / a[c][c];
    return x;
}

// ---- the set's predictors and truth ----

enum class Target { kLwp, kIwv, kVapour, kTemperature, kRelativeHumidity };

// The pointer r refers into the MeasurementDefinition given to sets_of, which has to stay in place
// while the SetInfo is used. The form is worked out once, from the number of elevations at that
// time, so header changes belong before sets_of.
struct SetInfo {
    std::string name;  // table name
    int set;
    RetrievalSet* r;
    Target target;
    mdf::SetForm form;
};

// What one simulated state gives the training: the surface sensors' noisy
// readings, the noisy brightness temperatures of every (frequency,
// elevation) asked for, and the truth.
struct State {
    double surface[4];  // K, %, Pa, infrared temperature (0: the instrument's IRRTemp)
    std::vector<double> tb;
    // Liquid water is kept in kg/m2, which is the unit the coefficients are fitted in; measure
    // converts its errors to g/m2 for the report.
    double lwp_kg_m2, iwv_kg_m2;
    std::vector<double> temperature, vapour, relative_humidity;  // at the altitudes asked for
};

// Collects what a simulation has to compute, without duplicates, so that sets sharing a channel
// and angle share one column and its noise. Entries are only appended, so an index once returned
// stays valid.
struct Plan {
    std::vector<std::pair<double, double>> views;  // (GHz, degrees)
    std::vector<int> altitudes;
    // Finds a view or adds it. Exact comparison works because callers pass values widened from the
    // definition's floats, and equal floats widen to equal doubles. A view added after simulate
    // has run would have no entry in State::tb.
    std::size_t view(double f, double e) {
        for (std::size_t i = 0; i < views.size(); ++i)
            if (views[i].first == f && views[i].second == e) return i;
        views.emplace_back(f, e);
        return views.size() - 1;
    }
    std::size_t altitude(int z) {
        for (std::size_t i = 0; i < altitudes.size(); ++i)
            if (altitudes[i] == z) return i;
        altitudes.push_back(z);
        return altitudes.size() - 1;
    }
};

// Produces one State per weather state, with tb in the order of plan.views and the profiles in the
// order of plan.altitudes. The noise is drawn state by state in a fixed order, so the same seed,
// plan and options repeat the result.
std::vector<State> simulate(const std::vector<sim::WeatherState>& weather, const Plan& plan, const Options& o,
                            std::mt19937& rng) {
    std::vector<State> states;
    states.reserve(weather.size());
    for (const auto& w : weather) {
        const sim::Atmosphere a(w);
        State s{};
        s.surface[0] = w.air_temperature_k + gauss(rng, o.temperature_noise_k);
        // The noise could push a reading near saturation above 100, so the sum is held to the
        // range of a percentage.
        s.surface[1] = std::clamp(w.relative_humidity_pct + gauss(rng, o.humidity_noise_pct), 0.0, 100.0);
        // Noise is added in mbar and the sum converted to Pa, so 1013 mbar becomes 101300. The
        // pressure coefficients are consequently per Pa.
        s.surface[2] = 100.0 * (w.pressure_mbar + gauss(rng, o.pressure_noise_mbar));
        // A column that is always zero carries no information. fit_regression gives it a
        // coefficient of 0, so an enabled infrared predictor has no influence on a trained set.
        s.surface[3] = 0.0;
        for (const auto& [f, e] : plan.views) s.tb.push_back(a.brightness_temperature(f, e) + gauss(rng, o.tb_noise_k));
        s.lwp_kg_m2 = a.liquid_water_path_g_m2() / 1000.0;
        s.iwv_kg_m2 = a.integrated_water_vapour_kg_m2();
        for (int z : plan.altitudes) {
            const double t = a.temperature_k_at(z), rho = a.vapour_density_g_m3_at(z);
            s.temperature.push_back(t);
            s.vapour.push_back(rho);
            // Vapour denser than saturation at the level's temperature counts as 100 percent,
            // keeping the truth within the range of the quantity.
            s.relative_humidity.push_back(std::min(100.0, 100.0 * rho / sim::saturation_vapour_density(t)));
        }
        states.push_back(std::move(s));
    }
    return states;
}

// Returns indices into State::surface, in the order temperature, humidity, pressure, infrared. The
// surface coefficient columns follow this order with disabled predictors left out: humidity and
// infrared alone give {1, 3}, stored in columns 0 and 1.
std::vector<int> surface_used(const RetrievalSet& r) {
    std::vector<int> used;
    if (r.surface_temperature) used.push_back(0);
    if (r.surface_humidity) used.push_back(1);
    if (r.surface_pressure) used.push_back(2);
    if (r.infrared_temperature) used.push_back(3);
    return used;
}

// The predictor vector of one bin or level: surface values, then the
// brightness temperatures of `views` (indices into the state's tb).
std::vector<double> predictors(const State& s, const std::vector<int>& surface, const std::vector<std::size_t>& views) {
    std::vector<double> x;
    x.reserve(surface.size() + views.size());
    for (int k : surface) x.push_back(s.surface[k]);
    for (std::size_t v : views) x.push_back(s.tb[v]);
    return x;
}

// The level is an index into the plan's altitudes, not the set's own. The two path quantities
// ignore it, which is why callers may pass 0 for them.
double truth(const State& s, Target t, std::size_t level) {
    switch (t) {
    case Target::kLwp: return s.lwp_kg_m2;
    case Target::kIwv: return s.iwv_kg_m2;
    case Target::kVapour: return s.vapour[level];
    case Target::kTemperature: return s.temperature[level];
    case Target::kRelativeHumidity: return s.relative_humidity[level];
    }
    return 0.0;
}

// The instrument's sum of bin or level u of a set from its stored
// coefficients; x holds the enabled surface predictors, then the
// brightness temperatures (boundary layer: frequency f at angle a at f A + a).
float instrument_value(const RetrievalSet& r, bool boundary, std::size_t u, const std::vector<double>& x) {
    const bool quadratic = r.type == mdf::kQuadratic;
    // The sum is kept in float throughout, so that cancellation between large terms shows up in
    // the reported errors as it would in a single-precision evaluation.
    float y = r.offset[u];
    const std::size_t p = static_cast<std::size_t>(r.predictor_count());
    for (std::size_t k = 0; k < p; ++k) {
        const float v = static_cast<float>(x[k]);
        y += r.surface_linear[u][k] * v;
        if (quadratic) y += r.surface_quadratic[u][k] * v * v;
    }
    if (boundary) {
        // Boundary layer coefficients have one row per frequency and altitude and one column per
        // angle. With 3 altitudes, frequency 1 at altitude 2 is row 1 * 3 + 2 = 5. The readings in
        // x are grouped by frequency too, but with no altitude in their index.
        const std::size_t nz = r.altitudes.size(), na = r.elevations.size();
        for (std::size_t f = 0; f < r.frequencies.size(); ++f) {
            for (std::size_t a = 0; a < na; ++a) {
                const float v = static_cast<float>(x[p + f * na + a]);
                y += r.linear[f * nz + u][a] * v;
                if (quadratic) y += r.quadratic[f * nz + u][a] * v * v;
            }
        }
        return y;
    }
    for (std::size_t i = 0; i < r.frequencies.size(); ++i) {
        const float v = static_cast<float>(x[p + i]);
        y += r.linear[u][i] * v;
        if (quadratic) y += r.quadratic[u][i] * v * v;
    }
    return y;
}

// Copies the half-open range from..to, narrowing each value to the precision in which the
// definition stores it.
std::vector<float> to_float(const std::vector<double>& v, std::size_t from, std::size_t to) {
    std::vector<float> out;
    for (std::size_t i = from; i < to; ++i) out.push_back(static_cast<float>(v[i]));
    return out;
}

// The stream's default of six significant digits hides the widening from float: 22.24f prints as
// "22.24 GHz", and 90.0 as "90 deg".
std::string label(double v, const char* unit) {
    std::ostringstream s;
    s << v << ' ' << unit;
    return s.str();
}

// Lists the regression sets that the definition has switched on, product sets first, then relative
// humidity and liquid water. This is the one place that decides what is trainable, and listing,
// checking and training all rely on it.
std::vector<SetInfo> sets_of(MeasurementDefinition& d) {
    std::vector<SetInfo> out;
    auto add = [&](const std::string& key, int set, RetrievalSet& r, Target t) {
        // Neural network sets are left out here, so neither training nor checking ever applies the
        // regression formula to network weights.
        if (r.type == mdf::kNetwork) return;
        out.push_back({key + ".retrieval", set, &r, t, mdf::set_form(set, r.elevations.size())});
    };
    for (int s = 0; s < mdf::kProductSets; ++s) {
        const int product = mdf::kSetProduct[static_cast<std::size_t>(s)];
        // A set can exist in the structure without being in use; the product's code tells whether
        // a retrieval is present for it.
        if (!mdf::retrieval_present(s, d.product_codes[static_cast<std::size_t>(product)])) continue;
        const std::string key = mdf::kProductKeys[static_cast<std::size_t>(product)];
        RetrievalSet& r = d.retrievals[static_cast<std::size_t>(s)];
        switch (s) {
        case 0: add(key, s, r, Target::kLwp); break;
        case 1: add(key, s, r, Target::kIwv); break;
        case 3: add(key, s, r, Target::kVapour); break;
        case 4: case 5: add(key, s, r, Target::kTemperature); break;
        default: break;  // attenuation by regression: no computation defined
        }
    }
    if (d.relative_humidity_flag != 0)
        add(mdf::kRelativeHumidityKey, mdf::kRelativeHumiditySet, d.relative_humidity, Target::kRelativeHumidity);
    if (d.liquid_water_flag != 0) add(mdf::kLiquidWaterKey, mdf::kLiquidWaterSet, d.liquid_water, Target::kLwp);
    return out;
}

const char* unit_of(Target t) {
    switch (t) {
    case Target::kLwp: return "g/m2";
    case Target::kIwv: return "kg/m2";
    case Target::kVapour: return "g/m3";
    case Target::kTemperature: return "K";
    case Target::kRelativeHumidity: return "%";
    }
    return "";
}

// Table `name`'s lines in `text`: from its header to the next header, less
// the comments and blank lines that precede the next header (they belong
// to it). Returns {begin, end} offsets, or npos when there is none.
std::pair<std::size_t, std::size_t> table_span(const std::string& text, const std::string& name) {
    const std::string header = "[" + name + "]";
    std::size_t begin = std::string::npos, end = text.size(), last_content = std::string::npos;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t eol = text.find('\n', at);
        // The offset includes the newline, so a span covers whole lines and can be replaced
        // without joining its neighbours. A last line without a newline ends at the text's size.
        const std::size_t next = eol == std::string::npos ? text.size() : eol + 1;
        std::string line = text.substr(at, next - at);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (begin == std::string::npos) {
            if (line == header) {
                begin = at;
                last_content = next;
            }
        } else if (!line.empty() && line[0] == '[') {
            // Stops at the last line with content. In "[a]", "x = 1", an empty line, "# about b",
            // "[b]", each ended by one newline, the span of a is {0, 10}: the empty line and the
            // comment stay with b.
            end = last_content;
            return {begin, end};
        } else if (!line.empty() && line[0] != '#') {
            // Comments do not move the mark themselves, but later content carries it past them.
            // Error comments from an earlier training, which sit between header and coefficients,
            // thus lie inside the span and are replaced rather than piled up.
            last_content = next;
        }
        at = next;
    }
    // The last table of the text has no following header; comments and blank lines after its
    // content are left outside the span in the same way.
    if (begin != std::string::npos) end = last_content;
    return {begin, end};
}

// Gives the tb columns of one bin or level in the order instrument_value reads them. For a
// boundary layer set, frequencies f0, f1 at 90 and 30 degrees give f0/90, f0/30, f1/90, f1/30;
// swapping the loops would pair coefficients with the wrong readings.
std::vector<std::size_t> views_of(Plan& plan, const RetrievalSet& r, mdf::SetForm form, std::size_t unit) {
    const std::vector<float> angles = r.elevations.empty() ? std::vector<float>{90.0f} : r.elevations;
    std::vector<std::size_t> v;
    if (form == mdf::SetForm::kBoundaryLayer) {
        for (float f : r.frequencies)
            for (float e : angles) v.push_back(plan.view(f, e));
    } else {
        // A path set has separate coefficients for each elevation bin, so the unit selects the
        // angle. The remaining form observes at one angle for all levels, and the first elevation
        // is used.
        const float e = form == mdf::SetForm::kPath ? angles[unit] : angles[0];
        for (float f : r.frequencies) v.push_back(plan.view(f, e));
    }
    return v;
}

// Registers everything views_of and measure will look up later, so those calls find existing
// entries and do not extend the plan. Missing channels or altitudes are reported here, before the
// costly simulation.
void plan_for(Plan& plan, const SetInfo& s) {
    const RetrievalSet& r = *s.r;
    if (r.frequencies.empty()) throw std::runtime_error(s.name + ": no frequencies to train on");
    if (s.form != mdf::SetForm::kPath && r.altitudes.empty())
        throw std::runtime_error(s.name + ": no altitudes to train for");
    const std::vector<float> angles = r.elevations.empty() ? std::vector<float>{90.0f} : r.elevations;
    for (float f : r.frequencies)
        for (float e : angles) plan.view(f, e);
    // The truth at these heights is sampled during the simulation, since a State does not keep the
    // atmosphere it was made from.
    for (int z : r.altitudes) plan.altitude(z);
}

// The number of separate fits in a set: one per elevation bin for a path set, where an empty list
// counts as one bin at 90 degrees, or one per altitude for the other forms.
std::size_t units_of(const SetInfo& s) {
    const RetrievalSet& r = *s.r;
    return s.form == mdf::SetForm::kPath ? std::max<std::size_t>(1, r.elevations.size()) : r.altitudes.size();
}

// The set's errors with its stored coefficients over the states, per bin
// (each at its own elevation) or level.
SetReport measure(const SetInfo& s, Plan& plan, const std::vector<State>& states) {
    const RetrievalSet& r = *s.r;
    const bool boundary = s.form == mdf::SetForm::kBoundaryLayer, path = s.form == mdf::SetForm::kPath;
    const std::vector<int> surface = surface_used(r);
    // Errors of liquid water are computed in kg/m2 and reported in g/m2, matching unit_of; the
    // other targets are reported in the unit they are trained in.
    const double scale = s.target == Target::kLwp ? 1000.0 : 1.0;
    SetReport report;
    report.name = s.name;
    report.unit = unit_of(s.target);
    report.test_states = static_cast<int>(states.size());
    for (std::size_t u = 0; u < units_of(s); ++u) {
        const auto views = views_of(plan, r, s.form, u);
        const std::size_t level = path ? 0 : plan.altitude(r.altitudes[u]);
        double sum = 0.0, sum2 = 0.0;
        for (const auto& st : states) {
            float v = instrument_value(r, boundary, u, predictors(st, surface, views));
            if (s.target == Target::kVapour && boundary) v = std::max(v, 0.0f);  // the instrument clips
            const double e = (static_cast<double>(v) - truth(st, s.target, level)) * scale;
            sum += e;
            sum2 += e * e;
        }
        // With no states the sums are zero and the divisor 1, so an empty weather list reports
        // zeros instead of dividing by zero. The number of states has to be read along with the
        // errors.
        const double n = std::max<double>(1.0, static_cast<double>(states.size()));
        report.bias.push_back(sum / n);
        // The mean is not removed, so the rms contains the bias: errors of +1 and -3 give a bias
        // of -1 and an rms of sqrt(5), about 2.24.
        report.rms.push_back(std::sqrt(sum2 / n));
        report.labels.push_back(path ? label(r.elevations.empty() ? 90.0 : r.elevations[u], "deg")
                                     : label(r.altitudes[u], "m"));
    }
    return report;
}

}  // namespace

std::vector<SetReport> check_definition(const hostpc::MeasurementDefinition& definition,
                                        const std::vector<sim::WeatherState>& weather, const Options& o) {
    // sets_of needs a definition it can point into for writing; the copy keeps the caller's object
    // constant.
    MeasurementDefinition d = definition;
    const std::vector<SetInfo> sets = sets_of(d);
    Plan plan;
    for (const auto& s : sets) plan_for(plan, s);
    std::mt19937 rng(o.seed);
    const auto states = simulate(weather, plan, o, rng);
    std::vector<SetReport> reports;
    for (const auto& s : sets) reports.push_back(measure(s, plan, states));
    return reports;
}

// Least squares with a ridge term, solved on standardised columns and then rewritten for raw
// predictors, so callers can apply the result to readings in K, % and Pa directly. Every row of x
// must have the length of the first; no states, or a different number of truths, throws.
Fit fit_regression(const std::vector<std::vector<double>>& x, const std::vector<double>& y, bool quadratic,
                   double ridge) {
    const std::size_t n = x.size();
    if (n == 0 || y.size() != n) throw std::runtime_error("no states to fit");
    const std::size_t p = x[0].size();
    // Each predictor centred and scaled, and its square of that; then every
    // column standardised for the solve.
    std::vector<double> m(p, 0.0), s(p, 0.0);
    for (std::size_t j = 0; j < p; ++j) {
        for (const auto& row : x) m[j] += row[j];
        m[j] /= static_cast<double>(n);
        for (const auto& row : x) s[j] += (row[j] - m[j]) * (row[j] - m[j]);
        s[j] = std::sqrt(s[j] / static_cast<double>(n));
        // A predictor that never varies would divide by zero. With a scale of 1 its centred values
        // stay at zero and its coefficient comes out as 0.
        if (!(s[j] > 1e-12)) s[j] = 1.0;
    }
    const std::size_t k = quadratic ? 2 * p : p;
    // The first p columns are the scaled predictors and the next p their squares. With p = 3,
    // column 4 is the square of predictor 1. Squaring after centring keeps the two columns much
    // less correlated than x and x squared would be for values near 280 K.
    auto column = [&](const std::vector<double>& row, std::size_t c) {
        const double z = (row[c % p] - m[c % p]) / s[c % p];
        return c < p ? z : z * z;
    };
    // A second standardisation is needed for the squares, whose mean is about 1 and not 0.
    // Removing the column means also takes the offset out of the system, leaving k unknowns.
    std::vector<double> mu(k, 0.0), sd(k, 0.0);
    double ybar = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        ybar += y[i];
        for (std::size_t c = 0; c < k; ++c) mu[c] += column(x[i], c);
    }
    ybar /= static_cast<double>(n);
    for (auto& v : mu) v /= static_cast<double>(n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t c = 0; c < k; ++c) sd[c] += std::pow(column(x[i], c) - mu[c], 2);
    for (auto& v : sd) {
        v = std::sqrt(v / static_cast<double>(n));
        if (!(v > 1e-12)) v = 1.0;
    }
    std::vector<std::vector<double>> a(k, std::vector<double>(k, 0.0));
    std::vector<double> b(k, 0.0), z(k);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t c = 0; c < k; ++c) z[c] = (column(x[i], c) - mu[c]) / sd[c];
        for (std::size_t c = 0; c < k; ++c) {
            // Accumulates the normal equations directly, so the standardised matrix of all states
            // never has to be held in memory.
            b[c] += z[c] * (y[i] - ybar);
            for (std::size_t q = 0; q < k; ++q) a[c][q] += z[c] * z[q];
        }
    }
    // The diagonal of a varying standardised column sums to n, so scaling the ridge by n gives it
    // the same relative strength for any number of states. It steadies the solution when
    // neighbouring channels carry nearly the same information.
    for (std::size_t c = 0; c < k; ++c) a[c][c] += ridge * static_cast<double>(n);
    const std::vector<double> beta = solve(a, b);

    // Back to the raw predictors: the column's coefficient on z or z^2,
    // with z = (x - m) / s.
    Fit fit;
    fit.offset = ybar;
    fit.linear.assign(p, 0.0);
    if (quadratic) fit.quadratic.assign(p, 0.0);
    for (std::size_t c = 0; c < k; ++c) {
        // Undoes the column standardisation: beta * (c - mu) / sd becomes g * c, with g * mu moved
        // into the offset.
        const double g = beta[c] / sd[c];
        fit.offset -= g * mu[c];
        const std::size_t j = c % p;
        if (c < p) {
            fit.linear[j] += g / s[j];
            fit.offset -= g * m[j] / s[j];
        } else {
            // Expands g * ((x - m) / s)^2 into powers of x. With g = 2, m = 280, s = 10: q is
            // 0.02, the linear part -11.2 and the offset part 1568; at x = 290 they add up to 2,
            // as g * 1^2 should.
            const double q = g / (s[j] * s[j]);
            fit.quadratic[j] += q;
            fit.linear[j] -= 2.0 * q * m[j];
            fit.offset += q * m[j] * m[j];
        }
    }
    return fit;
}

// Draws count weather states from rng, without rain. Several draws happen only in some branches,
// so adding or moving one changes all later states of the same seed.
std::vector<sim::WeatherState> site_weather(int count, std::mt19937& rng, double cloud_share, bool boundary_layer) {
    std::vector<sim::WeatherState> out;
    constexpr double kTwoPi = 2.0 * std::numbers::pi;
    for (int i = 0; i < count; ++i) {
        const double day = uniform(rng, 0.0, 365.0), hour = uniform(rng, 0.0, 24.0);
        // Season and time of day share one pattern, a cosine around its extreme. Before noise, the
        // temperature below is 296 K in mid-July at 15:00 and 271 K in mid-January at 03:00.
        const double season = -std::cos(kTwoPi * (day - 15.0) / 365.0);  // -1 mid-January, +1 mid-July
        const double diurnal = std::cos(kTwoPi * (hour - 15.0) / 24.0);  // +1 at 15:00
        const bool cloudy = uniform(rng, 0.0, 1.0) < cloud_share;
        sim::WeatherState w;
        w.air_temperature_k =
            std::clamp(282.0 + 9.0 * season + (3.5 + 1.5 * season) * diurnal + gauss(rng, 4.5), 255.0, 308.0);
        // The daily term has the opposite sign to that of temperature, so the air is driest in the
        // warm afternoon; clouds add 10 percent before the clamp.
        w.relative_humidity_pct = std::clamp(72.0 - 12.0 * diurnal + (cloudy ? 10.0 : 0.0) + gauss(rng, 13.0), 25.0,
                                             100.0);
        w.pressure_mbar = std::clamp(1013.0 + gauss(rng, 9.0), 970.0, 1045.0);
        w.rain_rate_mm_h = 0.0;
        // Lapse rates from near-moist-adiabatic to dry-adiabatic mixing; ground
        // inversions mostly by night and in the cold season.
        w.lapse_rate_k_km = uniform(rng, 4.5, 8.5) - (cloudy ? 0.5 : 0.0);
        // Night here means a diurnal value under -0.2, roughly 21:46 to 08:14. The chance is 0.65
        // on a winter night and 0.12 on a summer day.
        const double inversion_chance = (diurnal < -0.2 ? 0.5 : 0.12) + (season < 0.0 ? 0.15 : 0.0);
        if (uniform(rng, 0.0, 1.0) < inversion_chance) {
            w.inversion_k = uniform(rng, 0.5, 8.0);
            w.inversion_top_m = uniform(rng, 80.0, 700.0);
        } else {
            // An exact zero, not a small number, marks the absence of an inversion; the boundary
            // layer branch compares with it.
            w.inversion_k = 0.0;
        }
        if (boundary_layer) {
            // The sun mixes the lowest kilometre or two by day, deepest in the
            // afternoon, under a capping inversion; by night what is left of
            // it lies as a residual layer above a ground inversion.
            const bool day_time = diurnal > -0.2;
            if (w.inversion_k == 0.0 && day_time && uniform(rng, 0.0, 1.0) < 0.75) {
                // The upper limit follows the sun: 2000 m at 15:00, falling to 900 m once diurnal
                // reaches zero. States that enter neither branch keep the WeatherState defaults
                // for these fields.
                w.mixed_layer_top_m = uniform(rng, 150.0, 900.0 + 1100.0 * std::max(0.0, diurnal));
                w.capping_inversion_k = uniform(rng, 0.0, 3.0);
            } else if (w.inversion_k > 0.0 && uniform(rng, 0.0, 1.0) < 0.4) {
                // The residual layer's top is counted from the top of the ground inversion, so it
                // lies at least 100 m above it.
                w.mixed_layer_top_m = w.inversion_top_m + uniform(rng, 100.0, 1400.0);
                w.capping_inversion_k = uniform(rng, 0.0, 2.0);
            }
        }
        // The vapour column: the surface humidity over a scale height that
        // varies with the air mass.
        w.vapour_scale_height_m = uniform(rng, 1200.0, 3000.0);
        // Integrating an exponential profile gives surface density times scale height: 10 g/m3
        // over 2000 m is 20000 g/m2, or 20 kg/m2. The column thus stays consistent with the
        // surface humidity drawn above.
        const double rho0 = w.relative_humidity_pct / 100.0 * sim::saturation_vapour_density(w.air_temperature_k);
        w.iwv_kg_m2 = rho0 * w.vapour_scale_height_m / 1000.0;
        if (cloudy) {
            const double u = uniform(rng, 0.0, 1.0);
            // Half of the clouds are thin, with 5 to 150 g/m2. For the others u is used again and
            // squared, which makes high values rarer: u = 0.8 gives 694, and the limit is 1000.
            w.lwp_g_m2 = u < 0.5 ? uniform(rng, 5.0, 150.0) : 150.0 + 850.0 * u * u;
            w.cloud_base_m = uniform(rng, 300.0, 3000.0);
            // Measuring the top from the base guarantees a cloud at least 200 m thick.
            w.cloud_top_m = w.cloud_base_m + uniform(rng, 200.0, 2500.0);
        } else {
            w.lwp_g_m2 = 0.0;
        }
        out.push_back(w);
    }
    return out;
}

// Works on a copy because sets_of hands out writable pointers; just the names leave this function.
std::vector<std::string> trainable_sets(const MeasurementDefinition& d) {
    MeasurementDefinition copy = d;
    std::vector<std::string> names;
    for (const auto& s : sets_of(copy)) names.push_back(s.name);
    return names;
}

// Trains the named sets, or all of them when names is empty, and writes the coefficients into d.
// Names are checked before d is changed. Reports come in the order of the definition, not in that
// of names.
std::vector<SetReport> train_definition(MeasurementDefinition& d, const std::vector<std::string>& names,
                                        const Options& o) {
    std::vector<SetInfo> all = sets_of(d), chosen;
    for (const auto& n : names) {
        auto it = std::find_if(all.begin(), all.end(), [&](const SetInfo& s) { return s.name == n; });
        if (it == all.end()) throw std::runtime_error("'" + n + "' is not a trainable retrieval set of the definition");
    }
    for (const auto& s : all)
        if (names.empty() || std::find(names.begin(), names.end(), s.name) != names.end()) chosen.push_back(s);

    // What every chosen set needs from each state.
    Plan plan;
    // One plan serves all chosen sets, so the atmosphere is simulated once for training and once
    // for testing, however many sets there are.
    for (const auto& s : chosen) plan_for(plan, s);
    std::mt19937 rng(o.seed);
    // Training and test states come from one continuing generator, which makes them different
    // draws. The weather is drawn first and the noise after it, so a changed plan leaves the
    // training weather alone but can change the test weather.
    const auto train = simulate(site_weather(o.train_states, rng, o.cloud_share, o.boundary_layer_weather), plan, o, rng);
    const auto test = simulate(site_weather(o.test_states, rng, o.cloud_share, o.boundary_layer_weather), plan, o, rng);

    std::vector<SetReport> reports;
    for (const auto& s : chosen) {
        RetrievalSet& r = *s.r;
        const bool quadratic = r.type == mdf::kQuadratic;
        const std::vector<int> surface = surface_used(r);
        const std::size_t p = surface.size(), nf = r.frequencies.size();
        const std::size_t na = std::max<std::size_t>(1, r.elevations.size());
        const bool path = s.form == mdf::SetForm::kPath;
        if (path && r.elevations.empty()) r.elevations = {90.0f};  // a path set needs one bin
        const bool boundary = s.form == mdf::SetForm::kBoundaryLayer;
        // Counted after an empty elevation list has been given its one bin, so units and the
        // stored header agree. That bin's views are already in the plan, which also takes 90
        // degrees for an empty list.
        const std::size_t units = units_of(s);

        // Every table is rebuilt to the shape the header now asks for, which drops old
        // coefficients of another type or size. Tables that do not apply, such as the quadratic
        // ones of a linear set, are left with no rows.
        r.offset.assign(units, 0.0f);
        r.surface_linear.assign(p > 0 ? units : 0, {});
        r.surface_quadratic.assign(p > 0 && quadratic ? units : 0, {});
        const std::size_t rows = boundary ? nf * units : units;
        r.linear.assign(rows, {});
        r.quadratic.assign(quadratic ? rows : 0, {});
        r.input_weights.clear();
        r.output_weights.clear();
        for (std::size_t u = 0; u < units; ++u) {
            const auto views = views_of(plan, r, s.form, u);
            // The set's position u and the plan's index for the same altitude can differ when
            // several sets share the plan, hence the lookup.
            const std::size_t level = path ? 0 : plan.altitude(r.altitudes[u]);
            std::vector<std::vector<double>> x;
            std::vector<double> y;
            for (const auto& st : train) {
                x.push_back(predictors(st, surface, views));
                y.push_back(truth(st, s.target, level));
            }
            const Fit fit = fit_regression(x, y, quadratic, o.ridge);
            r.offset[u] = static_cast<float>(fit.offset);
            if (p > 0) {
                r.surface_linear[u] = to_float(fit.linear, 0, p);
                if (quadratic) r.surface_quadratic[u] = to_float(fit.quadratic, 0, p);
            }
            if (boundary) {
                for (std::size_t f = 0; f < nf; ++f) {
                    // The fitted vector holds the surface predictors, then na angles for each
                    // frequency. With p = 2 and na = 3, frequency 1 takes entries 5 to 7. The row
                    // index is the one instrument_value uses.
                    r.linear[f * units + u] = to_float(fit.linear, p + f * na, p + (f + 1) * na);
                    if (quadratic) r.quadratic[f * units + u] = to_float(fit.quadratic, p + f * na, p + (f + 1) * na);
                }
            } else {
                r.linear[u] = to_float(fit.linear, p, p + nf);
                if (quadratic) r.quadratic[u] = to_float(fit.quadratic, p, p + nf);
            }
        }
        // The instrument's sums with the stored coefficients on the test states.
        reports.push_back(measure(s, plan, test));
    }
    return reports;
}

// Fits the mean radiating temperature at each elevation and frequency from surface temperature,
// humidity and pressure, and stores the result in d.tmr. A definition without an active model
// throws before anything is changed.
SetReport train_tmr(MeasurementDefinition& d, const Options& o) {
    auto& m = d.tmr;
    if (m.flag == 0 || m.frequencies.empty()) throw std::runtime_error("the definition has no Tmr model to train");
    const std::vector<float> angles = m.elevations.empty() ? std::vector<float>{90.0f} : m.elevations;
    const std::size_t nf = m.frequencies.size(), na = angles.size();
    const bool quadratic = m.type == 1;
    // The generator starts again from the seed, so the result does not depend on whether
    // regression sets were trained before. The lambda advances it by reference, and the training
    // states must be drawn before the test states.
    std::mt19937 rng(o.seed);
    auto states = [&](int count) {
        std::vector<std::pair<std::array<double, 3>, std::vector<double>>> out;
        for (const auto& w : site_weather(count, rng, o.cloud_share, o.boundary_layer_weather)) {
            const sim::Atmosphere a(w);
            std::array<double, 3> sensors = {
                w.air_temperature_k + gauss(rng, o.temperature_noise_k),
                std::clamp(w.relative_humidity_pct + gauss(rng, o.humidity_noise_pct), 0.0, 100.0),
                100.0 * (w.pressure_mbar + gauss(rng, o.pressure_noise_mbar))};
            std::vector<double> tmr;
            // Elevation is the outer loop, so a node's index is elevation * nf + frequency. The
            // coefficient rows and the labels below rely on this order.
            for (float e : angles)
                for (float f : m.frequencies) tmr.push_back(a.mean_radiating_temperature(f, e));
            out.emplace_back(sensors, std::move(tmr));
        }
        return out;
    };
    const auto train = states(o.train_states);
    const auto test = states(o.test_states);
    m.offset.assign(na * nf, 0.0f);
    for (auto& row : m.linear) row.assign(na * nf, 0.0f);
    for (auto& row : m.quadratic) row.assign(quadratic ? na * nf : 0, 0.0f);
    if (!quadratic) for (auto& row : m.quadratic) row.clear();
    SetReport report;
    report.name = "tmr";
    report.unit = "K";
    report.test_states = static_cast<int>(test.size());
    // The model is spread over several tables of the text; the splice replaces those named here in
    // addition to the one named after the report.
    report.more_tables = {"tmr.linear"};
    if (quadratic) report.more_tables.push_back("tmr.quadratic");
    for (std::size_t e = 0; e < na * nf; ++e) {
        std::vector<std::vector<double>> x;
        std::vector<double> y;
        for (const auto& [sensors, tmr] : train) {
            x.push_back({sensors[0], sensors[1], sensors[2]});
            y.push_back(tmr[e]);
        }
        const Fit fit = fit_regression(x, y, quadratic, o.ridge);
        m.offset[e] = static_cast<float>(fit.offset);
        for (std::size_t k = 0; k < 3; ++k) {
            m.linear[k][e] = static_cast<float>(fit.linear[k]);
            if (quadratic) m.quadratic[k][e] = static_cast<float>(fit.quadratic[k]);
        }
        // The instrument's node value in single precision.
        double sum = 0.0, sum2 = 0.0;
        for (const auto& [sensors, tmr] : test) {
            const float t = static_cast<float>(sensors[0]), h = static_cast<float>(sensors[1]);
            // Pressure goes back to mbar and is multiplied by 100 in the sum, because the
            // coefficients are per Pa. The squared term needs 100 * 100 = 10000. The order of
            // operations affects the rounding that is being measured.
            const float p = static_cast<float>(sensors[2] / 100.0);
            float v = m.offset[e] + m.linear[0][e] * t + m.linear[1][e] * h + m.linear[2][e] * p * 100.0f;
            if (quadratic) v += m.quadratic[0][e] * t * t + m.quadratic[1][e] * h * h + m.quadratic[2][e] * p * p * 10000.0f;
            const double err = static_cast<double>(v) - tmr[e];
            sum += err;
            sum2 += err * err;
        }
        report.rms.push_back(std::sqrt(sum2 / static_cast<double>(test.size())));
        report.bias.push_back(sum / static_cast<double>(test.size()));
        // Splits the node index again: with nf = 7, node 9 is elevation 1 and frequency 2.
        report.labels.push_back(label(angles[e / nf], "deg") + " " + label(m.frequencies[e % nf], "GHz"));
    }
    return report;
}

std::string splice_retrieval_tables(const std::string& original, const MeasurementDefinition& d,
                                    const std::vector<SetReport>& reports) {
    // The whole definition is formatted, but just the trained tables are cut out of it; the
    // remaining text comes from the original.
    const std::string formatted = hostpc::format_definition_toml(d);
    std::string text = original;
    for (const auto& rep : reports) {
        // Spans in text are searched anew for each report, because every replacement can shift the
        // offsets behind it.
        const auto [fb, fe] = table_span(formatted, rep.name);
        const auto [ob, oe] = table_span(text, rep.name);
        if (fb == std::string::npos || ob == std::string::npos)
            throw hostpc::DefinitionError(rep.name + ": table not found in the definition's text");
        std::string block = formatted.substr(fb, fe - fb);
        // The first newline ends the header line, so the error comments land between the header
        // and the settings, inside the span that a later training replaces.
        const std::size_t header_end = block.find('\n') + 1;
        std::ostringstream c;
        c << "# Trained by tools/derive_retrievals on the simulated atmosphere; rms error (bias) on "
          << rep.test_states << " independent states, " << rep.unit << ":\n";
        for (std::size_t i = 0; i < rep.rms.size(); ++i) {
            char buf[96];
            // Four entries go on a line, the first opening with a comment sign and the rest with a
            // comma. Five values thus give one line of four and one of one, and the last entry
            // always closes its line.
            std::snprintf(buf, sizeof buf, "%s%s %.3g (%+.2g)", i % 4 == 0 ? "#  " : ",  ", rep.labels[i].c_str(),
                          rep.rms[i], rep.bias[i]);
            c << buf;
            if (i % 4 == 3 || i + 1 == rep.rms.size()) c << "\n";
        }
        block.insert(header_end, c.str());
        text.replace(ob, oe - ob, block);
        for (const auto& more : rep.more_tables) {
            const auto [mb, me] = table_span(formatted, more);
            const auto [tb, te] = table_span(text, more);
            if (mb == std::string::npos || tb == std::string::npos)
                throw hostpc::DefinitionError(more + ": table not found in the definition's text");
            text.replace(tb, te - tb, formatted.substr(mb, me - mb));
        }
    }
    // The finished text is parsed again and compared with d, so a lost digit or a misplaced table
    // raises an error instead of being returned. The caller gets the text only if the comparison
    // and the encoding both pass without throwing.
    const MeasurementDefinition back = hostpc::parse_definition_toml(text, "trained definition");
    if (!(back == d)) throw hostpc::DefinitionError("the trained definition does not read back to its settings");
    hostpc::encode_definition(back);
    return text;
}

}  // namespace training
