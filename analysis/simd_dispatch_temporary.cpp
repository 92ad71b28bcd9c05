// temporary: replaced when the SIMD dispatch lands (analysis/simd_dispatch.cpp).
const char* simd_path_name() { return "baseline"; }
