// One hostile sheet through the sheet reader and, when it is accepted, the planner, checking
// what must hold of every plan. Shared by the libFuzzer target and the replay test.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "frontend/cue.h"

namespace vorn_fuzz {

// Aborts rather than asserts, so the check also holds in builds with NDEBUG and the fuzzer sees a
// crash.
inline void cue_require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "cue plan invariant broken: %s\n", what);
        std::abort();
    }
}

// Each stage runs on what the one before accepted; text that can't be converted ends the case with
// no check.
inline void run_cue_case(const uint8_t* data, size_t size) {
    std::string text, error;
    bool converted = false;
    if (!cue_text_to_utf8(std::string(reinterpret_cast<const char*>(data), size), &text, &converted, &error)) return;
    CueSheet sheet;
    if (!cue_parse_text(text, "disc", &sheet, &error)) {
        cue_require(!error.empty(), "a refusal says why");
        return;
    }
    cue_require(!sheet.tracks.empty() && !sheet.files.empty(), "an accepted sheet has tracks and files");
    // Images of a few lengths and rates, taken from the input itself.
    static const int rates[] = {44100, 48000, 8000};
    for (int rate : rates) {
        std::vector<CueFileAudio> audio;
        // Lengths of 0, 90, 180, 270 or 360 seconds. With size 10 the first file gets 10 % 5 = 0
        // and the second 7929 % 5 = 4, hence 360 seconds; length 0 brings empty files to the
        // planner.
        for (size_t f = 0; f < sheet.files.size(); f++)
            audio.push_back({rate, 2, static_cast<int64_t>((size + f * 7919) % 5) * rate * 90});
        for (bool windows : {false, true}) {
            CuePlan plan;
            // A refusal by the planner is a valid outcome, so no check follows.
            if (!cue_plan_tracks(sheet, audio, windows, &plan, &error)) continue;
            cue_plan_add_hidden_track(sheet, windows, &plan);
            // Read after the hidden track is added, since that step could change the first entry.
            // From here each track must begin where the one before ended, and the final value must
            // reach plan.total.
            int64_t at = plan.tracks[0].start;
            for (const CuePlannedTrack& t : plan.tracks) {
                cue_require(t.start == at && t.end > t.start && t.end <= plan.total, "tracks follow one another");
                cue_require(t.file_name.size() <= 255 && t.file_name.find('/') == std::string::npos, "names are names");
                int64_t sum = 0;
                for (const CueSpanPiece& p : cue_span_pieces(plan, t.start, t.end)) {
                    cue_require(p.count > 0 && p.start >= 0 &&
                                    p.start + p.count <= audio[static_cast<size_t>(p.file)].samples,
                                "pieces lie inside their files");
                    sum += p.count;
                }
                cue_require(sum == t.end - t.start, "pieces cover the track");
                at = t.end;
            }
            cue_require(at == plan.total, "the last track runs to the end");
        }
    }
}

}  // namespace vorn_fuzz
