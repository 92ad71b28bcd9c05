// Runs the program as a user does: a bash command line in a scratch directory, with VORN
// standing for the program; the exit status and standard error come back.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/support/decode.h"
#include "tests/support/wav_writer.h"

namespace vorn_test {

struct ProgramResult {
    int status = -1;
    std::string err;
};

class ProgramTest : public testing::Test {
protected:
    std::string path(const std::string& name) const { return dir_.file(name); }
    bool exists(const std::string& name) const {
        struct stat sb;
        return stat(path(name).c_str(), &sb) == 0;
    }
    Bytes bytes(const std::string& name) const { return read_file(path(name)); }

    ProgramResult run(const std::string& args) const {
        std::string line = args;
        for (size_t p; (p = line.find("VORN")) != std::string::npos;) line.replace(p, 4, VORN_BINARY);
        const std::string script = path("run.sh"), err = path("stderr.txt");
        std::ofstream(script) << "set -o pipefail\nunset VORNOPT\ncd '" << dir_.path << "'\n(" << line << ") 2> '"
                              << err << "'\n";
        ProgramResult r;
        const int st = std::system(("bash '" + script + "'").c_str());
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        const Bytes e = read_file(err);
        r.err.assign(e.begin(), e.end());
        return r;
    }

    TempDir dir_;
};

}  // namespace vorn_test
