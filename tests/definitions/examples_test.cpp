// The example definitions of examples/definitions/ as the instrument sees
// them: each encodes to a file that load_M reads into exactly the settings
// the definition gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/core.h"
#include "definitions/definitions.h"
#include "hostpc/definition_toml.h"
#include "hostpc/measurement_definition.h"
#include "tests/definitions/definition_fixture.h"
#include "tests/definitions/expect_loaded.h"
#include "tests/definitions/rich_definition.h"

namespace {

using hostpc::MeasurementDefinition;
using rmx_test::expect_loaded;

// Takes definitions through the host's encoder and load_M, then compares the resulting globals
// with the definition that went in.
std::vector<std::string> example_files() {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(RMX_SOURCE_DIR "/examples/definitions")) {
        if (e.path().extension() == ".toml") files.push_back(e.path().string());
    }
    // Directory order is unspecified; sorting gives an example the same file number on repeated
    // runs.
    std::sort(files.begin(), files.end());
    return files;
}

class Examples : public rmx_test::DefinitionTest {};

TEST_F(Examples, EveryExampleLoadsIntoTheSettingsItGives) {
    const std::vector<std::string> files = example_files();
    // Without this, an empty directory would let the loop pass with nothing checked.
    ASSERT_GE(files.size(), 6u);
    int n = 1;
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const MeasurementDefinition d = hostpc::load_definition_toml(file);
        put_definition(n, d);
        // The reset runs once per test, not per file, so each example loads over the settings of
        // the one before it.
        load_M(n);
        expect_loaded(d);
        ++n;
    }
}

TEST_F(Examples, RichDefinitionLoadsIntoTheSettingsItGives) {
    put_definition(1, rmx_test::rich_definition());
    load_M(1);
    expect_loaded(rmx_test::rich_definition());
}

}  // namespace
