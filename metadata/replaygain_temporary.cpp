// temporary: replaced when the ReplayGain analysis lands.
struct EncoderState;

int rg_init(EncoderState* st, int rate) {
    (void)st;
    (void)rate;
    return 1;
}
