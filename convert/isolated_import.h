// The model's import in a child process of its own: whatever the importer library does with a file (a
// crash, an abort, a loop without end, an allocation without bound) ends in a message, not in the tool.
#pragma once
#include "convert/model_import.h"
#include "mesh/model_options.h"

#include <string>

namespace shimmerpool {

long long import_seconds_for(const std::string &path, const import_limits &limits);

// False in a build whose sanitizer needs more address space than any limit leaves (the child then runs
// without one).
extern const bool import_memory_limited;

// Called first thing in main by every program that imports: in the import's child (the program started
// again by import_isolated) it runs the import and ends the process; anywhere else it returns at once.
void serve_import_child(int argc, char **argv);

// As import_model, in a child bounded by limits; the mesh comes back through a pipe and is taken as soon
// as it is whole, whatever the child does after. A child that ends by a signal, runs out of memory or
// takes too long throws model_failure "cannot read model FILE: the importer ...", with the last line the
// importer printed, if any, as the importer's words.
imported_model import_isolated(const import_request &request, const import_limits &limits);

} // namespace shimmerpool
