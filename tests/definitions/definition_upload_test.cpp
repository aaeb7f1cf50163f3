// The host's commands on the definitions over the link, the host library in
// a second thread on COM1's cable: the upload ("VC7") against the offline
// encoder and load_M, its log COM.LOG, its failure and refusal rules, and
// the name list ("MS7", "MS8"), the current definition ("MS9") and the
// removal of all definitions ("MD9").
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "definitions/definitions.h"
#include "engine/engine.h"
#include "host/host.h"
#include "hostpc/definition_commands.h"
#include "hostpc/definition_toml.h"
#include "hostpc/instrument.h"
#include "hostpc/frame_link.h"
#include "hostpc/measurement_definition.h"
#include "platform/platform.h"
#include "tests/core/test_files.h"
#include "tests/definitions/definition_fixture.h"
#include "tests/definitions/expect_loaded.h"
#include "tests/definitions/rich_definition.h"
#include "tests/host/link_fixture.h"
#include "tests/hostpc/cable_line.h"

namespace {

using hostpc::Bytes;
using hostpc::Frame;
using hostpc::FrameLink;
using hostpc::MeasurementDefinition;
using rmx_test::file_bytes;
using rmx_test::le_int;
using rmx_test::put_file;

std::string as_string(const Bytes& b) { return std::string(b.begin(), b.end()); }

class DefinitionCommands : public rmx_test::HostLinkTest {
protected:
    void SetUp() override {
        rmx_test::HostLinkTest::SetUp();
        rmx_test::reset_definition_state();
    }

    // Runs host() in a second thread while instrument() runs here; the
    // host's error, if any.
    template <class Host, class Instrument>
    std::optional<std::string> exchange(Host host, Instrument instrument) {
        std::optional<std::string> error;
        std::thread far_end([&] {
            try {
                host();
            } catch (const std::exception& e) {
                error = e.what();
            }
        });
        instrument();
        far_end.join();
        return error;
    }

    // The upload's frames after "VC7": the count, then every definition.
    static std::vector<Frame> upload(const std::vector<MeasurementDefinition>& definitions) {
        std::vector<Frame> frames;
        Bytes count(4);
        put_int(count.data(), static_cast<int>(definitions.size()));
        frames.push_back(Frame{0, count});
        for (const auto& d : definitions) {
            for (auto& f : hostpc::definition_upload_frames(d)) frames.push_back(std::move(f));
        }
        return frames;
    }

    std::optional<std::string> send(const std::vector<Frame>& frames, std::size_t count) {
        rmx_test::CableLine line(cable());
        FrameLink link(line);
        return exchange(
            [&] {
                for (std::size_t i = 0; i < count; ++i) link.send(frames[i].type, frames[i].payload);
            },
            [] { upload_measurement_definitions(); });
    }

    // The host sends the frames and, right after the last one, the next
    // command; the instrument runs the upload, then takes that command. The
    // command's code as the instrument received it (empty when it did not).
    std::string upload_then_next_command(const std::vector<Frame>& frames) {
        rmx_test::CableLine line(cable());
        FrameLink link(line);
        char code[13] = {};
        auto error = exchange(
            [&] {
                for (const Frame& f : frames) link.send(f.type, f.payload);
                link.send_text("MS9");
            },
            [&] {
                upload_measurement_definitions();
                int length = 0, type = 0;
                if (!read_from_external_PC(code, &length, &type, 12)) code[0] = 0;
            });
        EXPECT_FALSE(error) << *error;
        return code;
    }

    static MeasurementDefinition example() {
        return hostpc::load_definition_toml(RMX_SOURCE_DIR "/examples/definitions/lwp_iwv_brt.toml");
    }
};

TEST_F(DefinitionCommands, UploadedDefinitionsAreTheEncodersFilesAndLoadBack) {
    const MeasurementDefinition first = rmx_test::rich_definition();
    const MeasurementDefinition second = example();
    const auto frames = upload({first, second});
    auto error = send(frames, frames.size());
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(file_bytes("C:\\RMX\\M1"), as_string(hostpc::encode_definition(first)));
    EXPECT_EQ(file_bytes("C:\\RMX\\M2"), as_string(hostpc::encode_definition(second)));
    // The settings hold the last definition received.
    EXPECT_STREQ(MeasurementFN, "LWPIWV");

    load_M(1);
    rmx_test::expect_loaded(first);
    load_M(2);
    rmx_test::expect_loaded(second);
    EXPECT_TRUE(lines_low());
}

TEST_F(DefinitionCommands, UploadLogMatchesGoldenFile) {
    FileDump = 1;
    const auto frames = upload({rmx_test::rich_definition()});
    auto error = send(frames, frames.size());
    ASSERT_FALSE(error) << *error;
    std::ifstream in(RMX_SOURCE_DIR "/tests/definitions/golden/rich_COM.LOG", std::ios::binary);
    const std::string golden((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(file_bytes("C:\\RMX\\COM.LOG"), golden);
    // Loading it afterwards does not touch the upload's log.
    EXPECT_FALSE(platform::file_exists("C:\\RMX\\COM_READ.LOG"));
}

TEST_F(DefinitionCommands, FailedFrameLeavesEarlierDefinitionsCompleteAndTheHostServed) {
    const MeasurementDefinition first = example();
    const MeasurementDefinition second = rmx_test::rich_definition();
    const auto frames = upload({first, second});
    const std::size_t first_frames = 1 + hostpc::definition_upload_frames(first).size();
    // The host stops after 30 frames of the second definition.
    auto error = send(frames, first_frames + 30);
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(file_bytes("C:\\RMX\\M1"), as_string(hostpc::encode_definition(first)));
    const std::string partial = file_bytes("C:\\RMX\\M2");
    const std::string whole = as_string(hostpc::encode_definition(second));
    ASSERT_GT(partial.size(), 0u);
    EXPECT_LT(partial.size(), whole.size());
    EXPECT_EQ(partial, whole.substr(0, partial.size()));
    EXPECT_TRUE(lines_low());

    // The instrument goes on serving the host.
    rmx_test::CableLine line(cable());
    FrameLink link(line);
    std::uint8_t dest[16] = {};
    int length = 0, type = 0, result = 0;
    error = exchange([&] { link.send_text("MS9"); }, [&] { result = read_from_external_PC(dest, &length, &type, 12); });
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(result, 1);
    EXPECT_STREQ(reinterpret_cast<char*>(dest), "MS9");
}

TEST_F(DefinitionCommands, CountOverItsLimitIsRefusedAndEveryFrameAcknowledged) {
    MeasurementDefinition bad = rmx_test::rich_definition();
    const auto good = example();
    auto frames = upload({good, bad});
    // The second definition's scan count frame says 201: after the count
    // and the first definition come its products, 3 ints, the name, 7
    // integration times, 9 time base, start and stop fields, the file
    // backup and the scan enable.
    const std::size_t first_frames = 1 + hostpc::definition_upload_frames(good).size();
    const std::size_t scan_count = first_frames + 1 + 3 + 1 + 7 + 9 + 1 + 1;
    ASSERT_EQ(frames[scan_count].payload, (Bytes{2, 0, 0, 0}));
    put_int(frames[scan_count].payload.data(), 201);
    auto error = send(frames, frames.size());
    // Every frame of the upload was taken, so the host finished.
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(file_bytes("C:\\RMX\\M1"), as_string(hostpc::encode_definition(good)));
    EXPECT_FALSE(platform::file_exists("C:\\RMX\\M2"));
    EXPECT_EQ(platform::console_row(kDefinitionMessageRow),
              rmx_test::padded("Upload of M2 refused: scan count is 201, allowed 0 to 200"));
}

// The instrument's side of the commands as the dispatcher routes them.
void serve_definition_commands(int commands) {
    for (int i = 0; i < commands; ++i) {
        char code[13] = {};
        int length = 0, type = 0;
        if (!read_from_external_PC(code, &length, &type, 12)) return;
        const std::string c = code;
        if (c == "MD9") remove_measurement_definitions();
        if (c == "VC7") upload_measurement_definitions();
        if (c == "MS7") receive_MDF_names();
        if (c == "MS8") send_MDF_names();
        if (c == "MS9") send_CurMDF();
    }
}

TEST_F(DefinitionCommands, RefusedDefinitionIsTakenInStepAndTheNextCommandIsAnswered) {
    // An older batch of five on the drive; the new batch of three has an
    // oversized sky tip in its second definition.
    for (const char* f : {"C:\\RMX\\M2", "C:\\RMX\\M3", "C:\\RMX\\M4", "C:\\RMX\\M5"}) put_file(f, "old");
    const MeasurementDefinition good = example();
    std::vector<Frame> frames = upload({good});
    put_int(frames[0].payload.data(), 3);
    for (Frame& f : rmx_test::oversized_sky_tip_frames(25)) frames.push_back(std::move(f));
    for (Frame& f : hostpc::definition_upload_frames(good)) frames.push_back(std::move(f));

    EXPECT_EQ(upload_then_next_command(frames), "MS9");
    EXPECT_EQ(file_bytes("C:\\RMX\\M1"), as_string(hostpc::encode_definition(good)));
    // The refused one and all above it are gone: no older definition can
    // join the batch.
    for (const char* f : {"C:\\RMX\\M2", "C:\\RMX\\M3", "C:\\RMX\\M4", "C:\\RMX\\M5"})
        EXPECT_FALSE(platform::file_exists(f)) << f;
    EXPECT_EQ(platform::console_row(kDefinitionMessageRow),
              rmx_test::padded("Upload of M2 refused: sky-tipping angle count is 25, allowed 0 to 20"));
    EXPECT_TRUE(lines_low());
}

TEST_F(DefinitionCommands, FrameTooShortForItsFieldIsRefusedInStep) {
    const MeasurementDefinition good = example();
    std::vector<Frame> frames = upload({good, good});
    // The second definition's product codes arrive as 12 ints instead of 13.
    const std::size_t products = 1 + hostpc::definition_upload_frames(good).size();
    frames[products].payload.resize(48);
    EXPECT_EQ(upload_then_next_command(frames), "MS9");
    EXPECT_EQ(file_bytes("C:\\RMX\\M1"), as_string(hostpc::encode_definition(good)));
    EXPECT_FALSE(platform::file_exists("C:\\RMX\\M2"));
    EXPECT_EQ(platform::console_row(kDefinitionMessageRow),
              rmx_test::padded("Upload of M2 refused: a frame holds 12 values where 13 are needed"));
}

// Drive C: a flash disk that holds the first definition and not the second.
class FullDriveUpload : public DefinitionCommands {
protected:
    void configure(platform::Options& options) override {
        DefinitionCommands::configure(options);
        options.disk_kb = kb(hostpc::encode_definition(example()).size()) + 1;
    }
    static long kb(std::size_t bytes) { return static_cast<long>((bytes + 1023) / 1024); }
};

TEST_F(FullDriveUpload, DefinitionThatCannotBeWrittenIsRemovedWithThoseAboveIt) {
    const MeasurementDefinition small = example();
    const MeasurementDefinition large = rmx_test::rich_definition();
    ASSERT_GT(hostpc::encode_definition(large).size(), 1024u);
    put_file("C:\\RMX\\M4", "");  // an older definition, empty: it takes no space
    const auto frames = upload({small, large, small});
    EXPECT_EQ(upload_then_next_command(frames), "MS9");
    EXPECT_EQ(file_bytes("C:\\RMX\\M1"), as_string(hostpc::encode_definition(small)));
    for (const char* f : {"C:\\RMX\\M2", "C:\\RMX\\M3", "C:\\RMX\\M4"})
        EXPECT_FALSE(platform::file_exists(f)) << f;
    EXPECT_EQ(platform::console_row(kDefinitionMessageRow),
              rmx_test::padded("Upload of M2 failed: the file cannot be written"));
    // The settings are M1's, not those of a definition that is not there.
    EXPECT_STREQ(MeasurementFN, "LWPIWV");
}

TEST_F(FullDriveUpload, HostLibraryReportsABatchTheInstrumentDidNotKeep) {
    hostpc::Instrument instrument(std::make_unique<rmx_test::CableLine>(cable()));
    auto error = exchange(
        [&] {
            hostpc::upload_definitions(instrument, {{"small", example()}, {"rich", rmx_test::rich_definition()}});
        },
        [] { serve_definition_commands(7); });
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("did not keep the definitions: its list holds 1 of the 2 names"), std::string::npos)
        << *error;
    // The name of the definition that is not there was not taken.
    EXPECT_EQ(MDFAnz, 1);
    EXPECT_FALSE(platform::file_exists("C:\\RMX\\M2"));
}

TEST_F(DefinitionCommands, NameListIsReceivedStoredAndSent) {
    rmx_test::CableLine line(cable());
    FrameLink link(line);
    auto error = exchange(
        [&] {
            link.send_int(2);
            link.send_text("lwp_iwv_brt.toml");
            link.send_text("scanning.toml");
        },
        [] { receive_MDF_names(); });
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(MDFAnz, 2);
    EXPECT_EQ(file_bytes("C:\\RMX\\F_NAMES.MDF"), le_int(2) + le_int(17) + std::string("lwp_iwv_brt.toml\0", 17) +
                                                       le_int(14) + std::string("scanning.toml\0", 14));

    std::vector<Frame> got;
    error = exchange([&] { for (int i = 0; i < 3; ++i) got.push_back(link.receive()); }, [] { send_MDF_names(); });
    ASSERT_FALSE(error) << *error;
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].payload, (Bytes{2, 0, 0, 0}));
    EXPECT_EQ(got[1].text(), "lwp_iwv_brt.toml");
    EXPECT_EQ(got[2].text(), "scanning.toml");

    CurMDF = 1;
    Frame current;
    error = exchange([&] { current = link.receive(); }, [] { send_CurMDF(); });
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(current.payload, (Bytes{1, 0, 0, 0}));
}

TEST_F(DefinitionCommands, NameListOfMoreThanTwentyKeepsTwentyAndEmptyListChangesNothing) {
    rmx_test::CableLine line(cable());
    FrameLink link(line);
    auto error = exchange(
        [&] {
            link.send_int(22);
            for (int i = 0; i < 22; ++i) link.send_text("D" + std::to_string(i));
        },
        [] { receive_MDF_names(); });
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(MDFAnz, 20);
    EXPECT_STREQ(MDFs[19], "D19");
    const std::string stored = file_bytes("C:\\RMX\\F_NAMES.MDF");

    error = exchange([&] { link.send_int(0); }, [] { receive_MDF_names(); });
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(MDFAnz, 0);
    EXPECT_STREQ(MDFs[0], "D0");
    EXPECT_EQ(file_bytes("C:\\RMX\\F_NAMES.MDF"), stored);
}

TEST_F(DefinitionCommands, HostLibraryReplacesTheBatchAndListsIt) {
    // An old batch of three: all removed before the new two arrive.
    for (const char* f : {"C:\\RMX\\M1", "C:\\RMX\\M2", "C:\\RMX\\M3"}) put_file(f, "an old definition");
    const MeasurementDefinition first = rmx_test::rich_definition();
    const MeasurementDefinition second = example();
    hostpc::Instrument instrument(std::make_unique<rmx_test::CableLine>(cable()));
    hostpc::DefinitionList list;
    auto error = exchange(
        [&] {
            hostpc::upload_definitions(instrument, {{"rich.toml", first}, {"lwp_iwv_brt.toml", second}});
            list = hostpc::list_definitions(instrument);
        },
        [] { serve_definition_commands(7); });
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(file_bytes("C:\\RMX\\M1"), as_string(hostpc::encode_definition(first)));
    EXPECT_EQ(file_bytes("C:\\RMX\\M2"), as_string(hostpc::encode_definition(second)));
    EXPECT_FALSE(platform::file_exists("C:\\RMX\\M3"));
    EXPECT_EQ(list.names, (std::vector<std::string>{"rich.toml", "lwp_iwv_brt.toml"}));
    EXPECT_EQ(list.current, -1);
}

TEST_F(DefinitionCommands, RemovingDefinitionsClearsTheBatch) {
    for (const char* f : {"C:\\RMX\\M1", "C:\\RMX\\M2", "C:\\RMX\\M3", "C:\\RMX\\F_NAMES.MDF", "C:\\RMX\\MEAS.PAR"})
        put_file(f, "x");
    CurMDF = 2;
    remove_measurement_definitions();
    for (const char* f : {"C:\\RMX\\M1", "C:\\RMX\\M2", "C:\\RMX\\M3", "C:\\RMX\\F_NAMES.MDF", "C:\\RMX\\MEAS.PAR"})
        EXPECT_FALSE(platform::file_exists(f)) << f;
    EXPECT_EQ(CurMDF, -1);
}

}  // namespace
