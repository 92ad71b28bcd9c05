// Analysis filterbank and MDCT (the granule's transforms are in filterbank_granule.h).
#include "analysis/filterbank.h"

#include <cstring>

#include "analysis/filterbank_granule.h"
#include "encoder/state.h"

// Used by filterbank_mdct_blocks when the state holds no granule_kernel.
void filterbank_granule_baseline(const float* buffer, float (*cur)[32], const float (*prev)[32], const float* gain,
                                 int block_type, float* spectrum) {
    filter_granule(buffer, cur, prev, gain, block_type, spectrum);
}

// Advances the subband history in the state, so each frame must pass through once and in order. In
// mono, samples_ch1 is not read, and spectrum entries of unused channels or granules keep their
// old contents.
void filterbank_mdct_blocks(EncoderState* st, const float* samples_ch0, const float* samples_ch1,
                            const int block_type[2][2], float spectrum[2][2][576]) {
    const int gr_count = st->cfg.gr_per_frame == 1 ? 1 : 2;
    const int channels = st->cfg.out_channels >= 2 ? 2 : 1;
    const FilterbankGranuleKernel granule =
        st->filterbank.granule_kernel ? st->filterbank.granule_kernel : filterbank_granule_baseline;
    for (int ch = 0; ch < channels; ++ch) {
        const float* buffer = ch == 0 ? samples_ch0 : samples_ch1;
        auto& history = st->filterbank.subband_history[ch];
        for (int gr = 0; gr < gr_count; ++gr) {
            // The two slots swap roles: granule 0 writes slot 1 against slot 0, and granule 1
            // writes slot 0 against slot 1. After two granules the newest is in slot 0, where the
            // next frame looks for its previous one.
            float (*cur)[32] = history[1 - gr];
            const float (*prev)[32] = history[gr];
            granule(buffer + 576 * gr, cur, prev, st->polyphase_gain, block_type[gr][ch], spectrum[gr][ch]);
        }
        // With one granule per frame the current slot must become the next frame's previous one.
        if (gr_count == 1) std::memcpy(history[0], history[1], sizeof(history[1]));
    }
}

// Runs filterbank_mdct_blocks with the block types already set in side_info, and stores the
// spectra there.
void filterbank_mdct(EncoderState* st, const float* samples_ch0, const float* samples_ch1) {
    int block_type[2][2];
    // Keeps 9216 bytes off the stack, one copy per thread. Values survive between calls, so only
    // the granules and channels just computed are copied out below.
    static thread_local float spectrum[2][2][576];
    for (int gr = 0; gr < 2; ++gr)
        for (int ch = 0; ch < 2; ++ch) block_type[gr][ch] = st->side_info.granules[gr][ch].block_type;
    filterbank_mdct_blocks(st, samples_ch0, samples_ch1, block_type, spectrum);
    const int gr_count = st->cfg.gr_per_frame == 1 ? 1 : 2;
    const int channels = st->cfg.out_channels >= 2 ? 2 : 1;
    for (int gr = 0; gr < gr_count; ++gr)
        for (int ch = 0; ch < channels; ++ch)
            std::memcpy(st->side_info.granules[gr][ch].spectrum, spectrum[gr][ch], sizeof spectrum[gr][ch]);
}
