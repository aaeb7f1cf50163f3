// rmxctl products list | extract | decode | netcdf.
#include "hostpc/product_commands.h"

#include <cstdio>
#include <fstream>

#include "hostpc/product_decoder.h"
#include "hostpc/product_netcdf.h"

namespace hostpc {

// Turns a products command line into one operation on files and an exit status. The first argument
// picks the subcommand and the rest go to its handler, which parses them, calls the archive or
// decoder functions and prints or writes the result. Handlers do not report errors themselves:
// they throw UsageError for bad arguments and let ProductError pass, and products_command turns
// either into a message on stderr and a status. A decoded file reaches the summary, CSV and JSON
// printers as a ProductFile, whose values lie in one flat array, row after row.
const char* const kProductsHelp =
    "usage: rmxctl products list ARCHIVE_DIR|INDEX [--json]\n"
    "       rmxctl products extract ARCHIVE_DIR|INDEX NAME [-o OUT]\n"
    "       rmxctl products decode FILE [--json|--csv]\n"
    "       rmxctl products netcdf FILE... -o OUT.nc\n"
    "\n"
    "Product files as the instrument stores them, read on the host (no instrument needed):\n"
    "  list     the members of the archives at the path: an index (LWP.FN), a type\n"
    "           directory (RMXDATA/LWP) or the data directory (RMXDATA)\n"
    "  extract  writes the bytes of the member NAME (e.g. 24030514.LWP) to OUT\n"
    "           (default: NAME in the current directory; '-' standard output)\n"
    "  decode   prints a product file: a summary by default, every record with\n"
    "           --csv, header and records with --json\n"
    "  netcdf   writes NetCDF-4 (CF-1.8) from files of one type, concatenated in time\n"
    "\n"
    "A file that cannot be decoded is reported with its name, the byte offset and what\n"
    "was expected there; the exit status is then 4.\n";

namespace {

// Status 2 is for arguments that were refused; 4 is for every exception caught after that, whether
// or not it is a ProductError. The header states both numbers and the help text states 4, so they
// have to change together.
constexpr int kExitUsage = 2;
constexpr int kExitFile = 4;

// Not derived from std::exception, so the general handler in products_command would not catch it;
// it needs its own catch clause there.
struct UsageError {
    std::string message;
};

// Returns the string with its surrounding quotes, ready to be printed as a JSON value or key.
// Bytes from 0x80 up pass unchanged, so the output is valid UTF-8 only if the input was.
std::string json_escape(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Nine significant digits are enough to get the same 32-bit float back when the text is read
// again.
std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.9g", v);
    std::string s = buf;
    // JSON has no literal for these three texts, so null stands in for them. The CSV and summary
    // printers share this function and show null too.
    if (s == "nan" || s == "inf" || s == "-inf") return "null";
    return s;
}

int cmd_list(const std::vector<std::string>& args) {
    std::string path;
    bool json = false;
    for (const std::string& a : args) {
        if (a == "--json") json = true;
        else if (path.empty()) path = a;
        else throw UsageError{"list: unexpected argument '" + a + "'"};
    }
    if (path.empty()) throw UsageError{"list: no ARCHIVE_DIR or INDEX given"};
    // All indexes are read before the first character is printed, so an unreadable archive leaves
    // no half-written JSON on standard output.
    std::vector<Archive> archives = find_archives(path);
    if (json) std::printf("[");
    // Spans all archives, not one: the comma is also needed between the last member of one archive
    // and the first of the next.
    bool first = true;
    for (const Archive& a : archives) {
        for (const ArchiveMember& m : a.members) {
            if (json) {
                std::printf("%s{\"name\": %s, \"offset\": %d, \"size\": %d, \"archive\": %s}", first ? "" : ", ",
                            json_escape(m.name).c_str(), m.offset, m.size, json_escape(a.data_path).c_str());
            } else {
                std::printf("%-16s %10d %10d  %s\n", m.name.c_str(), m.size, m.offset, a.data_path.c_str());
            }
            first = false;
        }
    }
    if (json) std::printf("]\n");
    return 0;
}

int cmd_extract(const std::vector<std::string>& args) {
    std::string path, name, out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-o") {
            if (i + 1 >= args.size()) throw UsageError{"extract: -o needs a file"};
            out = args[++i];
        } else if (path.empty()) {
            path = args[i];
        } else if (name.empty()) {
            name = args[i];
        } else {
            throw UsageError{"extract: unexpected argument '" + args[i] + "'"};
        }
    }
    // The name is filled only after the path, so an empty name covers a missing path as well.
    if (name.empty()) throw UsageError{"extract: needs ARCHIVE_DIR|INDEX and NAME"};
    // A leading "M:" is accepted and dropped, so "M:24030514.LWP" finds the member 24030514.LWP.
    // This has to come before the default output name is taken, or the prefix would end up in the
    // file name.
    if (name.rfind("M:", 0) == 0) name = name.substr(2);
    if (out.empty()) out = name;
    // Archives are searched in the order find_archives returns them, and the first member with the
    // name wins; a duplicate further on is not looked at.
    for (const Archive& a : find_archives(path)) {
        for (const ArchiveMember& m : a.members) {
            if (m.name != name) continue;
            // The bytes are read before the output is opened, so a failing read neither creates
            // nor truncates the output file.
            std::vector<std::uint8_t> bytes = extract_member(a, m);
            if (out == "-") {
                if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) throw ProductError("-", 0, "a writable output");
                return 0;
            }
            std::ofstream o(out, std::ios::binary);
            o.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            // Closing flushes the buffer, so the test below also sees an error that shows up only
            // then. It covers a failed open as well, since the stream stays in its failed state.
            o.close();
            if (!o) throw ProductError(out, 0, "a file that can be written");
            return 0;
        }
    }
    throw ProductError(path, 0, "a member named " + name);
}

void print_summary(const ProductFile& p) {
    std::printf("file:            %s\n", p.file.c_str());
    std::printf("type:            %s (magic %d)\n", p.type.c_str(), p.magic);
    std::printf("records:         %d\n", p.count);
    for (const HeaderValue& h : p.header) {
        std::printf("%-16s", (h.name + ":").c_str());
        // Long lists are cut after 12 values and followed by their full length: 39 altitudes print
        // as 12 numbers and "... (39 values)".
        std::size_t shown = std::min<std::size_t>(h.values.size(), 12);
        for (std::size_t k = 0; k < shown; ++k) std::printf(" %s", number(h.values[k]).c_str());
        if (shown < h.values.size()) std::printf(" ... (%zu values)", h.values.size());
        std::printf("\n");
    }
    std::printf("columns:        ");
    for (const ProductColumn& c : p.columns) std::printf(" %s[%d]", c.name.c_str(), c.width);
    std::printf("\n");
    // First and last record in file order; nothing here sorts the times. With no records, front
    // and back would be invalid, hence the test.
    if (!p.times.empty()) std::printf("time range:      %d .. %d (seconds since 2001-01-01)\n", p.times.front(), p.times.back());
}

// The heading line names as many fields as each row holds, because row_width is the sum of the
// column widths. A column of width 3 named tb gives tb_0, tb_1, tb_2; one of width 1 keeps its
// plain name.
void print_csv(const ProductFile& p) {
    std::printf("time%s", p.flagged ? ",flag" : "");
    for (const ProductColumn& c : p.columns) {
        for (int k = 0; k < c.width; ++k) {
            if (c.width == 1) std::printf(",%s", c.name.c_str());
            else std::printf(",%s_%d", c.name.c_str(), k);
        }
    }
    std::printf("\n");
    for (std::size_t r = 0; r < p.times.size(); ++r) {
        std::printf("%d", p.times[r]);
        if (p.flagged) std::printf(",%d", p.flags[r]);
        // Row r starts at r * row_width: with a width of 15, value 2 of row 3 is at 3 * 15 + 2 =
        // 47.
        for (int k = 0; k < p.row_width; ++k) std::printf(",%s", number(p.values[r * static_cast<std::size_t>(p.row_width) + static_cast<std::size_t>(k)]).c_str());
        std::printf("\n");
    }
}

void print_json(const ProductFile& p) {
    std::printf("{\"file\": %s, \"type\": %s, \"magic\": %d, \"count\": %d, \"header\": {", json_escape(p.file).c_str(),
                json_escape(p.type).c_str(), p.magic, p.count);
    for (std::size_t i = 0; i < p.header.size(); ++i) {
        const HeaderValue& h = p.header[i];
        std::printf("%s%s: ", i ? ", " : "", json_escape(h.name).c_str());
        // These three lists stay arrays even with a single element, so a reader need not handle a
        // bare number for them. An empty list also prints as an array.
        bool array = h.values.size() != 1 || h.name == "frequencies" || h.name == "altitudes" || h.name == "scan_angle_codes";
        if (array) std::printf("[");
        for (std::size_t k = 0; k < h.values.size(); ++k) std::printf("%s%s", k ? ", " : "", number(h.values[k]).c_str());
        if (array) std::printf("]");
    }
    std::printf("}, \"records\": [");
    for (std::size_t r = 0; r < p.times.size(); ++r) {
        std::printf("%s{\"time\": %d", r ? ", " : "", p.times[r]);
        if (p.flagged) std::printf(", \"flag\": %d", p.flags[r]);
        // Running start of the current column within the row; it must grow by the width of every
        // column, in the order of p.columns, to stay in step with the values.
        int offset = 0;
        for (const ProductColumn& c : p.columns) {
            std::printf(", %s: ", json_escape(c.name).c_str());
            if (c.width > 1) std::printf("[");
            for (int k = 0; k < c.width; ++k)
                std::printf("%s%s", k ? ", " : "", number(p.values[r * static_cast<std::size_t>(p.row_width) + static_cast<std::size_t>(offset + k)]).c_str());
            if (c.width > 1) std::printf("]");
            offset += c.width;
        }
        std::printf("}");
    }
    std::printf("]}\n");
}

int cmd_decode(const std::vector<std::string>& args) {
    std::string file, format;
    for (const std::string& a : args) {
        if (a == "--json" || a == "--csv") {
            // Also refuses the same option given twice.
            if (!format.empty()) throw UsageError{"decode: give --json or --csv, not both"};
            format = a;
        } else if (file.empty()) {
            file = a;
        } else {
            throw UsageError{"decode: unexpected argument '" + a + "'"};
        }
    }
    if (file.empty()) throw UsageError{"decode: no FILE given"};
    // Decoding finishes before any printing, so a damaged file yields an error and no partial
    // output.
    ProductFile p = decode_product_file(file);
    if (format == "--json") print_json(p);
    else if (format == "--csv") print_csv(p);
    else print_summary(p);
    return 0;
}

int cmd_netcdf(const std::vector<std::string>& args) {
    std::vector<std::string> files;
    std::string out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-o") {
            if (i + 1 >= args.size()) throw UsageError{"netcdf: -o needs a file"};
            out = args[++i];
        } else {
            files.push_back(args[i]);
        }
    }
    if (files.empty() || out.empty()) throw UsageError{"netcdf: needs FILE... and -o OUT.nc"};
    std::vector<ProductFile> decoded;
    // Every file is decoded, in the order given, before write_netcdf is called; one bad file ends
    // the command with no output begun.
    for (const std::string& f : files) decoded.push_back(decode_product_file(f));
    write_netcdf(decoded, out);
    return 0;
}

}  // namespace

int products_command(const std::vector<std::string>& args) {
    try {
        // Must come first: the copy below starts at begin() + 1, which does not exist for an empty
        // list.
        if (args.empty()) throw UsageError{"products: no subcommand (list, extract, decode, netcdf)"};
        std::vector<std::string> rest(args.begin() + 1, args.end());
        // Help wins over everything else in the arguments, even an unknown subcommand, since the
        // names are compared only afterwards.
        for (const std::string& a : rest) {
            if (a == "--help" || a == "-h") {
                std::fputs(kProductsHelp, stdout);
                return 0;
            }
        }
        if (args[0] == "list") return cmd_list(rest);
        if (args[0] == "extract") return cmd_extract(rest);
        if (args[0] == "decode") return cmd_decode(rest);
        if (args[0] == "netcdf") return cmd_netcdf(rest);
        throw UsageError{"products: no subcommand '" + args[0] + "'"};
    } catch (const UsageError& e) {
        std::fprintf(stderr, "rmxctl products: %s\nsee: rmxctl products --help\n", e.message.c_str());
        // A missing or unknown subcommand ends here as well, not only bad arguments to a known
        // one.
        return kExitUsage;
    } catch (const ProductError& e) {
        std::fprintf(stderr, "rmxctl products: %s\n", e.what());
        // ProductError derives from std::runtime_error, so its clause has to stay ahead of the one
        // for std::exception to be reached.
        return kExitFile;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "rmxctl products: %s\n", e.what());
        return kExitFile;
    }
}

}  // namespace hostpc
