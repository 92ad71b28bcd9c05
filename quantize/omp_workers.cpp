#include "quantize/omp_workers.h"

#ifdef VORN_HAVE_OPENMP
#include <omp.h>
#endif

int worker_runtime_max() {
#ifdef VORN_HAVE_OPENMP
    return omp_get_max_threads();
#else
    return 1;
#endif
}

int worker_count() {
    const int t = worker_runtime_max();
    if (t < 1) return 1;
    return t < WORKER_CAP ? t : WORKER_CAP;
}

void parallel_items(int items, void (*body)(void* context, int item), void* context) {
    parallel_items_on(worker_count(), items, body, context);
}

void parallel_items_on(int workers, int items, void (*body)(void* context, int item), void* context) {
    if (workers < 1) workers = 1;
    if (workers > WORKER_CAP) workers = WORKER_CAP;
#ifdef VORN_HAVE_OPENMP
    // schedule(static) without a chunk size gives every worker one contiguous block.
#pragma omp parallel for num_threads(workers) schedule(static) if (items >= 2 && workers >= 2)
    for (int i = 0; i < items; ++i) body(context, i);
#else
    (void)workers;
    for (int i = 0; i < items; ++i) body(context, i);
#endif
}
