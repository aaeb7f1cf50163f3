// NetCDF-4 export: time as seconds since 2001-01-01 00:00:00, frequency,
// altitude and scan elevation as coordinate variables, the pointing of each
// sample as auxiliary coordinates, the usual variable names of the field.
#include "hostpc/product_netcdf.h"

#include <netcdf.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <map>
#include <utility>

namespace hostpc {

namespace {

// Ties the NetCDF id to the output path, so every library status can be turned into a ProductError
// that names the file. The id stays -1 until nc_create fills it in. Nothing closes the id when the
// object goes out of scope; write_netcdf does that itself on both its normal and its error path.
struct Nc {
    std::string path;
    int id = -1;
    // The offset is passed as 0 because a NetCDF failure has no byte position in a product file.
    // The library's own text for the status follows in parentheses after what was being attempted.
    void check(int status, const std::string& what) const {
        if (status != NC_NOERR) throw ProductError(path, 0, what + " (" + nc_strerror(status) + ")");
    }
};

// Describes how one record column becomes one variable. The field order matters: variables_of and
// write_netcdf fill it by position, and entries that stop before the last field are written as
// floats.
struct VarSpec {
    std::string column;      // column of the records
    std::string name;        // variable name
    std::string standard_name;
    std::string units;
    std::string long_name;
    bool integer = false;    // written as NC_INT
};

// Passes the length explicitly, so the terminating zero is not stored. var may be a variable id or
// NC_GLOBAL for a file attribute. The file must be in define mode.
void text_att(const Nc& nc, int var, const char* name, const std::string& value) {
    nc.check(nc_put_att_text(nc.id, var, name, value.size(), value.c_str()), std::string("attribute ") + name);
}

// Gives the fixed variables of the types whose records have a known meaning. For any other type
// the list is empty, which write_netcdf takes as the sign to export every column under its own
// name, except for BLB, which it lays out separately.
std::vector<VarSpec> variables_of(const std::string& type) {
    if (type == "LWP") return {{"lwp", "lwp", "atmosphere_mass_content_of_cloud_liquid_water", "g m-2", "liquid water path"}};
    if (type == "IWV") return {{"iwv", "iwv", "atmosphere_mass_content_of_water_vapor", "kg m-2", "integrated water vapour"}};
    if (type == "IRT") return {{"ir_temperature", "ir_temperature", "", "K", "infrared radiometer temperature"}};
    if (type == "CBH") return {{"cloud_base_height", "cloud_base_height", "", "m", "cloud base height above the instrument"}};
    if (type == "MET")
        return {{"air_pressure", "air_pressure", "air_pressure", "hPa", "air pressure"},
                {"air_temperature", "air_temperature", "air_temperature", "K", "environmental temperature"},
                {"relative_humidity_surface", "relative_humidity_surface", "relative_humidity", "%", "relative humidity at the instrument"}};
    if (type == "TPC" || type == "TPB") return {{"temperature", "temperature", "air_temperature", "K", "temperature profile"}};
    if (type == "HPC")
        return {{"absolute_humidity", "absolute_humidity", "mass_concentration_of_water_vapor_in_air", "g m-3", "absolute humidity profile"},
                {"relative_humidity", "relative_humidity", "relative_humidity", "%", "relative humidity profile"}};
    if (type == "LPR") return {{"liquid_water_content", "liquid_water_content", "mass_concentration_of_cloud_liquid_water_in_air", "g m-3", "liquid water profile"}};
    if (type == "OLC" || type == "WVL" || type == "BRT") return {{"tb", "tb", "brightness_temperature", "K", "brightness temperature"}};
    if (type == "ATN") return {{"atmosphere_attenuation", "atmosphere_attenuation", "", "dB", "atmospheric attenuation"}};
    return {};
}

// Units of the housekeeping and level-0 columns, as the records hold them.
struct ColumnUnit {
    const char* standard_name;
    const char* units;
};

// Matches on the start of the name, so a column with a suffix after one of these prefixes still
// gets its unit. A name with something in front does not match, which is why the slave target has
// a row of its own. No prefix here begins another, so the order of the rows is free.
ColumnUnit unit_of_column(const std::string& name) {
    static const struct {
        const char* prefix;
        ColumnUnit unit;
    } kUnits[] = {
        {"detector_voltage", {"", "V"}},
        {"ambient_target_temperature", {"", "K"}},
        {"slave_ambient_target_temperature", {"", "K"}},
        {"receiver_temperature", {"", "K"}},
        {"system_noise", {"", "K"}},
        {"noise_diode_temperature", {"", "K"}},
        {"environment_temperature", {"air_temperature", "K"}},
        {"ir_temperature", {"", "K"}},
        {"air_pressure", {"air_pressure", "hPa"}},
        {"relative_humidity_surface", {"relative_humidity", "%"}},
        {"free_disk_space", {"", "kB"}},
        {"elevation", {"", "degree"}},
        {"azimuth", {"", "degree"}},
    };
    for (const auto& u : kUnits) {
        if (name.compare(0, std::strlen(u.prefix), u.prefix) == 0) return u.unit;
    }
    // Unknown quantities get neither attribute: the caller leaves out empty texts.
    return {"", ""};
}

// A coordinate variable of its own dimension, with its attributes and
// values; returns the dimension.
int define_coordinate(const Nc& nc, const char* name, const std::vector<double>& values,
                      std::initializer_list<std::pair<const char*, const char*>> attributes) {
    int dim;
    nc.check(nc_def_dim(nc.id, name, values.size(), &dim), std::string("dimension ") + name);
    int v;
    nc.check(nc_def_var(nc.id, name, NC_FLOAT, 1, &dim, &v), std::string("variable ") + name);
    for (const auto& [att, text] : attributes) text_att(nc, v, att, text);
    const std::vector<float> f(values.begin(), values.end());
    // Values can be written only in data mode, so definitions are closed for the write and
    // reopened straight after it.
    nc.check(nc_enddef(nc.id), "end of definitions");
    nc.check(nc_put_var_float(nc.id, v, f.data()), std::string(name) + " values");
    nc.check(nc_redef(nc.id), "definitions");
    return dim;
}

// Two files agree when both lack the value or both hold equal arrays, length included. A value
// present in only one of them counts as a difference. The comparison is exact, without tolerance.
bool same_values(const ProductFile& a, const ProductFile& b, const char* name) {
    const HeaderValue* x = a.find(name);
    const HeaderValue* y = b.find(name);
    return (!x && !y) || (x && y && x->values == y->values);
}

}  // namespace

// Joins files of one type along the time axis, in the order given. It first checks that they fit
// together, then defines dimensions, variables and attributes, and finally gathers the records and
// writes each variable in one call. Coordinates and most attributes come from the first file, so
// it stands for all of them. BLB scans are the exception: their values are written while the
// definitions are still being built.
void write_netcdf(const std::vector<ProductFile>& files, const std::string& out) {
    if (files.empty()) throw ProductError(out, 0, "at least one product file");
    const ProductFile& first = files.front();
    // All files are compared before nc_create, because NC_CLOBBER replaces an existing output; a
    // mismatch found here leaves that output untouched.
    for (const ProductFile& f : files) {
        if (f.type != first.type) throw ProductError(f.file, 0, "a " + first.type + " file like " + first.file + ", found " + f.type);
        // The rows of all files end up under one set of coordinates and are read with the column
        // widths of the first file, so a different frequency or altitude list would label values
        // wrongly.
        if (f.row_width != first.row_width || !same_values(f, first, "frequencies") || !same_values(f, first, "altitudes") ||
            !same_values(f, first, "scan_angle_codes") || !same_values(f, first, "selection_mask"))
            throw ProductError(f.file, 0, "the channels, altitudes and record layout of " + first.file);
    }
    // This sum is the length of the time dimension, and every array written later must hold
    // exactly this many records.
    std::size_t records = 0;
    for (const ProductFile& f : files) records += f.times.size();

    Nc nc{out};
    // Stands outside the try block: when creation fails there is no open file for the handler to
    // close.
    nc.check(nc_create(out.c_str(), NC_NETCDF4 | NC_CLOBBER, &nc.id), "a NetCDF file that can be created");
    try {
        int time_dim;
        // With no records the length is 0, which NetCDF reads as NC_UNLIMITED, so time becomes an
        // unlimited dimension that is still empty.
        nc.check(nc_def_dim(nc.id, "time", records, &time_dim), "dimension time");
        int time_var;
        // Double keeps every second exact. A float is exact only up to 16777216, and seconds since
        // 2001 pass that after about 194 days.
        nc.check(nc_def_var(nc.id, "time", NC_DOUBLE, 1, &time_dim, &time_var), "variable time");
        text_att(nc, time_var, "standard_name", "time");
        text_att(nc, time_var, "long_name", "sample time");
        text_att(nc, time_var, "units", "seconds since 2001-01-01 00:00:00");
        text_att(nc, time_var, "calendar", "standard");
        // Only a value of exactly 0 means local time; a file without the entry falls back to 1 and
        // is labelled UTC.
        bool local = first.scalar("time_reference", 1.0) == 0.0;
        text_att(nc, time_var, "time_reference", local ? "local" : "UTC");
        if (local) text_att(nc, time_var, "comment", "local time of the instrument, not UTC");

        // Level-0 records carry no flag byte: their files get no flag variable.
        int flag_var = -1;
        if (first.flagged) {
            nc.check(nc_def_var(nc.id, first.type == "HKD" ? "alarm_flag" : "rain_flag", NC_BYTE, 1, &time_dim, &flag_var),
                     "variable rain_flag");
            text_att(nc, flag_var, "long_name", first.type == "HKD" ? "alarm flag" : "rain during the sample");
            // The values have the byte type of the variable itself, as CF asks of flag_values, and
            // pair up in order with the words of flag_meanings.
            signed char values[2] = {0, 1};
            nc.check(nc_put_att_schar(nc.id, flag_var, "flag_values", NC_BYTE, 2, values), "flag_values");
            text_att(nc, flag_var, "flag_meanings", first.type == "HKD" ? "no_alarm alarm" : "no_rain rain");
        }

        // Second dimension: frequency, altitude or channel.
        int second_dim = -1;
        // Stays 0 when there is neither a frequency nor an altitude list. The variable loop below
        // compares column widths with it to decide whether a column runs along this dimension.
        // Frequencies win when both lists are present.
        std::size_t second_len = 0;
        const HeaderValue* freqs = first.find("frequencies");
        const HeaderValue* alts = first.find("altitudes");
        if (freqs && !freqs->values.empty()) {
            second_len = freqs->values.size();
            second_dim = define_coordinate(nc, "frequency", freqs->values,
                                           {{"standard_name", "sensor_band_central_radiation_frequency"},
                                            {"units", "GHz"}});
        } else if (alts && !alts->values.empty()) {
            second_len = alts->values.size();
            second_dim = define_coordinate(nc, "altitude", alts->values,
                                           {{"standard_name", "height"},
                                            {"long_name", "altitude above the instrument"},
                                            {"units", "m"},
                                            {"positive", "up"}});
        }

        // Pointing of each sample from the combined angle.
        bool pointed = first.column_offset("combined_angle") >= 0;
        int elev_var = -1, azi_var = -1;
        if (pointed) {
            nc.check(nc_def_var(nc.id, "elevation", NC_FLOAT, 1, &time_dim, &elev_var), "variable elevation");
            text_att(nc, elev_var, "long_name", "elevation angle of the beam");
            text_att(nc, elev_var, "units", "degree");
            nc.check(nc_def_var(nc.id, "azimuth", NC_FLOAT, 1, &time_dim, &azi_var), "variable azimuth");
            text_att(nc, azi_var, "standard_name", "sensor_azimuth_angle");
            text_att(nc, azi_var, "units", "degree");
        }

        // Carries a variable's id and width from the definition pass to the value pass, so the
        // second pass needs no lookups by name.
        struct Defined {
            VarSpec spec;
            int var;
            int width;
        };
        std::vector<Defined> defined;
        std::vector<VarSpec> specs = variables_of(first.type);
        int blb_elev_dim = -1;
        // A BLB record is a scan, so it needs three dimensions and cannot go through the general
        // loop. Its specs list is empty and stays so, and the loop below then does nothing.
        if (first.type == "BLB") {
            const HeaderValue* codes = first.find("scan_angle_codes");
            std::size_t m = codes ? codes->values.size() : 0;
            int n = freqs ? static_cast<int>(freqs->values.size()) : 0;
            // Both lists are needed to take the tb_scan column apart; if either is empty, no scan
            // variables are defined.
            if (m > 0 && n > 0) {
                nc.check(nc_def_dim(nc.id, "elevation", m, &blb_elev_dim), "dimension elevation");
                int ev;
                nc.check(nc_def_var(nc.id, "elevation", NC_FLOAT, 1, &blb_elev_dim, &ev), "variable elevation");
                text_att(nc, ev, "long_name", "elevation angle of the scan");
                text_att(nc, ev, "units", "degree");
                std::vector<float> e;
                float azimuth = 0.0f;
                for (double code : codes->values) {
                    // Each code packs azimuth times 1000 plus elevation, with the sign belonging
                    // to the elevation. For example -90005 gives a = 90005, az = 90 and an
                    // elevation of -(90005 - 90000) = -5.
                    double a = std::fabs(code);
                    double az = std::floor(a / 1000.0);
                    e.push_back(static_cast<float>((code >= 0 ? 1.0 : -1.0) * (a - 1000.0 * az)));
                    // Overwritten on each pass, so the scan_azimuth attribute holds the azimuth of
                    // the last code.
                    azimuth = static_cast<float>(az);
                }
                nc.check(nc_put_att_float(nc.id, NC_GLOBAL, "scan_azimuth", NC_FLOAT, 1, &azimuth), "scan_azimuth");
                // The slowest dimension comes first. The loops that fill tb below run record,
                // frequency, angle in this same order, and the two must stay in step.
                int dims[3] = {time_dim, second_dim, blb_elev_dim};
                int tv;
                nc.check(nc_def_var(nc.id, "tb", NC_FLOAT, 3, dims, &tv), "variable tb");
                text_att(nc, tv, "standard_name", "brightness_temperature");
                text_att(nc, tv, "units", "K");
                int dims2[2] = {time_dim, second_dim};
                int envv;
                nc.check(nc_def_var(nc.id, "environment_temperature", NC_FLOAT, 2, dims2, &envv), "variable environment_temperature");
                text_att(nc, envv, "standard_name", "air_temperature");
                text_att(nc, envv, "units", "K");
                // The scan values are written here rather than in the final pass, so define mode
                // is left now and entered again below for the global attributes.
                nc.check(nc_enddef(nc.id), "end of definitions");
                nc.check(nc_put_var_float(nc.id, ev, e.data()), "elevation values");
                std::vector<float> tb, env;
                for (const ProductFile& f : files) {
                    for (std::size_t r = 0; r < f.times.size(); ++r) {
                        for (int i = 0; i < n; ++i) {
                            // Runs to m inclusive because each frequency holds m angles followed
                            // by one environment temperature. With m = 3, the second frequency (i
                            // = 1) starts at element 4, and its element 1 * 4 + 3 = 7 goes to env.
                            for (std::size_t k = 0; k <= m; ++k) {
                                float v = static_cast<float>(f.at(r, "tb_scan", static_cast<int>(i * (m + 1) + k)));
                                (k < m ? tb : env).push_back(v);
                            }
                        }
                    }
                }
                if (records) {
                    nc.check(nc_put_var_float(nc.id, tv, tb.data()), "tb values");
                    nc.check(nc_put_var_float(nc.id, envv, env.data()), "environment_temperature values");
                }
                nc.check(nc_redef(nc.id), "definitions");
            }
        } else if (specs.empty()) {
            // Housekeeping and level-0 files: every column as it is named,
            // with its unit where the quantity has one.
            for (const ProductColumn& c : first.columns) {
                const ColumnUnit u = unit_of_column(c.name);
                // The column name serves as variable name and long name alike, and status words
                // keep their integer type.
                specs.push_back({c.name, c.name, u.standard_name, u.units, c.name, c.integer});
            }
        }
        for (const VarSpec& s : specs) {
            int width = first.column_width(s.column);
            // A listed column without a positive width in these records gets no variable, and the
            // others are still written.
            if (width <= 0) continue;
            int var;
            if (width == 1) {
                nc.check(nc_def_var(nc.id, s.name.c_str(), s.integer ? NC_INT : NC_FLOAT, 1, &time_dim, &var), "variable " + s.name);
            } else {
                // A copy, so that a private dimension made for one column does not replace the
                // shared one for the next.
                int second = second_dim;
                // A column shares the frequency or altitude dimension only if its width equals
                // that length. With 14 frequencies, a column of width 14 uses them, while one of
                // width 3 gets a dimension of its own named after it with _index.
                if (second < 0 || static_cast<std::size_t>(width) != second_len) {
                    nc.check(nc_def_dim(nc.id, (s.name + "_index").c_str(), static_cast<std::size_t>(width), &second), "dimension");
                }
                int dims[2] = {time_dim, second};
                nc.check(nc_def_var(nc.id, s.name.c_str(), s.integer ? NC_INT : NC_FLOAT, 2, dims, &var), "variable " + s.name);
            }
            if (!s.standard_name.empty()) text_att(nc, var, "standard_name", s.standard_name);
            if (!s.units.empty()) text_att(nc, var, "units", s.units);
            if (!s.long_name.empty()) text_att(nc, var, "long_name", s.long_name);
            // Links the per-sample pointing to the data: elevation and azimuth run along time and
            // are not dimensions, so CF readers find them only through this attribute.
            if (pointed) text_att(nc, var, "coordinates", "elevation azimuth");
            defined.push_back({s, var, width});
        }

        // The header's settings as attributes.
        text_att(nc, NC_GLOBAL, "Conventions", "CF-1.8");
        text_att(nc, NC_GLOBAL, "title", "rmx " + first.type + " product");
        text_att(nc, NC_GLOBAL, "source", "ground-based microwave radiometer");
        text_att(nc, NC_GLOBAL, "product_type", first.type);
        std::string names;
        for (const ProductFile& f : files) {
            // Keeps what follows the last slash, so /data/a.lwp is listed as a.lwp; a name without
            // a slash is taken whole.
            std::string base = f.file.substr(f.file.find_last_of('/') == std::string::npos ? 0 : f.file.find_last_of('/') + 1);
            names += (names.empty() ? "" : " ") + base;
        }
        text_att(nc, NC_GLOBAL, "file_names", names);
        text_att(nc, NC_GLOBAL, "time_reference", local ? "local" : "UTC");
        // Tested first because scalar would otherwise return its fallback of 0, which would look
        // like a real setting.
        if (first.find("retrieval_type")) {
            int rt = static_cast<int>(first.scalar("retrieval_type"));
            nc.check(nc_put_att_int(nc.id, NC_GLOBAL, "retrieval_type", NC_INT, 1, &rt), "retrieval_type");
        }
        for (const char* chart : {"chart_min", "chart_max", "rh_chart_min", "rh_chart_max"}) {
            const HeaderValue* h = first.find(chart);
            if (!h || h->values.empty()) continue;
            // Over several files: the smallest minimum, the largest maximum.
            std::vector<float> v(h->values.begin(), h->values.end());
            bool is_min = std::string(chart).find("min") != std::string::npos;
            for (const ProductFile& f : files) {
                const HeaderValue* o = f.find(chart);
                for (std::size_t k = 0; o && k < v.size() && k < o->values.size(); ++k)
                    v[k] = is_min ? std::min(v[k], static_cast<float>(o->values[k])) : std::max(v[k], static_cast<float>(o->values[k]));
            }
            nc.check(nc_put_att_float(nc.id, NC_GLOBAL, chart, NC_FLOAT, v.size(), v.data()), chart);
        }
        for (const HeaderValue& h : first.header) {
            if (h.name == "model_code" || h.name == "slave_model_code" || h.name == "selection_mask") {
                int v = static_cast<int>(h.values[0]);
                nc.check(nc_put_att_int(nc.id, NC_GLOBAL, h.name.c_str(), NC_INT, 1, &v), h.name);
            }
        }
        // Everything is defined by now, and the file stays in data mode until it is closed.
        nc.check(nc_enddef(nc.id), "end of definitions");

        if (records) {
            std::vector<double> times;
            std::vector<signed char> flags;
            std::vector<float> elev, azi;
            // Walks files and records in the same order as the value loop further down, so that
            // index r on the time axis means the same sample in every variable.
            for (const ProductFile& f : files) {
                for (std::size_t r = 0; r < f.times.size(); ++r) {
                    times.push_back(f.times[r]);
                    flags.push_back(static_cast<signed char>(f.flags[r]));
                    if (pointed) {
                        double e, a;
                        split_combined_angle(static_cast<float>(f.at(r, "combined_angle")), e, a);
                        elev.push_back(static_cast<float>(e));
                        azi.push_back(static_cast<float>(a));
                    }
                }
            }
            nc.check(nc_put_var_double(nc.id, time_var, times.data()), "time values");
            if (flag_var >= 0) nc.check(nc_put_var_schar(nc.id, flag_var, flags.data()), "flag values");
            if (pointed) {
                nc.check(nc_put_var_float(nc.id, elev_var, elev.data()), "elevation values");
                nc.check(nc_put_var_float(nc.id, azi_var, azi.data()), "azimuth values");
            }
            for (const Defined& d : defined) {
                // Values are appended with k running fastest, matching the dimensions time and
                // then second. The vector ends up with records times width elements, the amount
                // NetCDF reads from the pointer.
                std::vector<double> v;
                for (const ProductFile& f : files) {
                    for (std::size_t r = 0; r < f.times.size(); ++r) {
                        for (int k = 0; k < d.width; ++k) v.push_back(f.at(r, d.spec.column, k));
                    }
                }
                // The records hold everything as doubles, so the array is converted to the
                // variable's type before writing. A 32-bit integer passes through a double without
                // loss.
                if (d.spec.integer) {
                    std::vector<int> iv(v.begin(), v.end());
                    nc.check(nc_put_var_int(nc.id, d.var, iv.data()), d.spec.name + " values");
                } else {
                    std::vector<float> fv(v.begin(), v.end());
                    nc.check(nc_put_var_float(nc.id, d.var, fv.data()), d.spec.name + " values");
                }
            }
        }
        // Checked like any other call, since buffered data may reach the disk only on closing and
        // an error there must not pass as success.
        nc.check(nc_close(nc.id), "a NetCDF file that can be written");
    } catch (...) {
        // The status is ignored here so that the caller receives the original error and not one
        // from closing.
        nc_close(nc.id);
        throw;
    }
}

}  // namespace hostpc
