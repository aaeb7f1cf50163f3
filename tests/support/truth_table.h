// Reads a truth log of the simulated atmosphere (sim/truth_log.h) back: the
// column names of its last '#' line and its rows of words.
#pragma once

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace rmx_test {

struct TruthTable {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;  // complete lines only
    bool complete = true;                        // every row has every column

    static TruthTable parse(const std::string& text) {
        TruthTable t;
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            if (in.eof()) break;  // a line not yet ended
            std::istringstream words(line);
            std::vector<std::string> w;
            for (std::string word; words >> word;) w.push_back(word);
            if (!line.empty() && line[0] == '#') {
                if (w.size() > 1) t.columns.assign(w.begin() + 1, w.end());
                continue;
            }
            if (w.size() != t.columns.size()) t.complete = false;
            t.rows.push_back(std::move(w));
        }
        return t;
    }

    // Index of a column, -1 when there is none.
    int column(const std::string& name) const {
        for (std::size_t i = 0; i < columns.size(); ++i)
            if (columns[i] == name) return static_cast<int>(i);
        return -1;
    }
    double value(std::size_t row, int col) const { return std::strtod(rows[row][static_cast<std::size_t>(col)].c_str(), nullptr); }
};

}  // namespace rmx_test
