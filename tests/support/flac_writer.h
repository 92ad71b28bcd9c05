// FLAC fixtures made with libFLAC's own encoder, with Vorbis comments and pictures.
#pragma once
#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace vorn_test {

// One picture block. type is the FLAC picture type number, cast unchecked to libFLAC's enum, and
// data holds the encoded image bytes as they are stored.
struct FlacPicture {
    unsigned type;
    std::string mime;
    std::string description;
    std::vector<unsigned char> data;
};

// Everything flac_file needs for one stream. Empty comments or pictures add no metadata block of
// that kind.
struct FlacFixture {
    unsigned channels = 2;
    unsigned bits = 16;
    unsigned rate = 44100;
    std::vector<int32_t> samples;  // interleaved, in the range of `bits`
    std::vector<std::pair<std::string, std::string>> comments;
    std::vector<FlacPicture> pictures;
};

// Write callback for the stream case: data is the client pointer given at init, here the output
// vector, and the bytes are appended in the order they arrive.
inline FLAC__StreamEncoderWriteStatus flac_to_vector(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                                     size_t bytes, uint32_t, uint32_t, void* data) {
    auto* out = static_cast<std::vector<unsigned char>*>(data);
    out->insert(out->end(), buffer, buffer + bytes);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

// The whole file. With `known_length` false the encoder cannot go back to STREAMINFO, which then
// states no length and no MD5 signature, as a FLAC file written to a pipe does.
inline std::vector<unsigned char> flac_file(const FlacFixture& f, bool known_length = true) {
    std::vector<unsigned char> out;
    FLAC__StreamEncoder* e = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels(e, f.channels);
    FLAC__stream_encoder_set_bits_per_sample(e, f.bits);
    FLAC__stream_encoder_set_sample_rate(e, f.rate);
    FLAC__stream_encoder_set_compression_level(e, 5);
    FLAC__stream_encoder_set_streamable_subset(e, false);
    // Samples per channel, as libFLAC counts them. An incomplete last frame is dropped: 7 samples
    // in 2 channels give 3 frames.
    const uint64_t frames = f.channels ? f.samples.size() / f.channels : 0;
    if (known_length) FLAC__stream_encoder_set_total_samples_estimate(e, frames);
    // These blocks stay owned here. The encoder refers to them while it writes, so they are freed
    // only after it is finished and deleted.
    std::vector<FLAC__StreamMetadata*> blocks;
    if (!f.comments.empty()) {
        FLAC__StreamMetadata* vc = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
        for (const auto& c : f.comments) {
            FLAC__StreamMetadata_VorbisComment_Entry entry;
            FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, c.first.c_str(), c.second.c_str());
            // With copy false the block takes over the entry's allocated text, so deleting the
            // block frees it and the entry must not be freed here.
            FLAC__metadata_object_vorbiscomment_append_comment(vc, entry, false);
        }
        blocks.push_back(vc);
    }
    for (const FlacPicture& p : f.pictures) {
        FLAC__StreamMetadata* pic = FLAC__metadata_object_new(FLAC__METADATA_TYPE_PICTURE);
        pic->data.picture.type = static_cast<FLAC__StreamMetadata_Picture_Type>(p.type);
        // The true in this and the next two calls makes libFLAC copy the data, so the block never
        // owns memory of the fixture.
        FLAC__metadata_object_picture_set_mime_type(pic, const_cast<char*>(p.mime.c_str()), true);
        FLAC__metadata_object_picture_set_description(
            pic, reinterpret_cast<FLAC__byte*>(const_cast<char*>(p.description.c_str())), true);
        FLAC__metadata_object_picture_set_data(pic, const_cast<FLAC__byte*>(p.data.data()),
                                               static_cast<FLAC__uint32>(p.data.size()), true);
        blocks.push_back(pic);
    }
    if (!blocks.empty()) FLAC__stream_encoder_set_metadata(e, blocks.data(), static_cast<unsigned>(blocks.size()));
    bool ok;
    if (known_length) {
        // A writable array, because mkstemp replaces the X characters in place. The descriptor is
        // closed again since the encoder opens the file by name.
        char name[] = "/tmp/vorn_flac_XXXXXX";
        const int fd = mkstemp(name);
        ok = fd >= 0;
        if (ok) close(fd);
        ok = ok && FLAC__stream_encoder_init_file(e, name, nullptr, nullptr) == FLAC__STREAM_ENCODER_INIT_STATUS_OK;
        ok = ok && FLAC__stream_encoder_process_interleaved(e, f.samples.data(), static_cast<uint32_t>(frames));
        // finish stands before && so that it runs even after a failed step. It also goes back to
        // fill in STREAMINFO, so the file is read only afterwards.
        ok = FLAC__stream_encoder_finish(e) && ok;
        if (FILE* in = std::fopen(name, "rb")) {
            unsigned char buf[65536];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) out.insert(out.end(), buf, buf + n);
            std::fclose(in);
        }
        std::remove(name);
    } else {
        // The null seek and tell callbacks are what keep the encoder from returning to STREAMINFO.
        ok = FLAC__stream_encoder_init_stream(e, flac_to_vector, nullptr, nullptr, nullptr, &out) ==
             FLAC__STREAM_ENCODER_INIT_STATUS_OK;
        ok = ok && FLAC__stream_encoder_process_interleaved(e, f.samples.data(), static_cast<uint32_t>(frames));
        ok = FLAC__stream_encoder_finish(e) && ok;
    }
    FLAC__stream_encoder_delete(e);
    for (FLAC__StreamMetadata* b : blocks) FLAC__metadata_object_delete(b);
    // A failed step may leave part of a stream in out; the caller gets an empty vector instead.
    if (!ok) out.clear();
    return out;
}

}  // namespace vorn_test
