// Process entry: filled in by the encode driver.
#include <cstdio>

int main() {
    std::fprintf(stderr, "vorn: not built yet\n");
    return 1;
}
