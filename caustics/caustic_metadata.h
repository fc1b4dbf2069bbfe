// What the caustic files hold, stated once: for a JSON sidecar beside them, and for each PNG's text chunks
// and each OpenEXR file's header attributes (which caustic_files writes).
#pragma once
#include "caustics/caustic_set.h"

#include <string>
#include <vector>

namespace shimmerpool {

// One fact: a key and a value that is text, a number, or JSON text of its own (the options' object).
struct output_fact {
    enum kind_of { text, number, json } kind;
    std::string key, value;  // value: text or JSON
    double amount = 0;       // number
};

// The facts every file of the set states, then those of this kind of file; a frame of 0 or more adds its
// number.
std::vector<output_fact> output_facts(caustic_output kind, const caustic_set &set, int frame);

// A fact's value as JSON text: numbers to nine significant digits, enough to give a float back.
std::string json_value(const output_fact &f);

// Works out the set's slope_in_maps and slope_as_blur from its options.
void fill_slopes(caustic_set &set);

// The sidecar of a folder holding these kinds of files, or of the one file named file_name (the sheet, the
// preview): the facts as JSON.
std::string sidecar_json(const caustic_set &set, const std::vector<caustic_output> &kinds, const std::string &file_name = "");

} // namespace shimmerpool
