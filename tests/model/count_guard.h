// Keeps generated and fuzzed meshes small: their counts say how much memory the reader takes.
#pragma once
#include <cstdlib>
#include <cstring>
#include <string>

// True when no count keyword in text is followed by a number above limit.
inline bool counts_within(const std::string &text, long limit)
{
    for (const char *keyword : {"*MESH_NUMVERTEX", "*MESH_NUMFACES", "*MESH_NUMCVERTEX"}) {
        for (size_t at = text.find(keyword); at != std::string::npos; at = text.find(keyword, at + 1)) {
            const char *p = text.c_str() + at + strlen(keyword);
            while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
                p++;
            const long v = strtol(p, nullptr, 0);
            if (v > limit || v < -limit)
                return false;
        }
    }
    return true;
}
