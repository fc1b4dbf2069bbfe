// The model's import in a child process of its own: whatever the importer library does with a file (a
// crash, an abort, a loop without end, an allocation without bound) ends in a message, not in the tool.
#pragma once
#include "convert/model_import.h"

#include <string>

struct import_limits {
    long long memory_mb = 4096;  // the child's address space
    long long seconds = 300;     // its processor time, and how long it is waited for
};

// False in a build whose sanitizer needs more address space than any limit leaves (the child then runs
// without one).
extern const bool import_memory_limited;

// As import_model, in a child bounded by limits; the mesh comes back through a pipe. A child that ends
// by a signal, runs out of memory or takes too long gives "cannot read model FILE: the importer ...".
bool import_isolated(const std::string &path, long long max_faces, const import_limits &limits, imported_model &model,
                     std::string &error);
