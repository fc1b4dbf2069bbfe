// scanf-style reading from an in-memory text, in one pass: the same words and numbers, the same
// stopping points and the same stored values as the C library's fscanf on the same bytes.
#pragma once
#include <cstddef>
#include <cstdint>

struct scan_cursor {
    const char *p;
    const char *end;
};

// Reads a word as "%255s" does. False at the end of the input (only whitespace left).
bool scan_word(scan_cursor &c, const char **word, size_t *length);

// Discards the rest of the line as fgets with a 256-byte buffer does: up to and including the next
// line feed, at most 255 characters.
void skip_line(scan_cursor &c);

// Applies one format made of "%i", "%d", "%f", whitespace and literal characters, storing into
// outputs (int32_t* for %i and %d, float* for %f) in turn. Returns how many were stored.
int scan_format(scan_cursor &c, const char *format, void *const *outputs);
