// mutagen as the independent reader of the tags we write (tests/metadata/mutagen_check.py).
#pragma once
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/metadata/id3_test_support.h"

namespace id3_test {

// The first Python that has mutagen, or "" when none does.
inline const std::string& python_with_mutagen() {
    static const std::string found = [] {
        for (const char* p : { "python3", "/usr/bin/python3" }) {
            const std::string probe = std::string(p) + " -c 'import mutagen.id3' >/dev/null 2>&1";
            if (std::system(probe.c_str()) == 0) return std::string(p);
        }
        return std::string();
    }();
    return found;
}

// Writes each file, runs the reader once over all of them and returns one dump per file.
inline std::vector<std::string> read_back(const std::vector<Bytes>& files, const char* options = "") {
    std::vector<std::string> names;
    std::string cmd = "PYTHONIOENCODING=utf-8 " + python_with_mutagen() + " '" VORN_SOURCE_DIR
                      "/tests/metadata/mutagen_check.py' " + options;
    for (const Bytes& file : files) {
        char name[] = "/tmp/vorn_id3_XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) break;
        const bool ok = write(fd, file.data(), file.size()) == static_cast<ssize_t>(file.size());
        close(fd);
        names.push_back(name);
        if (!ok) break;
        cmd += std::string(" ") + name;
    }
    std::string out;
    if (FILE* p = popen((cmd + " 2>&1").c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    for (const std::string& name : names) std::remove(name.c_str());
    std::vector<std::string> dumps;
    for (size_t pos = 0, end; (end = out.find("--\n", pos)) != std::string::npos; pos = end + 3)
        dumps.push_back(out.substr(pos, end - pos));
    if (dumps.size() != files.size()) dumps.assign(files.size(), out);  // the reader failed: show why
    return dumps;
}

}  // namespace id3_test
