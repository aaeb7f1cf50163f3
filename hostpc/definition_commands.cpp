/*
 * Replaces the instrument's batch of measurement definitions and reads back the names it holds.
 * upload_definitions makes all frames in memory, sends the removal, the definitions and the names
 * in that order, then compares the names from list_definitions with those sent. Each of the two
 * uploads opens with a frame holding the count.
 */
#include "hostpc/definition_commands.h"

namespace hostpc {

namespace {

Frame int_frame(std::int32_t v) {
    // The unsigned cast keeps the shifts defined for negative values. The lowest byte goes first,
    // so 258 becomes 02 01 00 00.
    const auto u = static_cast<std::uint32_t>(v);
    return Frame{0, {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8),
                     static_cast<std::uint8_t>(u >> 16), static_cast<std::uint8_t>(u >> 24)}};
}

Frame text_frame(const std::string& text) {
    Bytes payload(text.begin(), text.end());
    payload.push_back(0);
    return Frame{1, std::move(payload)};
}

}  // namespace

void upload_definitions(Instrument& instrument, const std::vector<NamedDefinition>& definitions) {
    // Every frame is made first, so that a definition the instrument cannot
    // take stops the upload before the old batch is removed.
    std::vector<Frame> upload = {int_frame(static_cast<std::int32_t>(definitions.size()))};
    std::vector<Frame> names = {int_frame(static_cast<std::int32_t>(definitions.size()))};
    for (const NamedDefinition& d : definitions) {
        for (Frame& f : definition_upload_frames(d.definition)) upload.push_back(std::move(f));
        // The 1 is the closing zero that text_frame appends.
        if (d.name.size() + 1 > kMaxCommandPayload) throw DefinitionError(d.name + ": the name is too long for a frame");
        names.push_back(text_frame(d.name));
    }
    instrument.raw("MD9", {}, 0);
    instrument.raw("VC7", upload, 0);
    instrument.raw("MS7", names, 0);

    const DefinitionList kept = list_definitions(instrument);
    std::vector<std::string> sent;
    for (const NamedDefinition& d : definitions) sent.push_back(d.name);
    if (kept.names != sent)
        throw UploadError("the instrument did not keep the definitions: its list holds " +
                          std::to_string(kept.names.size()) + " of the " + std::to_string(sent.size()) +
                          " names sent (a file could not be written: is its drive full?)");
}

DefinitionList list_definitions(Instrument& instrument) {
    DefinitionList list;
    FrameLink& link = instrument.link();
    // The length of the answer is known only from its first frame, so the name frames are read
    // straight off the link, and all are taken before "MS9" is sent.
    link.send_text("MS8");
    const std::int32_t count = payload_int(link.receive().payload, 0);
    for (std::int32_t i = 0; i < count; ++i) list.names.push_back(link.receive().text());
    list.current = payload_int(instrument.raw("MS9", {}, 1).at(0).payload, 0);
    return list;
}

}  // namespace hostpc
