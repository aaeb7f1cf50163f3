// File transfers and file management against the dispatcher: uploads
// through the buffer and its write-out, the program backup, downloads block
// by block, the listings, deletes and markers, and what the instrument does
// with names, indexes and hosts it must refuse. The instrument polls in the
// test thread; the host (the host library's frame link, or a scripted host
// where the timing of its requests matters) runs in a second thread.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/core.h"
#include "datafiles/archive_store.h"
#include "datafiles/datafiles.h"
#include "host/host.h"
#include "hostpc/file_commands.h"
#include "tests/host/link_fixture.h"
#include "tests/host/scripted_host.h"
#include "tests/support/drive_files.h"

namespace {

namespace fs = std::filesystem;
using hostpc::Bytes;
using hostpc::Frame;
using hostpc::FrameLink;
using rmx_test::ScriptedHost;
using namespace rmx_test::drive_files;
using namespace std::chrono_literals;

// Makes test data that can be checked for order as well as content. The term i * 131 alone would
// repeat every 256 bytes; i / 251 shifts it, so that blocks lost, doubled or swapped do not look
// alike. The seed moves the start, so files with different seeds differ: seed 1 begins with the
// bytes 7 and 138.
std::string pattern(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + i / 251) & 0xFF);
    return s;
}

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Drives the transfers one frame at a time, so that a test can stop between the steps of an
// upload, look at the drive and the globals, and then go on. The transfer state lives in globals
// that outlast a test, and SetUp() puts it back to "no upload, empty buffer, no listing".
class FileTransferTest : public rmx_test::HostServingTest {
protected:
    void SetUp() override {
        HostServingTest::SetUp();
        if (HasFatalFailure()) return;
        fs::create_directories(root() + "/RMX/RMXDATA");
        BufferCounter = 0;
        BufferOpenFlag = 0;
        TransferFn[0] = '\0';
        TransferBroken = 0;
        WaitState = 0;
        // Starts with the idle display on, so that a command which stops it leaves a visible
        // change to 0.
        StartApplication = 1;
        nomfiles = 0;
        datasysflag = 0;
    }

public:  // the case tables drive the fixture from lambdas
    FrameLink& link() { return instrument().link(); }
    std::string fault_row() { return platform::console_row(23); }

    // Every file of the drive with its bytes.
    std::map<std::string, std::string> drive() {
        // A snapshot keyed by path: two of them compare equal only if no file was added, removed
        // or changed, which is how the refusal tests show that nothing was touched. Empty
        // directories do not appear in it.
        std::map<std::string, std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(root())) {
            if (e.is_regular_file()) files[fs::relative(e.path(), root()).string()] = read_file(e.path());
        }
        return files;
    }

    // Opens an upload. Selector 0 puts the file in /RMX/RMXDATA, 1 in /RMX and 2 in the root
    // directory; other selectors are refused. The upload goes on with chunk() and is closed by
    // end().
    void begin(int selector, const std::string& name) {
        link().send_text("C2");
        link().send_int(selector);
        link().send_text(name);
    }
    void chunk(const std::string& bytes) {
        link().send_text("T1");
        link().send(0, bytes_of(bytes));
    }
    // Closes the upload: 1 stores what has arrived under the name given to begin(), 0 drops it.
    void end(int finish) {
        link().send_text("C1");
        link().send_int(finish);
    }
    // For commands that take no parameters and answer with a single int frame. Other commands
    // would leave frames unread on the link.
    int query(const char* code) {
        link().send_text(code);
        return hostpc::payload_int(link().receive().payload, 0);
    }

    // The buffer as 7999 chunks of 250 bytes would have left it.
    void fill_buffer_but_one_chunk(const std::string& content) {
        // Writes to the buffer and its counter directly, which saves sending almost two million
        // bytes over the cable. The next chunk of 250 bytes brings the count to exactly 2,000,000
        // and starts the write-out. The content must hold at least 1,999,750 bytes, since that
        // many are copied.
        std::memcpy(FileBuffer, content.data(), kFileBufferSize - 250);
        BufferCounter = kFileBufferSize - 250;
    }
};

// ---- uploads ----------------------------------------------------------------

TEST_F(FileTransferTest, UploadsStoreTheWholeFileOnlyWhenFinished) {
    struct Case {
        const char* name;
        const char* existing;  // the target before, nullptr for none
        std::vector<std::size_t> chunks;
        int finish;
        // Three outcomes share this field: "500" stands for the 500 bytes of content, an empty
        // string for a target that exists with no bytes, and nullptr for a target that must be as
        // it was.
        const char* expected;  // nullptr: the target as before; "" empty
    };
    const std::string content = pattern(500, 1);
    const Case cases[] = {
        {"500 bytes in two chunks", nullptr, {250, 250}, 1, "500"},
        {"a finish with no chunk empties the target", "OLD", {}, 1, ""},
        {"a cancel before any write-out leaves the target", "OLD", {250}, 0, nullptr},
        {"an uneven last chunk", "OLD", {250, 249, 1}, 1, "500"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = root() + "/RMX/RMXDATA/UP.BIN";
        // The cases share one target name, so what an earlier case stored has to go before the
        // next one sets its own starting point.
        fs::remove(target);
        if (c.existing) write_file(target, c.existing);
        auto error = serve([&] {
            begin(0, "UP.BIN");
            std::size_t at = 0;
            for (std::size_t n : c.chunks) {
                chunk(content.substr(at, n));
                at += n;
            }
            end(c.finish);
        });
        ASSERT_FALSE(error) << *error;
        if (!c.expected) {
            EXPECT_EQ(read_file(target), c.existing ? c.existing : "");
        } else {
            ASSERT_TRUE(fs::exists(target));
            EXPECT_EQ(read_file(target), std::string(c.expected) == "500" ? content : "");
        }
        EXPECT_EQ(WaitState, 0);
        // Whatever way the upload ended, stored or cancelled, no temporary file may stay behind.
        EXPECT_FALSE(fs::exists(root() + "/RMX/RMXDATA/RMXUPLD.$$$"));
        EXPECT_EQ(StartApplication, 0);  // "C2" stops the idle display
    }
}

// A scripted host that raises its request in the same line change that ends
// the frame's acknowledgement, so that the first poll of the write-out that
// frame starts finds it waiting.
ScriptedHost::Answer send_and_request(ScriptedHost& host, const ScriptedHost::Bytes& bytes) {
    // Opens the exchange: the host asks with RTS, the instrument answers with its own RTS, and the
    // host then drops RTS and raises DTR in one change. A wait that runs out at any step gives
    // None. When the previous call has already left RTS up, this line changes nothing and the
    // request simply stands.
    host.set_rts(true);
    if (!host.wait_rts(true)) return ScriptedHost::Answer::None;
    host.set_lines(false, true);
    if (!host.wait_rts(false)) return ScriptedHost::Answer::None;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        host.send_byte(bytes[i]);
        // Each byte is acknowledged by a change of the instrument's RTS: up after byte 0, down
        // after byte 1, and so on. The next byte may go out only after that change.
        if (!host.wait_rts(i % 2 == 0)) return ScriptedHost::Answer::None;
    }
    host.set_dtr(false);
    if (!host.wait_rts(false)) return ScriptedHost::Answer::None;
    // The verdict on the frame is the line the instrument raises: RTS means accepted, its DTR
    // alone means refused.
    if (!host.wait([](bool rts, bool dtr) { return rts || dtr; })) return ScriptedHost::Answer::None;
    if (!host.instrument_rts()) return ScriptedHost::Answer::Nak;
    host.set_dtr(true);
    host.wait_rts(false);
    host.set_lines(true, false);  // RI down and the next request up at once
    return ScriptedHost::Answer::Ack;
}

TEST_F(FileTransferTest, TheFullBufferIsWrittenInPiecesWithTheHostServedBetween) {
    enum class Then { Finish, Cancel, ChunkDuringWriteOut };
    const std::string content = pattern(kFileBufferSize, 2);
    const std::string target = root() + "/RMX/BIG.DAT";
    const std::string temporary = root() + "/RMX/RMXUPLD.$$$";
    // All three runs share the same start, a full buffer being written out, and differ in what the
    // host does next: finish, cancel, or send one more chunk while the buffer is still in use.
    for (Then then : {Then::Finish, Then::Cancel, Then::ChunkDuringWriteOut}) {
        SCOPED_TRACE(static_cast<int>(then));
        write_file(target, "OLD");
        auto error = serve([&] { begin(1, "BIG.DAT"); });
        ASSERT_FALSE(error) << *error;
        fill_buffer_but_one_chunk(content);

        ScriptedHost host(cable());
        int wait_state_during = -1, wait_state_after = -1;
        std::uintmax_t on_disk_during = 0;
        bool ok = true;
        error = serve([&] {
            // The 8000th chunk; the next command is waiting when the first
            // piece has been written.
            ok = send_and_request(host, ScriptedHost::frame(1, ScriptedHost::text("T1"))) ==
                     ScriptedHost::Answer::Ack &&
                 send_and_request(host, ScriptedHost::frame(0, bytes_of(content.substr(kFileBufferSize - 250)))) ==
                     ScriptedHost::Answer::Ack;
            if (!ok) return;
            if (then == Then::ChunkDuringWriteOut) {
                // Both frames are acknowledged although the buffer cannot take the data. The host
                // learns nothing at this point; the loss shows at "C1", which then stores nothing.
                // The bytes 0xEE are sent only to be dropped.
                ok = host.send_frame(ScriptedHost::frame(1, ScriptedHost::text("T1"))) == ScriptedHost::Answer::Ack &&
                     host.send_frame(ScriptedHost::frame(0, ScriptedHost::Bytes(250, 0xEE))) ==
                         ScriptedHost::Answer::Ack;
                return;
            }
            ok = host.send_frame(ScriptedHost::frame(1, ScriptedHost::text("VB7"))) == ScriptedHost::Answer::Ack;
            if (!ok) return;
            // Read after the command is acknowledged but before its reply is taken. The instrument
            // still has to deliver the answer, so the file holds the one piece written so far and
            // does not grow meanwhile.
            on_disk_during = fs::file_size(temporary);
            auto reply = host.receive_frame(ScriptedHost::Answer::Ack);
            ok = reply && reply->size() == 7;
            // The reply has seven bytes, four of them the int, which starts at index 2. Its low
            // byte is enough to tell the states 0 and 1 apart.
            if (ok) wait_state_during = (*reply)[2];
        });
        ASSERT_FALSE(error) << *error;
        ASSERT_TRUE(ok);
        // The run with the extra chunk never asks for the state, so its two values still have
        // their initial settings and say nothing.
        if (then != Then::ChunkDuringWriteOut) {
            EXPECT_EQ(wait_state_during, 1);
            EXPECT_EQ(on_disk_during, static_cast<std::uintmax_t>(kWriteOutPiece));
        }
        // By the time serve() returns, the write-out has run to its end: the buffer is empty again
        // and all 2,000,000 bytes are in the temporary file. The target changes only with "C1".
        EXPECT_EQ(BufferCounter, 0);
        EXPECT_EQ(fs::file_size(temporary), static_cast<std::uintmax_t>(kFileBufferSize));
        EXPECT_EQ(read_file(target), "OLD");  // nothing passes for the new file yet

        error = serve([&] {
            wait_state_after = query("VB7");
            // The run with the extra chunk also asks to finish, as a host that noticed nothing
            // would. The old target must survive this just as it survives a cancel.
            end(then == Then::Cancel ? 0 : 1);
        });
        ASSERT_FALSE(error) << *error;
        EXPECT_EQ(wait_state_after, 0);
        EXPECT_FALSE(fs::exists(temporary));
        if (then == Then::Finish) {
            // Compares inside EXPECT_TRUE, because EXPECT_EQ would print both strings of two
            // million bytes on a failure.
            EXPECT_TRUE(read_file(target) == content);
        } else {
            EXPECT_EQ(read_file(target), "OLD");
        }
        if (then == Then::ChunkDuringWriteOut) {
            EXPECT_EQ(fault_row().rfind("File Upload BIG.DAT: NOT STORED", 0), 0u) << fault_row();
        }
    }
}

TEST_F(FileTransferTest, TheRunningProgramIsBackedUpBeforeAnyChunkArrives) {
    write_file(root() + "/RMX/RMX.EXE", "PROGRAM 1");
    write_file(root() + "/RMX/RMX.OLD", "PROGRAM 0");
    // The name is in lower case to show that the running program is recognised in any letter case.
    // The backup must exist after this step alone: a transfer that fails later still leaves a copy
    // of the program, and "PROGRAM 0" is given up for it.
    auto error = serve([&] { begin(1, "rmx.exe"); });
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(read_file(root() + "/RMX/RMX.OLD"), "PROGRAM 1");
    error = serve([&] {
        chunk("PROGRAM 2");
        end(1);
    });
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(read_file(root() + "/RMX/RMX.EXE"), "PROGRAM 2");
    // Finishing must not make a second backup: that would replace "PROGRAM 1" with the new program
    // and leave no way back.
    EXPECT_EQ(read_file(root() + "/RMX/RMX.OLD"), "PROGRAM 1");
    EXPECT_FALSE(fs::exists(root() + "/RMX/RMXOLD.$$$"));
}

TEST_F(FileTransferTest, UploadsThatCannotCompleteStoreNothing) {
    const std::string target = root() + "/RMX/KEEP.DAT";
    struct Case {
        const char* name;
        std::function<void(FileTransferTest&)> steps;
        const char* fault;
    };
    const Case cases[] = {
        {"C1 without C2", [](FileTransferTest& t) { t.end(1); }, "File Upload: NO TARGET NAMED"},
        {"a chunk without C2",
         [](FileTransferTest& t) {
             t.chunk("NEW");
             t.end(1);
         },
         "File Upload: NO TARGET NAMED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(target, "OLD");
        // Each case has to start with no target named, or its "C1" would store to a name left over
        // from before.
        TransferFn[0] = '\0';
        const auto before = drive();
        auto error = serve([&] { c.steps(*this); });
        ASSERT_FALSE(error) << *error;
        EXPECT_EQ(drive(), before);
        EXPECT_EQ(fault_row().rfind(c.fault, 0), 0u) << fault_row();
    }

    // A chunk that would take the buffer past 2,000,000 bytes spoils the
    // upload: nothing is overwritten and its "C1" stores nothing.
    const auto before = drive();
    auto error = serve([&] { begin(1, "KEEP.DAT"); });
    ASSERT_FALSE(error) << *error;
    // 1,999,900 + 250 would be 2,000,150. The chunk is refused whole: the counter checked below
    // has not moved, so the 100 bytes that would still fit are not taken either.
    BufferCounter = kFileBufferSize - 100;  // as if 1,999,900 bytes had come
    error = serve([&] { chunk(std::string(250, 'x')); });
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(BufferCounter, kFileBufferSize - 100);
    EXPECT_EQ(fault_row().rfind("File Upload KEEP.DAT: CHUNK REFUSED, BUFFER FULL", 0), 0u) << fault_row();
    error = serve([&] {
        // With this byte the count would be 1,999,901, well inside the buffer. It is refused all
        // the same, since a file with a gap in the middle must not be stored.
        chunk("y");  // would fit, but the upload is already broken
        end(1);
    });
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(drive(), before);
    EXPECT_EQ(fault_row().rfind("File Upload KEEP.DAT: NOT STORED", 0), 0u) << fault_row();
}

// A host that goes away in the middle of an upload leaves the old target
// and a temporary file, which the next upload clears.
TEST_F(FileTransferTest, AnUploadLeftAfterAWriteOutLeavesNothingThatPassesForTheFile) {
    const std::string target = root() + "/RMX/HALF.DAT";
    const std::string temporary = root() + "/RMX/RMXUPLD.$$$";
    write_file(target, "OLD");
    auto error = serve([&] { begin(1, "HALF.DAT"); });
    ASSERT_FALSE(error) << *error;
    fill_buffer_but_one_chunk(pattern(kFileBufferSize, 8));
    // This chunk fills the buffer, and the whole write-out runs during this call. No "C1" follows,
    // so the finished temporary file stays on the drive while the target is untouched.
    error = serve([&] { chunk(std::string(250, 'z')); });  // then the host is gone
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(read_file(target), "OLD");
    EXPECT_EQ(fs::file_size(temporary), static_cast<std::uintmax_t>(kFileBufferSize));
    // The next upload has another name, yet it clears the old temporary file, because all uploads
    // to a directory share the one temporary name.
    error = serve([&] {
        begin(1, "OTHER.DAT");
        end(0);
    });
    ASSERT_FALSE(error) << *error;
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_EQ(read_file(target), "OLD");
}

// ---- downloads --------------------------------------------------------------

TEST_F(FileTransferTest, DownloadsSendBlocksOf200BytesEachAnsweredWithOk) {
    struct Case {
        std::size_t size;
        std::vector<std::pair<int, std::size_t>> blocks;  // (more flag, payload bytes)
    };
    // The payload is the flag byte and up to 200 bytes of data, with flag 0 on the last block. 400
    // bytes end with a full block and no empty one after it; 401 bytes need a third block of one
    // data byte, so 2 in all. An empty file still sends one block, of full length.
    const Case cases[] = {
        {400, {{1, 201}, {0, 201}}},
        {401, {{1, 201}, {1, 201}, {0, 2}}},
        {0, {{0, 201}}},
        {1, {{0, 2}}},
    };
    std::vector<std::string> contents;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        contents.push_back(pattern(cases[i].size, static_cast<unsigned>(i)));
        write_file(root() + "/RMX/F" + std::to_string(i) + ".DAT", contents.back());
    }
    // "T2" names files by their index in the last listing, so a listing has to be made before any
    // download.
    get_Dir_System();
    std::vector<int> indexes;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string name = "F" + std::to_string(i) + ".DAT";
        // Looks the indexes up by name, so that the test does not depend on the order of the
        // listing. The size check after the loop makes sure that each file was found.
        for (int k = 0; k < nomfiles; ++k)
            if (name == mlistfiles[k]) indexes.push_back(k);
    }
    ASSERT_EQ(indexes.size(), std::size(cases));

    std::vector<std::vector<Frame>> got(std::size(cases));
    int total = -1;
    std::vector<int> sizes;
    std::vector<std::string> names;
    auto error = serve([&] {
        link().send_text("T2");
        link().send_int(static_cast<int>(indexes.size()));
        for (int index : indexes) link().send_int(index);
        // The order of the answers is fixed: first the total of all files, then for each file its
        // size, its name and its blocks. A host that skips one of these reads would take a size
        // for a block.
        total = hostpc::payload_int(link().receive().payload, 0);
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            sizes.push_back(hostpc::payload_int(link().receive().payload, 0));
            names.push_back(link().receive().text());
            for (;;) {
                got[i].push_back(link().receive());
                // The last block needs its "OK" too, so the answer goes out before the flag is
                // looked at. Leaving the loop first would keep the instrument waiting in the
                // middle of the command.
                link().send_text("OK");
                if (got[i].back().payload.at(0) == 0) break;
            }
        }
    });
    ASSERT_FALSE(error) << *error;
    // 400 + 401 + 0 + 1 = 802: the file bytes only, without flag bytes or the padding of the empty
    // file's block.
    EXPECT_EQ(total, 802);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].size);
        EXPECT_EQ(sizes[i], static_cast<int>(cases[i].size));
        EXPECT_EQ(names[i], "F" + std::to_string(i) + ".DAT");
        std::vector<std::pair<int, std::size_t>> shape;
        std::string data;
        for (const Frame& f : got[i]) {
            EXPECT_EQ(f.type, 0);
            shape.emplace_back(f.payload[0], f.payload.size());
            data.append(f.payload.begin() + 1, f.payload.end());
        }
        EXPECT_EQ(shape, cases[i].blocks);
        if (cases[i].size == 0)
            EXPECT_EQ(data, std::string(200, '\0'));  // no stale bytes in the empty file's block
        else
            EXPECT_EQ(data, contents[i]);
    }
    EXPECT_EQ(StartApplication, 0);
    error = serve([&] { hostpc::resume_idle(instrument()); });  // "MDB"
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(StartApplication, 1);
}

TEST_F(FileTransferTest, ArchiveMembersDownloadFromTheirArchive) {
    const std::string first = pattern(300, 3), second = pattern(450, 4);
    for (const auto& [name, bytes] : {std::pair{"25010100.HKD", &first}, std::pair{"25010101.HKD", &second}}) {
        datafiles::ArchiveSource source;
        // The source only points into the string and holds no copy, so the strings have to live
        // until archive_store() has returned.
        source.piece[0] = reinterpret_cast<const std::uint8_t*>(bytes->data());
        source.piece_bytes[0] = bytes->size();
        fs::create_directories(root() + "/RMX/RMXDATA/HKD");
        ASSERT_TRUE(datafiles::archive_store("HKD", name, false, source));
    }
    std::vector<hostpc::DownloadedFile> files;
    std::vector<std::string> listing;
    auto error = serve([&] {
        listing = hostpc::list_directory(instrument(), hostpc::Directory::Data);
        // Index 1 refers to the listing made just before, so the two calls cannot change places.
        // Asking for the second member shows that its start inside the archive is found, not just
        // the start of the file.
        files = hostpc::download(instrument(), {1});
    });
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(listing, (std::vector<std::string>{"M:25010100.HKD", "M:25010101.HKD"}));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].name, "M:25010101.HKD");
    EXPECT_TRUE(files[0].bytes == bytes_of(second));
}

// A download the host breaks off ends the command; the instrument serves the
// next command at once.
TEST_F(FileTransferTest, ABrokenOffDownloadEndsAndTheNextHostIsServed) {
    // 1000 bytes make five blocks, so after the first one there is more to send and a further
    // block would show that the break was missed.
    write_file(root() + "/RMX/LONG.DAT", pattern(1000, 5));
    get_Dir_System();
    int index = -1;
    for (int k = 0; k < nomfiles; ++k)
        if (std::string(mlistfiles[k]) == "LONG.DAT") index = k;
    ASSERT_GE(index, 0);
    // "NO" is a plain refusal, "OK!" shows that only the exact text counts and not its start, and
    // the empty string stands for a host that sends nothing, where the instrument has to give up
    // by itself.
    for (const char* answer : {"NO", "OK!", ""}) {
        SCOPED_TRACE(answer);
        int blocks = 0;
        auto error = serve([&] {
            link().send_text("T2");
            link().send_int(1);
            link().send_int(index);
            link().receive();
            link().receive();
            link().receive();
            link().receive();  // size, name, total, first block
            ++blocks;
            if (*answer) link().send_text(answer);  // "": the host stops answering
            // No further block comes.
            if (link().requested(*answer ? 1000ms : 2000ms)) ++blocks;
        });
        ASSERT_FALSE(error) << *error;
        EXPECT_EQ(blocks, 1);
        int wait_state = -1;
        // The state is 0 and the query is answered, so nothing of the broken download is left in
        // the way of the next command.
        error = serve([&] { wait_state = query("VB7"); });
        ASSERT_FALSE(error) << *error;
        EXPECT_EQ(wait_state, 0);
    }
}

// ---- file management --------------------------------------------------------

TEST_F(FileTransferTest, ListingsSizesDeletesAndMarkers) {
    write_file(root() + "/RMX/A.DAT", "12345");
    write_file(root() + "/RMX/RMXDATA/ELEV.CAL", "x");
    datafiles::ArchiveSource source;
    const std::string member = pattern(77, 6);
    source.piece[0] = reinterpret_cast<const std::uint8_t*>(member.data());
    source.piece_bytes[0] = member.size();
    fs::create_directories(root() + "/RMX/RMXDATA/LWP");
    ASSERT_TRUE(datafiles::archive_store("LWP", "25010100.LWP", false, source));

    std::vector<std::string> data, system;
    std::vector<int> data_sizes;
    // Starting at -1, a value that was never fetched fails its check and is not mistaken for a
    // marker that is off.
    int marker_set = -1, marker_cleared = -1, free_kb = -1;
    StartApplication = 0;
    auto error = serve([&] {
        data = hostpc::list_directory(instrument(), hostpc::Directory::Data);
        // Takes the sizes before the delete below, while each index still stands for the name in
        // the same place of the listing. For the archive member it is the member's own 77 bytes
        // that are reported, not the size of the archive file.
        for (std::size_t i = 0; i < data.size(); ++i) data_sizes.push_back(hostpc::listed_size(instrument(), static_cast<int>(i)));
        // MD1 on the archive member leaves the archive.
        hostpc::delete_listed(instrument(), hostpc::Directory::Data, static_cast<int>(data.size()) - 1);
        system = hostpc::list_directory(instrument(), hostpc::Directory::System);
        hostpc::set_recovery(instrument(), true);
        marker_set = hostpc::recovery_set(instrument()) ? 1 : 0;
        hostpc::set_recovery(instrument(), false);
        marker_cleared = hostpc::recovery_set(instrument()) ? 1 : 0;
        free_kb = hostpc::free_space_kb(instrument());
    });
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(data, (std::vector<std::string>{"ELEV.CAL", "M:25010100.LWP"}));
    EXPECT_EQ(data_sizes, (std::vector<int>{1, 77}));
    EXPECT_TRUE(fs::exists(root() + "/RMX/RMXDATA/LWP/LWP.DAT"));
    EXPECT_EQ(marker_set, 1);
    EXPECT_EQ(marker_cleared, 0);
    EXPECT_GT(free_kb, 0);
    EXPECT_EQ(StartApplication, 1);  // "MD5"

    // "MD2" deletes from the system directory by the system listing's index.
    int a_index = -1;
    // Finds A.DAT by name, because an index from the data listing or a fixed number could delete
    // another file of the system directory.
    for (std::size_t i = 0; i < system.size(); ++i)
        if (system[i] == "A.DAT") a_index = static_cast<int>(i);
    ASSERT_GE(a_index, 0);
    error = serve([&] { hostpc::delete_listed(instrument(), hostpc::Directory::System, a_index); });
    ASSERT_FALSE(error) << *error;
    EXPECT_FALSE(fs::exists(root() + "/RMX/A.DAT"));
}

// ---- what the instrument refuses ---------------------------------------------

TEST_F(FileTransferTest, NamesThatAreNotPlain83NamesAreRefusedWithTheDriveUnchanged) {
    // Two files that a name with a path in it would hit: from /RMX, "..\X" and "C:\X" both lead to
    // the X in the root. If such a name got through, the snapshot would show "OVERWRITTEN" in one
    // of them.
    write_file(root() + "/RMX/X", "SYSTEM X");
    write_file(root() + "/X", "ROOT X");
    // Each name breaks a rule of its own: path characters, a control character, length, device
    // names even with an extension and in lower case, a second dot, nine characters before the dot
    // or four after it, blanks, wildcards, and an empty part on either side of the dot. "UP.$$$"
    // has the extension that the upload's own temporary files use.
    const std::string names[] = {"..\\X", "C:\\X", "A/B", std::string("CON\x01"), std::string(200, 'N'),
                                 "..", "CON", "nul.txt", "A.B.C", "NINECHARS.TXT", "A.TEXT", "UP.$$$", "A B",
                                 "A*.TXT", ".TXT", "X."};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // Clears the message row, so that the refusal found below belongs to this name and not to
        // the one before it.
        platform::console_line(1, 23, "");
        const auto before = drive();
        auto error = serve([&] { begin(1, name); });
        ASSERT_FALSE(error) << *error;
        EXPECT_EQ(fault_row().rfind("File Name Refused: ", 0), 0u) << fault_row();
        error = serve([&] {
            // The host goes on as if its name had been accepted. With the name refused there is no
            // target, so neither the chunk nor the finish may reach the drive.
            chunk("OVERWRITTEN");
            end(1);
        });
        ASSERT_FALSE(error) << *error;
        EXPECT_EQ(drive(), before);
    }
    // A plain name in any letter case is taken, in upper case as DOS keeps it.
    auto error = serve([&] {
        begin(2, "new_1.t~t");
        chunk("TAKEN");
        end(1);
    });
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(read_file(root() + "/NEW_1.T~T"), "TAKEN");
}

TEST_F(FileTransferTest, SelectorsIndexesAndCountsOutsideTheirRangesAreRefused) {
    write_file(root() + "/RMX/A.DAT", "12345");
    get_Dir_System();
    // The listing holds one file, so 0 is the only valid index and 1 is the first one past the
    // end, which is the value tried with "MD2".
    ASSERT_EQ(nomfiles, 1);
    struct Case {
        const char* name;
        std::function<void(FileTransferTest&)> steps;
        const char* fault;
    };
    const Case cases[] = {
        {"C2 selector 3",
         [](FileTransferTest& t) {
             // The selector is refused first, but the message row keeps the latest text, and that
             // is the one from the "C1" at the end.
             t.begin(3, "A.DAT");
             t.chunk("x");
             t.end(1);
         },
         "File Upload: NO TARGET NAMED"},
        {"MD3 selector -1",
         [](FileTransferTest& t) {
             t.link().send_text("MD3");
             t.link().send_int(-1);
         },
         "File Selector Refused: -1"},
        {"MD2 index beyond the list",
         [](FileTransferTest& t) {
             t.link().send_text("MD2");
             t.link().send_int(1);
         },
         "File Index Refused: 1 (list of 1)"},
        {"G1 negative index",
         [](FileTransferTest& t) {
             t.link().send_text("G1");
             t.link().send_int(-1);
         },
         "File Index Refused: -1 (list of 1)"},
        {"T2 index beyond the list",
         [](FileTransferTest& t) {
             t.link().send_text("T2");
             // The first index is valid and the second is not. The command is refused as a whole:
             // no total is sent, and not even the valid file is started.
             t.link().send_int(2);
             t.link().send_int(0);
             t.link().send_int(5);
         },
         "File Index Refused: 5 (list of 1)"},
        {"T2 with 100001 indexes",
         [](FileTransferTest& t) {
             t.link().send_text("T2");
             // One more than the limit of 100000. The count is refused before any index is read,
             // so the int after it has no command to belong to.
             t.link().send_int(kMaxDownloadIndexes + 1);
             t.link().send_int(0);  // taken as a frame outside any command
         },
         "File Download Refused: 100001 indexes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = drive();
        bool replied = true;
        auto error = serve([&] {
            c.steps(*this);
            // Half a second without a request from the instrument counts as no reply. The time has
            // to be waited out in full for each case, as there is no other sign that nothing will
            // come.
            replied = link().requested(500ms);
        });
        ASSERT_FALSE(error) << *error;
        EXPECT_FALSE(replied);
        EXPECT_EQ(drive(), before);
        EXPECT_EQ(fault_row().rfind(c.fault, 0), 0u) << fault_row();
        // A refused command leaves the listing in force, so a host can repeat its request with a
        // correct index without listing again.
        EXPECT_EQ(nomfiles, 1);
    }
}

}  // namespace

namespace {

// A flash disk of 1000 kB: the write-out of a full buffer fails part way.
class FullDiskFileTransferTest : public FileTransferTest {
protected:
    // Takes over the settings of the base fixture first and then only limits the disk, so the rest
    // of the drive is the same as in the other tests.
    void configure(platform::Options& options) override {
        FileTransferTest::configure(options);
        options.disk_kb = 1000;
    }
};

TEST_F(FullDiskFileTransferTest, AWriteOutThatFailsStoresNothingAndSaysSo) {
    const std::string target = root() + "/RMX/BIG.DAT";
    write_file(target, "OLD");
    auto error = serve([&] { begin(1, "BIG.DAT"); });
    ASSERT_FALSE(error) << *error;
    fill_buffer_but_one_chunk(pattern(kFileBufferSize, 9));
    // Fills the buffer to 2,000,000 bytes, about twice what the disk can hold, so the write-out
    // begins and then runs out of space. The chunk itself is still accepted without an error for
    // the host.
    error = serve([&] { chunk(std::string(250, 'w')); });
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(fault_row().rfind("File Upload BIG.DAT: WRITE FAILED", 0), 0u) << fault_row();
    // The failed write-out has ended and is not tried again, so the instrument is free for the
    // next command.
    EXPECT_EQ(WaitState, 0);
    // The host asks to finish without knowing of the failure. The row changes from "WRITE FAILED"
    // to "NOT STORED", the old target stays whole, and the partial temporary file is gone and no
    // longer takes up the small disk.
    error = serve([&] { end(1); });
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(fault_row().rfind("File Upload BIG.DAT: NOT STORED", 0), 0u) << fault_row();
    EXPECT_EQ(read_file(target), "OLD");
    EXPECT_FALSE(fs::exists(root() + "/RMX/RMXUPLD.$$$"));
}

}  // namespace
