// Setting up and releasing a job record.
#include "frontend/encode_job.h"

#include <cstdlib>

// Frees nothing: a record used before must go through encode_job_release first, or its kept_tag
// leaks.
void encode_job_init(EncodeJob* job, const FrontEndOptions* settings, EncoderParams* handle) {
    job->options = *settings;
    job->handle = handle;
    input_source_init(&job->input, &job->options);
    job->display = ProgressDisplay{};
    // Points into this same record, so the job must stay at its address while the display is used.
    job->display.options = &job->options;
    job->input_name[0] = '\0';
    job->output_name[0] = '\0';
    job->album_member = 0;
    job->album_next[0] = job->album_next[1] = nullptr;
    job->album_next_count = 0;
    job->tag_bytes = 0;
    job->track_peak = 0.0;
    job->kept_tag = nullptr;
    job->kept_tag_size = 0;
    job->samples_done.store(0, std::memory_order_relaxed);
    job->samples_total.store(0, std::memory_order_relaxed);
    job->input_rate.store(0, std::memory_order_relaxed);
    // Zeroed only here: encode_stream resets samples_done for each file but just adds to this one.
    job->samples_encoded.store(0, std::memory_order_relaxed);
}

void encode_job_release(EncodeJob* job) {
    close_input(&job->input);
    // Null when no album tag was kept, which free ignores; clearing it below prevents a double
    // free.
    std::free(job->kept_tag);
    job->kept_tag = nullptr;
    job->kept_tag_size = 0;
}
