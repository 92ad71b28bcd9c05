/* VORN encoder library: the public interface.
 * Callable from C. The handle is opaque to callers; every function takes it first.
 * Return codes: -1 rejected value / output area too small, -2 allocation failure,
 * -3 invalid handle or unresolved state, -6 ReplayGain analysis failure. */
#ifndef VORN_H
#define VORN_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct EncoderParams EncoderParams;
typedef void (*ReportCallback)(const char* format, va_list args);

EncoderParams* enc_init(void);
int enc_init_params(EncoderParams* handle);
int enc_encode_buffer_int(EncoderParams* handle, const int32_t* left, const int32_t* right, int nsamples,
                          unsigned char* out, int out_size);
int enc_encode_flush(EncoderParams* handle, unsigned char* out, int out_size);
int enc_encode_flush_nogap(EncoderParams* handle, unsigned char* out, int out_size);
int enc_init_bitstream(EncoderParams* handle);
int enc_close(EncoderParams* handle);

#ifdef __cplusplus
}
#endif

#endif
